// Copy, cut and paste of notes and strokes. A copy keeps snapshots of the selected items in
// `state.clipboard` and writes them to the system clipboard as a JSON payload
// ({ source: "pinwhirl-internal", version: 1, data }), so another window of the board can paste
// them. Everything that is pasted (from this window or from elsewhere) is checked and cleaned
// field by field first; items that cannot be used are left out, and a paste of nothing usable
// says so. Images pasted from other programs become image notes at the pointer.

(function () {
  'use strict';

  const TAG = '[Clipboard]';
  const SOURCE = 'pinwhirl-internal';
  const VERSION = 1;
  const PASTE_STEP = 20;
  const SVG_NS = 'http://www.w3.org/2000/svg';
  // Bounds on what a paste may bring, checked before anything is parsed or created.
  const LIMITS = {
    payloadChars: 64 * 1024 * 1024, // whole payload text
    items: 5000, // notes + strokes
    contentChars: 16 * 1024 * 1024, // one note's content (inline images are large)
    textChars: 20000, // titles, styles, fonts and other short fields
    pathChars: 2 * 1024 * 1024, // one stroke's geometry text
    points: 100000, // one stroke's editable points
    imageBytes: 32 * 1024 * 1024, // an image pasted from another program
  };
  const CANVAS_MAX = 1000000;
  const MAX_STROKE_WIDTH = 200;
  const MAX_NOTE_SIDE = 10000; // the largest note side the note builder takes
  const MAX_SCALE = 1000;
  const NOTE_TYPE_PATTERN = /^[a-z][a-z0-9_-]{0,39}$/;
  const EDITABLE_SELECTOR = 'input, textarea, select, [contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]';
  const OPEN_DIALOG_SELECTOR = '.modal-overlay[aria-hidden="false"], .modal.active';

  let lastPasteToken = null;
  let pasteCounter = 0;
  // Tokens of this window's earlier copies: one of them on the system clipboard means the write
  // of the latest copy has not landed yet, and the internal clipboard is the newer one.
  const writtenTokens = new Set();
  // The internal clipboard as this module last wrote it (this board's own snapshots, or data
  // cleaned when it was adopted) is pasted as it is; anything else found there is cleaned like
  // outside data.
  let trustedClip = null;
  // Token of a copy whose system clipboard write has not finished: until it has, whatever the
  // system clipboard holds is older than the internal clipboard.
  let pendingWrite = null;

  // ---- helpers ----------------------------------------------------------------------------------

  function sec() {
    return window.NoteSecurity || null;
  }

  function attempt(what, fn) {
    try {
      return fn();
    } catch (e) {
      console.warn(TAG + ' ' + what + ' failed:', e);
      return undefined;
    }
  }

  function notice(text) {
    if (typeof showToast === 'function') showToast(text, 'info');
  }

  function collabLive() {
    try {
      return !!(window.CollabHooks && window.Collaboration && typeof Collaboration.isActive === 'function' && Collaboration.isActive());
    } catch (e) {
      return false;
    }
  }

  function randomPart() {
    let s = '';
    while (s.length < 7) s += Math.random().toString(36).slice(2);
    return s.slice(0, 7);
  }

  function makeToken() {
    return 'clip-' + Date.now() + '-' + randomPart();
  }

  function freshId(prefix) {
    let id;
    do {
      id = prefix + '-' + Date.now() + '-' + randomPart();
    } while (document.getElementById(id));
    return id;
  }

  function isRecord(v) {
    return !!v && typeof v === 'object' && !Array.isArray(v);
  }

  function num(value, fallback) {
    if (value === null || value === '' || typeof value === 'boolean') return fallback;
    const n = Number(value);
    return Number.isFinite(n) ? n : fallback;
  }

  function clamp(n, lo, hi) {
    return Math.min(hi, Math.max(lo, n));
  }

  function shortText(value) {
    if (typeof value !== 'string' && typeof value !== 'number') return '';
    const text = String(value);
    return text.length > LIMITS.textChars ? text.slice(0, LIMITS.textChars) : text;
  }

  function colour(value) {
    const s = sec();
    const text = shortText(value).trim();
    const safe = s ? s.safeColor(text) : '';
    if (!safe) return '';
    return (typeof rgbToHex === 'function' && rgbToHex(safe)) || safe;
  }

  function knownLayerId(value) {
    const id = typeof value === 'string' ? value : '';
    if (id && Array.isArray(state.layers) && state.layers.some((l) => l && l.id === id)) return id;
    const lp = window.LayerPanel;
    if (lp && typeof lp.getActiveLayer === 'function') {
      const active = attempt('Reading the active layer', () => lp.getActiveLayer());
      if (active && active.id) return active.id;
    }
    return '';
  }

  // ---- cleaning what is pasted --------------------------------------------------------------------

  /** A note snapshot from anywhere made safe to build; null when it cannot be a note. */
  function cleanNoteSnapshot(raw) {
    if (!isRecord(raw)) return null;
    const s = sec();
    if (!s) return null;
    let type = typeof raw.noteType === 'string' ? raw.noteType.trim().toLowerCase() : 'default';
    if (!NOTE_TYPE_PATTERN.test(type)) type = 'default';
    const content = typeof raw.content === 'string' ? raw.content : '';
    if (content.length > LIMITS.contentChars) {
      console.warn(TAG + ' Skipping a pasted note whose content is larger than ' + LIMITS.contentChars + ' characters');
      return null;
    }
    const titleHtml = s.sanitizeTitleHtml(shortText(raw.titleHtml), { allowBlank: true });
    const title = s.sanitizeTitleText(typeof raw.title === 'string' ? shortText(raw.title) : s.textOfMarkup(titleHtml), { allowBlank: true });
    const length = (v) => shortText(v).trim().slice(0, 32);
    const offset = num(raw.layerOffset, null);
    const fontFamily = raw.fontFamily === null || raw.fontFamily === undefined ? null : s.sanitizeFontFamily(shortText(raw.fontFamily));
    const fontSize = raw.fontSize === null || raw.fontSize === undefined ? null : s.sanitizeFontSize(shortText(raw.fontSize));
    const textStyle = raw.textStyle === null || raw.textStyle === undefined ? null : s.sanitizeTextStyle(shortText(raw.textStyle));
    return {
      id: '',
      x: clamp(num(raw.x, 0), 0, CANVAS_MAX),
      y: clamp(num(raw.y, 0), 0, CANVAS_MAX),
      w: length(raw.w),
      h: length(raw.h),
      layer: knownLayerId(raw.layer),
      layerOffset: offset === null ? null : clamp(Math.round(offset), 0, 99),
      noteType: type,
      lang: s.textOfMarkup(shortText(raw.lang)).trim().slice(0, 40),
      bg: colour(raw.bg),
      bodyBg: colour(raw.bodyBg),
      title: title,
      titleHtml: titleHtml,
      content: s.sanitizeContentForType(type, content),
      rotation: num(raw.rotation, 0) % 360,
      fontFamily: fontFamily,
      fontSize: fontSize,
      textStyle: textStyle,
      textColor: colour(raw.textColor) || null,
      titleColor: colour(raw.titleColor) || null,
      interactive: raw.interactive === true,
      shape: s.sanitizeStickyShape(shortText(raw.shape)) || '',
      align: s.sanitizeAlign(shortText(raw.align)) || '',
      borderColor: s.sanitizeBorderColor(shortText(raw.borderColor)) || '',
      borderStyle: s.sanitizeBorderStyle(shortText(raw.borderStyle)) || 'solid',
      borderWidth: s.sanitizeBorderWidth(raw.borderWidth, 0),
      clean: raw.clean === true,
    };
  }

  function pair(value, fallback, lo, hi) {
    const v = isRecord(value) ? value : {};
    return { x: clamp(num(v.x, fallback), lo, hi), y: clamp(num(v.y, fallback), lo, hi) };
  }

  /** A drawing snapshot from anywhere made safe to build; null when it cannot be a stroke. */
  function cleanDrawingSnapshot(raw) {
    if (!isRecord(raw)) return null;
    const d = typeof raw.d === 'string' ? raw.d : '';
    if (d.length > LIMITS.pathChars) {
      console.warn(TAG + ' Skipping a pasted stroke whose path is longer than ' + LIMITS.pathChars + ' characters');
      return null;
    }
    const fill = raw.fill === 'none' || raw.fill === null || raw.fill === undefined ? 'none' : colour(raw.fill) || 'none';
    const stroke = raw.stroke === null ? null : raw.stroke === 'none' ? 'none' : colour(raw.stroke) || (fill === 'none' ? '#333333' : null);
    const scale = pair(raw.scale, 1, -MAX_SCALE, MAX_SCALE);
    const out = {
      id: 'pasted-stroke',
      d: d,
      stroke: stroke,
      fill: fill,
      width: String(clamp(num(raw.width, 2), 0, MAX_STROKE_WIDTH)),
      layer: knownLayerId(raw.layer),
      layerOrder: null,
      opacity: clamp(num(raw.opacity, 1), 0, 1),
      fillOpacity: clamp(num(raw.fillOpacity, 1), 0, 1),
      dash: raw.dash === true,
      arrow: raw.arrow === true,
      dynamicInk: false,
      rotation: num(raw.rotation, 0) % 360,
      scale: { x: scale.x || 1, y: scale.y || 1 },
      translate: pair(raw.translate, 0, -CANVAS_MAX, CANVAS_MAX),
    };
    if (Array.isArray(raw.points)) {
      if (raw.points.length > LIMITS.points) {
        console.warn(TAG + ' Skipping a pasted stroke with more than ' + LIMITS.points + ' points');
        return null;
      }
      out.points = raw.points;
      out.pointsVersion = raw.pointsVersion;
    }
    const repaired = typeof repairStrokeRecord === 'function' ? repairStrokeRecord(out) : null;
    if (!repaired) return null;
    repaired.pointsVersion = repaired.points ? 2 : undefined;
    if (!repaired.points) delete repaired.pointsVersion;
    return repaired;
  }

  /**
   * The usable part of clipboard data: { notes, drawings, __token, skipped }. Anything that is not
   * a list, or an item that cannot be read, is left out (and counted in `skipped`).
   */
  function cleanClipboardData(data) {
    const notesIn = isRecord(data) && Array.isArray(data.notes) ? data.notes : [];
    const drawingsIn = isRecord(data) && Array.isArray(data.drawings) ? data.drawings : [];
    const out = { notes: [], drawings: [], __token: '', skipped: 0 };
    if (notesIn.length + drawingsIn.length > LIMITS.items) {
      out.skipped = notesIn.length + drawingsIn.length;
      out.tooMany = true;
      return out;
    }
    for (const raw of notesIn) {
      const snap = attempt('Reading a pasted note', () => cleanNoteSnapshot(raw));
      if (snap) out.notes.push(snap);
      else out.skipped++;
    }
    for (const raw of drawingsIn) {
      const snap = attempt('Reading a pasted stroke', () => cleanDrawingSnapshot(raw));
      if (snap) out.drawings.push(snap);
      else out.skipped++;
    }
    const token = isRecord(data) && typeof data.__token === 'string' ? data.__token : '';
    out.__token = /^[A-Za-z0-9._-]{1,80}$/.test(token) ? token : makeToken();
    return out;
  }

  /**
   * Reads system clipboard text. Returns { data } for a board payload, { error } for a payload
   * that cannot be used, or null for any other text.
   */
  function parsePayload(text) {
    if (typeof text !== 'string' || !text) return null;
    if (text.length > LIMITS.payloadChars) {
      return text.indexOf('"' + SOURCE + '"') !== -1 && text.indexOf('"' + SOURCE + '"') < 200 ? { error: 'Nothing pasted: the copied items are too large' } : null;
    }
    const start = text.trimStart();
    if (start[0] !== '{') return null;
    // This window's own latest copy: the internal clipboard already holds it, cleaned.
    const own = state.clipboard;
    if (own && own === trustedClip && clipHasItems(own) && (pendingWrite === own.__token || text.indexOf('"__token":"' + own.__token + '"') !== -1)) return { internal: true };
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch (e) {
      return null;
    }
    if (!isRecord(parsed) || parsed.source !== SOURCE) return null;
    if (parsed.version !== undefined && parsed.version !== VERSION) return { error: 'Nothing pasted: the copied items come from a newer version' };
    if (!isRecord(parsed.data)) return { error: 'Nothing pasted: the copied items could not be read' };
    const token = parsed.data.__token;
    if (typeof token === 'string' && writtenTokens.has(token) && state.clipboard && token !== state.clipboard.__token && clipHasItems(state.clipboard)) {
      return { internal: true };
    }
    return { data: parsed.data };
  }

  function clipHasItems(clip) {
    return !!(clip && ((Array.isArray(clip.notes) && clip.notes.length) || (Array.isArray(clip.drawings) && clip.drawings.length)));
  }

  // ---- copy and cut --------------------------------------------------------------------------------

  function copySelectedItems() {
    const ids = (state.selectedIds || []).slice();
    if (!ids.length) {
      console.log('No items selected to copy');
      return false;
    }
    const notes = [];
    const drawings = [];
    for (const id of ids) {
      const el = document.getElementById(id);
      if (!el) continue;
      if (el.classList.contains('note')) {
        const snap = typeof captureNoteData === 'function' ? attempt('Capturing a note', () => captureNoteData(el)) : null;
        if (snap) notes.push(snap);
      } else if (el.namespaceURI === SVG_NS && el.classList.contains('drawn-line')) {
        const snap = typeof captureDrawingData === 'function' ? attempt('Capturing a stroke', () => captureDrawingData(el)) : null;
        if (snap) drawings.push(snap);
      }
    }
    if (!notes.length && !drawings.length) {
      console.log('No items selected to copy');
      return false;
    }
    state.clipboard = { notes, drawings, __token: makeToken() };
    trustedClip = state.clipboard;
    writtenTokens.add(state.clipboard.__token);
    const payload = JSON.stringify({ source: SOURCE, version: VERSION, data: state.clipboard });
    try {
      const write = navigator.clipboard && navigator.clipboard.writeText ? navigator.clipboard.writeText(payload) : Promise.reject(new Error('no clipboard interface'));
      const token = state.clipboard.__token;
      pendingWrite = token;
      const settle = () => { if (pendingWrite === token) pendingWrite = null; };
      write.then(settle, (e) => {
        settle();
        console.warn(TAG + ' Could not write to system clipboard:', e);
      });
    } catch (e) {
      console.warn(TAG + ' Could not write to system clipboard:', e);
    }
    return true;
  }

  function cutSelectedItems() {
    if (!copySelectedItems()) return false;
    return typeof deleteSelectedItems === 'function' ? deleteSelectedItems() : false;
  }

  // ---- paste ------------------------------------------------------------------------------------

  function nextStrokeOrders() {
    const next = new Map();
    return (layerId) => {
      if (!next.has(layerId)) {
        let max = -1;
        document.querySelectorAll('#drawing-layer path.drawn-line').forEach((p) => {
          if ((p.dataset.layer || '') !== layerId) return;
          const o = Number(p.dataset.layerOrder);
          if (Number.isFinite(o) && o > max) max = o;
        });
        next.set(layerId, max + 1);
      }
      const order = next.get(layerId);
      next.set(layerId, order + 1);
      return order;
    };
  }

  function selectPasted(ids) {
    const live = ids.filter((id) => document.getElementById(id));
    if (typeof deselectNote === 'function') attempt('Clearing the selection', () => deselectNote());
    for (const id of live) {
      const el = document.getElementById(id);
      el.classList.add(el.classList.contains('note') ? 'selected' : 'selected-line');
    }
    state.selectedIds = live;
    state.selectedNoteId = live.length ? live[live.length - 1] : null;
  }

  function layoutGizmo() {
    if (typeof updateGizmo === 'function') attempt('Laying out the gizmo', () => updateGizmo());
    if (window.AlignTools && typeof AlignTools.refresh === 'function') attempt('Refreshing the alignment toolbar', () => AlignTools.refresh());
  }

  /** Pastes cleaned clipboard data; returns the ids of the new items. */
  function pasteClip(clip) {
    const total = clip.notes.length + clip.drawings.length;
    if (clip.__token === lastPasteToken) pasteCounter++;
    else {
      lastPasteToken = clip.__token;
      pasteCounter = 1;
    }
    const offset = PASTE_STEP * pasteCounter;
    const lp = window.LayerPanel;
    const bulk = total > 1 && lp && typeof lp.beginBulkAssign === 'function' && typeof lp.endBulkAssign === 'function';
    const ids = [];
    const noteIds = [];
    const strokes = [];
    const run = () => {
      if (typeof deselectNote === 'function') attempt('Clearing the selection', () => deselectNote());
      for (const snap of clip.notes) {
        const data = Object.assign({}, snap, { id: freshId('note'), x: snap.x + offset, y: snap.y + offset });
        const cmd = new CreateNoteCommand(data, 'Paste Note', 'paste');
        cmd.execute();
        if (!document.getElementById(data.id)) continue;
        historyPush(cmd);
        ids.push(data.id);
        noteIds.push(data.id);
      }
      const orderIn = nextStrokeOrders();
      const buildStrokes = () => clip.drawings.forEach((snap) => {
        const t = snap.translate || { x: 0, y: 0 };
        const data = Object.assign({}, snap, {
          id: freshId('line'),
          translate: { x: t.x + offset, y: t.y + offset },
          layerOrder: orderIn(snap.layer || ''),
        });
        const cmd = new CreateDrawingCommand(data, 'Paste Drawing', 'paste');
        cmd.execute();
        if (!document.getElementById(data.id)) return;
        historyPush(cmd);
        ids.push(data.id);
        strokes.push({ id: data.id, data: data });
      });
      if (typeof historyBuildStrokesInBulk === 'function') historyBuildStrokesInBulk(buildStrokes);
      else buildStrokes();
    };
    if (bulk) lp.beginBulkAssign();
    try {
      historyRunBatch({ label: total === 1 ? 'Paste Item' : 'Paste ' + total + ' items', icon: 'paste' }, run);
    } finally {
      if (bulk) lp.endBulkAssign();
    }
    selectPasted(ids);
    // Restored notes select themselves one frame after they are built; the paste's selection
    // is put back after that, and the gizmo laid out a frame later.
    requestAnimationFrame(() => {
      selectPasted(ids);
      requestAnimationFrame(layoutGizmo);
    });
    if (collabLive()) {
      const hooks = window.CollabHooks;
      if (noteIds.length && typeof hooks.noteCreate === 'function') {
        let frames = 3;
        const later = () => {
          if (--frames > 0) return requestAnimationFrame(later);
          for (const id of noteIds) {
            const el = document.getElementById(id);
            if (el && typeof hooks.serializeNote === 'function') attempt('Publishing a pasted note', () => hooks.noteCreate(id, hooks.serializeNote(el)));
          }
        };
        requestAnimationFrame(later);
      }
      if (strokes.length > 1 && typeof hooks.pathCreateBatch === 'function') attempt('Publishing pasted strokes', () => hooks.pathCreateBatch(strokes));
      else if (strokes.length && typeof hooks.pathCreate === 'function') strokes.forEach((s) => attempt('Publishing a pasted stroke', () => hooks.pathCreate(s.id, s.data)));
    }
    return ids;
  }

  function pasteCleaned(clip) {
    if (clip.tooMany) {
      console.warn(TAG + ' Refusing a paste of ' + clip.skipped + ' items (at most ' + LIMITS.items + ')');
      notice('Nothing pasted: more than ' + LIMITS.items + ' items');
      return [];
    }
    if (!clipHasItems(clip)) {
      if (clip.skipped) {
        console.warn(TAG + ' None of the ' + clip.skipped + ' copied items could be used');
        notice('Nothing pasted: the copied items could not be read');
      } else console.log('Clipboard is empty');
      return [];
    }
    if (clip.skipped) notice('Pasted ' + (clip.notes.length + clip.drawings.length) + ' items; ' + clip.skipped + ' could not be read');
    return pasteClip(clip);
  }

  // A payload from the system clipboard becomes the internal clipboard (its token kept, so that
  // repeated pastes of one copy keep stepping); a payload that cannot be used pastes nothing.
  function adoptAndPaste(parsed) {
    if (parsed.internal) return pasteInternal();
    if (parsed.error) {
      console.warn(TAG + ' ' + parsed.error);
      notice(parsed.error);
      return [];
    }
    const clip = cleanClipboardData(parsed.data);
    if (!clip.tooMany && !clipHasItems(clip)) {
      console.warn(TAG + ' The copied items could not be read');
      notice('Nothing pasted: the copied items could not be read');
      return [];
    }
    if (!clip.tooMany) {
      state.clipboard = { notes: clip.notes, drawings: clip.drawings, __token: clip.__token };
      trustedClip = state.clipboard;
    }
    return pasteCleaned(clip);
  }

  function pasteInternal() {
    const clip = state.clipboard;
    if (clip && clip === trustedClip) {
      const usable = { notes: clip.notes, drawings: clip.drawings, __token: clip.__token, skipped: 0 };
      return pasteCleaned(usable);
    }
    return pasteCleaned(cleanClipboardData(clip));
  }

  /** Pastes the internal clipboard, or a board payload from the system clipboard when it is empty. */
  function pasteFromClipboard() {
    try {
      if (clipHasItems(state.clipboard)) return Promise.resolve(pasteInternal());
    } catch (e) {
      console.warn(TAG + ' Paste failed:', e);
      return Promise.resolve([]);
    }
    const read = navigator.clipboard && navigator.clipboard.readText ? navigator.clipboard.readText() : Promise.reject(new Error('no clipboard interface'));
    return read.then(
      (text) => {
        const parsed = parsePayload(text);
        if (!parsed) {
          console.log('Clipboard is empty');
          return [];
        }
        return adoptAndPaste(parsed);
      },
      (e) => {
        console.warn(TAG + ' Could not read the system clipboard:', e);
        console.log('Clipboard is empty');
        return [];
      },
    ).catch((e) => {
      console.warn(TAG + ' Paste failed:', e);
      return [];
    });
  }

  // ---- pasting from other programs --------------------------------------------------------------------

  function readAsDataURL(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result || ''));
      reader.onerror = () => reject(reader.error || new Error('read failed'));
      reader.readAsDataURL(file);
    });
  }

  function measureImage(src) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
      img.onerror = () => reject(new Error('the image could not be decoded'));
      img.src = src;
    });
  }

  function pasteImageFile(file) {
    const subtype = String(file.type || '').split('/')[1] || 'image';
    const kind = file.type === 'image/gif' ? 'gif' : 'image';
    if (file.size > LIMITS.imageBytes) {
      notice('Nothing pasted: the image is larger than ' + Math.round(LIMITS.imageBytes / (1024 * 1024)) + ' MB');
      return Promise.resolve(null);
    }
    const at = state.cursorPos || { x: 0, y: 0 };
    return readAsDataURL(file)
      .then((src) => measureImage(src).then((size) => ({ src, size })))
      .then(({ src, size }) => {
        // Natural size; an image larger than a note may be is scaled down as a whole.
        const fit = Math.min(1, MAX_NOTE_SIDE / Math.max(1, size.width), MAX_NOTE_SIDE / Math.max(1, size.height));
        const w = Math.max(1, Math.round(size.width * fit));
        const h = Math.max(1, Math.round(size.height * fit));
        const title = 'Pasted ' + subtype.replace(/[^a-z0-9.+-]/gi, '').toUpperCase();
        const id = createNote(at.x, at.y, title, kind, { content: src, w: w + 'px', h: h + 'px' });
        return id || null;
      })
      .catch((e) => {
        console.warn(TAG + ' Pasting an image failed:', e);
        notice('Nothing pasted: the image could not be read');
        return null;
      });
  }

  function isEditableTarget(target) {
    if (!target || target.nodeType !== 1) return false;
    return target.isContentEditable || !!closestElement(target, EDITABLE_SELECTOR);
  }

  function handlePasteEvent(e) {
    if (isEditableTarget(e.target) || isEditableTarget(document.activeElement)) return;
    if (document.querySelector(OPEN_DIALOG_SELECTOR)) return;
    const data = e.clipboardData;
    const items = data && data.items ? Array.from(data.items) : [];
    const image = items.find((it) => it.kind === 'file' && /^image\//i.test(it.type || ''));
    const text = data ? data.getData('text/plain') : '';
    e.preventDefault();
    if (text) {
      const parsed = parsePayload(text);
      if (parsed) {
        attempt('Pasting', () => adoptAndPaste(parsed));
        return;
      }
    }
    if (image) {
      const file = image.getAsFile();
      if (file) pasteImageFile(file);
      return;
    }
    if (text) return; // other text has no place on the board itself
    attempt('Pasting', () => pasteInternal());
  }

  document.addEventListener('paste', handlePasteEvent);

  window.ClipboardLimits = Object.freeze(Object.assign({}, LIMITS));
  Object.assign(window, {
    copySelectedItems,
    cutSelectedItems,
    pasteFromClipboard,
    cleanClipboardData,
  });
})();
