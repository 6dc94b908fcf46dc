// Area selection with the select tool: a rubber-band rectangle (box mode) or a free-hand loop
// (lasso mode). Notes count by their unrotated boxes, strokes by their drawn lines (the geometry
// module's tests). Items that the layer rules keep from selection are never taken.

(function () {
  'use strict';

  const TAG = '[Selection]';
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const NOTE_CULL_MARGIN = 100; // canvas units outside the visible area before a note is skipped
  const BOX_FILL = 'rgba(0, 122, 204, 0.1)';
  const LASSO_FILL = 'rgba(0, 120, 215, 0.1)';
  const LASSO_STROKE = 'rgba(0, 120, 215, 0.8)';
  const LASSO_Z = 9999;

  let lassoSvg = null;

  function scaleNow() {
    const s = typeof currentCanvasScale === 'function' ? currentCanvasScale() : state.scale;
    return Number.isFinite(s) && s > 0 ? s : 1;
  }

  function viewportEl() {
    return getBoardElement('viewport');
  }

  // Pointer position in viewport-scroll coordinates (screen − viewport corner + scroll).
  function scrollPoint(e) {
    const pos = getPointerPos(e);
    const v = viewportEl();
    if (!v) return { x: pos.x, y: pos.y };
    const r = v.getBoundingClientRect();
    return { x: pos.x - r.left + v.scrollLeft, y: pos.y - r.top + v.scrollTop };
  }

  function canvasPoint(e) {
    const pos = getPointerPos(e);
    if (typeof clientToCanvas === 'function') return clientToCanvas(pos.x, pos.y);
    const p = scrollPoint(e);
    const s = scaleNow();
    return { x: p.x / s, y: p.y / s };
  }

  // ---- the lasso outline ----------------------------------------------------------------------

  function removeLassoOutline() {
    if (lassoSvg) lassoSvg.remove();
    lassoSvg = null;
    state.lassoPath = null;
  }

  function addLassoOutline() {
    removeLassoOutline();
    const content = getBoardElement('content');
    if (!content) return;
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', 'lasso-layer');
    svg.setAttribute('width', '1000000');
    svg.setAttribute('height', '1000000');
    svg.style.cssText = 'position:absolute;left:0;top:0;overflow:visible;pointer-events:none;z-index:' + LASSO_Z;
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('class', 'lasso-path');
    path.setAttribute('fill', LASSO_FILL);
    path.setAttribute('stroke', LASSO_STROKE);
    path.setAttribute('stroke-width', '2');
    path.setAttribute('vector-effect', 'non-scaling-stroke');
    path.setAttribute('stroke-dasharray', '5,5');
    path.setAttribute('fill-rule', 'evenodd');
    path.style.pointerEvents = 'none';
    svg.appendChild(path);
    content.appendChild(svg);
    lassoSvg = svg;
    state.lassoPath = path;
  }

  function drawLassoOutline() {
    const path = state.lassoPath;
    const pts = state.lassoCanvasPoints;
    if (!path || !pts.length) return;
    let d = 'M ' + pts[0].x + ' ' + pts[0].y;
    for (let i = 1; i < pts.length; i++) d += ' L ' + pts[i].x + ' ' + pts[i].y;
    path.setAttribute('d', d + ' Z');
  }

  // ---- the gesture ------------------------------------------------------------------------

  function startSelectionBox(e) {
    try {
      state.isSelecting = true;
      if (typeof deselectNote === 'function') deselectNote();
      const start = scrollPoint(e);
      state.selectionStart = start;
      if (state.isLasso) {
        const c = canvasPoint(e);
        const pos = getPointerPos(e);
        state.lassoCanvasPoints = [c];
        state.lassoPoints = [start];
        state.lassoScreenPoints = [{ x: pos.x, y: pos.y }];
        addLassoOutline();
        drawLassoOutline();
        return;
      }
      const box = getBoardElement('selectionBox');
      if (box) {
        box.style.background = BOX_FILL;
        box.style.pointerEvents = 'none';
        box.style.left = start.x + 'px';
        box.style.top = start.y + 'px';
        box.style.width = '0px';
        box.style.height = '0px';
        box.style.display = 'block';
      }
    } catch (err) {
      console.error(TAG + ' Selection start failed:', err);
      state.isSelecting = false;
    }
  }

  function updateSelectionBox(e) {
    if (!state.isSelecting) return;
    try {
      if (state.isLasso) {
        const c = canvasPoint(e);
        const pos = getPointerPos(e);
        state.lassoCanvasPoints.push(c);
        state.lassoPoints.push(scrollPoint(e));
        state.lassoScreenPoints.push({ x: pos.x, y: pos.y });
        drawLassoOutline();
        return;
      }
      const box = getBoardElement('selectionBox');
      if (!box) return;
      const p = scrollPoint(e);
      const s = state.selectionStart;
      box.style.left = Math.min(s.x, p.x) + 'px';
      box.style.top = Math.min(s.y, p.y) + 'px';
      box.style.width = Math.abs(p.x - s.x) + 'px';
      box.style.height = Math.abs(p.y - s.y) + 'px';
    } catch (err) {
      console.error(TAG + ' Selection update failed:', err);
    }
  }

  function stopSelectionBox() {
    if (!state.isSelecting) return;
    state.isSelecting = false;
    state.selectedIds = [];
    try {
      if (state.isLasso) {
        removeLassoOutline();
        const loop = state.lassoCanvasPoints.slice();
        state.lassoCanvasPoints = [];
        state.lassoPoints = [];
        state.lassoScreenPoints = [];
        if (loop.length >= 3) performLassoSelection(loop);
      } else {
        const box = getBoardElement('selectionBox');
        if (!box) return;
        const x = parseFloat(box.style.left) || 0;
        const y = parseFloat(box.style.top) || 0;
        const w = parseFloat(box.style.width) || 0;
        const h = parseFloat(box.style.height) || 0;
        box.style.display = 'none';
        performSelection(x, y, w, h, getVisibleViewport());
        if (!w && !h) keepUppermostNote(x, y);
      }
      finishSelection();
    } catch (err) {
      console.error(TAG + ' Selection failed:', err);
    }
  }

  // A release without movement is a click: of the notes stacked under the point only the one
  // drawn on top is meant, as a press on it would select.
  function keepUppermostNote(x, y) {
    const notes = state.selectedIds.filter((id) => {
      const el = document.getElementById(id);
      return el && el.classList.contains('note');
    });
    if (notes.length < 2) return;
    let top = null;
    const viewport = getBoardElement('viewport');
    if (viewport && typeof document.elementsFromPoint === 'function') {
      const r = viewport.getBoundingClientRect();
      const hits = document.elementsFromPoint(r.left + viewport.clientLeft + x - viewport.scrollLeft,
        r.top + viewport.clientTop + y - viewport.scrollTop);
      for (const hit of hits) {
        const note = hit.closest ? hit.closest('.note') : null;
        if (note && notes.indexOf(note.id) !== -1) {
          top = note.id;
          break;
        }
      }
    }
    if (!top) top = notes[notes.length - 1]; // later in the document draws above
    for (const id of notes) {
      if (id !== top) document.getElementById(id).classList.remove('selected');
    }
    state.selectedIds = state.selectedIds.filter((id) => id === top || notes.indexOf(id) === -1);
  }

  // One item: the single selection with its gizmo. Several: the group gizmo.
  function finishSelection() {
    const ids = state.selectedIds;
    if (ids.length === 1) {
      const id = ids[0];
      if (typeof selectNote === 'function') selectNote(id, false);
      else state.selectedNoteId = id;
    } else if (ids.length > 1) {
      state.selectedNoteId = null;
      if (typeof updateGizmo === 'function') {
        try {
          updateGizmo();
        } catch (err) {
          console.warn(TAG + ' Gizmo refresh failed:', err);
        }
      }
    }
  }

  // ---- membership -------------------------------------------------------------------------

  function noteList() {
    const content = getBoardElement('content');
    return content ? content.getElementsByClassName('note') : [];
  }

  function styleNumber(v) {
    const n = parseFloat(v);
    return Number.isFinite(n) ? n : NaN;
  }

  // Notes near the visible area, as { el, x, y, w, h } in canvas units. Positions come from the
  // style; sizes from the style when set, so that far-away notes are skipped before any layout
  // is read.
  function nearbyNotes(visible) {
    const v = visible && Number.isFinite(visible.x) ? visible : getVisibleViewport();
    const left = v.x - NOTE_CULL_MARGIN;
    const top = v.y - NOTE_CULL_MARGIN;
    const right = v.x + v.width + NOTE_CULL_MARGIN;
    const bottom = v.y + v.height + NOTE_CULL_MARGIN;
    const out = [];
    for (const el of noteList()) {
      const x = styleNumber(el.style.left);
      const y = styleNumber(el.style.top);
      if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
      if (x > right || y > bottom) continue;
      let w = styleNumber(el.style.width);
      let h = styleNumber(el.style.height);
      if (Number.isFinite(w) && x + w < left) continue;
      if (Number.isFinite(h) && y + h < top) continue;
      if (!isItemOnSelectableLayer(el)) continue;
      if (!Number.isFinite(w) || !Number.isFinite(h)) {
        w = el.offsetWidth;
        h = el.offsetHeight;
        if (x + w < left || y + h < top) continue;
      } else {
        w = el.offsetWidth || w;
        h = el.offsetHeight || h;
      }
      out.push({ el, x, y, w, h });
    }
    return out;
  }

  function take(el, taken, cls) {
    const id = el.id;
    if (taken.has(id)) return;
    taken.add(id);
    el.classList.add(cls);
    state.selectedIds.push(id);
  }

  /**
   * Box selection of a rectangle in viewport-scroll coordinates: notes whose unrotated box
   * overlaps it, then strokes whose drawn line meets it; both appended to `selectedIds`.
   */
  function performSelection(x, y, w, h, viewport) {
    const s = scaleNow();
    const rx = Number(x) / s;
    const ry = Number(y) / s;
    const rw = Math.abs(Number(w)) / s;
    const rh = Math.abs(Number(h)) / s;
    if (![rx, ry, rw, rh].every(Number.isFinite)) {
      console.warn(TAG + ' Selection rectangle is not finite; nothing selected.');
      return;
    }
    const taken = new Set(state.selectedIds);
    for (const n of nearbyNotes(viewport)) {
      if (n.x < rx + rw && n.x + n.w > rx && n.y < ry + rh && n.y + n.h > ry) take(n.el, taken, 'selected');
    }
    if (!window.StrokeGeometry) return;
    takeStrokes((opts) => StrokeGeometry.strokesInRect(rx, ry, rw, rh, opts), taken);
  }

  // The index lists each stroke once, so with nothing taken before them they need no check
  // against the others (a box around 10,000 strokes spent about 2 ms on that bookkeeping). The
  // mark is written as the attribute's text: for 10,000 strokes about 2.5 ms less than going
  // through the class list. Their ids come from the index, in the same order. The view culling
  // looks at the marked strokes itself instead of being sent a record for each.
  function takeStrokes(find, taken) {
    const ids = [];
    const list = find({ selectable: true, ids });
    if (!list.length) return;
    const mark = () => {
      if (taken.size) {
        for (const el of list) take(el, taken, 'selected-line');
        return;
      }
      // Strokes share a handful of class texts: each marked text is made once and the same
      // string is written to every stroke that had it (the browser then takes it over once).
      const marked = new Map();
      for (const el of list) {
        const cls = el.getAttribute('class') || '';
        let next = marked.get(cls);
        if (next === undefined) {
          next = (' ' + cls + ' ').indexOf(' selected-line ') === -1 ? (cls ? cls + ' selected-line' : 'selected-line') : null;
          marked.set(cls, next);
        }
        if (next !== null) el.setAttribute('class', next);
      }
      for (const id of ids) state.selectedIds.push(id);
    };
    if (window.ViewCulling && typeof ViewCulling.changingClasses === 'function') ViewCulling.changingClasses(list, mark);
    else mark();
  }

  function performLassoSelection(loop) {
    const taken = new Set(state.selectedIds);
    for (const n of nearbyNotes(getVisibleViewport())) {
      if (pointInPolygon({ x: n.x + n.w / 2, y: n.y + n.h / 2 }, loop)) take(n.el, taken, 'selected');
    }
    if (!window.StrokeGeometry) return;
    takeStrokes((opts) => StrokeGeometry.strokesInPolygon(loop, opts), taken);
  }

  // ---- mode -------------------------------------------------------------------------------

  function setSelectionMode(mode) {
    state.isLasso = mode === 'lasso';
    const box = document.getElementById('opt-box-select');
    const lasso = document.getElementById('opt-lasso-select');
    if (box) {
      box.classList.toggle('active', !state.isLasso);
      box.setAttribute('aria-pressed', String(!state.isLasso));
    }
    if (lasso) {
      lasso.classList.toggle('active', state.isLasso);
      lasso.setAttribute('aria-pressed', String(state.isLasso));
    }
    if (typeof saveLocalState === 'function') {
      try {
        saveLocalState();
      } catch (err) {
        console.warn(TAG + ' Could not keep the selection mode:', err);
      }
    }
  }

  window.startSelectionBox = startSelectionBox;
  window.updateSelectionBox = updateSelectionBox;
  window.stopSelectionBox = stopSelectionBox;
  window.performSelection = performSelection;
  window.setSelectionMode = setSelectionMode;
})();
