// The selection gizmo: the frame around whatever is selected, its four corner handles and the
// rotation handle, the grab chip of plain-text and sticky notes, and the handle drags that
// resize and rotate one note, one stroke or a whole group. One drag is one "Transform" step.

(function () {
  'use strict';
  const TAG = '[Gizmo]';
  const HANDLE_VISUAL_SCALE = 0.8;
  const FRAME_BORDER_PX = 1.5;
  const GIZMO_SIZE_KEY = 'pinwhirl.gizmoSize';
  const MIN_NOTE_SIZE = 50;
  const MIN_GROUP_FACTOR = 0.1;
  const MIN_STROKE_FACTOR = 0.01;
  const CHIP_KINDS = ['plaintext', 'sticky'];
  const FRAME_DRAGS_KINDS = ['image', 'pdf'];

  // ---- handle size preference -------------------------------------------------------------------

  function readUserScale() {
    let pct = 100;
    try {
      const raw = localStorage.getItem(GIZMO_SIZE_KEY);
      if (raw !== null && raw !== '') pct = Number(raw);
    } catch (e) { /* storage refused: default size */ }
    if (!Number.isFinite(pct)) pct = 100;
    return Math.max(60, Math.min(160, pct)) / 100;
  }

  /** Stores the handle size preference (60 … 160 %, removed at 100) and applies it. */
  function setGizmoSizePercent(percent) {
    const n = Number(percent);
    const pct = Math.round(Math.max(60, Math.min(160, Number.isFinite(n) ? n : 100)));
    try {
      if (pct === 100) localStorage.removeItem(GIZMO_SIZE_KEY);
      else localStorage.setItem(GIZMO_SIZE_KEY, String(pct));
    } catch (e) { /* kept for this session only */ }
    window.__gizmoUserScale = pct / 100;
    updateGizmoHandleScale();
    return pct;
  }

  window.__gizmoUserScale = readUserScale();

  function userScale() {
    const f = Number(window.__gizmoUserScale);
    return Number.isFinite(f) && f > 0 ? f : 1;
  }

  function boardScale() {
    const s = Number(state.scale);
    return Number.isFinite(s) && s > 0 ? s : 1;
  }

  // ---- small helpers ----------------------------------------------------------------------------

  function gizmoEl() {
    return typeof getBoardElement === 'function' ? getBoardElement('gizmo') : document.getElementById('selection-gizmo');
  }

  function contentRect() {
    if (typeof getCanvasContentRect === 'function') {
      const r = getCanvasContentRect();
      if (r) return r;
    }
    const content = document.getElementById('canvas-content');
    return content ? content.getBoundingClientRect() : { left: 0, top: 0 };
  }

  function isNoteEl(el) {
    return !!el && el.classList.contains('note');
  }

  function noteRotation(el) {
    const rec = state.notes[el.id];
    if (rec && Number.isFinite(Number(rec.rotation))) return Number(rec.rotation);
    const m = /rotate\((-?[\d.eE+-]+)deg\)/.exec(el.style.transform || '');
    return m ? Number(m[1]) || 0 : 0;
  }

  function setNoteRotation(el, deg) {
    el.style.transform = deg ? 'rotate(' + deg + 'deg)' : '';
    if (state.notes[el.id]) state.notes[el.id].rotation = deg;
  }

  function setNotePosition(el, x, y) {
    el.style.left = x + 'px';
    el.style.top = y + 'px';
    const rec = state.notes[el.id];
    if (rec) {
      rec.x = x;
      rec.y = y;
    }
  }

  function pxOf(text) {
    if (typeof text !== 'string' || !/px$/.test(text.trim())) return NaN;
    const n = parseFloat(text);
    return n > 0 ? n : NaN;
  }

  function noteBorderWidth(el) {
    let w = Number(el.dataset.borderWidth);
    if (!Number.isFinite(w) || el.dataset.borderWidth === undefined) w = parseFloat(el.style.getPropertyValue('--note-border-width'));
    return Number.isFinite(w) && w > 0 ? w : 0;
  }

  function pairOf(v, fx, fy) {
    const x = Number(v && v.x);
    const y = Number(v && v.y);
    return { x: Number.isFinite(x) ? x : fx, y: Number.isFinite(y) ? y : fy };
  }

  function strokeRecord(id) {
    const rec = state.lines[id];
    if (!rec) return null;
    rec.translate = pairOf(rec.translate, 0, 0);
    rec.scale = pairOf(rec.scale, 1, 1);
    rec.rotation = Number.isFinite(Number(rec.rotation)) ? Number(rec.rotation) : 0;
    return rec;
  }

  function localBounds(el) {
    if (typeof getCachedLineLocalBounds === 'function') return getCachedLineLocalBounds(el);
    return typeof getLineLocalBounds === 'function' ? getLineLocalBounds(el, state.lines[el.id]) : null;
  }

  function writeStroke(id, skipGlow) {
    if (typeof applyLineTransform === 'function') applyLineTransform(id, skipGlow);
  }

  function maintainAspectHeld(e) {
    if (typeof isMaintainAspectModifierActive === 'function') return !!isMaintainAspectModifierActive(e);
    return !!(e && e.shiftKey);
  }

  function freeTransformHeld(e) {
    if (typeof isFreeTransformModifierActive === 'function') return !!isFreeTransformModifierActive(e);
    return !!(e && e.altKey);
  }

  function aspectLocked(e) {
    return maintainAspectHeld(e) && !freeTransformHeld(e);
  }

  function snap45(deg, e) {
    return e && e.shiftKey ? Math.round(deg / 45) * 45 : deg;
  }

  function rerouteConnections() {
    try {
      if (typeof refreshConnections === 'function') refreshConnections();
      else if (window.Connections && typeof Connections.updateAll === 'function') Connections.updateAll();
    } catch (err) {
      console.warn(TAG + ' Re-routing connections failed:', err);
    }
  }

  // ---- group bounds -----------------------------------------------------------------------------

  /** Union of the selected items' drawn extents in canvas coordinates, or null. */
  function getMultiSelectBounds() {
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    const add = (x, y) => {
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
    };
    const strokes = [];
    const notes = [];
    for (const id of state.selectedIds || []) {
      const el = document.getElementById(id);
      if (!el) continue;
      if (isNoteEl(el)) notes.push(el);
      else if (state.lines[id]) strokes.push(el);
    }
    // Strokes first: their bounds come from cached geometry and do not read layout.
    for (const el of strokes) {
      const rec = strokeRecord(el.id);
      const b = localBounds(el);
      if (!b) continue;
      const half = (Number(el.getAttribute('stroke-width')) || 2) / 2;
      const c = { x: b.centerX, y: b.centerY };
      const corners = [
        { x: b.x - half, y: b.y - half },
        { x: b.x + b.width + half, y: b.y - half },
        { x: b.x - half, y: b.y + b.height + half },
        { x: b.x + b.width + half, y: b.y + b.height + half },
      ];
      for (const p of corners) {
        const q = lineLocalToCanvas(p, c, rec);
        add(q.x, q.y);
      }
    }
    // Notes: their drawn (rotated) extent. A note sized in pixels by its style is computed from
    // its style and rotation, so that a drag frame that has just moved hundreds of notes does
    // not have to lay them out again to frame them; other notes are measured.
    let origin = null;
    for (const el of notes) {
      const w = pxOf(el.style.width);
      const h = pxOf(el.style.height);
      if (w > 0 && h > 0) {
        const rad = (noteRotation(el) * Math.PI) / 180;
        const cos = Math.abs(Math.cos(rad));
        const sin = Math.abs(Math.sin(rad));
        const cx = (parseFloat(el.style.left) || 0) + w / 2;
        const cy = (parseFloat(el.style.top) || 0) + h / 2;
        const hx = (w * cos + h * sin) / 2;
        const hy = (w * sin + h * cos) / 2;
        add(cx - hx, cy - hy);
        add(cx + hx, cy + hy);
        continue;
      }
      if (!origin) origin = contentRect();
      const scale = boardScale();
      const r = el.getBoundingClientRect();
      add((r.left - origin.left) / scale, (r.top - origin.top) / scale);
      add((r.right - origin.left) / scale, (r.bottom - origin.top) / scale);
    }
    if (minX === Infinity) return null;
    return { x: minX, y: minY, width: maxX - minX, height: maxY - minY, centerX: (minX + maxX) / 2, centerY: (minY + maxY) / 2 };
  }

  function lineLocalToCanvas(p, c, rec) {
    if (typeof window.lineLocalToCanvas === 'function') return window.lineLocalToCanvas(p, c, rec);
    return { x: p.x + rec.translate.x, y: p.y + rec.translate.y };
  }

  // ---- layout -----------------------------------------------------------------------------------

  let frameBound = false;
  let lastHandleKey = '';

  function bindFrame(gizmo) {
    if (frameBound) return;
    frameBound = true;
    const onPress = (e) => {
      const target = e.target;
      if (target && typeof target.closest === 'function' && target.closest('[data-handle], .gizmo-plaintext-drag-chip')) return;
      const touch = typeof e.type === 'string' && e.type.indexOf('touch') === 0;
      if (!touch && e.button !== 0) return;
      e.stopPropagation();
      const seed = state.selectedIds && state.selectedIds[0];
      if (seed && typeof window.startDragItem === 'function') window.startDragItem(e, seed);
    };
    gizmo.addEventListener('mousedown', onPress);
    gizmo.addEventListener('touchstart', onPress, { passive: false });
  }

  function ensureChip(gizmo, noteId) {
    let chip = gizmo.querySelector('.gizmo-plaintext-drag-chip');
    if (!chip) {
      chip = document.createElement('div');
      chip.className = 'gizmo-plaintext-drag-chip';
      chip.title = 'Drag to move';
      for (let i = 0; i < 3; i++) {
        const dot = document.createElement('span');
        dot.className = 'grip-dot';
        chip.appendChild(dot);
      }
      const onPress = (e) => {
        const touch = typeof e.type === 'string' && e.type.indexOf('touch') === 0;
        if (!touch && e.button !== 0) return;
        e.stopPropagation();
        if (e.cancelable) e.preventDefault();
        const id = chip.dataset.noteId;
        if (!id || !document.getElementById(id)) return;
        if (state.selectedIds.indexOf(id) === -1 && typeof window.selectNote === 'function') window.selectNote(id, false);
        if (typeof window.startDragItem === 'function') window.startDragItem(e, id);
      };
      chip.addEventListener('mousedown', onPress);
      chip.addEventListener('touchstart', onPress, { passive: false });
      gizmo.appendChild(chip);
    }
    chip.dataset.noteId = noteId;
    return chip;
  }

  function removeChip(gizmo) {
    const chip = gizmo.querySelector('.gizmo-plaintext-drag-chip');
    if (chip) chip.remove();
  }

  function hide(gizmo) {
    gizmo.style.display = 'none';
    clearHandles();
  }

  function clearHandles() {
    if (typeof clearVertexHandles === 'function') clearVertexHandles();
  }

  function place(gizmo, x, y, w, h, rotation) {
    const s = gizmo.style;
    s.display = 'block';
    s.left = x + 'px';
    s.top = y + 'px';
    s.width = w + 'px';
    s.height = h + 'px';
    s.transform = rotation ? 'rotate(' + rotation + 'deg)' : '';
  }

  // A selected note of automatic height may be laid out only after the frame was drawn round it
  // (a note made a moment ago is first sized as an off-screen placeholder): the frame follows its
  // laid-out size at the next frame. Only a change of the watched notes re-observes, as a first
  // observation always reports a size.
  let sizeWatch = null;
  let watchedNotes = [];
  let sizeFrame = 0;

  function onSelectedSizes() {
    if (sizeFrame) return;
    sizeFrame = requestAnimationFrame(() => {
      sizeFrame = 0;
      if (state.isDragging || state.isResizing || state.isRotating) return;
      updateGizmo();
    });
  }

  function watchSelectedSizes() {
    if (typeof ResizeObserver !== 'function') return;
    const ids = (state.selectedIds && state.selectedIds.length) ? state.selectedIds : (state.selectedNoteId ? [state.selectedNoteId] : []);
    const notes = [];
    for (const id of ids) {
      const el = document.getElementById(id);
      if (el && isNoteEl(el) && String(el.style.height).trim() === 'auto') notes.push(el);
    }
    if (notes.length === watchedNotes.length && notes.every((el, i) => el === watchedNotes[i])) return;
    if (!sizeWatch) sizeWatch = new ResizeObserver(onSelectedSizes);
    sizeWatch.disconnect();
    for (const el of notes) sizeWatch.observe(el);
    watchedNotes = notes;
  }

  /** Lays the gizmo out for the current selection; the alignment toolbar follows it. */
  function updateGizmo() {
    layoutGizmo();
    watchSelectedSizes();
    refreshAlignTools();
  }

  // The alignment toolbar stands above the frame and follows it.
  function refreshAlignTools() {
    if (window.AlignTools && typeof AlignTools.refresh === 'function') {
      try {
        AlignTools.refresh();
      } catch (e) {
        console.warn(TAG + ' Alignment toolbar refresh failed:', e);
      }
    }
  }

  /**
   * Frames a group that a drag moves as a whole: `start` is the group's frame when the drag
   * began (getMultiSelectBounds) and every item has moved by (dx, dy) since, so the frame moves
   * by as much without measuring a thousand items again at every frame. False when the
   * selection is not a group any more (the caller then lays the gizmo out in full).
   */
  function shiftGroupGizmo(start, dx, dy) {
    const gizmo = gizmoEl();
    if (!gizmo || !start || (state.selectedIds || []).length < 2 || !state.multiSelectMode) return false;
    if (![start.x, start.y, start.width, start.height, dx, dy].every(Number.isFinite)) return false;
    place(gizmo, start.x + dx, start.y + dy, start.width, start.height, 0);
    refreshAlignTools();
    return true;
  }

  function layoutGizmo() {
    const gizmo = gizmoEl();
    if (!gizmo) return;
    bindFrame(gizmo);
    const ids = state.selectedIds || [];
    if (ids.length > 1) {
      clearHandles();
      removeChip(gizmo);
      const b = getMultiSelectBounds();
      if (!b) {
        state.multiSelectMode = false;
        hide(gizmo);
        return;
      }
      state.multiSelectMode = true;
      gizmo.style.pointerEvents = 'auto';
      place(gizmo, b.x, b.y, b.width, b.height, 0);
      updateGizmoHandleScale();
      return;
    }
    state.multiSelectMode = false;
    const id = ids[0] || state.selectedNoteId;
    const el = id ? document.getElementById(id) : null;
    if (!el) {
      hide(gizmo);
      return;
    }
    if (!isNoteEl(el)) {
      removeChip(gizmo);
      const rec = state.lines[id] ? strokeRecord(id) : null;
      const b = rec ? localBounds(el) : null;
      if (!rec || !b) {
        hide(gizmo);
        return;
      }
      const w = b.width * Math.abs(rec.scale.x);
      const h = b.height * Math.abs(rec.scale.y);
      const cx = b.centerX + rec.translate.x;
      const cy = b.centerY + rec.translate.y;
      gizmo.style.pointerEvents = 'auto';
      place(gizmo, cx - w / 2, cy - h / 2, w, h, rec.rotation);
      if (rec.points && typeof lineHasEditablePoints === 'function' && lineHasEditablePoints(el) && typeof renderVertexHandles === 'function') {
        renderVertexHandles(el, rec);
      } else {
        clearHandles();
      }
      updateGizmoHandleScale();
      return;
    }
    clearHandles();
    const kind = el.dataset.type || '';
    gizmo.style.pointerEvents = FRAME_DRAGS_KINDS.indexOf(kind) !== -1 ? 'auto' : 'none';
    if (CHIP_KINDS.indexOf(kind) !== -1) ensureChip(gizmo, id);
    else removeChip(gizmo);
    const border = noteBorderWidth(el);
    let w = pxOf(el.style.width);
    let h = pxOf(el.style.height);
    if (!(w > 0)) w = el.offsetWidth;
    if (!(h > 0)) h = el.offsetHeight;
    const x = parseFloat(el.style.left) || 0;
    const y = parseFloat(el.style.top) || 0;
    place(gizmo, x - border, y - border, w + 2 * border, h + 2 * border, noteRotation(el));
    updateGizmoHandleScale();
  }

  /** Keeps the handles at one on-screen size whatever the zoom; skipped when nothing changed. */
  function updateGizmoHandleScale(force) {
    const gizmo = gizmoEl();
    if (!gizmo) return;
    const scale = boardScale();
    const user = userScale();
    const key = scale + '|' + user;
    if (!force && key === lastHandleKey) return;
    lastHandleKey = key;
    const f = (HANDLE_VISUAL_SCALE * user) / scale;
    gizmo.querySelectorAll('.gizmo-handle').forEach((h) => {
      h.style.transform = 'scale(' + f + ')';
    });
    document.querySelectorAll('.vertex-handle').forEach((h) => {
      h.style.transform = 'scale(' + f + ')';
    });
    const border = FRAME_BORDER_PX / scale;
    gizmo.style.borderWidth = border + 'px';
    gizmo.style.setProperty('--gizmo-border', border + 'px');
    gizmo.style.setProperty('--ghs', (user / scale).toFixed(3));
  }

  // ---- handle drags -----------------------------------------------------------------------------

  function noteStart(el) {
    return {
      id: el.id,
      isNote: true,
      el: el,
      left: parseFloat(el.style.left) || 0,
      top: parseFloat(el.style.top) || 0,
      width: el.offsetWidth,
      height: el.offsetHeight,
      styleW: el.style.width || '',
      styleH: el.style.height || '',
      rotation: noteRotation(el),
    };
  }

  function strokeStart(el) {
    const rec = strokeRecord(el.id);
    const b = rec ? localBounds(el) : null;
    if (!rec || !b) return null;
    return {
      id: el.id,
      isNote: false,
      el: el,
      bounds: b,
      centre: { x: b.centerX + rec.translate.x, y: b.centerY + rec.translate.y },
      translate: { x: rec.translate.x, y: rec.translate.y },
      scale: { x: rec.scale.x, y: rec.scale.y },
      rotation: rec.rotation,
      transform: rec.transform || '',
    };
  }

  function plaintextEditor(el) {
    return el.querySelector('.note-editor') || el.querySelector('.note-body');
  }

  /** Press on a corner or the rotation handle. */
  function startTransform(e) {
    if (!e) return;
    const touch = typeof e.type === 'string' && e.type.indexOf('touch') === 0;
    if (!touch && e.button !== undefined && e.button !== 0) return;
    const target = e.currentTarget && e.currentTarget.dataset ? e.currentTarget : e.target;
    const handleEl = target && typeof target.closest === 'function' ? target.closest('[data-handle]') : null;
    const handle = handleEl ? handleEl.dataset.handle : '';
    if (!handle) return;
    const ids = (state.selectedIds || []).filter((id) => document.getElementById(id));
    if (!ids.length) return;
    e.stopPropagation();
    if (e.cancelable) e.preventDefault();
    const pointer = getPointerPos(e);
    const gizmo = gizmoEl();
    const origin = contentRect();
    const scale = boardScale();
    if (ids.length > 1) {
      const bounds = getMultiSelectBounds();
      if (!bounds) return;
      const items = [];
      for (const id of ids) {
        const el = document.getElementById(id);
        const item = isNoteEl(el) ? noteStart(el) : strokeStart(el);
        if (item) items.push(item);
      }
      if (typeof prepareGlowFade === 'function') prepareGlowFade(items.filter((it) => !it.isNote).length);
      for (const it of items) it.el.classList.add('transforming');
      state.multiTransformData = {
        handle: handle,
        startX: pointer.x,
        startY: pointer.y,
        bounds: bounds,
        centerX: bounds.centerX * scale + origin.left,
        centerY: bounds.centerY * scale + origin.top,
        items: items,
      };
      state.resizeData = null;
    } else {
      const el = document.getElementById(ids[0]);
      let data;
      if (isNoteEl(el)) {
        const start = noteStart(el);
        const r = el.getBoundingClientRect();
        data = Object.assign(start, { centerX: r.left + r.width / 2, centerY: r.top + r.height / 2 });
        if (el.dataset.type === 'plaintext') {
          const editor = plaintextEditor(el);
          const size = editor ? parseFloat(getComputedStyle(editor).fontSize) : NaN;
          data.startFontSize = size > 0 ? size : 16;
        }
      } else {
        data = strokeStart(el);
        if (!data) return;
        data.width = data.bounds.width;
        data.height = data.bounds.height;
        data.centerX = data.centre.x * scale + origin.left;
        data.centerY = data.centre.y * scale + origin.top;
      }
      data.handle = handle;
      data.startX = pointer.x;
      data.startY = pointer.y;
      if (typeof prepareGlowFade === 'function') prepareGlowFade(data.isNote ? 0 : 1);
      el.classList.add('transforming');
      state.resizeData = data;
      state.multiTransformData = null;
    }
    if (handle === 'rot') state.isRotating = true;
    else state.isResizing = true;
    if (gizmo) gizmo.classList.add('transforming');
    if (window.PerfMotion) PerfMotion.begin();
  }

  function angleDeg(cx, cy, x, y) {
    return (Math.atan2(y - cy, x - cx) * 180) / Math.PI;
  }

  /** One frame of a handle drag; x, y is the pointer in canvas units (the event carries the screen). */
  function handleTransformMove(e) {
    if (!(state.isResizing || state.isRotating)) return;
    const p = getPointerPos(e);
    if (state.multiTransformData) moveGroup(e, p, state.multiTransformData);
    else if (state.resizeData) moveSingle(e, p, state.resizeData);
  }

  function moveSingle(e, p, d) {
    const el = document.getElementById(d.id);
    if (!el) return;
    if (state.isRotating) {
      const deg = snap45(angleDeg(d.centerX, d.centerY, p.x, p.y) + 90, e);
      if (d.isNote) {
        setNoteRotation(el, deg);
      } else if (state.lines[d.id]) {
        state.lines[d.id].rotation = deg;
        writeStroke(d.id, true);
      }
      updateGizmo();
      return;
    }
    const scale = boardScale();
    const dx = (p.x - d.startX) / scale;
    const dy = (p.y - d.startY) / scale;
    if (d.isNote) resizeNote(e, el, d, dx, dy);
    else resizeStroke(e, d, dx, dy);
    updateGizmo();
  }

  function resizeNote(e, el, d, dx, dy) {
    const left = d.handle[1] === 'l';
    const top = d.handle[0] === 't';
    let w = d.width + (left ? -dx : dx);
    let h = d.height + (top ? -dy : dy);
    if (aspectLocked(e)) {
      const rx = w / Math.max(1, d.width);
      const ry = h / Math.max(1, d.height);
      const ratio = Math.abs(ry - 1) > Math.abs(rx - 1) ? ry : rx;
      w = d.width * ratio;
      h = d.height * ratio;
    }
    w = Math.round(Math.max(MIN_NOTE_SIZE, w));
    h = Math.round(Math.max(MIN_NOTE_SIZE, h));
    // Left and top handles keep the opposite edge where it was.
    const anchorX = () => Math.round(left ? d.left + d.width - w : d.left);
    const anchorY = () => Math.round(top ? d.top + d.height - h : d.top);
    el.style.width = w + 'px';
    el.style.height = h + 'px';
    setNotePosition(el, anchorX(), anchorY());
    // Content with a minimum size keeps its rendered box; the gizmo stays on its edges.
    const rw = el.offsetWidth;
    const rh = el.offsetHeight;
    if (rw > w || rh > h) {
      if (rw > w) w = rw;
      if (rh > h) h = rh;
      el.style.width = w + 'px';
      el.style.height = h + 'px';
      setNotePosition(el, anchorX(), anchorY());
    }
    if (d.startFontSize) {
      const editor = plaintextEditor(el);
      const size = Math.max(8, Math.round((d.startFontSize * (w / Math.max(1, d.width) + h / Math.max(1, d.height))) / 2));
      if (editor) editor.style.fontSize = size + 'px';
    }
    rerouteConnections();
  }

  function floorFactor(v) {
    if (Math.abs(v) >= MIN_STROKE_FACTOR) return v;
    return v < 0 ? -MIN_STROKE_FACTOR : MIN_STROKE_FACTOR;
  }

  function resizeStroke(e, d, dx, dy) {
    const rec = state.lines[d.id];
    if (!rec) return;
    const rad = (d.rotation * Math.PI) / 180;
    const ldx = dx * Math.cos(rad) + dy * Math.sin(rad);
    const ldy = -dx * Math.sin(rad) + dy * Math.cos(rad);
    const W = Math.max(10, d.bounds.width);
    const H = Math.max(10, d.bounds.height);
    let sx = d.scale.x + (d.handle[1] === 'l' ? -ldx : ldx) / W;
    let sy = d.scale.y + (d.handle[0] === 't' ? -ldy : ldy) / H;
    if (aspectLocked(e)) {
      // The factor that moved further sets the change of both; the stroke keeps its proportions.
      const byY = Math.abs(sy - d.scale.y) > Math.abs(sx - d.scale.x);
      const ratio = byY ? (d.scale.y ? sy / d.scale.y : 1) : (d.scale.x ? sx / d.scale.x : 1);
      sx = d.scale.x * ratio;
      sy = d.scale.y * ratio;
    }
    rec.scale = { x: floorFactor(sx), y: floorFactor(sy) };
    writeStroke(d.id, true);
  }

  function moveGroup(e, p, g) {
    const cx = g.bounds.centerX;
    const cy = g.bounds.centerY;
    if (state.isRotating) {
      const delta = snap45(angleDeg(g.centerX, g.centerY, p.x, p.y) - angleDeg(g.centerX, g.centerY, g.startX, g.startY), e);
      const rad = (delta * Math.PI) / 180;
      const cos = Math.cos(rad);
      const sin = Math.sin(rad);
      const turn = (x, y) => ({ x: cx + (x - cx) * cos - (y - cy) * sin, y: cy + (x - cx) * sin + (y - cy) * cos });
      for (const it of g.items) {
        if (!it.el.isConnected) continue;
        if (it.isNote) {
          const c = turn(it.left + it.width / 2, it.top + it.height / 2);
          setNotePosition(it.el, c.x - it.width / 2, c.y - it.height / 2);
          setNoteRotation(it.el, it.rotation + delta);
        } else {
          const rec = state.lines[it.id];
          if (!rec) continue;
          const c = turn(it.centre.x, it.centre.y);
          rec.translate = { x: c.x - it.bounds.centerX, y: c.y - it.bounds.centerY };
          rec.rotation = it.rotation + delta;
          writeStroke(it.id, true);
        }
      }
    } else {
      const scale = boardScale();
      const dx = (p.x - g.startX) / scale;
      const dy = (p.y - g.startY) / scale;
      const bw = g.bounds.width || 1;
      const bh = g.bounds.height || 1;
      let sx = Math.max(MIN_GROUP_FACTOR, g.handle[1] === 'l' ? 1 - dx / bw : 1 + dx / bw);
      let sy = Math.max(MIN_GROUP_FACTOR, g.handle[0] === 't' ? 1 - dy / bh : 1 + dy / bh);
      if (aspectLocked(e)) {
        const k = Math.abs(sy - 1) > Math.abs(sx - 1) ? sy : sx;
        sx = k;
        sy = k;
      }
      const ox = g.bounds.x;
      const oy = g.bounds.y;
      for (const it of g.items) {
        if (!it.el.isConnected) continue;
        if (it.isNote) {
          setNotePosition(it.el, ox + (it.left - ox) * sx, oy + (it.top - oy) * sy);
          it.el.style.width = Math.max(MIN_NOTE_SIZE, it.width * sx) + 'px';
          it.el.style.height = Math.max(MIN_NOTE_SIZE, it.height * sy) + 'px';
        } else {
          const rec = state.lines[it.id];
          if (!rec) continue;
          const c = { x: ox + (it.centre.x - ox) * sx, y: oy + (it.centre.y - oy) * sy };
          rec.translate = { x: c.x - it.bounds.centerX, y: c.y - it.bounds.centerY };
          rec.scale = { x: it.scale.x * sx, y: it.scale.y * sy };
          writeStroke(it.id, true);
        }
      }
    }
    updateGizmo();
    rerouteConnections();
  }

  // ---- end of a drag and its history step ------------------------------------------------------

  function noteItem(el) {
    return {
      id: el.id,
      isNote: true,
      x: parseFloat(el.style.left) || 0,
      y: parseFloat(el.style.top) || 0,
      w: el.style.width || el.offsetWidth + 'px',
      h: el.style.height || el.offsetHeight + 'px',
      rotation: noteRotation(el),
    };
  }

  function strokeItem(id) {
    const rec = strokeRecord(id);
    if (!rec) return null;
    return {
      id: id,
      isNote: false,
      translate: { x: rec.translate.x, y: rec.translate.y },
      scale: { x: rec.scale.x, y: rec.scale.y },
      rotation: rec.rotation,
      transform: rec.transform || '',
    };
  }

  // Before a drag a note's width and height are what its style said (a note sized by its content
  // keeps "auto" or "max-content" through undo); laid-out lengths when the style had none.
  function noteBeforeItem(it) {
    return {
      id: it.id,
      isNote: true,
      x: it.left,
      y: it.top,
      w: it.styleW || it.width + 'px',
      h: it.styleH || it.height + 'px',
      rotation: it.rotation,
    };
  }

  function strokeBeforeItem(it) {
    return { id: it.id, isNote: false, translate: it.translate, scale: it.scale, rotation: it.rotation, transform: it.transform };
  }

  function sameItem(a, b) {
    if (!a || !b || a.isNote !== b.isNote) return false;
    if (a.isNote) return a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h && a.rotation === b.rotation;
    return a.translate.x === b.translate.x && a.translate.y === b.translate.y && a.scale.x === b.scale.x &&
      a.scale.y === b.scale.y && a.rotation === b.rotation;
  }

  function collabLive() {
    try {
      return !!(window.CollabHooks && window.Collaboration && typeof Collaboration.isActive === 'function' && Collaboration.isActive());
    } catch (e) {
      return false;
    }
  }

  function publish(after) {
    if (!collabLive()) return;
    const hooks = window.CollabHooks;
    const strokes = [];
    for (const item of after) {
      if (item.isNote) {
        if (typeof hooks.noteUpdate === 'function') {
          try {
            hooks.noteUpdate(item.id, { x: item.x, y: item.y, w: item.w, h: item.h, rotation: item.rotation });
          } catch (e) {
            console.warn(TAG + ' Publishing a note transform failed:', e);
          }
        }
      } else {
        strokes.push({ id: item.id, changes: { translate: item.translate, scale: item.scale, rotation: item.rotation } });
      }
    }
    if (!strokes.length) return;
    try {
      if (typeof hooks.pathUpdateBatch === 'function') hooks.pathUpdateBatch(strokes, { flushNow: true, timeoutMs: 1500 });
      else if (typeof hooks.pathUpdate === 'function') strokes.forEach((s) => hooks.pathUpdate(s.id, s.changes));
    } catch (e) {
      console.warn(TAG + ' Publishing stroke transforms failed:', e);
    }
  }

  /** Release of a handle drag: one history step when anything changed, then publishing. */
  function stopTransform() {
    const gizmo = gizmoEl();
    if (gizmo && gizmo.classList.contains('transforming')) {
      if (window.PerfMotion) PerfMotion.end();
      gizmo.classList.remove('transforming');
    }
    const starts = state.multiTransformData ? state.multiTransformData.items : state.resizeData ? [state.resizeData] : [];
    const before = [];
    const after = [];
    for (const it of starts) {
      if (!it || !it.el || !it.el.isConnected) continue;
      if (it.isNote) {
        before.push(noteBeforeItem(it));
        after.push(noteItem(it.el));
      } else {
        const now = strokeItem(it.id);
        if (!now) continue;
        before.push(strokeBeforeItem(it));
        after.push(now);
      }
    }
    for (const id of state.selectedIds || []) {
      const el = document.getElementById(id);
      if (!el) continue;
      el.classList.remove('transforming');
      if (!isNoteEl(el)) writeStroke(id, false);
    }
    for (const it of starts) if (it && it.el) it.el.classList.remove('transforming');
    // Stroke transform texts are final only now, with their glow.
    for (const item of after) if (!item.isNote && state.lines[item.id]) item.transform = state.lines[item.id].transform || '';
    const changed = before.some((b, i) => !sameItem(b, after[i]));
    if (changed && typeof historyPush === 'function' && typeof TransformCommand === 'function') {
      try {
        historyPush(new TransformCommand({ before: { items: before }, after: { items: after } }));
      } catch (e) {
        console.warn(TAG + ' Recording the transform failed:', e);
      }
    } else if (changed && typeof markProjectDirty === 'function') {
      try { markProjectDirty(); } catch (e) { /* advisory */ }
    }
    const vm = window.visibilityManager || window.VisibilityManager;
    if (vm && typeof vm.updateVisibleLODs === 'function') {
      try { vm.updateVisibleLODs(); } catch (e) { console.warn(TAG + ' Level-of-detail refresh failed:', e); }
    }
    if (changed) publish(after);
    state.isResizing = false;
    state.isRotating = false;
    state.resizeData = null;
    state.multiTransformData = null;
    if ((state.selectedIds || []).length === 1) updateGizmo();
    else if (!(state.selectedIds || []).length) clearHandles();
    rerouteConnections();
  }

  try {
    Object.assign(window, {
      HANDLE_VISUAL_SCALE,
      updateGizmo,
      shiftGroupGizmo,
      updateGizmoHandleScale,
      getMultiSelectBounds,
      startTransform,
      handleTransformMove,
      stopTransform,
      setGizmoSizePercent,
    });
  } catch (e) {
    console.error(TAG + ' Publishing the gizmo failed:', e);
  }
})();
