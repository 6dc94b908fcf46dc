// The project data built from the live board: one JSON-ready record with the view, layers,
// connections, every note and stroke, the page layout, resources, fonts and the undo history.
// Files, autosaves and cloud snapshots all store this record; only their wrapping differs.

(function () {
  'use strict';

  const TAG = '[IO]';
  const LOCAL_ONLY_TYPES = ['customhtml'];
  const NOTE_LENGTH = /^-?\d+(\.\d+)?(px|%|em|rem)?$/;

  function R() {
    return window.ProjectRecords;
  }

  function board(name) {
    return typeof getBoardElement === 'function' ? getBoardElement(name) : null;
  }

  function clone(value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  }

  function colourOrText(raw) {
    const text = raw === undefined || raw === null ? '' : String(raw).trim();
    if (!text) return '';
    const hash = R().toHashColor(text, null) || (typeof rgbToHex === 'function' ? rgbToHex(text, '') : '');
    return hash ? hash.toLowerCase() : text;
  }

  // ---- project settings ---------------------------------------------------------------------

  function themeBackground() {
    try {
      return getComputedStyle(document.documentElement).getPropertyValue('--bg-color').trim();
    } catch (e) {
      return '';
    }
  }

  function boardBackground() {
    const content = board('content') || document.getElementById('canvas-content');
    const viewport = board('viewport') || document.getElementById('canvas-viewport');
    for (const el of [content, viewport]) {
      if (!el) continue;
      try {
        const bg = getComputedStyle(el).backgroundColor;
        if (bg && bg !== 'transparent' && !/^rgba\([^)]*,\s*0\)$/.test(bg)) return bg;
      } catch (e) { /* not rendered */ }
    }
    return '';
  }

  /** The board's background as "#rrggbb": shared colour, custom layout colour, the board's, the theme's. */
  function getEffectiveProjectBackgroundColor() {
    const layout = state.pageLayout || {};
    const candidates = [state.sharedBackgroundColor, layout.useCustom ? layout.bgColor : null, boardBackground(), themeBackground()];
    for (const c of candidates) {
      const hex = R().toLayoutColor(c, null);
      if (hex) return hex;
    }
    return '#f4f4f5';
  }

  function projectSettings() {
    const viewport = board('viewport') || document.getElementById('canvas-viewport');
    const layout = R().normalizePageLayout(state.pageLayout);
    return {
      viewX: viewport ? viewport.scrollLeft : 0,
      viewY: viewport ? viewport.scrollTop : 0,
      scale: Number.isFinite(state.scale) ? state.scale : 1,
      backgroundColor: getEffectiveProjectBackgroundColor(),
      pageLayout: layout,
    };
  }

  // ---- notes --------------------------------------------------------------------------------

  // The laid-out size is read only when the style has no length: reading it lays the board out.
  function lengthOf(styleValue, laidOut) {
    const text = String(styleValue || '').trim();
    if (NOTE_LENGTH.test(text)) return text;
    return Math.round(laidOut()) + 'px';
  }

  function coordinate(styleValue) {
    const text = String(styleValue || '').trim();
    if (!text) return null;
    const n = parseFloat(text);
    return Number.isFinite(n) ? n : null;
  }

  // The family the style sheets give a text editor without a family of its own. Reading a
  // computed style works out the styles of the note on the spot when it is out of rendering (far
  // from the view), a millisecond or more each, so within one save the answer is shared by
  // editors whose own and whose note's classes, kind attributes and inline families agree:
  // the rules that set fonts on notes select by those alone.
  const FONT_KEY_ATTRIBUTES = ['data-type', 'data-shape', 'data-align', 'data-lang', 'data-border-style'];

  function fontContextKey(editor, note) {
    const body = editor.parentElement;
    const parts = [editor.className, body ? body.className : '', body ? body.style.fontFamily : ''];
    if (note) {
      parts.push(note.className, note.style.fontFamily, note.parentElement ? note.parentElement.className : '');
      for (const name of FONT_KEY_ATTRIBUTES) parts.push(note.getAttribute(name) || '');
    }
    return parts.join('\u0001');
  }

  function editorFont(editor, note, fontCache) {
    if (!editor) return { family: '', size: '' };
    let family = editor.style.fontFamily || '';
    let size = editor.style.fontSize || '';
    if (!family && size && fontCache) {
      const key = fontContextKey(editor, note);
      let known = fontCache.get(key);
      if (known === undefined) {
        known = getComputedStyle(editor).fontFamily || '';
        fontCache.set(key, known);
      }
      family = known;
    } else if (!family || !size) {
      const cs = getComputedStyle(editor);
      family = family || cs.fontFamily || '';
      size = size || cs.fontSize || '';
    }
    return { family: family, size: size };
  }

  // The note's text editor: the first `.note-editor` whose parent is a `.note-body` (what the
  // selector ".note-body > .note-editor" finds). A selector with a combinator costs up to a
  // millisecond per note on a board of thousands, a class look-up a microsecond.
  function bodyEditorOf(el) {
    for (const ed of el.getElementsByClassName('note-editor')) {
      const parent = ed.parentElement;
      if (parent && parent.classList.contains('note-body')) return ed;
    }
    return null;
  }

  /** One note record, fields in their saved order. */
  function noteRecord(el, fontCache) {
    const snap = captureNoteData(el);
    if (!snap) return null;
    const type = el.dataset.type || 'default';
    const editor = bodyEditorOf(el);
    const font = editorFont(editor, el, fontCache);
    const rec = {
      id: el.id,
      x: coordinate(el.style.left),
      y: coordinate(el.style.top),
      w: lengthOf(el.style.width, () => el.offsetWidth),
      h: String(el.style.height).trim() === 'auto' ? 'auto' : lengthOf(el.style.height, () => el.offsetHeight),
      type: type,
    };
    if (el.dataset.lang) rec.lang = el.dataset.lang;
    rec.bg = colourOrText(snap.bg);
    rec.layer = el.dataset.layer || '';
    rec.layerOffset = snap.layerOffset;
    rec.bodyBg = colourOrText(snap.bodyBg);
    rec.textColor = snap.textColor || '';
    rec.titleColor = snap.titleColor || '';
    rec.fontFamily = font.family;
    rec.fontSize = font.size;
    rec.textStyle = editor ? editor.style.cssText || '' : '';
    rec.title = snap.title;
    rec.titleHtml = snap.titleHtml;
    rec.content = snap.content;
    if (type === 'voice') {
      const container = el.querySelector('.voice-container');
      rec.transcript = (container && container.dataset.transcript) || '';
    }
    rec.rotation = Number(snap.rotation) || 0;
    rec.clean = el.classList.contains('clean-mode');
    rec.shape = snap.shape || '';
    rec.align = snap.align || '';
    rec.borderColor = snap.borderColor || '';
    rec.borderStyle = snap.borderStyle || 'solid';
    rec.borderWidth = Number(snap.borderWidth) || 0;
    rec.minimized = el.classList.contains('minimized');
    rec.pinned = el.classList.contains('pinned');
    rec.secondaryColor = el.dataset.secondaryColor || '';
    return rec;
  }

  // ---- strokes ------------------------------------------------------------------------------

  function strokeRecord(el) {
    const snap = captureDrawingData(el);
    if (!snap) return null;
    const rec = {
      id: snap.id,
      d: snap.d,
      stroke: snap.stroke,
      fill: snap.fill && snap.fill !== 'null' ? snap.fill : 'none',
      width: snap.width,
      layer: snap.layer,
      layerOrder: snap.layerOrder,
      dash: snap.dash,
    };
    if (snap.arrow) rec.arrow = 'true';
    rec.opacity = snap.opacity;
    rec.fillOpacity = snap.fillOpacity;
    rec.dynamicInk = false;
    // Informational only (restore derives it again): none for a stroke that is not transformed.
    const identity = !snap.rotation && snap.scale.x === 1 && snap.scale.y === 1 && !snap.translate.x && !snap.translate.y;
    rec.transform = identity ? '' : snap.transform || '';
    rec.rotation = snap.rotation;
    rec.scale = snap.scale;
    rec.translate = snap.translate;
    if (snap.points) {
      rec.pointsVersion = 2;
      rec.points = snap.points;
    }
    return rec;
  }

  // ---- history ------------------------------------------------------------------------------

  // True when a stored step holds a snapshot of a local-only note anywhere inside it.
  function carriesLocalOnlyNote(value, depth) {
    if (!value || typeof value !== 'object' || depth > 12) return false;
    if (Array.isArray(value)) return value.some((v) => carriesLocalOnlyNote(v, depth + 1));
    for (const key of ['noteType', 'type']) {
      const t = value[key];
      if (typeof t === 'string' && LOCAL_ONLY_TYPES.indexOf(t.trim().toLowerCase()) !== -1) return true;
    }
    for (const key of Object.keys(value)) {
      if (carriesLocalOnlyNote(value[key], depth + 1)) return true;
    }
    return false;
  }

  function historyRecord(cloudSafe) {
    if (typeof historySerialize !== 'function') return undefined;
    const h = historySerialize();
    if (!cloudSafe || !h) return h;
    const keep = (list) => (Array.isArray(list) ? list.filter((entry) => !carriesLocalOnlyNote(entry && entry.data, 0)) : []);
    return Object.assign({}, h, { undoStack: keep(h.undoStack), redoStack: keep(h.redoStack) });
  }

  // ---- fonts and resources ------------------------------------------------------------------

  function fontsManifest() {
    const runtime = window.ProjectFonts;
    if (runtime && typeof runtime.getManifest === 'function') {
      try {
        return runtime.getManifest() || {};
      } catch (e) {
        console.warn(TAG + ' Reading the fonts manifest failed:', e);
      }
    }
    return {};
  }

  // ---- the record ---------------------------------------------------------------------------

  /**
   * Builds the project data from the live board. `cloudSafe` leaves out local-only notes (and the
   * history steps that hold them); `skipHistory` leaves out the undo history.
   */
  function noteElements(opts) {
    const content = board('content') || document.getElementById('canvas-content');
    if (!content) return [];
    return Array.from(content.querySelectorAll('.note')).filter((el) => {
      if (el.closest('.note') !== el || !el.id) return false;
      return !(opts.cloudSafe && LOCAL_ONLY_TYPES.indexOf((el.dataset.type || '').toLowerCase()) !== -1);
    });
  }

  function strokeElements() {
    return Array.from(document.querySelectorAll('path.drawn-line')).filter((el) => !!el.id);
  }

  function pushNote(notes, el, fontCache) {
    try {
      const rec = noteRecord(el, fontCache);
      if (rec) notes.push(rec);
    } catch (e) {
      console.warn(TAG + ' Could not save note ' + el.id + ':', e);
    }
  }

  function pushStroke(paths, el) {
    try {
      const rec = strokeRecord(el);
      if (rec) paths.push(rec);
    } catch (e) {
      console.warn(TAG + ' Could not save stroke ' + el.id + ':', e);
    }
  }

  function assemble(opts, settings, notes, paths) {
    const data = {
      projectSettings: settings,
      layers: clone(Array.isArray(state.layers) ? state.layers : []),
      activeLayerId: state.activeLayerId === undefined ? null : state.activeLayerId,
      connections: clone(Array.isArray(state.connections) ? state.connections : []),
      notes: notes,
      paths: paths,
      pageLayout: clone(settings.pageLayout),
      resources: clone(state.resources && typeof state.resources === 'object' ? state.resources : {}),
      fonts: clone(fontsManifest()),
    };
    if (!opts.skipHistory) {
      const history = historyRecord(!!opts.cloudSafe);
      if (history !== undefined) data.history = history;
    }
    return data;
  }

  function serializeProjectData(options) {
    const opts = options || {};
    const settings = projectSettings();
    const notes = [];
    const fontCache = new Map();
    for (const el of noteElements(opts)) pushNote(notes, el, fontCache);
    const paths = [];
    for (const el of strokeElements()) pushStroke(paths, el);
    return assemble(opts, settings, notes, paths);
  }

  // Lets a frame be drawn (or, in a hidden page, the event loop breathe) before going on.
  function nextTurn() {
    return new Promise((resolve) => {
      let done = false;
      const go = () => {
        if (done) return;
        done = true;
        resolve();
      };
      requestAnimationFrame(() => setTimeout(go, 0));
      setTimeout(go, 50);
    });
  }

  /**
   * The same data as serializeProjectData, built in slices of at most `sliceMs` with frames
   * drawn in between, for saves that run while the user works (the autosave). Items removed
   * while it runs are left out; items added meanwhile wait for the next save.
   */
  async function serializeProjectDataInSlices(options, sliceMs) {
    const opts = options || {};
    const budget = Number(sliceMs) > 0 ? Number(sliceMs) : 8;
    const settings = projectSettings();
    const notes = [];
    const paths = [];
    const fontCache = new Map();
    const work = noteElements(opts).map((el) => [notes, el, pushNote]).concat(strokeElements().map((el) => [paths, el, pushStroke]));
    let i = 0;
    while (i < work.length) {
      const start = performance.now();
      do {
        const [list, el, push] = work[i];
        if (el.isConnected) push(list, el, fontCache);
        i++;
      } while (i < work.length && performance.now() - start < budget);
      if (i < work.length) await nextTurn();
    }
    return assemble(opts, settings, notes, paths);
  }

  window.serializeProjectData = serializeProjectData;
  window.serializeProjectDataInSlices = serializeProjectDataInSlices;
  window.getEffectiveProjectBackgroundColor = getEffectiveProjectBackgroundColor;
})();
