// Note colour presets: nine named colour sets for new notes, each in a variant for light boards
// and one for dark boards, the user's default preset and the custom preset kept in local storage.
// Published as `PinwhirlNoteDefaults`, `getComposerPalettes()` and `applyNotePresetToNotes`.

(function () {
  'use strict';
  const TAG = '[NotePresets]';
  const DEFAULT_KEY = 'pinwhirl.defaultNoteColor';
  const CUSTOM_KEY = 'pinwhirl.defaultNoteColorCustom';
  const HEX = /^#[0-9a-f]{6}$/i;
  const DARK_LUMINANCE = 0.45;

  function preset(id, label, color, textColor, secondaryColor, borderColor, dark) {
    const p = { id, label, color, textColor, secondaryColor, borderColor };
    if (dark) p.dark = true;
    return Object.freeze(p);
  }

  const LIGHT_BOARD_SET = Object.freeze([
    preset('sky', 'Sky', '#bcd9ff', '#0c1f3d', '#3b5bdb', '#5577bb'),
    preset('sage', 'Sage', '#cce8b5', '#1a3a1e', '#386641', '#5e8a3e'),
    preset('sun', 'Sun', '#ffe28a', '#3d2a05', '#c48b00', '#b08810'),
    preset('coral', 'Coral', '#ffb3a0', '#4a1410', '#c84838', '#bb5544'),
    preset('lavender', 'Lavender', '#d9c7f5', '#26143d', '#7a3fcc', '#8a6acc'),
    preset('charcoal', 'Charcoal', '#26292f', '#ffffff', '#8aa4d8', '#3c4250', true),
    preset('midnight', 'Midnight', '#141b34', '#ffffff', '#5fd0ff', '#2a3158', true),
    preset('ink', 'Ink', '#1a1d26', '#ffffff', '#ffd25e', '#2e323e', true),
    preset('plum', 'Plum', '#2a1a3d', '#ffffff', '#bb88ee', '#432b5e', true),
  ]);

  const DARK_BOARD_SET = Object.freeze([
    preset('sky', 'Sky', '#3a5478', '#e6efff', '#7aa2ff', '#88aaff'),
    preset('sage', 'Sage', '#3d5340', '#dff5d4', '#7ac06f', '#8acc78'),
    preset('sun', 'Sun', '#5c4a1a', '#fff2c8', '#ffd25e', '#eecc44'),
    preset('coral', 'Coral', '#5e2a26', '#ffd6cc', '#ff7e6b', '#ee6655'),
    preset('lavender', 'Lavender', '#4a3868', '#ece0ff', '#bb88ee', '#aa77dd'),
    preset('charcoal', 'Charcoal', '#0c0e12', '#ffffff', '#8aa4d8', '#2a2e38', true),
    preset('midnight', 'Midnight', '#060a1a', '#ffffff', '#5fd0ff', '#1a234a', true),
    preset('ink', 'Ink', '#050608', '#ffffff', '#ffd25e', '#1c1f28', true),
    preset('plum', 'Plum', '#0e0618', '#ffffff', '#bb88ee', '#2a1942', true),
  ]);

  const PRESET_IDS = LIGHT_BOARD_SET.map((p) => p.id);

  const THEME_PRESET = Object.freeze({
    light: 'sky', dark: 'coral', midnight: 'sun', amoled: 'lavender', 'high-contrast': 'sun',
    sepia: 'sky', neon: 'plum', blush: 'sage', mint: 'lavender',
  });
  const THEME_BOARD_FALLBACK = Object.freeze({
    amoled: '#000000', midnight: '#0f1226', dark: '#1c1f24', 'high-contrast': '#000000',
    neon: '#0c001a', sepia: '#f4ecd6', blush: '#fbe7ee', mint: '#e6f7ef',
  });
  const NON_LIGHT_THEMES = Object.keys(THEME_PRESET).filter((t) => t !== 'light');

  // ---- colour arithmetic ------------------------------------------------------------------------

  function isHex(value) {
    return typeof value === 'string' && HEX.test(value);
  }

  function hexToRgb(hex) {
    return { r: parseInt(hex.slice(1, 3), 16), g: parseInt(hex.slice(3, 5), 16), b: parseInt(hex.slice(5, 7), 16) };
  }

  function rgbHex(r, g, b) {
    const channelHex = (v) => Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, '0');
    return '#' + channelHex(r) + channelHex(g) + channelHex(b);
  }

  function luminance(hex) {
    const c = hexToRgb(hex);
    const lin = (v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  }

  function isDarkColor(hex) {
    return luminance(hex) < DARK_LUMINANCE;
  }

  function hexToHsl(hex) {
    const c = hexToRgb(hex);
    const r = c.r / 255, g = c.g / 255, b = c.b / 255;
    const max = Math.max(r, g, b), min = Math.min(r, g, b);
    const l = (max + min) / 2;
    if (max === min) return { h: 0, s: 0, l };
    const d = max - min;
    const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    let h;
    if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    return { h: h * 60, s, l };
  }

  function hslToHex(h, s, l) {
    const hue = (((h % 360) + 360) % 360) / 360;
    if (s === 0) return rgbHex(l * 255, l * 255, l * 255);
    const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const p = 2 * l - q;
    const channel = (t) => {
      let x = t;
      if (x < 0) x += 1;
      if (x > 1) x -= 1;
      if (x < 1 / 6) return p + (q - p) * 6 * x;
      if (x < 1 / 2) return q;
      if (x < 2 / 3) return p + (q - p) * (2 / 3 - x) * 6;
      return p;
    };
    return rgbHex(channel(hue + 1 / 3) * 255, channel(hue) * 255, channel(hue - 1 / 3) * 255);
  }

  // Any CSS colour the page reports (rgb(), rgba(), #rgb) as #rrggbb, or '' when it is none.
  function cssColorToHex(value) {
    if (typeof value !== 'string') return '';
    const text = value.trim().toLowerCase();
    if (HEX.test(text)) return text;
    if (/^#[0-9a-f]{3}$/.test(text)) return '#' + text[1] + text[1] + text[2] + text[2] + text[3] + text[3];
    const m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:[\s,/]+([\d.]+%?))?\s*\)$/.exec(text);
    if (!m) return '';
    if (m[4] !== undefined && parseFloat(m[4]) === 0) return '';
    return rgbHex(Number(m[1]), Number(m[2]), Number(m[3]));
  }

  // ---- storage ------------------------------------------------------------------------------

  function readStorage(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }

  function writeStorage(key, value) {
    try {
      if (value === null) window.localStorage.removeItem(key);
      else window.localStorage.setItem(key, value);
    } catch (e) { /* storage unavailable: the write is dropped */ }
  }

  // ---- theme and board brightness ---------------------------------------------------------

  function currentTheme() {
    const classes = [document.body, document.documentElement];
    for (const el of classes) {
      if (!el) continue;
      for (const t of NON_LIGHT_THEMES) if (el.classList.contains(t + '-mode')) return t;
    }
    return 'light';
  }

  function themeOfRoot() {
    const root = document.documentElement;
    for (const t of NON_LIGHT_THEMES) if (root.classList.contains(t + '-mode')) return t;
    return 'light';
  }

  // The board's computed colour comes from the theme classes and the board's own style; reading
  // it brings the styles of everything added since the last frame up to date, so a paste or an
  // open that creates a thousand notes reads it once while those stay the same.
  let computedColour = { key: null, hex: '' };
  function colourKey(canvas) {
    const root = document.documentElement;
    return root.className + '|' + (root.getAttribute('style') || '') + '|' + (document.body ? document.body.className : '') + '|' +
      canvas.className + '|' + (canvas.getAttribute('style') || '');
  }
  function computedBoardColor(canvas) {
    const key = colourKey(canvas);
    if (computedColour.key !== key) computedColour = { key, hex: cssColorToHex(getComputedStyle(canvas).backgroundColor) };
    watchBoardColour(canvas);
    return computedColour.hex;
  }

  // After the theme classes or the board's style change, the colour is read again in idle time,
  // when the page's styles are up to date and the read costs nothing; otherwise the first note
  // made after the change (say, the first of a large paste) would pay for restyling the page.
  let colourWatch = null;
  let colourRefresh = 0;
  function refreshBoardColour() {
    colourRefresh = 0;
    const canvas = document.getElementById('canvas-content');
    if (canvas && computedColour.key !== colourKey(canvas)) computedBoardColor(canvas);
  }
  function watchBoardColour(canvas) {
    if (colourWatch || typeof MutationObserver !== 'function') return;
    colourWatch = new MutationObserver(() => {
      if (colourRefresh) return;
      colourRefresh = typeof requestIdleCallback === 'function'
        ? requestIdleCallback(refreshBoardColour, { timeout: 2000 })
        : setTimeout(refreshBoardColour, 200);
    });
    const attributes = { attributes: true, attributeFilter: ['class', 'style'] };
    colourWatch.observe(document.documentElement, attributes);
    if (document.body) colourWatch.observe(document.body, attributes);
    colourWatch.observe(canvas, attributes);
  }

  function boardBackgroundColor() {
    const layout = (window.state && state.pageLayout) || {};
    const candidates = [window.state ? state.sharedBackgroundColor : '', layout.useCustom ? layout.bgColor : ''];
    for (const c of candidates) {
      const hex = cssColorToHex(c);
      if (hex) return hex;
    }
    const canvas = document.getElementById('canvas-content');
    if (canvas) {
      try {
        const own = cssColorToHex(canvas.style.backgroundColor) || computedBoardColor(canvas);
        if (own) return own;
      } catch (e) { /* not laid out yet: the theme decides */ }
    }
    return THEME_BOARD_FALLBACK[themeOfRoot()] || '#f4f3ef';
  }

  function boardIsDark() {
    return isDarkColor(boardBackgroundColor());
  }

  function paletteSet() {
    return boardIsDark() ? DARK_BOARD_SET : LIGHT_BOARD_SET;
  }

  function getPalettes() {
    return paletteSet().map((p) => Object.assign({}, p));
  }

  function getThemeMappedPresetId() {
    return THEME_PRESET[currentTheme()] || 'sky';
  }

  // ---- custom preset ------------------------------------------------------------------------

  // A variant with a valid note colour, its other colours checked or defaulted by its darkness;
  // null when the note colour is not a colour.
  function cleanVariant(raw) {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw) || !isHex(raw.color)) return null;
    const color = raw.color.toLowerCase();
    const dark = isDarkColor(color);
    const pick = (value, darkDefault, lightDefault) => (isHex(value) ? value.toLowerCase() : dark ? darkDefault : lightDefault);
    return {
      color,
      textColor: pick(raw.textColor, '#f2f2f2', '#1c1c22'),
      secondaryColor: pick(raw.secondaryColor, '#9ab2e8', '#4a5fc2'),
      borderColor: pick(raw.borderColor, '#3c4250', '#8899bb'),
    };
  }

  // The stored custom preset as {light, dark}; the older flat form counts as the variant for the
  // brightness of its own note colour. Unreadable text counts as none.
  function parseCustom(text) {
    if (typeof text !== 'string' || !text) return null;
    let data;
    try {
      data = JSON.parse(text);
    } catch (e) {
      return null;
    }
    if (!data || typeof data !== 'object' || Array.isArray(data)) return null;
    if (Object.prototype.hasOwnProperty.call(data, 'color')) {
      const flat = cleanVariant(data);
      if (!flat) return null;
      return isDarkColor(flat.color) ? { light: null, dark: flat } : { light: flat, dark: null };
    }
    const light = cleanVariant(data.light);
    const dark = cleanVariant(data.dark);
    return light || dark ? { light, dark } : null;
  }

  function readCustom() {
    return parseCustom(readStorage(CUSTOM_KEY));
  }

  function deriveVariant(other, forDark) {
    const base = isHex(other.color) ? hexToHsl(other.color) : { h: 220, s: 0.3, l: 0.5 };
    const noteL = forDark ? Math.min(base.l, 0.30) : Math.max(base.l, 0.80);
    const color = hslToHex(base.h, base.s, noteL);
    const sec = isHex(other.secondaryColor) ? hexToHsl(other.secondaryColor) : hexToHsl(color);
    const secS = Math.max(sec.s, 0.35);
    const secL = forDark ? Math.max(sec.l, 0.66) : Math.min(sec.l, 0.42);
    return {
      color,
      textColor: forDark ? '#f2f2f2' : '#1c1c22',
      secondaryColor: hslToHex(sec.h, secS, secL),
      borderColor: hslToHex(base.h, base.s, forDark ? noteL + 0.14 : noteL - 0.22),
    };
  }

  function getCustomPalette() {
    const stored = readCustom();
    if (!stored) return null;
    const dark = boardIsDark();
    const own = dark ? stored.dark : stored.light;
    const variant = own || deriveVariant(dark ? stored.light : stored.dark, dark);
    return Object.assign({ id: 'custom', label: 'Custom' }, variant);
  }

  function saveCustomPalette(input) {
    const variant = cleanVariant(input);
    if (!variant) return false;
    const stored = readCustom() || { light: null, dark: null };
    if (boardIsDark()) stored.dark = variant;
    else stored.light = variant;
    writeStorage(CUSTOM_KEY, JSON.stringify({ light: stored.light, dark: stored.dark }));
    return true;
  }

  // ---- default preset -------------------------------------------------------------------------

  function getDefaultPaletteId() {
    const stored = readStorage(DEFAULT_KEY);
    if (stored === 'custom' && readCustom()) return 'custom';
    if (typeof stored === 'string' && paletteSet().some((p) => p.id === stored)) return stored;
    return getThemeMappedPresetId();
  }

  function resolvePalette(id) {
    const set = paletteSet();
    if (id === 'custom') {
      const custom = getCustomPalette();
      if (custom) return custom;
    } else if (typeof id === 'string') {
      const hit = set.find((p) => p.id === id);
      if (hit) return Object.assign({}, hit);
    }
    const fallbackId = getDefaultPaletteId();
    if (fallbackId === 'custom') {
      const custom = getCustomPalette();
      if (custom) return custom;
    }
    const fallback = set.find((p) => p.id === fallbackId) || set[0];
    return Object.assign({}, fallback);
  }

  function getDefaultPalette() {
    return resolvePalette(getDefaultPaletteId());
  }

  function cacheToken() {
    return (readStorage(DEFAULT_KEY) || '') + '|' + (readStorage(CUSTOM_KEY) || '') + '|' + (boardIsDark() ? 'dark' : 'light');
  }

  // Stored values from older versions or other hands: a default id that names no preset is
  // dropped (the theme's preset applies), and a custom preset is rewritten in its cleaned
  // {light, dark} form, or dropped when nothing in it is a colour.
  function repairStoredPresets() {
    const id = readStorage(DEFAULT_KEY);
    if (id !== null && id !== 'custom' && PRESET_IDS.indexOf(id) === -1) {
      console.warn(TAG + ' Stored default note colour is not a preset; using the theme preset');
      writeStorage(DEFAULT_KEY, null);
    }
    const text = readStorage(CUSTOM_KEY);
    if (text === null) return;
    const custom = parseCustom(text);
    const clean = custom ? JSON.stringify({ light: custom.light, dark: custom.dark }) : null;
    if (clean !== text) {
      if (!custom) console.warn(TAG + ' Stored custom note colours were unreadable and were dropped');
      writeStorage(CUSTOM_KEY, clean);
    }
  }

  // ---- applying a preset to notes -----------------------------------------------------------

  const TEXT_COLOURED = ['regular', 'default', 'checklist', 'sticky'];
  const NO_PRESET_KINDS = ['plaintext', 'image', 'gif', 'pdf'];

  function isPluginType(type) {
    const reg = window.NoteTypeRegistry;
    return !!(reg && typeof reg.isCustomType === 'function' && reg.isCustomType(type));
  }

  function noteColour(el) {
    if (el.dataset.type === 'sticky') return cssColorToHex(el.style.backgroundColor);
    const header = el.querySelector('.note-header');
    return header ? cssColorToHex(header.style.backgroundColor) : '';
  }

  function setSecondary(el, colour) {
    const body = el.querySelector('.note-body');
    if (!body) return;
    body.style.setProperty('--border-color', colour + '30');
    body.style.setProperty('--text-secondary', colour);
    el.dataset.secondaryColor = colour;
    delete el.dataset.secondaryAuto;
  }

  function setBody(el, colour) {
    if (el.dataset.type === 'sticky') return;
    const body = el.querySelector('.note-body');
    if (body) body.style.backgroundColor = colour;
    el.style.backgroundColor = colour;
    el.style.setProperty('--note-bg', colour);
    el.style.setProperty('--note-chip-color', colour);
    if (window.state && state.notes[el.id]) state.notes[el.id].bodyBg = colour;
  }

  function recordChange(id, property, before, after) {
    if (before === after) return;
    const P = window.NoteParts;
    if (P && typeof P.recordNotePropertyChange === 'function') P.recordNotePropertyChange(id, property, before, after);
  }

  // Recolours notes with a preset: note colour (header and body), text and title colour for text
  // notes, stickies and plug-in types, the secondary colour for checklists and plug-in types, the
  // border colour only where a border is drawn. One undo step for all of them.
  function applyNotePresetToNotes(presetId, notes) {
    const palette = resolvePalette(presetId);
    const list = (Array.isArray(notes) ? notes : [notes])
      .map((n) => (typeof n === 'string' ? document.getElementById(n) : n))
      .filter((el) => el && el.classList && el.classList.contains('note') && NO_PRESET_KINDS.indexOf(el.dataset.type) === -1);
    if (!list.length) return 0;
    const run = () => {
      for (const el of list) {
        const id = el.id;
        const type = el.dataset.type;
        const plugin = isPluginType(type);
        const beforeColour = noteColour(el);
        if (type === 'voice' && typeof setVoiceNoteColor === 'function') setVoiceNoteColor(id, palette.color);
        else if (type === 'sticky') {
          el.style.backgroundColor = palette.color;
          el.style.setProperty('--sticky-fill-color', palette.color);
          el.style.setProperty('--note-bg', palette.color);
        } else {
          const header = el.querySelector('.note-header');
          if (header) header.style.backgroundColor = palette.color;
          setBody(el, palette.color);
        }
        if (window.state && state.notes[id]) state.notes[id].bg = palette.color;
        recordChange(id, 'color', beforeColour, palette.color);
        if (TEXT_COLOURED.indexOf(type) !== -1 || plugin) {
          const beforeText = typeof getNotePrimaryTextColor === 'function' ? getNotePrimaryTextColor(el) : '';
          const beforeTitle = typeof getNoteTitleColor === 'function' ? getNoteTitleColor(el) : '';
          if (typeof applyNoteTextColor === 'function') applyNoteTextColor(el, palette.textColor, { includeTitle: false });
          const title = el.querySelector('.note-title');
          if (title) title.style.color = palette.textColor;
          if (window.state && state.notes[id]) Object.assign(state.notes[id], { textColor: palette.textColor, titleColor: palette.textColor });
          recordChange(id, 'text-color', beforeText, palette.textColor);
          if (title) recordChange(id, 'title-color', beforeTitle, palette.textColor);
        }
        if (type === 'checklist' || plugin) setSecondary(el, palette.secondaryColor);
        if (typeof getNoteBorderStyle === 'function' && typeof applyNoteBorderStyle === 'function') {
          const border = getNoteBorderStyle(el);
          if (border.borderWidth > 0) {
            applyNoteBorderStyle(el, { borderColor: palette.borderColor });
            if (window.state && state.notes[id]) state.notes[id].borderColor = palette.borderColor;
            recordChange(id, 'border-color', border.borderColor, palette.borderColor);
          }
        }
        const P = window.NoteParts;
        if (P && typeof P.publishNoteUpdate === 'function' && typeof captureNoteData === 'function') {
          try {
            const snap = captureNoteData(el);
            if (snap) P.publishNoteUpdate(id, snap);
          } catch (e) { /* collaborators get the next full update */ }
        }
      }
    };
    const label = list.length === 1 ? 'Apply ' + palette.label : 'Apply ' + palette.label + ' to ' + list.length + ' notes';
    if (typeof historyRunBatch === 'function') historyRunBatch({ label, icon: 'color' }, run);
    else run();
    if (typeof markProjectDirty === 'function') {
      try { markProjectDirty(); } catch (e) { /* advisory */ }
    }
    return list.length;
  }

  function applyNotePresetToSelection(presetId) {
    const ids = window.state && Array.isArray(state.selectedIds) ? state.selectedIds.slice() : [];
    return applyNotePresetToNotes(presetId, ids);
  }

  repairStoredPresets();

  window.PinwhirlNoteDefaults = Object.freeze({
    getDefaultPaletteId,
    getDefaultPalette,
    getThemeMappedPresetId,
    getPalettes,
    getCustomPalette,
    saveCustomPalette,
    cacheToken,
    resolvePalette,
    isDarkColor: (hex) => isHex(hex) && isDarkColor(hex),
    boardIsDark,
    repairStoredPresets,
  });
  window.getComposerPalettes = getPalettes;
  window.applyNotePresetToNotes = applyNotePresetToNotes;
  window.applyNotePresetToSelection = applyNotePresetToSelection;
})();
