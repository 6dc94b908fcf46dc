// Undo and redo. Every edit is recorded after it has been made, as a command that can redo
// (`execute`) and undo itself; several commands can be gathered into one step. The stacks are
// saved with the project, replayed to collaborators, and listed in the History drop-down.
// The note and drawing snapshots that commands, the clipboard and templates carry are made here.

(function () {
  'use strict';

  const TAG = '[History]';
  const DEFAULT_MAX_SIZE = 50;
  const MIN_STORED_MAX_SIZE = 10;
  const MAX_STORED_MAX_SIZE = 500;
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const REF_PATTERN = /ref:([A-Za-z0-9._-]+)/g;
  const NOTE_LENGTH = /^\d+(?:\.\d+)?(?:px|%|em|rem)?$/i;

  let undoStack = [];
  let redoStack = [];
  let maxSize = DEFAULT_MAX_SIZE;
  let batchContext = null;

  // ---- neighbours -------------------------------------------------------------------------------

  function sec() {
    return window.NoteSecurity || null;
  }

  function markDirty() {
    if (typeof markProjectDirty === 'function') {
      try { markProjectDirty(); } catch (e) { console.warn(TAG + ' markProjectDirty failed:', e); }
    }
    if (typeof state === 'object' && state) state.isProjectDirty = true;
  }

  function markSizeStale() {
    if (typeof markFileSizeDirty !== 'function') return;
    try { markFileSizeDirty(); } catch (e) { console.warn(TAG + ' markFileSizeDirty failed:', e); }
  }

  function collabLive() {
    try {
      return !!(window.CollabHooks && window.Collaboration && typeof Collaboration.isActive === 'function' && Collaboration.isActive());
    } catch (e) {
      return false;
    }
  }

  function hook(name) {
    const hooks = window.CollabHooks;
    return hooks && typeof hooks[name] === 'function' ? hooks[name].bind(hooks) : null;
  }

  function callHook(name, ...args) {
    const fn = hook(name);
    if (!fn) return false;
    try {
      fn(...args);
      return true;
    } catch (e) {
      console.warn(TAG + ' ' + name + ' failed:', e);
      return false;
    }
  }

  function clearSelection() {
    if (typeof window.deselectNote === 'function') {
      try { window.deselectNote(); return; } catch (e) { console.warn(TAG + ' Clearing the selection failed:', e); }
    }
    if (typeof state === 'object' && state) {
      state.selectedIds = [];
      state.selectedNoteId = null;
    }
  }

  function selectItem(id) {
    if (typeof window.selectNote !== 'function') return;
    try { window.selectNote(id, false); } catch (e) { console.warn(TAG + ' Selecting a restored item failed:', e); }
  }

  function refreshGizmo() {
    if (typeof updateGizmo !== 'function') return;
    try { updateGizmo(); } catch (e) { console.warn(TAG + ' Gizmo refresh failed:', e); }
  }

  function layers() {
    const lp = window.LayerPanel;
    return lp && typeof lp.assignToLayer === 'function' ? lp : null;
  }

  function nextFrame(fn) {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(fn);
    else setTimeout(fn, 16);
  }

  function clone(value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  }

  function isRecord(value) {
    return !!value && typeof value === 'object' && !Array.isArray(value);
  }

  function finiteOr(value, fallback) {
    const n = Number(value);
    return value !== null && value !== '' && Number.isFinite(n) ? n : fallback;
  }

  // ---- snapshots --------------------------------------------------------------------------------

  function colourField(raw) {
    const text = raw === undefined || raw === null ? '' : String(raw).trim();
    if (!text) return '';
    return (typeof rgbToHex === 'function' && rgbToHex(text)) || text;
  }

  // The laid-out size is read only when the style has no length: reading it lays the board out.
  function lengthField(styleValue, laidOut) {
    const text = String(styleValue || '').trim();
    if (NOTE_LENGTH.test(text)) return text;
    return Math.round(laidOut()) + 'px';
  }

  function noteTypeDef(type) {
    const reg = window.NoteTypeRegistry;
    if (!reg || typeof reg.isCustomType !== 'function' || typeof reg.get !== 'function') return null;
    try {
      return reg.isCustomType(type) ? reg.get(type) : null;
    } catch (e) {
      return null;
    }
  }

  function codeEditorText(editor) {
    const P = window.NoteParts;
    if (P && typeof P.getCodeEditorText === 'function') return P.getCodeEditorText(editor);
    return editor.innerText !== undefined ? editor.innerText : editor.textContent;
  }

  function noteContent(el, type) {
    const s = sec();
    // A plug-in type says what its content is; a kind no loaded module knows keeps what it had.
    const def = noteTypeDef(type);
    if (def && typeof def.serializeContent === 'function') {
      try {
        const out = def.serializeContent(el);
        return out === undefined || out === null ? '' : String(out);
      } catch (e) {
        console.warn(TAG + ' serializeContent failed for "' + type + '":', e);
        return '';
      }
    }
    const P = window.NoteParts;
    const kept = P && typeof P.unknownKindContent === 'function' ? P.unknownKindContent(el) : null;
    if (kept !== null) return kept;
    if (type === 'checklist') {
      const container = el.querySelector('.checklist-container');
      if (!container) return '';
      container.querySelectorAll('input[type="checkbox"]').forEach((box) => {
        if (box.checked) box.setAttribute('checked', '');
        else box.removeAttribute('checked');
      });
      return s ? s.normalizeChecklistHtml(container.innerHTML) : container.innerHTML;
    }
    const code = el.querySelector('.code-editor');
    if (code) return codeEditorText(code);
    if (type === 'sticky') {
      const text = el.querySelector('.sticky-text');
      const html = text ? text.innerHTML : '';
      return s ? s.sanitizeRichHtml(html, 'sticky') : html;
    }
    if (type === 'voice') {
      const wave = el.querySelector('.voice-waveform');
      const audio = el.querySelector('audio');
      const src = (wave && wave.dataset.src) || (audio && (audio.dataset.src || audio.getAttribute('src'))) || '';
      return s ? s.sanitizeMediaSource(src, 'voice') : src;
    }
    if (type === 'video') {
      const video = el.querySelector('video');
      if (!video) return '';
      if (video.dataset.resId) return 'ref:' + video.dataset.resId;
      const src = video.dataset.src || video.getAttribute('src') || '';
      return s ? s.sanitizeMediaSource(src, 'video') : src;
    }
    const img = el.querySelector('img.note-image, .img-wrapper img, .gif-wrapper img');
    if (img) {
      if (img.dataset.resId) return 'ref:' + img.dataset.resId;
      const placeholder = window.NoteParts && NoteParts.NOTE_MEDIA_PLACEHOLDER;
      let src = img.dataset.src || img.getAttribute('src') || '';
      if (placeholder && src === placeholder) src = '';
      const clean = s ? s.sanitizeMediaSource(src, 'image') : src;
      if (clean) return clean;
    }
    const editor = el.querySelector('.note-editor');
    const html = editor ? editor.innerHTML : '';
    return s ? s.sanitizeRichHtml(html, type || 'default') : html;
  }

  function noteRotation(el) {
    const rec = typeof state === 'object' && state && state.notes ? state.notes[el.id] : null;
    if (rec && Number.isFinite(Number(rec.rotation))) return Number(rec.rotation);
    const m = /rotate\((-?[\d.]+)deg\)/.exec(el.style.transform || '');
    return m ? Number(m[1]) : 0;
  }

  /** The note snapshot carried by history, the clipboard and templates; null for a missing note. */
  function captureNoteData(noteEl, options) {
    const el = typeof noteEl === 'string' ? document.getElementById(noteEl) : noteEl;
    if (!el || !el.classList || !el.classList.contains('note')) return null;
    const s = sec();
    const opts = options || {};
    const type = el.dataset.type || 'default';
    const header = el.querySelector('.note-header');
    const body = el.querySelector('.note-body');
    const titleEl = el.querySelector('.note-title');
    let bgRaw;
    if (type === 'sticky') bgRaw = el.style.backgroundColor;
    else if (type === 'voice') {
      const container = el.querySelector('.voice-container');
      bgRaw = (container && container.style.getPropertyValue('--voice-bg')) || (header && header.style.backgroundColor);
    } else bgRaw = header && header.style.backgroundColor;
    const rawTitleHtml = titleEl ? titleEl.innerHTML : '';
    const titleHtml = s ? s.sanitizeTitleHtml(rawTitleHtml, { allowBlank: true }) : rawTitleHtml;
    const title = s ? s.sanitizeTitleText(s.textOfMarkup(titleHtml), { allowBlank: true }) : (titleEl ? titleEl.textContent : '');
    const editor = el.querySelector('.note-body > .note-editor');
    const hints = isRecord(opts.styleHints) ? opts.styleHints : null;
    const border = typeof getNoteBorderStyle === 'function' ? getNoteBorderStyle(el) : { borderColor: '', borderStyle: 'solid', borderWidth: 0 };
    const offset = Number(el.dataset.layerOffset);
    return {
      id: el.id,
      x: parseFloat(el.style.left) || 0,
      y: parseFloat(el.style.top) || 0,
      w: lengthField(el.style.width, () => el.offsetWidth),
      h: String(el.style.height).trim() === 'auto' ? 'auto' : lengthField(el.style.height, () => el.offsetHeight),
      layer: el.dataset.layer || '',
      layerOffset: el.dataset.layerOffset !== undefined && el.dataset.layerOffset !== '' && Number.isFinite(offset) ? offset : null,
      noteType: type,
      lang: el.dataset.lang || '',
      bg: colourField(bgRaw),
      bodyBg: colourField(body ? body.style.backgroundColor : ''),
      title: title,
      titleHtml: titleHtml,
      content: noteContent(el, type),
      rotation: noteRotation(el),
      fontFamily: editor ? editor.style.fontFamily || '' : null,
      fontSize: editor ? editor.style.fontSize || '' : null,
      textStyle: editor ? editor.style.cssText : null,
      textColor: hints && hints.textColor ? hints.textColor : (typeof getNotePrimaryTextColor === 'function' ? getNotePrimaryTextColor(el) || null : null),
      titleColor: hints && hints.titleColor ? hints.titleColor : (typeof getNoteTitleColor === 'function' ? getNoteTitleColor(el) || null : null),
      interactive: el.classList.contains('interactive-mode'),
      shape: el.dataset.shape || '',
      align: el.dataset.align || '',
      borderColor: border.borderColor || '',
      borderStyle: border.borderStyle || 'solid',
      borderWidth: Number(border.borderWidth) || 0,
      clean: el.classList.contains('clean-mode'),
    };
  }

  function copyPair(value, fx, fy) {
    const v = isRecord(value) ? value : {};
    return { x: finiteOr(v.x, fx), y: finiteOr(v.y, fy) };
  }

  function normalisePoints(points) {
    if (typeof normalizeLinePoints === 'function') {
      try { return normalizeLinePoints(points) || null; } catch (e) { return null; }
    }
    if (!Array.isArray(points)) return null;
    const out = [];
    for (const p of points) {
      if (!p || typeof p !== 'object') continue;
      const x = Number(p.x);
      const y = Number(p.y);
      if (Number.isFinite(x) && Number.isFinite(y)) out.push({ x, y });
    }
    return out.length >= 2 ? out : null;
  }

  function strokeHasEditablePoints(el) {
    if (typeof lineHasEditablePoints === 'function') {
      try { return !!lineHasEditablePoints(el); } catch (e) { return false; }
    }
    const rec = state.lines[el.id];
    return !!(rec && normalisePoints(rec.points));
  }

  /** The drawing snapshot of one stroke; null for a missing element. */
  function captureDrawingData(pathEl) {
    const el = typeof pathEl === 'string' ? document.getElementById(pathEl) : pathEl;
    if (!el || typeof el.getAttribute !== 'function' || el.namespaceURI !== SVG_NS) return null;
    const rec = (state.lines && state.lines[el.id]) || {};
    const fill = el.getAttribute('fill') || 'none';
    const rawStroke = el.getAttribute('stroke');
    const noStroke = !rawStroke || rawStroke === 'null' || rawStroke === 'none';
    const order = Number(el.dataset.layerOrder);
    const out = {
      id: el.id,
      d: el.getAttribute('d') || '',
      stroke: noStroke ? (fill === 'none' ? '#333333' : null) : rawStroke,
      fill: fill,
      width: el.getAttribute('stroke-width') || '2',
      layer: el.dataset.layer || '',
      layerOrder: el.dataset.layerOrder !== undefined && el.dataset.layerOrder !== '' && Number.isFinite(order) ? order : null,
      opacity: el.getAttribute('stroke-opacity') || 1,
      fillOpacity: el.getAttribute('fill-opacity') || 1,
      dash: !!el.getAttribute('stroke-dasharray') && el.getAttribute('stroke-dasharray') !== 'none',
      arrow: el.dataset.arrow === 'true',
      dynamicInk: false,
      transform: el.getAttribute('transform') || '',
      rotation: finiteOr(rec.rotation, 0),
      scale: copyPair(rec.scale, 1, 1),
      translate: copyPair(rec.translate, 0, 0),
    };
    if (strokeHasEditablePoints(el)) {
      const pv = Number(rec.pointsVersion);
      out.pointsVersion = pv === 1 || pv === 2 ? pv : 2;
      out.points = (normalisePoints(rec.points) || []).map((p) => ({ x: p.x, y: p.y }));
    }
    return out;
  }

  // ---- stroke helpers ---------------------------------------------------------------------------

  function strokeLocalCentre(el) {
    if (typeof getLineLocalBounds === 'function') {
      try {
        const b = getLineLocalBounds(el, state.lines[el.id]);
        if (b && Number.isFinite(b.centerX) && Number.isFinite(b.centerY)) return { x: b.centerX, y: b.centerY };
      } catch (e) { /* fall through to the rendered box */ }
    }
    let box = { x: 0, y: 0, width: 0, height: 0 };
    try { box = el.getBBox(); } catch (e) { /* not rendered yet */ }
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  }

  // While many strokes are built in a row (a paste of thousands) their transforms are written
  // once all of them are in the document, and they are not selected one by one (the caller sets
  // the selection afterwards): a stroke's bounds are measured by the browser, which lays the
  // document out first, and one layout for all strokes costs far less than one each.
  let deferredStrokeTransforms = null;

  function historyBuildStrokesInBulk(fn) {
    if (deferredStrokeTransforms) return fn();
    deferredStrokeTransforms = [];
    try {
      return fn();
    } finally {
      const ids = deferredStrokeTransforms;
      deferredStrokeTransforms = null;
      flushStrokeTransforms(ids);
    }
  }

  function isIdentityStroke(rec) {
    if (!rec) return false;
    const t = copyPair(rec.translate, 0, 0);
    const s = copyPair(rec.scale, 1, 1);
    return !finiteOr(rec.rotation, 0) && !t.x && !t.y && s.x === 1 && s.y === 1;
  }

  function flushStrokeTransforms(all) {
    // A stroke that is not moved, turned or scaled draws as it is: no transform to write, and
    // nothing to measure (a board of thousands opens without laying out each stroke).
    const ids = [];
    for (const id of all) {
      const rec = state.lines[id];
      const el = isIdentityStroke(rec) ? document.getElementById(id) : null;
      if (el) {
        el.removeAttribute('transform');
        rec.transform = '';
      } else ids.push(id);
    }
    // Every measurement first (one layout), then every write, which reuses the measurements.
    if (typeof getCachedLineLocalBounds === 'function') {
      for (const id of ids) {
        const el = document.getElementById(id);
        if (!el) continue;
        try { getCachedLineLocalBounds(el); } catch (e) { /* measured again when written */ }
      }
    }
    for (const id of ids) writeStrokeTransform(id);
  }

  /** Writes a stroke's drawn transform from its state (the transform module's when present). */
  function writeStrokeTransform(id) {
    if (deferredStrokeTransforms) {
      deferredStrokeTransforms.push(id);
      return;
    }
    if (typeof applyLineTransform === 'function') {
      try {
        applyLineTransform(id);
        return;
      } catch (e) {
        console.warn(TAG + ' applyLineTransform failed:', e);
      }
    }
    const el = document.getElementById(id);
    const rec = state.lines[id];
    if (!el || !rec) return;
    const c = strokeLocalCentre(el);
    const t = copyPair(rec.translate, 0, 0);
    const s = copyPair(rec.scale, 1, 1);
    const r = finiteOr(rec.rotation, 0);
    const text = 'translate(' + t.x + ', ' + t.y + ') translate(' + c.x + ', ' + c.y + ') rotate(' + r + ') scale(' + s.x + ', ' + s.y + ') translate(' + -c.x + ', ' + -c.y + ')';
    el.setAttribute('transform', text);
    rec.transform = text;
  }

  function setStrokePoints(el, points, version, render) {
    const rec = state.lines[el.id] || (state.lines[el.id] = { rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 }, transform: '' });
    if (typeof setLineEditablePoints === 'function') {
      try {
        setLineEditablePoints(el, points, { pointsVersion: version, render: render, skipRender: !render });
        return;
      } catch (e) {
        console.warn(TAG + ' setLineEditablePoints failed:', e);
      }
    }
    const clean = normalisePoints(points);
    if (clean) {
      rec.points = clean;
      rec.pointsVersion = 2;
    } else {
      delete rec.points;
      delete rec.pointsVersion;
    }
  }

  function resyncStrokeGeometry(el) {
    if (typeof syncLinePathFromState !== 'function') return;
    try { syncLinePathFromState(el); } catch (e) { console.warn(TAG + ' syncLinePathFromState failed:', e); }
  }

  function invalidateStrokeGeometry(el) {
    if (typeof invalidateLineGeometryCache !== 'function') return;
    try { invalidateLineGeometryCache(el); } catch (e) { /* no cache to clear */ }
  }

  function attachStrokePressHandler(el) {
    if (typeof attachLinePressHandler === 'function') {
      try {
        attachLinePressHandler(el);
        return;
      } catch (e) {
        console.warn(TAG + ' attachLinePressHandler failed:', e);
      }
    }
    const onPress = (e) => {
      if (state.isPanning) return;
      if (e.type === 'mousedown' && e.button !== 0) return;
      if (state.tool !== 'select' && state.tool !== 'move') return;
      e.stopPropagation();
      if (state.selectedIds.indexOf(el.id) === -1 && typeof window.selectNote === 'function') window.selectNote(el.id, e.shiftKey || e.ctrlKey || e.metaKey);
      if (state.tool === 'move' && typeof window.startDragItem === 'function') window.startDragItem(e, el.id);
    };
    el.addEventListener('mousedown', onPress);
    el.addEventListener('touchstart', onPress, { passive: false });
  }

  function drawingHost() {
    return (typeof getBoardElement === 'function' && getBoardElement('drawingLayer')) || document.getElementById('drawing-layer');
  }

  // `options.held`: the stroke starts hidden by the view culling, which shows it at its next
  // pass if it lies near the view (a large board opening behind its progress cover).
  function buildStroke(record, options) {
    if (!record || typeof record.id !== 'string' || document.getElementById(record.id)) return null;
    // Stored and received records may be damaged: repaired where possible, otherwise skipped.
    const snap = typeof repairStrokeRecord === 'function' ? repairStrokeRecord(record) : record;
    if (!snap) return null;
    const el = document.createElementNS(SVG_NS, 'path');
    el.id = snap.id;
    el.setAttribute('d', typeof snap.d === 'string' ? snap.d : '');
    const width = snap.width === undefined || snap.width === null || snap.width === '' ? '2' : String(snap.width);
    el.setAttribute('stroke-width', width);
    const fill = typeof snap.fill === 'string' && snap.fill.trim() && snap.fill !== 'null' ? snap.fill : 'none';
    el.setAttribute('fill', fill);
    const rawStroke = snap.stroke;
    const noStroke = rawStroke === null || rawStroke === undefined || rawStroke === '' || rawStroke === 'null' || rawStroke === 'none';
    el.setAttribute('stroke', noStroke ? (fill === 'none' && rawStroke !== null ? '#333333' : 'none') : String(rawStroke));
    el.setAttribute('stroke-linecap', 'round');
    el.setAttribute('stroke-linejoin', 'round');
    el.setAttribute('class', 'drawn-line');
    if (snap.dash) el.setAttribute('stroke-dasharray', '8, 8');
    if (snap.arrow) el.dataset.arrow = 'true';
    const op = Number(snap.opacity);
    if (Number.isFinite(op) && op < 1) el.setAttribute('stroke-opacity', String(op));
    const fop = Number(snap.fillOpacity);
    if (Number.isFinite(fop) && fop < 1) el.setAttribute('fill-opacity', String(fop));
    state.lines[snap.id] = {
      rotation: finiteOr(snap.rotation, 0),
      scale: copyPair(snap.scale, 1, 1),
      translate: copyPair(snap.translate, 0, 0),
      transform: '',
    };
    const points = normalisePoints(snap.points);
    if (points) setStrokePoints(el, points, snap.pointsVersion, false);
    const lp = layers();
    const layerId = typeof snap.layer === 'string' ? snap.layer : '';
    if (layerId) el.setAttribute('data-layer', layerId);
    el.setAttribute('data-layer-order', String(Math.max(0, Math.round(finiteOr(snap.layerOrder, 0)))));
    let surface = null;
    if (lp && typeof lp.getDrawingSurface === 'function') {
      try { surface = lp.getDrawingSurface(layerId || undefined); } catch (e) { surface = null; }
    }
    if (options && options.held && window.ViewCulling && typeof ViewCulling.holdNewStroke === 'function') ViewCulling.holdNewStroke(el);
    (surface || drawingHost()).appendChild(el);
    if (points) resyncStrokeGeometry(el);
    writeStrokeTransform(snap.id);
    if (lp) {
      try { lp.assignToLayer(el, layerId, { preservePathOrder: true, markDirty: false }); } catch (e) { console.warn('[Layers] Assigning a restored stroke failed:', e); }
    }
    attachStrokePressHandler(el);
    if (!deferredStrokeTransforms) {
      clearSelection();
      selectItem(snap.id);
    }
    return el;
  }

  function removeStroke(id) {
    const el = document.getElementById(id);
    if (el) el.remove();
    if (state.lines && state.lines[id]) delete state.lines[id];
    clearSelection();
  }

  // ---- notes ------------------------------------------------------------------------------------

  function applyNoteRotation(el, rotation) {
    const r = finiteOr(rotation, 0);
    el.style.transform = r ? 'rotate(' + r + 'deg)' : '';
    if (state.notes[el.id]) state.notes[el.id].rotation = r;
  }

  function buildNote(snap) {
    if (!snap || typeof snap.id !== 'string' || document.getElementById(snap.id)) return null;
    if (typeof window.createNote !== 'function') return null;
    // Stored steps come from files too: a plug-in type checks its own content first.
    const s = sec();
    const content = s && noteTypeDef(snap.noteType) ? s.sanitizeContentForType(snap.noteType, snap.content) : snap.content;
    const extra = {
      content: content,
      lang: snap.lang,
      w: snap.w,
      h: snap.h,
      bg: snap.bg,
      bodyBg: snap.bodyBg,
      layer: snap.layer,
      fontFamily: snap.fontFamily,
      fontSize: snap.fontSize,
      textStyle: snap.textStyle,
      textColor: snap.textColor,
      titleColor: snap.titleColor,
      titleHtml: snap.titleHtml,
      shape: snap.shape,
      align: snap.align,
      borderColor: snap.borderColor,
      borderStyle: snap.borderStyle,
      borderWidth: snap.borderWidth,
      allowBlankTitle: typeof snap.title === 'string',
      allowEmptyChecklist: true,
    };
    const id = window.createNote(snap.x, snap.y, snap.title, snap.noteType, extra, snap.id);
    const el = document.getElementById(id);
    if (!el) return null;
    applyNoteRotation(el, snap.rotation);
    const offset = Number(snap.layerOffset);
    if (snap.layerOffset !== null && snap.layerOffset !== undefined && Number.isFinite(offset)) {
      el.dataset.layerOffset = String(Math.min(99, Math.max(0, Math.round(offset))));
    }
    const lp = layers();
    if (lp) {
      try { lp.assignToLayer(id, typeof snap.layer === 'string' ? snap.layer : '', { markDirty: false }); } catch (e) { console.warn('[Layers] Assigning a restored note failed:', e); }
    }
    if (snap.clean === true) el.classList.add('clean-mode');
    else if (snap.clean === false) el.classList.remove('clean-mode');
    if (snap.interactive === true) el.classList.add('interactive-mode');
    nextFrame(() => {
      if (!el.isConnected) return;
      clearSelection();
      selectItem(id);
    });
    return el;
  }

  function removeNote(id) {
    const el = document.getElementById(id);
    if (el) {
      if (typeof window.destroyNote === 'function') window.destroyNote(el);
      else {
        el.remove();
        delete state.notes[id];
      }
    }
    clearSelection();
  }

  // The live note may differ from the snapshot (plug-in notes edit without recording steps):
  // take a fresh snapshot before it goes, so that bringing it back restores what was there.
  function refreshNoteSnapshot(cmd) {
    const el = document.getElementById(cmd.data.id);
    if (!el || !el.classList.contains('note')) return;
    try {
      const fresh = captureNoteData(el);
      if (fresh) cmd.data = fresh;
    } catch (e) {
      console.warn(TAG + ' Refreshing a note snapshot failed:', e);
    }
  }

  // ---- property edits ---------------------------------------------------------------------------

  function sanitizeRich(value, context) {
    const s = sec();
    return s ? s.sanitizeRichHtml(value === undefined || value === null ? '' : String(value), context) : '';
  }

  function applyProperty(data, value) {
    const el = document.getElementById(data.id);
    if (!el) return;
    const s = sec();
    const rec = state.notes[data.id];
    const text = value === undefined || value === null ? '' : String(value);
    switch (data.property) {
      case 'color': {
        if (el.dataset.type === 'voice' && typeof setVoiceNoteColor === 'function') setVoiceNoteColor(data.id, text);
        else if (el.dataset.type === 'sticky') {
          el.style.backgroundColor = text;
          el.style.setProperty('--sticky-fill-color', text);
        } else {
          const header = el.querySelector('.note-header');
          if (header) header.style.backgroundColor = text;
        }
        if (rec) rec.bg = text;
        break;
      }
      case 'content': {
        const code = el.querySelector('.code-editor');
        const def = noteTypeDef(el.dataset.type);
        if (def) {
          if (typeof def.applyContent === 'function') def.applyContent(el, s ? s.sanitizeContentForType(el.dataset.type, text) : text);
        } else if (code) {
          if (typeof setCodeEditorContent === 'function') setCodeEditorContent(code, text, { highlight: false });
          else code.textContent = text;
          if (typeof highlightCodeEditor === 'function') highlightCodeEditor(code, el.dataset.lang || 'javascript');
        } else if (window.NoteParts && typeof NoteParts.setUnknownKindContent === 'function' && NoteParts.setUnknownKindContent(el, text)) {
          // Kept as it is, shown as text.
        } else {
          const editor = el.querySelector('.note-editor') || el.querySelector('.sticky-text');
          if (editor) editor.innerHTML = sanitizeRich(text, editor.classList.contains('sticky-text') ? 'sticky' : el.dataset.type || 'default');
        }
        break;
      }
      case 'sticky-content': {
        const t = el.querySelector('.sticky-text');
        if (t) t.innerHTML = sanitizeRich(text, 'sticky');
        break;
      }
      case 'checklist-content': {
        const c = el.querySelector('.checklist-container');
        if (c) {
          c.innerHTML = s ? s.normalizeChecklistHtml(text) : '';
          if (s && typeof s.bindChecklistInteractions === 'function') s.bindChecklistInteractions(el);
          if (typeof updateChecklistProgress === 'function') updateChecklistProgress(el);
        }
        break;
      }
      case 'title': {
        const clean = s ? s.sanitizeTitleText(text, { allowBlank: true }) : text;
        const t = el.querySelector('.note-title');
        if (t) t.textContent = clean;
        if (rec) {
          rec.title = clean;
          rec.titleHtml = s ? s.escapeHtml(clean) : clean;
        }
        break;
      }
      case 'title-html': {
        const html = s ? s.sanitizeTitleHtml(text, { allowBlank: true }) : '';
        const plain = s ? s.sanitizeTitleText(s.textOfMarkup(html), { allowBlank: true }) : text;
        const t = el.querySelector('.note-title');
        if (t) {
          if (html) t.innerHTML = html;
          else t.textContent = plain;
        }
        if (rec) {
          rec.title = plain;
          rec.titleHtml = html;
        }
        break;
      }
      case 'text-color':
        if (typeof applyNoteTextColor === 'function') applyNoteTextColor(el, text, { includeTitle: false });
        if (rec) rec.textColor = text;
        break;
      case 'title-color': {
        const t = el.querySelector('.note-title');
        if (t) t.style.color = text;
        if (rec) rec.titleColor = text;
        break;
      }
      case 'stroke':
        el.setAttribute('stroke', text);
        break;
      case 'stroke-width':
        el.setAttribute('stroke-width', text);
        if (strokeHasEditablePoints(el)) {
          resyncStrokeGeometry(el);
          writeStrokeTransform(el.id);
          if (state.selectedIds.indexOf(el.id) !== -1) refreshGizmo();
        }
        break;
      case 'stroke-dasharray':
        if (text) el.setAttribute('stroke-dasharray', text);
        else el.removeAttribute('stroke-dasharray');
        break;
      case 'class-toggle':
        if (typeof data.className === 'string' && data.className) el.classList.toggle(data.className, !!value);
        break;
      case 'dataset':
        if (typeof data.key === 'string' && /^[a-zA-Z][a-zA-Z0-9]*$/.test(data.key)) {
          el.dataset[data.key] = text;
          if (data.key === 'lang') {
            if (typeof setCodeNoteLanguage === 'function') setCodeNoteLanguage(el, text);
            else {
              const label = el.querySelector('.code-lang-label');
              if (label) label.textContent = text || 'javascript';
              const code = el.querySelector('.code-editor');
              if (code && typeof highlightCodeEditor === 'function') highlightCodeEditor(code, text || 'javascript');
            }
          }
        }
        break;
      case 'sticky-shape': {
        const shape = text.trim().toLowerCase() || 'square';
        const applied = typeof applyStickyShape === 'function' ? applyStickyShape(el, shape) : shape;
        if (rec) rec.shape = applied;
        break;
      }
      case 'note-style':
        // Colours, clean mode, language and text-note font of one note, as the context menu's
        // style module reads and writes them.
        if (isRecord(value) && typeof applyNoteStyleRecord === 'function') applyNoteStyleRecord(el, value);
        break;
      case 'stroke-style':
        if (isRecord(value) && typeof applyStrokeStyleRecord === 'function') applyStrokeStyleRecord(el, value);
        break;
      case 'item-layer': {
        const lp = layers();
        if (lp && text) {
          try { lp.assignToLayer(el, text); } catch (e) { console.warn('[Layers] Moving an item back failed:', e); }
        }
        break;
      }
      case 'border-color':
      case 'border-style':
      case 'border-width': {
        if (typeof getNoteBorderStyle !== 'function' || typeof applyNoteBorderStyle !== 'function') break;
        const current = getNoteBorderStyle(el);
        const key = data.property === 'border-color' ? 'borderColor' : data.property === 'border-style' ? 'borderStyle' : 'borderWidth';
        current[key] = value;
        const out = applyNoteBorderStyle(el, current);
        if (rec && out) {
          rec.borderColor = out.borderColor;
          rec.borderStyle = out.borderStyle;
          rec.borderWidth = out.borderWidth;
        }
        break;
      }
      default:
        break;
    }
  }

  function applyTransformItems(items) {
    if (!Array.isArray(items)) return;
    for (const item of items) {
      if (!item || typeof item.id !== 'string') continue;
      const el = document.getElementById(item.id);
      if (!el) continue;
      if (item.isNote) {
        if (Number.isFinite(Number(item.x))) el.style.left = Number(item.x) + 'px';
        if (Number.isFinite(Number(item.y))) el.style.top = Number(item.y) + 'px';
        if (item.rotation !== undefined && item.rotation !== null) applyNoteRotation(el, item.rotation);
        if (typeof item.w === 'string' && item.w) el.style.width = item.w;
        if (typeof item.h === 'string' && item.h) el.style.height = item.h;
        if (state.notes[item.id]) {
          state.notes[item.id].x = parseFloat(el.style.left) || 0;
          state.notes[item.id].y = parseFloat(el.style.top) || 0;
        }
      } else {
        const rec = state.lines[item.id] || (state.lines[item.id] = { rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 }, transform: '' });
        rec.rotation = finiteOr(item.rotation, 0);
        rec.scale = copyPair(item.scale, 1, 1);
        rec.translate = copyPair(item.translate, 0, 0);
        writeStrokeTransform(item.id);
      }
    }
    refreshGizmo();
    if (typeof refreshConnections === 'function') {
      try { refreshConnections(); } catch (e) { /* connections redraw on their own next frame */ }
    }
  }

  function applyVertexSnapshot(snap) {
    if (!snap || typeof snap.id !== 'string') return;
    const el = document.getElementById(snap.id);
    if (!el) return;
    if (!state.lines[snap.id]) state.lines[snap.id] = { rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 }, transform: '' };
    const points = normalisePoints(snap.points);
    if (points) {
      setStrokePoints(el, points, snap.pointsVersion, true);
      if (typeof setLineEditablePoints !== 'function' && typeof snap.d === 'string') el.setAttribute('d', snap.d);
    } else {
      const rec = state.lines[snap.id];
      delete rec.points;
      delete rec.pointsVersion;
      if (typeof snap.d === 'string') el.setAttribute('d', snap.d);
    }
    invalidateStrokeGeometry(el);
    writeStrokeTransform(snap.id);
    if (state.selectedIds.indexOf(snap.id) !== -1) refreshGizmo();
  }

  function applyPageLayout(layout) {
    if (!isRecord(layout)) return;
    state.pageLayout = clone(layout);
    for (const name of ['applyPageLayout', 'applyPageBackground']) {
      if (typeof window[name] === 'function') {
        try { window[name](); } catch (e) { console.warn(TAG + ' ' + name + ' failed:', e); }
        break;
      }
    }
    if (typeof refreshPageLayoutDialog === 'function') {
      try { refreshPageLayoutDialog(); } catch (e) { /* the dialog redraws when opened */ }
    }
  }

  // ---- commands ---------------------------------------------------------------------------------

  class Command {
    constructor(type, data, label, icon, defaults) {
      this.type = type;
      this.data = data;
      this.label = typeof label === 'string' && label ? label : defaults[0];
      this.icon = typeof icon === 'string' && icon ? icon : defaults[1];
    }

    toJSON() {
      return { type: this.type, data: this.data, label: this.label, icon: this.icon };
    }
  }

  class CreateNoteCommand extends Command {
    constructor(data, label, icon) {
      super('CREATE_NOTE', data, label, icon, ['Create Note', 'note']);
    }

    execute() {
      buildNote(this.data);
    }

    undo() {
      refreshNoteSnapshot(this);
      removeNote(this.data.id);
    }
  }

  class DeleteNoteCommand extends Command {
    constructor(data, label, icon) {
      super('DELETE_NOTE', data, label, icon, ['Delete Note', 'delete']);
    }

    execute() {
      refreshNoteSnapshot(this);
      removeNote(this.data.id);
    }

    undo() {
      buildNote(this.data);
    }
  }

  class CreateDrawingCommand extends Command {
    constructor(data, label, icon) {
      super('CREATE_DRAWING', data, label, icon, ['Draw', 'annotate']);
    }

    execute() {
      buildStroke(this.data);
    }

    undo() {
      removeStroke(this.data.id);
    }
  }

  class DeleteDrawingCommand extends Command {
    constructor(data, label, icon) {
      super('DELETE_DRAWING', data, label, icon, ['Delete Drawing', 'delete']);
    }

    execute() {
      removeStroke(this.data.id);
    }

    undo() {
      buildStroke(this.data);
    }
  }

  class TransformCommand extends Command {
    constructor(data, label, icon) {
      super('TRANSFORM', data, label, icon, ['Transform', 'move']);
    }

    execute() {
      applyTransformItems(this.data.after && this.data.after.items);
    }

    undo() {
      applyTransformItems(this.data.before && this.data.before.items);
    }
  }

  class LineVertexEditCommand extends Command {
    constructor(data, label, icon) {
      super('LINE_VERTEX_EDIT', data, label, icon, ['Edit Vertices', 'move']);
    }

    execute() {
      applyVertexSnapshot(Object.assign({ id: this.data.id }, this.data.after));
    }

    undo() {
      applyVertexSnapshot(Object.assign({ id: this.data.id }, this.data.before));
    }
  }

  class ModifyPropertyCommand extends Command {
    constructor(data, label, icon) {
      super('MODIFY_PROPERTY', data, label, icon, ['Edit', 'write']);
    }

    execute() {
      applyProperty(this.data, this.data.after);
    }

    undo() {
      applyProperty(this.data, this.data.before);
    }
  }

  class PageLayoutCommand extends Command {
    constructor(data, label, icon) {
      super('PAGE_LAYOUT', data, label, icon, ['Layout Change', 'settings']);
    }

    execute() {
      applyPageLayout(this.data.after);
    }

    undo() {
      applyPageLayout(this.data.before);
    }
  }

  class BatchCommand {
    constructor(commands, label, icon) {
      this.type = 'BATCH';
      this.label = typeof label === 'string' && label ? label : 'Bulk Action';
      this.icon = typeof icon === 'string' && icon ? icon : 'move';
      const list = Array.isArray(commands) ? commands : (isRecord(commands) && Array.isArray(commands.commands) ? commands.commands : []);
      this.commands = [];
      for (const item of list) {
        const cmd = isCommand(item) ? item : commandFromEntry(item);
        if (cmd) this.commands.push(cmd);
      }
    }

    get data() {
      return { commands: this.commands.map(entryOf) };
    }

    execute() {
      for (const cmd of this.commands) cmd.execute();
    }

    undo() {
      for (let i = this.commands.length - 1; i >= 0; i--) this.commands[i].undo();
    }

    toJSON() {
      return entryOf(this);
    }
  }

  // A stored step of a kind this version does not know: kept in its place, does nothing.
  class InertCommand {
    constructor(type, data, label, icon) {
      this.type = type;
      this.data = data;
      this.label = typeof label === 'string' ? label : '';
      this.icon = typeof icon === 'string' ? icon : '';
      this.inert = true;
    }

    execute() {}

    undo() {}

    toJSON() {
      return entryOf(this);
    }
  }

  function isCommand(value) {
    return !!value && typeof value === 'object' && typeof value.execute === 'function' && typeof value.undo === 'function';
  }

  function entryOf(cmd) {
    return { type: cmd.type, data: cmd.data === undefined ? null : cmd.data, label: cmd.label, icon: cmd.icon };
  }

  // ---- rebuilding stored entries ----------------------------------------------------------------

  const ID_TEXT = /^[A-Za-z0-9_-]{1,180}$/;

  function validId(value) {
    return typeof value === 'string' && ID_TEXT.test(value);
  }

  function transformSide(side) {
    if (!isRecord(side) || !Array.isArray(side.items)) return null;
    return { items: side.items.filter((item) => isRecord(item) && validId(item.id)) };
  }

  const BUILDERS = {
    CREATE_NOTE: (d, l, i) => (isRecord(d) && validId(d.id) ? new CreateNoteCommand(d, l, i) : null),
    DELETE_NOTE: (d, l, i) => (isRecord(d) && validId(d.id) ? new DeleteNoteCommand(d, l, i) : null),
    CREATE_DRAWING: (d, l, i) => (isRecord(d) && validId(d.id) && typeof d.d === 'string' ? new CreateDrawingCommand(d, l, i) : null),
    DELETE_DRAWING: (d, l, i) => (isRecord(d) && validId(d.id) && typeof d.d === 'string' ? new DeleteDrawingCommand(d, l, i) : null),
    TRANSFORM: (d, l, i) => {
      if (!isRecord(d)) return null;
      const before = transformSide(d.before);
      const after = transformSide(d.after);
      return before && after ? new TransformCommand(Object.assign({}, d, { before, after }), l, i) : null;
    },
    LINE_VERTEX_EDIT: (d, l, i) => (isRecord(d) && validId(d.id) && isRecord(d.before) && isRecord(d.after) ? new LineVertexEditCommand(d, l, i) : null),
    MODIFY_PROPERTY: (d, l, i) => (isRecord(d) && validId(d.id) && typeof d.property === 'string' && d.property ? new ModifyPropertyCommand(d, l, i) : null),
    PAGE_LAYOUT: (d, l, i) => (isRecord(d) && isRecord(d.before) && isRecord(d.after) ? new PageLayoutCommand(d, l, i) : null),
    BATCH: (d, l, i) => {
      if (!isRecord(d) || !Array.isArray(d.commands)) return null;
      const batch = new BatchCommand(d.commands, l, i);
      return batch.commands.length ? batch : null;
    },
  };

  /** A command from a stored entry: by type, inert for unknown types, null when it cannot be built. */
  function commandFromEntry(entry) {
    if (!isRecord(entry) || typeof entry.type !== 'string' || !entry.type) return null;
    const label = typeof entry.label === 'string' ? entry.label : undefined;
    const icon = typeof entry.icon === 'string' ? entry.icon : undefined;
    const build = Object.prototype.hasOwnProperty.call(BUILDERS, entry.type) ? BUILDERS[entry.type] : null;
    if (!build) return new InertCommand(entry.type, entry.data === undefined ? null : entry.data, entry.label, entry.icon);
    try {
      return build(entry.data, label, icon);
    } catch (e) {
      console.warn(TAG + ' Dropping a stored ' + entry.type + ' step:', e);
      return null;
    }
  }

  // ---- collaborators ----------------------------------------------------------------------------

  function broadcastEffect(cmd, action) {
    if (!collabLive()) return;
    console.log(TAG + ' Broadcasting', action, cmd.type);
    const pending = [];
    const flushStrokes = () => {
      if (!pending.length) return;
      if (pending.length >= 2 && hook('pathCreateBatch')) callHook('pathCreateBatch', pending.splice(0));
      else pending.splice(0).forEach((p) => callHook('pathCreate', p.id, p.data));
    };
    broadcastOne(cmd, action === 'undo', pending, flushStrokes);
    flushStrokes();
  }

  function broadcastOne(cmd, isUndo, pending, flushStrokes) {
    const d = cmd.data || {};
    const createsStroke = (cmd.type === 'CREATE_DRAWING' && !isUndo) || (cmd.type === 'DELETE_DRAWING' && isUndo);
    if (createsStroke) {
      pending.push({ id: d.id, data: d });
      return;
    }
    flushStrokes();
    switch (cmd.type) {
      case 'CREATE_NOTE':
      case 'DELETE_NOTE': {
        const creates = (cmd.type === 'CREATE_NOTE') !== isUndo;
        if (creates) callHook('noteCreate', d.id, d);
        else callHook('noteDelete', d.id);
        break;
      }
      case 'CREATE_DRAWING':
      case 'DELETE_DRAWING':
        callHook('pathDelete', d.id);
        break;
      case 'TRANSFORM': {
        const side = isUndo ? d.before : d.after;
        const strokes = [];
        for (const item of (side && side.items) || []) {
          if (item.isNote) callHook('noteUpdate', item.id, { x: item.x, y: item.y, w: item.w, h: item.h, rotation: item.rotation });
          else strokes.push({ id: item.id, changes: { rotation: item.rotation, scale: item.scale, translate: item.translate } });
        }
        if (strokes.length) {
          if (hook('pathUpdateBatch')) callHook('pathUpdateBatch', strokes, { flushNow: true, timeoutMs: 1500 });
          else strokes.forEach((s) => callHook('pathUpdate', s.id, s.changes));
        }
        break;
      }
      case 'LINE_VERTEX_EDIT': {
        const side = (isUndo ? d.before : d.after) || {};
        callHook('pathUpdate', d.id, { d: side.d, pointsVersion: side.pointsVersion, points: side.points });
        break;
      }
      case 'MODIFY_PROPERTY': {
        const update = propertyUpdate(d, isUndo ? d.before : d.after);
        if (!update) break;
        callHook(update.note ? 'noteUpdate' : 'pathUpdate', d.id, update.fields);
        break;
      }
      case 'BATCH': {
        const list = cmd.commands || [];
        const ordered = isUndo ? list.slice().reverse() : list;
        for (const child of ordered) broadcastOne(child, isUndo, pending, flushStrokes);
        break;
      }
      default:
        break;
    }
  }

  function layerUpdateFields(el, value, numberKey) {
    if (typeof value !== 'string' || !value) return null;
    const fields = { layer: value };
    const n = el ? Number(el.dataset[numberKey]) : NaN;
    if (Number.isFinite(n)) fields[numberKey] = n;
    return fields;
  }

  function propertyUpdate(d, value) {
    const el = document.getElementById(d.id);
    const isNoteItem = (typeof d.id === 'string' && d.id.indexOf('note-') === 0) || !!(el && el.classList.contains('note'));
    const s = sec();
    if (isNoteItem) {
      let fields = null;
      switch (d.property) {
        case 'color': fields = { bg: value }; break;
        case 'content': case 'sticky-content': case 'checklist-content': fields = { content: value }; break;
        case 'title': fields = { title: value }; break;
        case 'title-html': {
          const html = s ? s.sanitizeTitleHtml(value, { allowBlank: true }) : '';
          fields = { titleHtml: html, title: s ? s.sanitizeTitleText(s.textOfMarkup(html), { allowBlank: true }) : '' };
          break;
        }
        case 'text-color': fields = { textColor: value }; break;
        case 'title-color': fields = { titleColor: value }; break;
        case 'class-toggle': if (d.className === 'clean-mode') fields = { clean: !!value }; break;
        case 'dataset': if (d.key === 'lang') fields = { lang: value }; break;
        case 'sticky-shape': fields = { shape: value }; break;
        case 'border-color': fields = { borderColor: value }; break;
        case 'border-style': fields = { borderStyle: value }; break;
        case 'border-width': fields = { borderWidth: Number.isFinite(Number(value)) ? Number(value) : 0 }; break;
        case 'note-style': fields = typeof noteStyleUpdateFields === 'function' && isRecord(value) ? noteStyleUpdateFields(el, value) : null; break;
        case 'item-layer': fields = layerUpdateFields(el, value, 'layerOffset'); break;
        default: break;
      }
      return fields ? { note: true, fields } : null;
    }
    switch (d.property) {
      case 'stroke': return { note: false, fields: { stroke: value } };
      case 'stroke-width': return { note: false, fields: { width: value } };
      case 'stroke-dasharray': return { note: false, fields: { dash: !!value } };
      case 'stroke-style':
        if (!isRecord(value)) return null;
        return { note: false, fields: { stroke: value.stroke, fill: value.fill, width: value.width, dash: !!value.dash && value.dash !== 'none' } };
      case 'item-layer': {
        const fields = layerUpdateFields(el, value, 'layerOrder');
        return fields ? { note: false, fields } : null;
      }
      default: return null;
    }
  }

  // ---- memory -----------------------------------------------------------------------------------

  function collectRefs(value, into, depth) {
    if (depth > 40 || value === null || value === undefined) return;
    if (typeof value === 'string') {
      if (value.indexOf('ref:') === -1) return;
      REF_PATTERN.lastIndex = 0;
      let m;
      while ((m = REF_PATTERN.exec(value))) into.add(m[1]);
      return;
    }
    if (Array.isArray(value)) {
      for (const v of value) collectRefs(v, into, depth + 1);
      return;
    }
    if (typeof value === 'object') {
      if (isCommand(value)) {
        if (value.type === 'BATCH' && Array.isArray(value.commands)) value.commands.forEach((c) => collectRefs(c, into, depth + 1));
        else collectRefs(value.data, into, depth + 1);
        return;
      }
      for (const k of Object.keys(value)) collectRefs(value[k], into, depth + 1);
    }
  }

  // Dropped steps may have been the last holders of a resource (a deleted image note lives on
  // only in its delete step). Everything still referenced by the board or by a kept step is pinned
  // for the moment of the sweep, so only what the dropped steps alone held is freed.
  function releaseDropped(dropped) {
    if (!dropped || !dropped.length) return;
    const rm = window.ResourceManager;
    if (!rm || typeof rm.releaseUnreferenced !== 'function') return;
    const droppedRefs = new Set();
    collectRefs(dropped, droppedRefs, 0);
    if (!droppedRefs.size) return;
    const keep = new Set();
    collectRefs(undoStack, keep, 0);
    collectRefs(redoStack, keep, 0);
    if (batchContext) collectRefs(batchContext.commands, keep, 0);
    const content = (typeof getBoardElement === 'function' && getBoardElement('content')) || document;
    content.querySelectorAll('[data-res-id]').forEach((n) => { if (n.dataset.resId) keep.add(n.dataset.resId); });
    const pinned = [];
    try {
      for (const id of keep) if (rm.incrementRef(id) !== null) pinned.push(id);
      rm.releaseUnreferenced();
    } catch (e) {
      console.warn(TAG + ' Releasing dropped resources failed:', e);
    } finally {
      for (const id of pinned) {
        try { rm.decrementRef(id); } catch (e) { /* the entry went away meanwhile */ }
      }
    }
  }

  // ---- stacks -----------------------------------------------------------------------------------

  function afterStackChange() {
    markSizeStale();
    markDirty();
    if (isMenuOpen()) renderHistoryMenu();
  }

  function historyPush(cmd) {
    if (!isCommand(cmd)) return false;
    if (batchContext) {
      batchContext.commands.push(cmd);
      markDirty();
      return true;
    }
    undoStack.push(cmd);
    const dropped = redoStack;
    redoStack = [];
    // One oldest step per push: a lowered maximum trims the stack gradually, never at once.
    if (undoStack.length > maxSize) dropped.push(undoStack.shift());
    afterStackChange();
    releaseDropped(dropped);
    return true;
  }

  function historyUndo() {
    const cmd = undoStack.pop();
    if (!cmd) return false;
    try {
      cmd.undo();
    } catch (e) {
      console.error(TAG + ' Undo of ' + cmd.type + ' failed:', e);
    }
    redoStack.push(cmd);
    afterStackChange();
    broadcastEffect(cmd, 'undo');
    return true;
  }

  function historyRedo() {
    const cmd = redoStack.pop();
    if (!cmd) return false;
    try {
      cmd.execute();
    } catch (e) {
      console.error(TAG + ' Redo of ' + cmd.type + ' failed:', e);
    }
    undoStack.push(cmd);
    afterStackChange();
    broadcastEffect(cmd, 'redo');
    return true;
  }

  function historyBeginBatch(meta) {
    if (batchContext) return false;
    const m = isRecord(meta) ? meta : {};
    batchContext = {
      label: typeof m.label === 'string' && m.label ? m.label : 'Bulk Action',
      icon: typeof m.icon === 'string' && m.icon ? m.icon : 'move',
      commands: [],
    };
    return true;
  }

  function historyCommitBatch() {
    const ctx = batchContext;
    batchContext = null;
    if (!ctx || !ctx.commands.length) return false;
    const cmd = ctx.commands.length === 1 ? ctx.commands[0] : new BatchCommand(ctx.commands, ctx.label, ctx.icon);
    return historyPush(cmd);
  }

  function historyCancelBatch() {
    const ctx = batchContext;
    batchContext = null;
    if (ctx) releaseDropped(ctx.commands);
    return !!ctx;
  }

  function historyRunBatch(meta, fn) {
    if (typeof fn !== 'function') return undefined;
    if (!historyBeginBatch(meta)) return fn();
    const ctx = batchContext;
    const settle = (commit) => {
      if (batchContext !== ctx) return;
      if (commit) historyCommitBatch();
      else historyCancelBatch();
    };
    let result;
    try {
      result = fn();
    } catch (e) {
      settle(false);
      throw e;
    }
    if (result && typeof result.then === 'function') {
      return result.then(
        (value) => {
          settle(true);
          return value;
        },
        (err) => {
          settle(false);
          throw err;
        },
      );
    }
    settle(true);
    return result;
  }

  function historyClear() {
    const dropped = undoStack.concat(redoStack, batchContext ? batchContext.commands : []);
    undoStack = [];
    redoStack = [];
    batchContext = null;
    if (isMenuOpen()) renderHistoryMenu();
    releaseDropped(dropped);
  }

  function historySerialize() {
    return {
      undoStack: undoStack.map(entryOf),
      redoStack: redoStack.map(entryOf),
      maxSize: maxSize,
    };
  }

  function acceptableMaxSize(value) {
    return typeof value === 'number' && Number.isInteger(value) && value >= MIN_STORED_MAX_SIZE && value <= MAX_STORED_MAX_SIZE;
  }

  function rebuildStack(list) {
    if (!Array.isArray(list)) return [];
    const out = [];
    for (const entry of list) {
      const cmd = commandFromEntry(entry);
      if (cmd) out.push(cmd);
    }
    return out;
  }

  /** Rebuilds both stacks from a stored history; bad entries are dropped, never thrown. */
  function historyDeserialize(obj) {
    const dropped = undoStack.concat(redoStack, batchContext ? batchContext.commands : []);
    batchContext = null;
    undoStack = [];
    redoStack = [];
    if (isRecord(obj)) {
      // A stored maximum is taken only when it is one the settings could have produced; anything
      // else (0, negative, text, huge) would switch undo off or let the stacks grow without bound.
      if (acceptableMaxSize(obj.maxSize)) maxSize = obj.maxSize;
      else if (obj.maxSize !== undefined) console.warn(TAG + ' Ignoring stored history size', obj.maxSize);
      try {
        undoStack = rebuildStack(obj.undoStack);
        redoStack = rebuildStack(obj.redoStack);
      } catch (e) {
        console.warn(TAG + ' Stored history could not be read:', e);
        undoStack = [];
        redoStack = [];
      }
    }
    if (isMenuOpen()) renderHistoryMenu();
    releaseDropped(dropped);
    return true;
  }

  function historySetMaxSize(n) {
    const value = Number(n);
    if (!Number.isInteger(value) || value < 1) return false;
    maxSize = value;
    return true;
  }

  function revertTo(index) {
    const target = Math.max(0, Math.floor(Number(index)) + 1);
    if (!Number.isFinite(target)) return false;
    while (undoStack.length > target) {
      if (!historyUndo()) break;
    }
    return true;
  }

  // ---- History drop-down ------------------------------------------------------------------------

  const ICONS = {
    note: '<path d="M5 3h10l4 4v14H5z"/><path d="M15 3v4h4"/>',
    delete: '<path d="M4 7h16"/><path d="M9 7V4h6v3"/><path d="M6 7l1 13h10l1-13"/>',
    paste: '<rect x="6" y="4" width="12" height="17" rx="2"/><path d="M9 4h6v3H9z"/>',
    annotate: '<path d="M3 17c3-6 6 2 9-4s6-2 9-6"/>',
    move: '<path d="M12 3v18M3 12h18"/><path d="M9 6l3-3 3 3M9 18l3 3 3-3M6 9l-3 3 3 3M18 9l3 3-3 3"/>',
    pencil: '<path d="M4 20l4-1 11-11-3-3L5 16z"/><path d="M14 6l3 3"/>',
  };

  function iconSvg(name) {
    const body = Object.prototype.hasOwnProperty.call(ICONS, name) && name !== 'pencil' ? ICONS[name] : ICONS.pencil;
    return '<svg class="history-icon" viewBox="0 0 24 24" aria-hidden="true">' + body + '</svg>';
  }

  function menuEl() {
    return document.getElementById('history-menu');
  }

  function isMenuOpen() {
    const m = menuEl();
    return !!(m && m.classList.contains('open'));
  }

  function ensureMenu() {
    let m = menuEl();
    if (m) return m;
    m = document.createElement('div');
    m.id = 'history-menu';
    m.className = 'history-menu dropdown-menu board-chrome';
    m.setAttribute('role', 'menu');
    m.setAttribute('aria-label', 'History');
    document.body.appendChild(m);
    return m;
  }

  function renderHistoryMenu() {
    const m = ensureMenu();
    m.innerHTML = '';
    if (!undoStack.length) {
      const empty = document.createElement('div');
      empty.className = 'history-empty';
      empty.textContent = 'No actions yet';
      m.appendChild(empty);
      return;
    }
    undoStack.forEach((cmd, index) => {
      const row = document.createElement('button');
      row.type = 'button';
      row.className = 'history-item' + (index === undoStack.length - 1 ? ' current' : '');
      row.setAttribute('role', 'menuitem');
      row.dataset.index = String(index);
      row.innerHTML = iconSvg(cmd.icon);
      const label = document.createElement('span');
      label.className = 'history-label';
      label.textContent = cmd.label || 'Action';
      row.appendChild(label);
      row.addEventListener('click', (e) => {
        e.stopPropagation();
        revertTo(index);
        hideHistoryMenu();
      });
      m.appendChild(row);
    });
  }

  function closeOtherMenus() {
    for (const id of ['file-menu', 'edit-menu', 'nav-menu']) {
      const other = document.getElementById(id);
      if (other) {
        other.classList.remove('open', 'show', 'visible');
        if (other.style.display === 'block' || other.style.display === 'flex') other.style.display = 'none';
      }
    }
  }

  function onOutsidePress(e) {
    const m = menuEl();
    const btn = document.getElementById('history-btn');
    if (!m || m.contains(e.target) || (btn && btn.contains(e.target))) return;
    hideHistoryMenu();
  }

  function showHistoryMenu(anchor) {
    closeOtherMenus();
    const m = ensureMenu();
    renderHistoryMenu();
    const btn = anchor || document.getElementById('history-btn');
    const ui = (typeof state === 'object' && state && Number(state.uiScale)) || 1;
    if (btn) {
      const r = btn.getBoundingClientRect();
      m.style.left = r.left / ui + 'px';
      m.style.top = (r.bottom + 4) / ui + 'px';
    }
    m.classList.add('open');
    if (btn) btn.setAttribute('aria-expanded', 'true');
    document.addEventListener('pointerdown', onOutsidePress, true);
  }

  function hideHistoryMenu() {
    const m = menuEl();
    if (m) m.classList.remove('open');
    const btn = document.getElementById('history-btn');
    if (btn) btn.setAttribute('aria-expanded', 'false');
    document.removeEventListener('pointerdown', onOutsidePress, true);
  }

  function toggleHistoryMenu(event) {
    if (event && typeof event.stopPropagation === 'function') event.stopPropagation();
    if (isMenuOpen()) hideHistoryMenu();
    else showHistoryMenu(event && event.currentTarget && event.currentTarget.nodeType === 1 ? event.currentTarget : null);
  }

  function installControls() {
    const btn = document.getElementById('history-btn');
    if (btn && !btn.dataset.historyBound) {
      btn.dataset.historyBound = '1';
      btn.addEventListener('click', toggleHistoryMenu);
    }
    const undoBtn = document.getElementById('undo-btn');
    if (undoBtn && !undoBtn.dataset.historyBound) {
      undoBtn.dataset.historyBound = '1';
      undoBtn.addEventListener('click', () => historyUndo());
    }
    const redoBtn = document.getElementById('redo-btn');
    if (redoBtn && !redoBtn.dataset.historyBound) {
      redoBtn.dataset.historyBound = '1';
      redoBtn.addEventListener('click', () => historyRedo());
    }
  }

  // ---- publish ----------------------------------------------------------------------------------

  const classes = {
    CreateNoteCommand,
    DeleteNoteCommand,
    CreateDrawingCommand,
    DeleteDrawingCommand,
    TransformCommand,
    LineVertexEditCommand,
    ModifyPropertyCommand,
    PageLayoutCommand,
    BatchCommand,
  };
  Object.assign(window, classes);

  window.HistoryManager = {
    get undoStack() { return undoStack; },
    get redoStack() { return redoStack; },
    get maxSize() { return maxSize; },
    get batchContext() { return batchContext; },
    push: historyPush,
    undo: historyUndo,
    redo: historyRedo,
    beginBatch: historyBeginBatch,
    commitBatch: historyCommitBatch,
    cancelBatch: historyCancelBatch,
    runBatch: historyRunBatch,
    clear: historyClear,
    serialize: historySerialize,
    deserialize: historyDeserialize,
    setMaxSize: historySetMaxSize,
    revertTo,
    commandFromEntry,
    renderMenu: renderHistoryMenu,
  };
  Object.assign(window, {
    historyPush,
    historyUndo,
    historyRedo,
    historyBeginBatch,
    historyCommitBatch,
    historyCancelBatch,
    historyRunBatch,
    historyBuildStrokesInBulk,
    historyBuildStroke: buildStroke,
    historyClear,
    historySerialize,
    historyDeserialize,
    historySetMaxSize,
    toggleHistoryMenu,
    toggleHistoryPanel: toggleHistoryMenu,
    hideHistoryMenu,
    captureNoteData,
    captureDrawingData,
  });

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', installControls, { once: true });
  else installControls();
})();
