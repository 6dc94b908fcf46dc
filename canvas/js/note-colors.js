// Note colours, borders and sticky shapes: defaults for new notes, text colour on every text
// surface, the border triple, and the complex sticky outlines.

(function () {
  'use strict';
  const P = window.NoteParts || (window.NoteParts = {});

  const BORDER_CAPABLE_NOTE_TYPES = ['regular', 'default', 'checklist', 'sticky', 'code', 'image', 'video', 'gif'];
  const STICKY_NOTE_COLOR = '#fff176';
  const STICKY_TEXT_COLOR = '#333300';
  // Voice notes are a coloured pill whatever the board looks like; white on the board's own
  // note colour would vanish on light boards.
  const VOICE_NOTE_COLOR = '#007acc';

  // Complex sticky outlines in a 0–100 box; one definition in the document serves every note.
  const STICKY_SHAPE_PATHS = {
    heart: 'M50,92 C15,72 5,52 5,36 C5,16 22,8 35,8 C45,8 50,16 50,24 C50,16 55,8 65,8 C78,8 95,16 95,36 C95,52 85,72 50,92 Z',
    'speech-bubble': 'M12,8 L88,8 C94,8 96,13 96,18 L96,60 C96,67 94,72 88,72 L60,72 L50,93 L54,72 L12,72 C6,72 4,67 4,60 L4,18 C4,13 6,8 12,8 Z',
    diamond: 'M50,2 L98,50 L50,98 L2,50 Z',
    hexagon: 'M25,7 L75,7 L100,50 L75,93 L25,93 L0,50 Z',
  };
  const STICKY_SHAPE_CLASSES = ['sticky-square', 'sticky-rounded', 'sticky-circle', 'sticky-diamond', 'sticky-heart', 'sticky-hexagon', 'sticky-speech-bubble'];

  // Text surfaces of the plug-in types, so that one colour change restyles their bodies too.
  const PLUGIN_TEXT_SELECTORS = [
    '.markdown-container', '.math-container', '.countdown-container', '.palette-container', '.poll-container',
    '.kanban-container', '.table-container', '.timeline-container', '.diff-container', '.bookmark-container',
    '.embed-container', '.moodboard-container', '.chart-container',
  ];

  const NOTE_TEXT_PROBE_SELECTORS = ['.note-editor', '.sticky-text', '.checklist-container', '.chk-text', '.code-editor', '.custom-type-body']
    .concat(PLUGIN_TEXT_SELECTORS, ['.note-body.plugin-body', '.unknown-kind-body']);

  function ensureStickyShapeDefs() {
    if (document.getElementById('sticky-shape-defs') || !document.body) return;
    const NS = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(NS, 'svg');
    svg.setAttribute('id', 'sticky-shape-defs');
    svg.setAttribute('width', '0');
    svg.setAttribute('height', '0');
    svg.setAttribute('aria-hidden', 'true');
    svg.style.position = 'absolute';
    const defs = document.createElementNS(NS, 'defs');
    for (const name of Object.keys(STICKY_SHAPE_PATHS)) {
      const path = document.createElementNS(NS, 'path');
      path.setAttribute('id', 'shape-' + name);
      path.setAttribute('d', STICKY_SHAPE_PATHS[name]);
      defs.appendChild(path);
      const clip = document.createElementNS(NS, 'clipPath');
      clip.setAttribute('id', 'clip-' + name);
      clip.setAttribute('clipPathUnits', 'objectBoundingBox');
      const clipPath = document.createElementNS(NS, 'path');
      clipPath.setAttribute('d', STICKY_SHAPE_PATHS[name]);
      clipPath.setAttribute('transform', 'scale(0.01)');
      clip.appendChild(clipPath);
      defs.appendChild(clip);
    }
    svg.appendChild(defs);
    document.body.appendChild(svg);
  }

  // An outside colour in any CSS notation, checked and stored as #rrggbb ('' when it is not one).
  function safeNoteColor(value) {
    if (!value) return '';
    const safe = window.NoteSecurity ? NoteSecurity.safeColor(value) : String(value);
    return safe ? rgbToHex(safe) : '';
  }

  function isBorderCapableNoteType(type) {
    const kind = String(type || '').trim().toLowerCase();
    if (BORDER_CAPABLE_NOTE_TYPES.indexOf(kind) !== -1) return true;
    const reg = window.NoteTypeRegistry;
    return !!(reg && typeof reg.isBorderCapable === 'function' && reg.isBorderCapable(kind));
  }

  // ---- defaults ---------------------------------------------------------------------------

  const noteDefaultsMemo = new Map();

  function themeVariable(name, fallback) {
    try {
      const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
      return value || fallback;
    } catch (e) {
      return fallback;
    }
  }

  function hashColorBrightness(color) {
    if (!/^#[0-9a-f]{6}$/i.test(String(color || ''))) return 200;
    const rgb = parseColorToRgb(color);
    return (299 * rgb.r + 587 * rgb.g + 114 * rgb.b) / 1000;
  }

  // Black or white, whichever reads on the colour: black above a brightness of 128.
  function readableTextOn(colour) {
    const rgb = parseColorToRgb(colour);
    if (!rgb) return '#ffffff';
    return (299 * rgb.r + 587 * rgb.g + 114 * rgb.b) / 1000 > 128 ? '#000000' : '#ffffff';
  }

  function getThemeNoteStyleDefaults(type) {
    const kind = String(type || '').trim().toLowerCase();
    if (kind === 'sticky') {
      return { bg: STICKY_NOTE_COLOR, bodyBg: STICKY_NOTE_COLOR, textColor: STICKY_TEXT_COLOR, titleColor: STICKY_TEXT_COLOR, secondaryColor: null };
    }
    if (kind === 'voice') {
      const text = readableTextOn(VOICE_NOTE_COLOR);
      return { bg: VOICE_NOTE_COLOR, bodyBg: VOICE_NOTE_COLOR, textColor: text, titleColor: text, secondaryColor: null };
    }
    const presets = window.PinwhirlNoteDefaults;
    const layout = state.pageLayout || {};
    let token = '';
    try {
      if (presets && typeof presets.cacheToken === 'function') token = presets.cacheToken();
    } catch (e) { token = ''; }
    // Theme classes live on the root element at boot and may also be mirrored on the body.
    const key = [document.body ? document.body.className : '', document.documentElement.className,
      state.sharedBackgroundColor, layout.useCustom, layout.bgColor, token].join('|');
    const hit = noteDefaultsMemo.get(key);
    if (hit) return Object.assign({}, hit);

    let result = null;
    try {
      const palette = presets && typeof presets.getDefaultPalette === 'function' ? presets.getDefaultPalette() : null;
      if (palette && palette.color) {
        result = {
          bg: darkenColor(palette.color, -0.03, palette.color),
          bodyBg: rgbToHex(palette.color, palette.color),
          textColor: palette.textColor,
          titleColor: palette.textColor,
          secondaryColor: palette.secondaryColor || null,
        };
      }
    } catch (e) {
      result = null;
    }
    if (!result) {
      // A board colour the project chose (shared, or the custom layout's) tints new notes; the
      // theme's own board colour does not, as notes would then take exactly the board's colour
      // and show no edge on a light board.
      let background = state.sharedBackgroundColor || (layout.useCustom ? layout.bgColor : '') || '';
      background = background && typeof rgbToHex === 'function' ? rgbToHex(background, '') : '';
      if (!background) background = themeVariable('--note-bg', '#ffffff');
      const dark = hashColorBrightness(background) < 128;
      const body = dark ? darkenColor(background, 0.15, '#ffffff') : rgbToHex(background, '#ffffff');
      const text = dark ? '#f0f0f0' : themeVariable('--note-text', '#18181b');
      result = { bg: darkenColor(body, -0.02, body), bodyBg: body, textColor: text, titleColor: text, secondaryColor: null };
    }
    if (noteDefaultsMemo.size > 200) noteDefaultsMemo.clear();
    noteDefaultsMemo.set(key, result);
    return Object.assign({}, result);
  }

  const autoSecondaryMemo = new Map();

  function computeAutoSecondaryColor(colour) {
    const key = String(colour || '');
    if (autoSecondaryMemo.has(key)) {
      const hit = autoSecondaryMemo.get(key);
      return hit ? Object.assign({}, hit) : null;
    }
    const rgb = parseColorToRgb(colour);
    let result = null;
    if (rgb) {
      const light = (0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b) / 255 > 0.55;
      result = light
        ? { border: 'rgba(0,0,0,0.12)', muted: 'rgba(0,0,0,0.45)' }
        : { border: 'rgba(255,255,255,0.12)', muted: 'rgba(255,255,255,0.45)' };
    }
    if (autoSecondaryMemo.size >= 500) autoSecondaryMemo.clear();
    autoSecondaryMemo.set(key, result);
    return result ? Object.assign({}, result) : null;
  }

  // ---- text colour ----------------------------------------------------------------------------

  function applyNoteTextColor(note, colour, options) {
    const el = P.getNoteElement(note);
    const hex = rgbToHex(colour);
    if (!el || !hex) return '';
    const includeTitle = !(options && options.includeTitle === false);
    const set = (node) => { if (node) node.style.color = hex; };
    if (includeTitle) set(el.querySelector('.note-title'));
    set(el.querySelector('.note-editor'));
    set(el.querySelector('.sticky-text'));
    set(el.querySelector('.checklist-container'));
    set(el.querySelector('.code-editor'));
    set(el.querySelector('.code-lang-label'));
    set(el.querySelector('.unknown-kind-body'));
    el.querySelectorAll('.chk-text').forEach(set);
    const pluginBody = el.querySelector('.note-body.plugin-body, .custom-type-body');
    if (pluginBody) {
      pluginBody.style.color = hex;
      pluginBody.style.setProperty('--text-primary', hex);
    }
    for (const sel of PLUGIN_TEXT_SELECTORS) set(el.querySelector(sel));
    return hex;
  }

  function colorOfElement(node) {
    if (!node) return '';
    const inline = rgbToHex(node.style.color);
    if (inline) return inline;
    try {
      return rgbToHex(getComputedStyle(node).color);
    } catch (e) {
      return '';
    }
  }

  function getNotePrimaryTextColor(note) {
    const el = P.getNoteElement(note);
    if (!el) return '';
    for (const sel of NOTE_TEXT_PROBE_SELECTORS) {
      const hex = colorOfElement(el.querySelector(sel));
      if (hex) return hex;
    }
    return colorOfElement(el.querySelector('.note-title'));
  }

  function getNoteTitleColor(note) {
    const el = P.getNoteElement(note);
    return el ? colorOfElement(el.querySelector('.note-title')) : '';
  }

  // ---- borders --------------------------------------------------------------------------------

  function setBorderVariables(el, width, style, color, dash) {
    el.style.setProperty('--note-border-width', width);
    el.style.setProperty('--note-border-style', style);
    el.style.setProperty('--note-border-color', color);
    el.style.setProperty('--sticky-border-dash', dash);
  }

  // The outline drawn by the note's own border layer (a child of the note), never one inside
  // its content. Looked up child by child: a selector with a child combinator costs far more,
  // and this runs for every note built.
  function stickyBorderPath(el) {
    for (let c = el.firstElementChild; c; c = c.nextElementSibling) {
      if (c.classList.contains('sticky-border-svg')) {
        const path = c.getElementsByClassName('sticky-border-path')[0];
        if (path) return path;
      }
    }
    return null;
  }

  function getNoteBorderStyle(note) {
    const el = P.getNoteElement(note);
    if (!el) return { borderColor: '', borderStyle: 'solid', borderWidth: 0 };
    const width = Number(el.dataset.borderWidth);
    return {
      borderColor: el.dataset.borderColor || '',
      borderStyle: el.dataset.borderStyle === 'dashed' ? 'dashed' : 'solid',
      borderWidth: Number.isFinite(width) ? width : 0,
    };
  }

  function applyNoteBorderStyle(note, options) {
    const el = P.getNoteElement(note);
    if (!el) return { borderColor: '', borderStyle: 'solid', borderWidth: 0 };
    const opts = options || {};
    const sec = window.NoteSecurity;
    const path = stickyBorderPath(el);
    if (!isBorderCapableNoteType(el.dataset.type)) {
      el.dataset.borderColor = '';
      el.dataset.borderStyle = 'solid';
      el.dataset.borderWidth = '0';
      setBorderVariables(el, '0px', 'solid', 'transparent', 'none');
      el.classList.remove('has-custom-border');
      if (path) path.removeAttribute('pathLength');
      return { borderColor: '', borderStyle: 'solid', borderWidth: 0 };
    }
    const current = getNoteBorderStyle(el);
    const given = (v) => v !== undefined && v !== null;
    const rawColor = given(opts.borderColor) ? opts.borderColor : current.borderColor;
    const color = sec ? sec.sanitizeBorderColor(rawColor) : safeNoteColor(rawColor);
    const style = sec ? sec.sanitizeBorderStyle(given(opts.borderStyle) ? opts.borderStyle : current.borderStyle)
      : (opts.borderStyle === 'dashed' ? 'dashed' : 'solid');
    const width = sec ? sec.sanitizeBorderWidth(given(opts.borderWidth) ? opts.borderWidth : current.borderWidth, 0)
      : Math.max(0, Math.min(24, Math.round(Number(opts.borderWidth) || 0)));

    if (width === 0) {
      el.dataset.borderColor = color;
      el.dataset.borderStyle = style;
      el.dataset.borderWidth = '0';
      setBorderVariables(el, '0px', 'solid', 'transparent', 'none');
      el.classList.remove('has-custom-border');
      if (path) path.removeAttribute('pathLength');
      return { borderColor: color, borderStyle: style, borderWidth: 0 };
    }
    const drawColor = color || '#000000';
    el.dataset.borderColor = drawColor;
    el.dataset.borderStyle = style;
    el.dataset.borderWidth = String(width);
    let dash = 'none';
    if (style === 'dashed') {
      const on = Math.max(2, Math.round(width * 2.4));
      const off = Math.max(2, Math.round(width * 1.8));
      dash = on + ' ' + off;
      // A path length that is a whole number of dash periods closes the outline without a seam.
      if (path && path.getAttribute('d')) {
        const reps = Math.max(20, Math.round(400 / (on + off)));
        path.setAttribute('pathLength', String(reps * (on + off)));
      }
    } else if (path) {
      path.removeAttribute('pathLength');
    }
    setBorderVariables(el, width + 'px', style, drawColor, dash);
    el.classList.add('has-custom-border');
    return { borderColor: drawColor, borderStyle: style, borderWidth: width };
  }

  // ---- sticky shapes --------------------------------------------------------------------------

  function applyStickyShape(note, shape) {
    const el = P.getNoteElement(note);
    const clean = window.NoteSecurity ? NoteSecurity.sanitizeStickyShape(shape)
      : (STICKY_SHAPE_CLASSES.indexOf('sticky-' + shape) !== -1 ? shape : 'square');
    if (!el) return clean;
    ensureStickyShapeDefs();
    el.classList.remove(...STICKY_SHAPE_CLASSES);
    el.classList.add('sticky-' + clean);
    el.dataset.shape = clean;
    const path = stickyBorderPath(el);
    if (path) {
      if (STICKY_SHAPE_PATHS[clean]) path.setAttribute('d', STICKY_SHAPE_PATHS[clean]);
      else path.removeAttribute('d');
      // The dash period depends on the outline, so a dashed border is laid out again.
      if (el.dataset.borderStyle === 'dashed' && Number(el.dataset.borderWidth) > 0) applyNoteBorderStyle(el, {});
    }
    return clean;
  }

  Object.assign(P, { safeNoteColor, ensureStickyShapeDefs, readableTextOn, STICKY_NOTE_COLOR, VOICE_NOTE_COLOR });
  window.isBorderCapableNoteType = isBorderCapableNoteType;
  window.getThemeNoteStyleDefaults = getThemeNoteStyleDefaults;
  window.computeAutoSecondaryColor = computeAutoSecondaryColor;
  window.applyNoteTextColor = applyNoteTextColor;
  window.getNotePrimaryTextColor = getNotePrimaryTextColor;
  window.getNoteTitleColor = getNoteTitleColor;
  window.applyNoteBorderStyle = applyNoteBorderStyle;
  window.getNoteBorderStyle = getNoteBorderStyle;
  window.applyStickyShape = applyStickyShape;
})();
