// The records inside a project: colour forms, the page layout record, and the repair of note and
// stroke records read from files, autosaves and cloud snapshots. Pure functions over plain
// records; building and reading the live board is done by project-serialize.js and
// project-restore.js.
//
// Every outside value is treated as hostile: wrong types, NaN, markup in text fields and huge
// strings are repaired or refused here, and each repair that changes what the user would see is
// reported to the caller so that a repaired project can be marked for saving.

(function () {
  'use strict';

  const TAG = '[IO]';

  // What one note may hold from a file. Content is markup or a plug-in's JSON; a megabyte covers
  // any note typed or pasted by hand (a 500-row spreadsheet of short cells is far below it), and
  // a note of that size still lays out in about a second. (Code notes leave long unbroken runs
  // unhighlighted; the highlighter is what froze on a 300,000-character word.)
  const NOTE_CONTENT_LIMIT = 1024 * 1024;
  const NOTE_TITLE_HTML_LIMIT = 16 * 1024;
  const NOTE_STYLE_LIMIT = 4096;

  const CODE_TITLE_ENDINGS = ['.txt', '.md', '.js', '.ts', '.jsx', '.tsx', '.html', '.css', '.json', '.py', '.java', '.c', '.cpp', '.cs', '.go', '.rs', '.rb', '.php', '.sql', '.sh', '.yaml', '.yml', '.xml'];

  const PATTERN_STYLES = ['classic-grid', 'engineering-grid', 'dot-grid', 'ruled-paper', 'diagonal-hatch', 'custom-grid'];
  const LEGACY_SCHEMES = {
    blueprint: 'engineering-grid',
    graph: 'classic-grid',
    dotted: 'dot-grid',
    'dark-grid': 'engineering-grid',
    'orbit-grid': 'classic-grid',
    'radial-focus': 'classic-grid',
    theme: 'classic-grid',
    custom: 'classic-grid',
    'gradient-flow': 'custom-grid',
  };

  function isRecord(value) {
    return !!value && typeof value === 'object' && !Array.isArray(value);
  }

  function hasOwn(obj, key) {
    return Object.prototype.hasOwnProperty.call(obj, key);
  }

  function sec() {
    return window.NoteSecurity || null;
  }

  // ---- colours ------------------------------------------------------------------------------

  function channel(text) {
    const t = String(text).trim();
    if (!/^[+-]?(\d+(\.\d*)?|\.\d+)%?$/.test(t)) return null;
    let n = parseFloat(t);
    if (t.endsWith('%')) n = (n / 100) * 255;
    if (!Number.isFinite(n)) return null;
    return Math.max(0, Math.min(255, Math.round(n)));
  }

  function hex2(n) {
    return n.toString(16).padStart(2, '0');
  }

  /** "#rrggbb" (lower case) from the three- or six-digit hash form, rgb() or rgba(); else fallback. */
  function toHashColor(value, fallback) {
    const fb = fallback === undefined ? null : fallback;
    if (typeof value !== 'string') return fb;
    const text = value.trim().toLowerCase();
    let m = /^#([0-9a-f]{3})$/.exec(text);
    if (m) return '#' + m[1].split('').map((c) => c + c).join('');
    m = /^#([0-9a-f]{6})$/.exec(text);
    if (m) return '#' + m[1];
    m = /^rgba?\(([^()]*)\)$/.exec(text);
    if (m) {
      const parts = m[1].split(/[\s,/]+/).filter(Boolean);
      if (parts.length < 3 || parts.length > 4) return fb;
      const rgb = parts.slice(0, 3).map(channel);
      if (rgb.some((c) => c === null)) return fb;
      return '#' + rgb.map(hex2).join('');
    }
    return fb;
  }

  /** Like toHashColor, and also whatever the board's colour reader understands (names). */
  function toLayoutColor(value, fallback) {
    const direct = toHashColor(value, null);
    if (direct) return direct;
    if (typeof value === 'string' && value.trim() && typeof rgbToHex === 'function') {
      const out = rgbToHex(value.trim(), '');
      if (/^#[0-9a-f]{6}$/i.test(out)) return out.toLowerCase();
    }
    return fallback;
  }

  /** A note colour field: hash form when it converts, else the trimmed text. */
  function noteColorField(value) {
    if (value === undefined || value === null) return value;
    const text = String(value).trim();
    return toHashColor(text, null) || text;
  }

  function themeVariable(name, fallback) {
    try {
      const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
      return toLayoutColor(value, fallback);
    } catch (e) {
      return fallback;
    }
  }

  function mixTowardsWhite(colour, amount) {
    const c = toHashColor(colour, '#f4f4f5');
    const out = [1, 3, 5].map((i) => {
      const v = parseInt(c.slice(i, i + 2), 16);
      return hex2(Math.round(v + (255 - v) * amount));
    });
    return '#' + out.join('');
  }

  // ---- page layout --------------------------------------------------------------------------

  function defaultPageLayout() {
    return {
      useCustom: false,
      bgColor: null,
      bgColorSecondary: null,
      gridColor: null,
      gridSize: 40,
      gridVisible: true,
      patternStyle: 'classic-grid',
      patternOpacity: 85,
      customGridConfig: null,
    };
  }

  function clampInt(value, min, max, fallback, nonNumeric) {
    if (value === undefined || value === null || value === '') return fallback;
    const n = Number(value);
    if (!Number.isFinite(n)) return nonNumeric;
    return Math.max(min, Math.min(max, Math.round(n)));
  }

  function copyJson(value, limit) {
    try {
      const text = JSON.stringify(value);
      if (typeof text !== 'string' || text.length > limit) return null;
      return JSON.parse(text);
    } catch (e) {
      return null;
    }
  }

  /** The page layout record with every field in range; old scheme names mapped. */
  function normalizePageLayout(raw) {
    const src = isRecord(raw) ? raw : {};
    const out = defaultPageLayout();
    out.useCustom = src.useCustom === true;
    const rawStyle = [src.patternStyle, src.style, src.scheme].find((v) => typeof v === 'string' && v.trim());
    const style = rawStyle ? rawStyle.trim().toLowerCase() : '';
    out.patternStyle = PATTERN_STYLES.indexOf(style) !== -1 ? style : (LEGACY_SCHEMES[style] || 'classic-grid');
    out.gridSize = clampInt(src.gridSize, 10, 140, 40, 10);
    out.gridVisible = src.gridVisible !== false;
    const opacity = src.patternOpacity !== undefined && src.patternOpacity !== null ? src.patternOpacity : src.gridOpacity;
    out.patternOpacity = clampInt(opacity, 0, 100, 85, 85);
    const themeBg = themeVariable('--bg-color', '#f4f4f5');
    const themeGrid = themeVariable('--grid-color', '#e4e4e7');
    const present = (v) => v !== undefined && v !== null && v !== '';
    out.bgColor = present(src.bgColor) ? toLayoutColor(src.bgColor, themeBg) : null;
    out.gridColor = present(src.gridColor) ? toLayoutColor(src.gridColor, themeGrid) : null;
    const derivedSecondary = () => mixTowardsWhite(out.bgColor || themeBg, 0.25);
    out.bgColorSecondary = present(src.bgColorSecondary) ? toLayoutColor(src.bgColorSecondary, derivedSecondary()) : null;
    if (out.useCustom) {
      if (!out.bgColor) out.bgColor = themeBg;
      if (!out.gridColor) out.gridColor = themeGrid;
      if (!out.bgColorSecondary) out.bgColorSecondary = derivedSecondary();
    }
    // The pattern designer's own record is carried as it is, but only as plain data of sane size.
    out.customGridConfig = isRecord(src.customGridConfig) ? copyJson(src.customGridConfig, 64 * 1024) : null;
    return out;
  }

  // ---- note records -------------------------------------------------------------------------

  function textOrEmpty(value) {
    if (typeof value === 'string') return value;
    if (typeof value === 'number' && Number.isFinite(value)) return String(value);
    return '';
  }

  function inferNoteKind(rec) {
    const given = [rec.type, rec.noteType, rec.note_type].find((v) => typeof v === 'string' && v.trim());
    if (given) return given.trim();
    if (typeof rec.lang === 'string' && rec.lang.trim()) return 'code';
    const title = typeof rec.title === 'string' && rec.title ? rec.title : (typeof rec.noteTitle === 'string' ? rec.noteTitle : '');
    const lower = title.trim().toLowerCase();
    if (lower && CODE_TITLE_ENDINGS.some((ending) => lower.endsWith(ending))) return 'code';
    return 'default';
  }

  function limitText(value, limit) {
    return value.length > limit ? value.slice(0, limit) : value;
  }

  /** A finite number or null; text numbers do not count (a file that writes "10" is damaged). */
  function finiteNumber(value) {
    return typeof value === 'number' && Number.isFinite(value) ? value : null;
  }

  /**
   * Repairs one note record read from outside. Returns {record, repaired} or null for a record
   * that is not an object. The record keeps the field names of a saved note record; `repaired`
   * tells whether anything the user sees was changed.
   */
  function normalizeNoteRecord(input) {
    if (!isRecord(input)) return null;
    const s = sec();
    const rec = Object.assign({}, input);
    let repaired = false;
    const changed = (before, after) => {
      if (before !== after) repaired = true;
    };

    rec.type = inferNoteKind(rec).toLowerCase();
    for (const key of ['bg', 'bodyBg']) {
      if (rec[key] !== undefined && rec[key] !== null) rec[key] = noteColorField(rec[key]);
    }

    if (rec.content === undefined || rec.content === null) rec.content = '';
    if (typeof rec.title !== 'string' || !rec.title) {
      if (typeof rec.noteTitle === 'string' && rec.noteTitle) rec.title = rec.noteTitle;
    }
    if (rec.titleHtml === undefined && rec.title_html !== undefined) rec.titleHtml = rec.title_html;

    const rawId = rec.id;
    rec.id = s ? s.sanitizeDomId(rawId, 'note') : textOrEmpty(rawId);
    changed(textOrEmpty(rawId), rec.id);

    const hasMarkup = rec.titleHtml !== undefined && rec.titleHtml !== null;
    const rawTitle = typeof rec.title === 'string' ? rec.title : textOrEmpty(rec.title);
    if (s) {
      if (hasMarkup) {
        const rawMarkup = limitText(textOrEmpty(rec.titleHtml), NOTE_TITLE_HTML_LIMIT);
        let markup = s.sanitizeTitleHtml(rawMarkup, { allowBlank: true });
        if (!s.textOfMarkup(markup).trim() && rawTitle.trim()) markup = s.sanitizeTitleHtml(limitText(rawTitle, NOTE_TITLE_HTML_LIMIT), { allowBlank: true });
        changed(textOrEmpty(rec.titleHtml), markup);
        rec.titleHtml = markup;
        rec.title = s.sanitizeTitleText(s.textOfMarkup(markup), { allowBlank: true });
      } else {
        rec.title = s.sanitizeTitleText(limitText(rawTitle, NOTE_TITLE_HTML_LIMIT), { allowBlank: true });
        rec.titleHtml = '';
      }
    } else {
      rec.title = rawTitle;
      rec.titleHtml = '';
    }
    if (typeof input.title === 'string' || rec.title) changed(typeof input.title === 'string' ? input.title : rawTitle, rec.title);

    if (rec.type === 'sticky') {
      const shapeGiven = rec.shape !== undefined || rec.stickyShape !== undefined;
      const rawShape = rec.shape !== undefined && rec.shape !== null && rec.shape !== '' ? rec.shape : rec.stickyShape;
      const rawAlign = rec.align !== undefined && rec.align !== null && rec.align !== '' ? rec.align : rec.stickyAlign;
      if (s) {
        rec.shape = s.sanitizeStickyShape(rawShape);
        rec.align = s.sanitizeAlign(rawAlign);
      }
      if (shapeGiven) changed(textOrEmpty(rawShape), rec.shape);
      if (rawAlign !== undefined) changed(textOrEmpty(rawAlign), rec.align);
      const colour = noteColorField(rec.bg !== undefined && rec.bg !== null && rec.bg !== '' ? rec.bg : rec.bodyBg);
      if (colour !== undefined && colour !== null && colour !== '') {
        rec.bg = colour;
        rec.bodyBg = colour;
      }
    } else if (rec.align !== undefined && rec.align !== null && s) {
      const align = rec.align === '' ? '' : s.sanitizeAlign(rec.align);
      changed(textOrEmpty(rec.align), align);
      rec.align = align;
    }

    const borderGiven = ['borderColor', 'borderStyle', 'borderWidth', 'border_color', 'border_style', 'border_width'].some((k) => rec[k] !== undefined);
    if (rec.borderColor === undefined) rec.borderColor = rec.border_color;
    if (rec.borderStyle === undefined) rec.borderStyle = rec.border_style;
    if (rec.borderWidth === undefined) rec.borderWidth = rec.border_width;
    const before = [rec.borderColor, rec.borderStyle, rec.borderWidth];
    const capable = typeof isBorderCapableNoteType === 'function' ? isBorderCapableNoteType(rec.type) : false;
    let width = 0;
    let style = 'solid';
    let colour = '';
    if (capable && s) {
      width = s.sanitizeBorderWidth(rec.borderWidth);
      style = s.sanitizeBorderStyle(rec.borderStyle);
      colour = s.sanitizeBorderColor(rec.borderColor);
      if (!(width > 0)) {
        width = 0;
        style = 'solid';
        colour = '';
      }
    }
    rec.borderColor = colour;
    rec.borderStyle = style;
    rec.borderWidth = width;
    if (borderGiven) {
      const norm = (v, d) => (v === undefined || v === null || v === '' ? d : String(v));
      if (norm(before[0], '') !== colour || norm(before[1], 'solid') !== style || Number(norm(before[2], '0')) !== width) repaired = true;
    }

    let content = typeof rec.content === 'string' ? rec.content : textOrEmpty(rec.content);
    if (typeof rec.content !== 'string') repaired = true;
    if (content.length > NOTE_CONTENT_LIMIT) {
      console.warn(TAG + ' Content of note ' + rec.id + ' cut to ' + NOTE_CONTENT_LIMIT + ' characters (it had ' + content.length + ')');
      content = content.slice(0, NOTE_CONTENT_LIMIT);
      repaired = true;
    }
    const clean = s ? s.sanitizeContentForType(rec.type, content) : '';
    changed(content, clean);
    rec.content = clean;

    for (const key of ['textStyle', 'fontFamily', 'fontSize', 'lang', 'transcript']) {
      if (rec[key] !== undefined && rec[key] !== null && typeof rec[key] !== 'string') rec[key] = textOrEmpty(rec[key]);
      if (typeof rec[key] === 'string') rec[key] = limitText(rec[key], key === 'transcript' ? NOTE_CONTENT_LIMIT : NOTE_STYLE_LIMIT);
    }
    return { record: rec, repaired: repaired };
  }

  // ---- stroke records -----------------------------------------------------------------------

  /** rotate(a), translate(x, y) and scale(x, y) read out of an old transform text. */
  function parseLegacyTransform(text) {
    const out = { rotation: 0, translate: { x: 0, y: 0 }, scale: { x: 1, y: 1 } };
    if (typeof text !== 'string' || text.length > 4096) return out;
    const num = (v, d) => {
      const n = parseFloat(v);
      return Number.isFinite(n) ? n : d;
    };
    let m = /rotate\(\s*([^,)\s]+)/.exec(text);
    if (m) out.rotation = num(m[1], 0);
    m = /translate\(\s*([^,)\s]+)(?:[\s,]+([^,)\s]+))?\s*\)/.exec(text);
    if (m) out.translate = { x: num(m[1], 0), y: num(m[2], 0) };
    m = /scale\(\s*([^,)\s]+)(?:[\s,]+([^,)\s]+))?\s*\)/.exec(text);
    if (m) {
      const sx = num(m[1], 1);
      out.scale = { x: sx, y: num(m[2], sx) };
    }
    return out;
  }

  // ---- resources ----------------------------------------------------------------------------

  const RESOURCE_TYPES = ['image', 'video', 'gif', 'pdf', 'audio', 'model'];
  const MAX_RESOURCE_ID = 200;

  /** The usable entries of a resource map ({map, dropped}); each keyed and named by its id. */
  function sanitizeResourceMap(map) {
    const out = {};
    let dropped = 0;
    if (!isRecord(map)) return { map: out, dropped: map === undefined || map === null ? 0 : 1 };
    for (const key of Object.keys(map)) {
      const entry = map[key];
      if (!key || key.length > MAX_RESOURCE_ID || !isRecord(entry) || RESOURCE_TYPES.indexOf(entry.type) === -1) {
        console.warn(TAG + ' Skipping resource entry', key.slice(0, 80));
        dropped++;
        continue;
      }
      const clean = Object.assign({}, entry, { id: key });
      const refs = Number(clean.refs);
      clean.refs = Number.isFinite(refs) && refs >= 0 ? Math.min(1e9, Math.floor(refs)) : 0;
      const created = Number(clean.created);
      clean.created = Number.isFinite(created) ? created : Date.now();
      if (typeof clean.mimeType !== 'string') clean.mimeType = '';
      if (clean.data !== undefined && typeof clean.data !== 'string') delete clean.data;
      out[key] = clean;
    }
    return { map: out, dropped: dropped };
  }

  /** An id as a file name: letters, digits, "_", "-" and "." only. */
  function safeResourceId(id) {
    return String(id === undefined || id === null ? '' : id).replace(/[^A-Za-z0-9_.-]/g, '');
  }

  /**
   * Cleans the project's resource map in place and gives every id that is not usable as a file
   * name ("/" or nothing but dots) a safe one, rewriting the notes that refer to it.
   * Returns the number of repairs.
   */
  function prepareResources(data) {
    if (!isRecord(data) || data.resources === undefined || data.resources === null) return 0;
    const clean = sanitizeResourceMap(data.resources);
    let repairs = clean.dropped;
    const map = {};
    const renamed = {};
    for (const key of Object.keys(clean.map)) {
      let id = safeResourceId(key);
      if (id !== key || /^\.*$/.test(id)) {
        const stem = /^\.*$/.test(id) ? 'res' : id;
        id = stem;
        for (let n = 1; Object.prototype.hasOwnProperty.call(map, id) || Object.prototype.hasOwnProperty.call(clean.map, id); n++) id = stem + '_' + n;
        renamed['ref:' + key] = 'ref:' + id;
        repairs++;
      }
      map[id] = Object.assign(clean.map[key], { id: id });
    }
    data.resources = map;
    if (Array.isArray(data.notes) && Object.keys(renamed).length) {
      for (const rec of data.notes) {
        if (isRecord(rec) && typeof rec.content === 'string' && hasOwn(renamed, rec.content)) rec.content = renamed[rec.content];
      }
    }
    return repairs;
  }

  window.ProjectRecords = Object.freeze({
    sanitizeResourceMap: sanitizeResourceMap,
    safeResourceId: safeResourceId,
    prepareResources: prepareResources,
    NOTE_CONTENT_LIMIT: NOTE_CONTENT_LIMIT,
    PATTERN_STYLES: PATTERN_STYLES.slice(),
    isRecord: isRecord,
    hasOwn: hasOwn,
    toHashColor: toHashColor,
    toLayoutColor: toLayoutColor,
    noteColorField: noteColorField,
    defaultPageLayout: defaultPageLayout,
    normalizePageLayout: normalizePageLayout,
    inferNoteKind: inferNoteKind,
    normalizeNoteRecord: normalizeNoteRecord,
    finiteNumber: finiteNumber,
    parseLegacyTransform: parseLegacyTransform,
  });
})();
