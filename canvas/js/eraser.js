// The eraser. Partial mode cuts away exactly what the round brush passes over from freehand
// strokes and lines (shapes are left alone), keeping the rest as separate strokes; whole mode
// deletes every stroke it touches. During a drag the cuts happen in memory on point lists and
// only the touched strokes' geometry text changes; new elements, history and collaborators wait
// for the release, so one drag is one undo step and one message per stroke.

(function () {
  'use strict';

  const TAG = '[Eraser]';
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const STEP_INTERVAL_MS = 16;
  const MAX_SWEEP_POSITIONS = 24;
  const MIN_SWEEP_STEP = 2;
  const SWEEP_STEP_FACTOR = 0.75;
  const CRUMB_LENGTH = 1;
  const ARROW_TIP_TOLERANCE = 0.01;
  const FALLBACK_COLOUR = '#333333';
  const SHAPE_COMMANDS = /[ZzAa]/;

  let lastBrush = null; // previous brush centre on the canvas during a drag
  let lastCheckAt = -Infinity;
  let pieceSequence = 0;
  const sessions = new Map(); // stroke id → erase record

  // ---- settings and cursor ----------------------------------------------------------------------

  function eraserMode() {
    return state.eraserMode === 'whole' ? 'whole' : 'partial';
  }

  function eraserDiameter() {
    const w = Number(state.eraserWidth);
    return Number.isFinite(w) && w >= 1 ? w : 30;
  }

  function setEraserMode(mode) {
    state.eraserMode = mode === 'whole' ? 'whole' : 'partial';
    const partial = document.getElementById('opt-eraser-partial');
    const whole = document.getElementById('opt-eraser-whole');
    for (const [button, on] of [[partial, state.eraserMode === 'partial'], [whole, state.eraserMode === 'whole']]) {
      if (!button) continue;
      button.classList.toggle('active', on);
      button.setAttribute('aria-pressed', String(on));
    }
    if (typeof saveLocalState === 'function') {
      try { saveLocalState(); } catch (e) { console.warn(TAG + ' Saving the eraser mode failed:', e); }
    }
    return state.eraserMode;
  }

  /** Shows the brush ring under the pointer while the eraser is the tool, sized in screen pixels. */
  function syncEraserCursor(clientX, clientY) {
    const cursor = typeof getBoardElement === 'function' ? getBoardElement('eraserCursor') : document.getElementById('eraser-cursor');
    if (!cursor) return;
    if (state.tool !== 'eraser') {
      if (cursor.style.display !== 'none') cursor.style.display = 'none';
      return;
    }
    const size = eraserDiameter() + 'px';
    if (cursor.style.width !== size) {
      cursor.style.width = size;
      cursor.style.height = size;
    }
    if (Number.isFinite(clientX) && Number.isFinite(clientY)) {
      cursor.style.left = clientX + 'px';
      cursor.style.top = clientY + 'px';
    }
    if (cursor.style.display !== 'block') cursor.style.display = 'block';
  }

  // ---- finding strokes --------------------------------------------------------------------------

  function isStroke(el) {
    return !!el && el.namespaceURI === SVG_NS && el.classList.contains('drawn-line');
  }

  function layerRecord(layerId) {
    if (!layerId || !Array.isArray(state.layers)) return null;
    for (const l of state.layers) if (l && l.id === layerId) return l;
    return null;
  }

  // Strokes on hidden layers are never erased, and neither are strokes on locked layers.
  function isErasable(el) {
    if (!isStroke(el) || !el.isConnected) return false;
    if (el.classList.contains('layer-hidden')) return false;
    const layer = layerRecord(el.dataset.layer);
    return !(layer && (layer.visible === false || layer.locked === true));
  }

  function isPassThrough(el) {
    // Notes ignore the pointer while the eraser is active; the drawing overlay and cursors too.
    return !!(typeof closestElement === 'function'
      ? closestElement(el, '.note, #interaction-layer, #eraser-cursor, #size-indicator-cursor, #hover-layer')
      : el.closest && el.closest('.note, #interaction-layer, #eraser-cursor, #size-indicator-cursor, #hover-layer'));
  }

  /** The topmost erasable stroke painted at a screen point, or null. */
  function strokeAt(x, y) {
    // The topmost element decides most probes; the whole stack (a hit test that collects every
    // element at the point, more than twice the cost on a dense board) is read only when the
    // top one is to be looked through.
    const top = document.elementFromPoint(x, y);
    if (!top) return null;
    if (isStroke(top)) {
      if (isErasable(top)) return top;
    } else if (!isPassThrough(top)) {
      return null;
    }
    const stack = document.elementsFromPoint(x, y);
    for (const el of stack) {
      if (isStroke(el)) {
        if (isErasable(el)) return el;
        continue; // a locked layer's stroke does not shield what lies beneath it
      }
      if (isPassThrough(el)) continue;
      return null;
    }
    return null;
  }

  function probeStrokes(clientX, clientY) {
    const centre = strokeAt(clientX, clientY);
    if (centre) return [centre];
    const r = eraserDiameter() / 2;
    const found = [];
    const offsets = [[r / 2, 0], [r, 0], [0, r / 2], [0, r], [-r / 2, 0], [-r, 0], [0, -r / 2], [0, -r]];
    for (const [dx, dy] of offsets) {
      const el = strokeAt(clientX + dx, clientY + dy);
      if (el && found.indexOf(el) === -1) found.push(el);
    }
    return found;
  }

  // ---- removing strokes -------------------------------------------------------------------------

  function collabLive() {
    try {
      return !!(window.CollabHooks && window.Collaboration && typeof Collaboration.isActive === 'function' && Collaboration.isActive());
    } catch (e) {
      return false;
    }
  }

  function callCollab(name, ...args) {
    if (!collabLive() || typeof CollabHooks[name] !== 'function') return false;
    try {
      CollabHooks[name](...args);
      return true;
    } catch (e) {
      console.warn(TAG + ' ' + name + ' failed:', e);
      return false;
    }
  }

  function record(cmd) {
    if (typeof historyPush !== 'function') return;
    try { historyPush(cmd); } catch (e) { console.warn(TAG + ' Recording failed:', e); }
  }

  function snapshot(el) {
    if (typeof captureDrawingData !== 'function') return null;
    try { return captureDrawingData(el); } catch (e) { return null; }
  }

  function dropFromSelection(id) {
    const at = state.selectedIds.indexOf(id);
    if (at !== -1) state.selectedIds.splice(at, 1);
    if (state.selectedNoteId === id) state.selectedNoteId = null;
    if (at !== -1 && typeof updateGizmo === 'function') {
      try { updateGizmo(); } catch (e) { /* the gizmo redraws on the next selection */ }
    }
  }

  function forgetStroke(id) {
    if (state.lines) delete state.lines[id];
    dropFromSelection(id);
    if (window.Connections && typeof Connections.removeForNote === 'function') {
      try { Connections.removeForNote(id); } catch (e) { console.warn(TAG + ' Removing connections failed:', e); }
    }
    callCollab('pathDelete', id);
  }

  function removeWhole(el) {
    const data = snapshot(el);
    if (data && typeof DeleteDrawingCommand === 'function') record(new DeleteDrawingCommand(data));
    forgetStroke(el.id);
    sessions.delete(el.id);
    el.remove();
  }

  // ---- partial erasing --------------------------------------------------------------------------

  function isShape(el) {
    const fill = el.getAttribute('fill');
    if (fill && fill !== 'none') return true;
    return SHAPE_COMMANDS.test(el.getAttribute('d') || '');
  }

  function averageScale(rec) {
    const s = rec && rec.scale ? rec.scale : null;
    const sx = s ? Number(s.x) : 1;
    const sy = s ? Number(s.y) : 1;
    return (Math.abs(Number.isFinite(sx) ? sx : 1) + Math.abs(Number.isFinite(sy) ? sy : 1)) / 2;
  }

  function strokeWidth(el) {
    const w = Number(el.getAttribute('stroke-width'));
    return Number.isFinite(w) && w >= 0 ? w : 2;
  }

  // The stroke's drawn points on the canvas, transform applied. An arrow stroke's wings follow its
  // body as two sub-paths of one move and one line each, so its body is all but the last four.
  function bodyPoints(el) {
    if (typeof getTransformedPathPoints !== 'function') return null;
    let points;
    try {
      points = getTransformedPathPoints(el, state.lines ? state.lines[el.id] : undefined);
    } catch (e) {
      console.warn(TAG + ' Flattening ' + el.id + ' failed:', e);
      return [];
    }
    const list = Array.isArray(points) ? points.filter((p) => p && Number.isFinite(p.x) && Number.isFinite(p.y)).map((p) => ({ x: p.x, y: p.y })) : [];
    if (el.dataset.arrow === 'true') return list.slice(0, arrowBodyLength(el.getAttribute('d') || '', list.length));
    return list;
  }

  // Points contributed by the geometry text before its second move command.
  function arrowBodyLength(d, total) {
    const moves = [];
    const re = /[Mm]/g;
    let m;
    while ((m = re.exec(d))) moves.push(m.index);
    if (moves.length < 2) return total;
    const tail = d.slice(moves[1]);
    // The wings: "M tip L wing M tip L wing", one point per command.
    const tailPoints = (tail.match(/[MmLl]/g) || []).length;
    return Math.max(0, total - tailPoints);
  }

  function startSession(el) {
    if (sessions.has(el.id)) return;
    if (isShape(el)) return;
    const points = bodyPoints(el);
    if (points === null) return; // no flattening available: nothing can be cut
    if (points.length < 2) {
      removeWhole(el);
      return;
    }
    const rec = state.lines ? state.lines[el.id] : null;
    const hadArrow = el.dataset.arrow === 'true';
    sessions.set(el.id, {
      el,
      runs: [points],
      halfWidthWorld: (strokeWidth(el) * averageScale(rec)) / 2,
      baked: false,
      originalData: null,
      hadArrow,
      arrowTip: hadArrow ? { x: points[points.length - 1].x, y: points[points.length - 1].y } : null,
    });
  }

  /**
   * Cuts the disc (centre c, radius r) out of a polyline exactly, without resampling. Returns the
   * surviving pieces and whether anything was removed.
   */
  function subtractDisc(run, c, r) {
    if (run.length === 0) return { pieces: [run], changed: false };
    const r2 = r * r;
    const inside = (p) => (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y) <= r2;
    if (run.length === 1) return inside(run[0]) ? { pieces: [], changed: true } : { pieces: [run], changed: false };
    const pieces = [];
    let changed = false;
    let current = null;
    if (inside(run[0])) changed = true;
    else current = [run[0]];
    for (let i = 1; i < run.length; i++) {
      const p0 = run[i - 1];
      const p1 = run[i];
      const in0 = inside(p0);
      const in1 = inside(p1);
      const dx = p1.x - p0.x;
      const dy = p1.y - p0.y;
      const a = dx * dx + dy * dy;
      let t1 = NaN;
      let t2 = NaN;
      if (a > 0) {
        const fx = p0.x - c.x;
        const fy = p0.y - c.y;
        const b = 2 * (fx * dx + fy * dy);
        const k = fx * fx + fy * fy - r2;
        const disc = b * b - 4 * a * k;
        if (disc > 0) {
          const root = Math.sqrt(disc);
          t1 = (-b - root) / (2 * a);
          t2 = (-b + root) / (2 * a);
        }
      }
      const at = (t) => ({ x: p0.x + dx * t, y: p0.y + dy * t });
      const clamp = (t) => Math.min(1, Math.max(0, t));
      if (!in0 && !in1) {
        if (t1 > 0 && t1 < 1 && t2 > 0 && t2 < 1) {
          current.push(at(t1));
          pieces.push(current);
          current = [at(t2), p1];
          changed = true;
        } else {
          current.push(p1);
        }
      } else if (!in0 && in1) {
        current.push(Number.isNaN(t1) ? p1 : at(clamp(t1)));
        pieces.push(current);
        current = null;
        changed = true;
      } else if (in0 && !in1) {
        current = [Number.isNaN(t2) ? p0 : at(clamp(t2)), p1];
        changed = true;
      } else {
        changed = true;
      }
    }
    if (current) pieces.push(current);
    return { pieces: pieces.filter((p) => p.length >= 2), changed };
  }

  function runLength(run) {
    let n = 0;
    for (let i = 1; i < run.length; i++) n += Math.hypot(run[i].x - run[i - 1].x, run[i].y - run[i - 1].y);
    return n;
  }

  function runBox(runs, pad) {
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (const run of runs) {
      for (const p of run) {
        if (p.x < minX) minX = p.x;
        if (p.x > maxX) maxX = p.x;
        if (p.y < minY) minY = p.y;
        if (p.y > maxY) maxY = p.y;
      }
    }
    return { minX: minX - pad, minY: minY - pad, maxX: maxX + pad, maxY: maxY + pad };
  }

  function bake(session) {
    const el = session.el;
    session.originalData = snapshot(el);
    session.baked = true;
    const s = averageScale(state.lines ? state.lines[el.id] : null);
    el.removeAttribute('transform');
    if (s !== 1) el.setAttribute('stroke-width', String(strokeWidth(el) * s));
  }

  function isTipPiece(session, piece) {
    if (!session.hadArrow || !session.arrowTip || !piece.length) return false;
    const last = piece[piece.length - 1];
    return Math.abs(last.x - session.arrowTip.x) <= ARROW_TIP_TOLERANCE && Math.abs(last.y - session.arrowTip.y) <= ARROW_TIP_TOLERANCE;
  }

  function pieceGeometry(session, piece, width) {
    const arrow = isTipPiece(session, piece);
    if (typeof buildLinePathDFromPoints === 'function') return buildLinePathDFromPoints(piece, { pointsVersion: 1, arrow, strokeWidth: width });
    return '';
  }

  function invalidateGeometry(el) {
    for (const name of ['invalidateGeometryCache', 'invalidateLineGeometryCache']) {
      if (typeof window[name] === 'function') {
        try { window[name](el); } catch (e) { /* nothing cached */ }
      }
    }
  }

  function preview(session) {
    const el = session.el;
    const width = strokeWidth(el);
    const parts = session.runs.map((run) => pieceGeometry(session, run, width)).filter(Boolean);
    if (parts.length) {
      el.setAttribute('d', parts.join(' '));
      if (el.style.display === 'none') el.style.display = '';
    } else {
      el.style.display = 'none';
    }
    invalidateGeometry(el);
  }

  /** Applies the brush positions since the last step to every stroke touched in this drag. */
  function tickEraseSessions(brush) {
    const scale = Number(state.scale) || 1;
    const r0 = eraserDiameter() / 2 / scale;
    let positions = [brush];
    if (lastBrush) {
      const d = Math.hypot(brush.x - lastBrush.x, brush.y - lastBrush.y);
      const step = Math.max(MIN_SWEEP_STEP, SWEEP_STEP_FACTOR * r0);
      if (d > step) {
        const n = Math.min(MAX_SWEEP_POSITIONS, Math.ceil(d / step));
        positions = [];
        for (let i = 1; i <= n; i++) positions.push({ x: lastBrush.x + ((brush.x - lastBrush.x) * i) / n, y: lastBrush.y + ((brush.y - lastBrush.y) * i) / n });
      }
    }
    lastBrush = { x: brush.x, y: brush.y };
    for (const [id, session] of sessions) {
      if (!session.el.isConnected) {
        sessions.delete(id); // removed by someone else during the drag
        continue;
      }
      const r = r0 + session.halfWidthWorld;
      const box = runBox(session.runs, r);
      let changed = false;
      for (const c of positions) {
        if (c.x < box.minX || c.x > box.maxX || c.y < box.minY || c.y > box.maxY) continue;
        const next = [];
        for (const run of session.runs) {
          const cut = subtractDisc(run, c, r);
          if (cut.changed) changed = true;
          for (const piece of cut.pieces) next.push(piece);
        }
        session.runs = next;
      }
      if (!changed) continue;
      session.runs = session.runs.filter((run) => runLength(run) > CRUMB_LENGTH);
      if (!session.baked) bake(session);
      preview(session);
    }
  }

  // ---- the brush step ---------------------------------------------------------------------------

  function performEraserCheck(clientX, clientY) {
    if (!Number.isFinite(clientX) || !Number.isFinite(clientY)) return;
    const now = performance.now();
    if (now - lastCheckAt < STEP_INTERVAL_MS) return;
    lastCheckAt = now;
    syncEraserCursor(clientX, clientY);
    try {
      const found = probeStrokes(clientX, clientY);
      const whole = eraserMode() === 'whole';
      for (const el of found) {
        if (!el.isConnected) continue;
        if (whole) removeWhole(el);
        else startSession(el);
      }
      if (!whole || sessions.size) {
        const brush = typeof clientToCanvas === 'function' ? clientToCanvas(clientX, clientY) : null;
        if (brush && Number.isFinite(brush.x) && Number.isFinite(brush.y)) tickEraseSessions(brush);
      }
    } catch (e) {
      console.error(TAG + ' Erasing failed:', e);
    }
  }

  // ---- finishing --------------------------------------------------------------------------------

  function buildPiece(session, piece, source, width) {
    const el = document.createElementNS(SVG_NS, 'path');
    let id;
    do {
      id = 'line-' + Date.now() + '-' + Math.floor(Math.random() * 1000) + '-' + ++pieceSequence;
    } while (document.getElementById(id));
    el.id = id;
    const arrow = isTipPiece(session, piece);
    if (arrow) el.dataset.arrow = 'true';
    el.setAttribute('d', pieceGeometry(session, piece, width));
    const stroke = source.getAttribute('stroke');
    el.setAttribute('stroke', stroke && stroke !== 'none' ? stroke : FALLBACK_COLOUR);
    el.setAttribute('fill', 'none');
    el.setAttribute('stroke-width', String(width));
    el.setAttribute('stroke-linecap', 'round');
    el.setAttribute('stroke-linejoin', 'round');
    const opacity = source.getAttribute('stroke-opacity');
    if (opacity) el.setAttribute('stroke-opacity', opacity);
    const dash = source.getAttribute('stroke-dasharray');
    if (dash && dash !== 'none') el.setAttribute('stroke-dasharray', dash);
    el.setAttribute('class', 'drawn-line');
    if (source.dataset.layer) el.dataset.layer = source.dataset.layer;
    if (source.dataset.layerOrder !== undefined) el.dataset.layerOrder = source.dataset.layerOrder;
    state.lines[id] = { rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 }, transform: '' };
    if (typeof attachLinePressHandler === 'function') attachLinePressHandler(el);
    source.parentNode.insertBefore(el, source);
    return el;
  }

  function materialise(session, lp) {
    const source = session.el;
    const width = Number(source.getAttribute('stroke-width')) || 2;
    const pieces = session.runs.map((run) => buildPiece(session, run, source, width));
    for (const el of pieces) {
      if (!lp) continue;
      try {
        lp.assignToLayer(el, el.dataset.layer || null, { preservePathOrder: true, markDirty: false });
      } catch (e) {
        console.warn(TAG + ' Assigning a piece to its layer failed:', e);
      }
    }
    forgetStroke(source.id);
    source.remove();
    return pieces;
  }

  /** Turns the cuts of the drag into real strokes and history steps. */
  function finalizeEraserStroke() {
    lastBrush = null;
    const done = [];
    for (const session of sessions.values()) {
      if (session.baked && session.el.isConnected && session.el.parentNode) done.push(session);
    }
    sessions.clear();
    if (!done.length) return;
    const lp = window.LayerPanel && typeof LayerPanel.assignToLayer === 'function' ? LayerPanel : null;
    const made = [];
    if (lp && typeof lp.beginBulkAssign === 'function') lp.beginBulkAssign();
    try {
      for (const session of done) {
        try {
          made.push({ session, pieces: materialise(session, lp) });
        } catch (e) {
          console.error(TAG + ' Finishing the cut of ' + session.el.id + ' failed:', e);
        }
      }
    } finally {
      if (lp && typeof lp.endBulkAssign === 'function') lp.endBulkAssign();
    }
    const published = [];
    for (const { session, pieces } of made) {
      if (session.originalData && typeof DeleteDrawingCommand === 'function') record(new DeleteDrawingCommand(session.originalData));
      for (const el of pieces) {
        const data = snapshot(el);
        if (data && typeof CreateDrawingCommand === 'function') record(new CreateDrawingCommand(data));
        if (collabLive() && typeof CollabHooks.serializePath === 'function') {
          try { published.push({ id: el.id, data: CollabHooks.serializePath(el) }); } catch (e) { console.warn(TAG + ' serializePath failed:', e); }
        }
      }
    }
    if (published.length && collabLive()) {
      if (typeof CollabHooks.pathCreateBatch === 'function') callCollab('pathCreateBatch', published);
      else for (const p of published) callCollab('pathCreate', p.id, p.data);
    }
    if (typeof markProjectDirty === 'function') {
      try { markProjectDirty(); } catch (e) { /* the history marks it too */ }
    }
  }

  function finishOnBlur() {
    if (!sessions.size) return;
    finalizeEraserStroke();
    if (state.tool === 'eraser' && state.isDrawing) {
      state.isDrawing = false;
      if (typeof historyCommitBatch === 'function') historyCommitBatch();
    }
  }

  // The size field of the eraser's options: screen pixels, at least 1.
  function onSizeField(e) {
    if (!e.target || e.target.id !== 'eraser-width-num') return;
    const n = Math.round(Number(e.target.value));
    if (!Number.isFinite(n)) return;
    state.eraserWidth = Math.max(1, n);
    syncEraserCursor(NaN, NaN);
  }

  document.addEventListener('input', onSizeField);
  document.addEventListener('change', onSizeField);
  window.addEventListener('blur', finishOnBlur);
  window.addEventListener('mousemove', (e) => syncEraserCursor(e.clientX, e.clientY), { passive: true });

  Object.assign(window, {
    performEraserCheck,
    finalizeEraserStroke,
    tickEraseSessions,
    setEraserMode,
    subtractEraserDisc: subtractDisc,
  });
})();
