// Vertex handles of the one selected stroke with editable points (a vertex-mode line or shape):
// one round handle per point at its drawn position, dragged to move that point. One drag is one
// "Edit Vertices" step. Vertex snapshots serve the drag and undo alike.

(function () {
  'use strict';
  const TAG = '[Vertices]';
  const LAYER_ID = 'vertex-handle-layer';
  const LOCAL_SOLVE_PASSES = 3;
  const NEWTON_STEPS = 8;
  const NEWTON_H = 0.01;
  const NEWTON_TOLERANCE = 1e-6;

  function userScale() {
    const f = Number(window.__gizmoUserScale);
    return Number.isFinite(f) && f > 0 ? f : 1;
  }

  function creationScale() {
    const s = Number(state.scale) > 0 ? Number(state.scale) : 1;
    const visual = Number(window.HANDLE_VISUAL_SCALE) || 0.8;
    return visual * userScale() * Math.max(0.5, Math.min(3, 1 / s));
  }

  function handleLayer(create) {
    let layer = document.getElementById(LAYER_ID);
    if (!layer && create) {
      const content = typeof getBoardElement === 'function' ? getBoardElement('content') : document.getElementById('canvas-content');
      if (!content) return null;
      layer = document.createElement('div');
      layer.id = LAYER_ID;
      layer.className = LAYER_ID;
      content.appendChild(layer);
    }
    return layer;
  }

  function strokePoints(rec) {
    return rec && typeof normalizeLinePoints === 'function' ? normalizeLinePoints(rec.points) : null;
  }

  function centreOf(el, rec) {
    const b = typeof getCachedLineLocalBounds === 'function' ? getCachedLineLocalBounds(el) : getLineLocalBounds(el, rec);
    return b ? { x: b.centerX, y: b.centerY } : null;
  }

  function onHandlePress(e) {
    startVertexDrag(e);
  }

  /** One handle per editable point of the stroke, at the point's drawn position. */
  function renderVertexHandles(pathEl, lineState) {
    const rec = lineState || (pathEl && state.lines[pathEl.id]);
    const points = strokePoints(rec);
    const c = points ? centreOf(pathEl, rec) : null;
    if (!pathEl || !points || !c || typeof lineLocalToCanvas !== 'function') {
      clearVertexHandles();
      return;
    }
    const layer = handleLayer(true);
    if (!layer) return;
    const existing = layer.children;
    // The handles are reused while the stroke and its point count stay, as on every drag frame.
    if (existing.length !== points.length || layer.dataset.lineId !== pathEl.id) {
      layer.textContent = '';
      layer.dataset.lineId = pathEl.id;
      const scale = 'scale(' + creationScale() + ')';
      for (let i = 0; i < points.length; i++) {
        const h = document.createElement('div');
        h.className = 'vertex-handle';
        h.dataset.lineId = pathEl.id;
        h.dataset.index = String(i);
        h.style.transform = scale;
        h.addEventListener('mousedown', onHandlePress);
        h.addEventListener('touchstart', onHandlePress, { passive: false });
        layer.appendChild(h);
      }
    }
    for (let i = 0; i < points.length; i++) {
      const q = lineLocalToCanvas(points[i], c, rec);
      existing[i].style.left = q.x + 'px';
      existing[i].style.top = q.y + 'px';
    }
  }

  function clearVertexHandles() {
    const layer = handleLayer(false);
    if (layer && layer.firstChild) {
      layer.textContent = '';
      delete layer.dataset.lineId;
    }
  }

  // ---- snapshots --------------------------------------------------------------------------------

  /** The stroke's geometry text and editable points, or null when it is gone. */
  function captureLineVertexSnapshot(id) {
    const el = typeof id === 'string' ? document.getElementById(id) : null;
    if (!el) return null;
    const rec = state.lines[id];
    const points = strokePoints(rec);
    return {
      id: id,
      d: el.getAttribute('d') || '',
      pointsVersion: points ? (Number(rec.pointsVersion) === 1 ? 1 : 2) : null,
      points: points ? points.map((p) => ({ x: p.x, y: p.y })) : null,
    };
  }

  function applyLineVertexSnapshot(snapshot) {
    if (!snapshot || typeof snapshot.id !== 'string') return false;
    const el = document.getElementById(snapshot.id);
    if (!el) return false;
    if (!state.lines[snapshot.id]) state.lines[snapshot.id] = { rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 }, transform: '' };
    const rec = state.lines[snapshot.id];
    const points = typeof normalizeLinePoints === 'function' ? normalizeLinePoints(snapshot.points) : null;
    if (points && typeof setLineEditablePoints === 'function') {
      setLineEditablePoints(el, points, { pointsVersion: snapshot.pointsVersion });
    } else {
      delete rec.points;
      delete rec.pointsVersion;
      if (typeof snapshot.d === 'string' && snapshot.d) el.setAttribute('d', snapshot.d);
      if (typeof invalidateGeometryCache === 'function') invalidateGeometryCache(el);
    }
    if (typeof applyLineTransform === 'function') applyLineTransform(snapshot.id);
    if ((state.selectedIds || []).indexOf(snapshot.id) !== -1 && typeof updateGizmo === 'function') updateGizmo();
    return true;
  }

  // ---- drag -------------------------------------------------------------------------------------

  function startVertexDrag(e) {
    if (!e) return;
    const touch = typeof e.type === 'string' && e.type.indexOf('touch') === 0;
    if (!touch && e.button !== 0) return;
    if (state.tool !== 'move' && state.tool !== 'select') return;
    const handle = e.currentTarget && e.currentTarget.classList && e.currentTarget.classList.contains('vertex-handle') ? e.currentTarget
      : e.target && typeof e.target.closest === 'function' ? e.target.closest('.vertex-handle') : null;
    if (!handle) return;
    const id = handle.dataset.lineId;
    const index = Number(handle.dataset.index);
    const el = id ? document.getElementById(id) : null;
    const points = el ? strokePoints(state.lines[id]) : null;
    if (!points || !Number.isInteger(index) || index < 0 || index >= points.length) return;
    e.stopPropagation();
    if (e.cancelable) e.preventDefault();
    if (typeof prepareGlowFade === 'function') prepareGlowFade(1);
    el.classList.add('transforming');
    state.vertexDragData = { id: id, index: index, before: captureLineVertexSnapshot(id) };
  }

  function endDrag() {
    state.vertexDragData = null;
  }

  // The pivot is the centre of the points' own bounds, so it moves with the dragged point: the
  // local point whose drawn position is the pointer is found by first inverting the transform
  // about the current centre (repeated with the centre recomputed), then by Newton steps on the
  // drawn position, which also converge where that repetition alone does not (strong or
  // negative scale factors).
  function solveLocalPoint(el, rec, points, index, target) {
    const next = points.map((p) => ({ x: p.x, y: p.y }));
    const candidate = Object.assign({}, rec, { points: next });
    const centre = () => {
      const b = getLineLocalBounds(el, candidate);
      return b ? { x: b.centerX, y: b.centerY } : null;
    };
    for (let pass = 0; pass < LOCAL_SOLVE_PASSES; pass++) {
      const c = centre();
      if (!c) return next;
      next[index] = lineCanvasToLocal(target, c, rec);
    }
    const drawnAt = (p) => {
      next[index] = p;
      const c = centre();
      return c ? lineLocalToCanvas(p, c, rec) : null;
    };
    let p = next[index];
    for (let step = 0; step < NEWTON_STEPS; step++) {
      const g = drawnAt(p);
      if (!g) break;
      const fx = g.x - target.x;
      const fy = g.y - target.y;
      if (Math.hypot(fx, fy) < NEWTON_TOLERANCE) break;
      const gx = drawnAt({ x: p.x + NEWTON_H, y: p.y });
      const gy = drawnAt({ x: p.x, y: p.y + NEWTON_H });
      if (!gx || !gy) break;
      const a = (gx.x - g.x) / NEWTON_H;
      const b = (gy.x - g.x) / NEWTON_H;
      const c = (gx.y - g.y) / NEWTON_H;
      const d = (gy.y - g.y) / NEWTON_H;
      const det = a * d - b * c;
      if (!Number.isFinite(det) || Math.abs(det) < 1e-9) break;
      p = { x: p.x - (d * fx - b * fy) / det, y: p.y - (-c * fx + a * fy) / det };
    }
    next[index] = p;
    return next;
  }

  /** The dragged vertex follows the pointer (x, y in canvas units) through the inverse transform. */
  function handleVertexDragMove(e, x, y) {
    const drag = state.vertexDragData;
    if (!drag) return;
    const el = document.getElementById(drag.id);
    const rec = el ? state.lines[drag.id] : null;
    const points = strokePoints(rec);
    if (!el || !rec || !points || drag.index >= points.length || typeof lineCanvasToLocal !== 'function') {
      if (el) el.classList.remove('transforming');
      endDrag();
      return;
    }
    const next = solveLocalPoint(el, rec, points, drag.index, { x: x, y: y });
    setLineEditablePoints(el, next, { pointsVersion: rec.pointsVersion });
    if (typeof applyLineTransform === 'function') applyLineTransform(drag.id, true);
    if (typeof updateGizmo === 'function') updateGizmo();
  }

  function samePoints(a, b) {
    if (!a || !b) return a === b;
    if (a.length !== b.length) return false;
    return a.every((p, i) => p.x === b[i].x && p.y === b[i].y);
  }

  function stopVertexDrag() {
    const drag = state.vertexDragData;
    if (!drag) return;
    endDrag();
    const el = document.getElementById(drag.id);
    if (el) {
      el.classList.remove('transforming');
      if (typeof applyLineTransform === 'function') applyLineTransform(drag.id);
      const after = captureLineVertexSnapshot(drag.id);
      const before = drag.before;
      if (before && after && (before.d !== after.d || !samePoints(before.points, after.points))) {
        const data = {
          id: drag.id,
          before: { d: before.d, pointsVersion: before.pointsVersion, points: before.points },
          after: { d: after.d, pointsVersion: after.pointsVersion, points: after.points },
        };
        if (typeof historyPush === 'function' && typeof LineVertexEditCommand === 'function') {
          try { historyPush(new LineVertexEditCommand(data)); } catch (err) { console.warn(TAG + ' Recording the vertex edit failed:', err); }
        }
        publish(drag.id, after);
      }
    }
    if (typeof updateGizmo === 'function') updateGizmo();
  }

  function publish(id, snap) {
    try {
      const live = window.CollabHooks && window.Collaboration && typeof Collaboration.isActive === 'function' && Collaboration.isActive();
      if (live && typeof CollabHooks.pathUpdate === 'function') {
        CollabHooks.pathUpdate(id, { d: snap.d, pointsVersion: snap.pointsVersion, points: snap.points });
      }
    } catch (err) {
      console.warn(TAG + ' Publishing the vertex edit failed:', err);
    }
  }

  try {
    Object.assign(window, {
      renderVertexHandles,
      clearVertexHandles,
      startVertexDrag,
      handleVertexDragMove,
      stopVertexDrag,
      captureLineVertexSnapshot,
      applyLineVertexSnapshot,
    });
  } catch (e) {
    console.error(TAG + ' Publishing the vertex handles failed:', e);
  }
})();
