// The drawing tools: freehand pen (Shift for a straight line), line (arrow head, dashes, vertex
// mode finished by a right click), square, circle and triangle (filled or outlined). A gesture
// builds one stroke element on the active layer's drawing surface; its release assigns the layer,
// records one create step and publishes the stroke. Also the drawing settings of the options
// bar and the press handler every stroke carries.

(function () {
  'use strict';

  const TAG = '[Drawing]';
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const FALLBACK_COLOUR = '#333333';
  const DASH_PATTERN = '8, 8';
  const VERTEX_MIN_SCREEN_DISTANCE = 3;
  const SHAPE_TOOLS = ['square', 'circle', 'triangle'];
  // Options group and width field of each tool family.
  const FAMILY_OF_TOOL = { pen: 'pen', line: 'line', square: 'shape', circle: 'shape', triangle: 'shape' };
  const FAMILY_GROUP = { pen: 'settings-annotate', line: 'settings-line', shape: 'settings-shape' };
  const FAMILY_WIDTH_FIELD = { pen: 'pen-width-num', line: 'line-width-num', shape: 'shape-width-num' };

  // ---- settings ---------------------------------------------------------------------------------

  function currentFamily() {
    return FAMILY_OF_TOOL[state.tool] || 'pen';
  }

  function groupControl(family, setting) {
    const group = document.getElementById(FAMILY_GROUP[family]);
    return group ? group.querySelector('[data-setting="' + setting + '"]') : null;
  }

  function toggleIsOn(control) {
    if (!control) return null;
    if (control.type === 'checkbox') return !!control.checked;
    return control.classList.contains('active') || control.getAttribute('aria-pressed') === 'true';
  }

  function showToggle(control, on) {
    if (!control) return;
    if (control.type === 'checkbox') control.checked = on;
    else {
      control.classList.toggle('active', on);
      control.setAttribute('aria-pressed', String(on));
    }
  }

  /** Reads the drawing settings from the options of the current tool family. */
  function updatePenState() {
    const family = currentFamily();
    const widthField = document.getElementById(FAMILY_WIDTH_FIELD[family]);
    if (widthField) {
      const w = Math.round(Number(widthField.value));
      state.strokeWidth = Number.isFinite(w) && w >= 1 ? w : 1;
      if (!(Number(widthField.value) >= 1)) widthField.value = '1';
    }
    const colour = groupControl(family, 'color');
    if (colour && typeof colour.value === 'string') state.strokeColor = colour.value;
    const opacity = groupControl(family, 'opacity');
    if (opacity) {
      const pct = Math.min(100, Math.max(10, Math.round(Number(opacity.value) / 10) * 10 || 100));
      state.strokeOpacity = pct / 100;
    }
    const dashed = toggleIsOn(groupControl(family, 'dashed'));
    if (dashed !== null) state.isDashed = dashed;
    if (family === 'shape') {
      state.hasArrow = false;
      const filled = toggleIsOn(groupControl(family, 'filled'));
      if (filled !== null) state.isFilled = filled;
    } else {
      const arrow = toggleIsOn(groupControl(family, 'arrow'));
      if (arrow !== null) state.hasArrow = arrow;
    }
    if (family === 'line') {
      const vertex = toggleIsOn(document.getElementById('opt-vertex-mode'));
      if (vertex !== null) state.isVertexMode = vertex;
    } else {
      state.isVertexMode = false;
    }
  }

  /** Flips "dashed", "arrow" or "filled" for the current tool family. */
  function togglePenStyle(type) {
    const family = currentFamily();
    const field = { dashed: 'isDashed', arrow: 'hasArrow', filled: 'isFilled' }[type];
    if (!field) return false;
    if (type === 'arrow' && family === 'shape') return false;
    if (type === 'filled' && family !== 'shape') return false;
    state[field] = !state[field];
    showToggle(groupControl(family, type), state[field]);
    if (typeof saveLocalState === 'function') {
      try { saveLocalState(); } catch (e) { console.warn(TAG + ' Saving the drawing settings failed:', e); }
    }
    return state[field];
  }

  function setVertexModeButtonState(active) {
    showToggle(document.getElementById('opt-vertex-mode'), !!active);
  }

  function toggleLineVertexMode() {
    state.isVertexMode = !state.isVertexMode;
    setVertexModeButtonState(state.isVertexMode);
    if (typeof saveLocalState === 'function') {
      try { saveLocalState(); } catch (e) { console.warn(TAG + ' Saving the drawing settings failed:', e); }
    }
    return state.isVertexMode;
  }

  // ---- stroke elements --------------------------------------------------------------------------

  function newLineId() {
    let id;
    do {
      id = 'line-' + Date.now() + '-' + Math.floor(Math.random() * 1000);
    } while (document.getElementById(id));
    return id;
  }

  function layers() {
    const lp = window.LayerPanel;
    return lp && typeof lp.getDrawingSurface === 'function' ? lp : null;
  }

  /** The surface new strokes of the active layer go into, and that layer's id. */
  function activeSurface() {
    const lp = layers();
    if (lp) {
      try {
        const layer = typeof lp.getActiveLayer === 'function' ? lp.getActiveLayer() : null;
        const surface = lp.getDrawingSurface(layer ? layer.id : undefined);
        if (surface) return { surface, layerId: layer ? layer.id : '' };
      } catch (e) {
        console.warn(TAG + ' No drawing surface from the layers:', e);
      }
    }
    return { surface: fallbackSurface(), layerId: '' };
  }

  // Without a layer system strokes go into the drawing host, inside one vector surface when the
  // host itself is not one.
  function fallbackSurface() {
    const host = (typeof getBoardElement === 'function' && getBoardElement('drawingLayer')) || document.getElementById('drawing-layer');
    if (!host) return null;
    if (host.namespaceURI === SVG_NS) return host;
    let surface = host.querySelector(':scope > svg.drawing-sublayer');
    if (!surface) {
      surface = document.createElementNS(SVG_NS, 'svg');
      surface.setAttribute('class', 'drawing-sublayer');
      surface.setAttribute('width', host.getAttribute('width') || '1000000');
      surface.setAttribute('height', host.getAttribute('height') || '1000000');
      host.appendChild(surface);
    }
    return surface;
  }

  function isStrokeElement(node) {
    return !!node && node.namespaceURI === SVG_NS && node.classList.contains('drawn-line');
  }

  function lastStrokeIn(surface) {
    let node = surface.lastElementChild;
    while (node && !isStrokeElement(node)) node = node.previousElementSibling;
    return node;
  }

  function strokeCountIn(surface) {
    let n = 0;
    for (let node = surface.firstElementChild; node; node = node.nextElementSibling) if (isStrokeElement(node)) n++;
    return n;
  }

  // Index of a stroke appended to a surface among its strokes. A surface whose strokes are in
  // their sorted state holds orders 0 … n − 1, so the last one's order tells it at once.
  function appendedIndex(surface) {
    const lp = layers();
    const last = lastStrokeIn(surface);
    if (!last) return 0;
    if (lp && typeof lp.isStrokeOrderSorted === 'function' && lp.isStrokeOrderSorted()) {
      const o = Number(last.dataset.layerOrder);
      if (last.dataset.layerOrder !== '' && Number.isInteger(o) && o >= 0) return o + 1;
    }
    return strokeCountIn(surface);
  }

  /** The press handler of a stroke: select it under select and move, and drag it under move. */
  function attachLinePressHandler(el) {
    if (!el || el.__linePressBound) return;
    el.__linePressBound = true;
    const onPress = (e) => {
      if (state.isPanning) return;
      const touch = typeof e.type === 'string' && e.type.indexOf('touch') === 0;
      if (!touch && e.button !== 0) return;
      if (state.tool !== 'select' && state.tool !== 'move') return;
      e.stopPropagation();
      if (state.selectedIds.indexOf(el.id) === -1 && typeof window.selectNote === 'function') {
        window.selectNote(el.id, !!(e.shiftKey || e.ctrlKey));
      }
      if (state.tool === 'move' && typeof window.startDragItem === 'function') window.startDragItem(e, el.id);
    };
    el.addEventListener('mousedown', onPress);
    el.addEventListener('touchstart', onPress, { passive: false });
  }

  function buildNewStroke(point) {
    const tool = state.tool;
    const colour = typeof state.strokeColor === 'string' && state.strokeColor.trim() ? state.strokeColor : FALLBACK_COLOUR;
    const opacity = Number(state.strokeOpacity);
    const el = document.createElementNS(SVG_NS, 'path');
    el.id = newLineId();
    if (SHAPE_TOOLS.indexOf(tool) !== -1 && state.isFilled) {
      el.setAttribute('fill', colour);
      el.setAttribute('stroke', 'none');
      el.setAttribute('stroke-width', '0');
      if (opacity < 1) el.setAttribute('fill-opacity', String(opacity));
    } else {
      const w = Number(state.strokeWidth);
      el.setAttribute('stroke', colour);
      el.setAttribute('fill', 'none');
      el.setAttribute('stroke-width', String(Number.isFinite(w) && w >= 1 ? w : 1));
      if (opacity < 1) el.setAttribute('stroke-opacity', String(opacity));
    }
    el.setAttribute('stroke-linecap', 'round');
    el.setAttribute('stroke-linejoin', 'round');
    el.setAttribute('class', 'drawn-line');
    if (state.isDashed) el.setAttribute('stroke-dasharray', DASH_PATTERN);
    el.setAttribute('d', 'M ' + point.x + ' ' + point.y + ' L ' + point.x + ' ' + point.y);
    state.lines[el.id] = { rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 }, transform: '' };
    attachLinePressHandler(el);

    const target = activeSurface();
    if (target.surface) {
      if (target.layerId) el.dataset.layer = target.layerId;
      if (tool === 'pen') {
        el.dataset.layerOrder = String(appendedIndex(target.surface));
        target.surface.appendChild(el);
      } else {
        el.dataset.layerOrder = '0';
        target.surface.insertBefore(el, target.surface.firstChild);
      }
    }
    return el;
  }

  // ---- gesture ----------------------------------------------------------------------------------

  function strokeWidthOf(el) {
    const w = Number(el.getAttribute('stroke-width'));
    return Number.isFinite(w) ? w : 2;
  }

  function arrowWanted() {
    return SHAPE_TOOLS.indexOf(state.tool) === -1 && !!state.hasArrow;
  }

  function isVertexLine() {
    return state.tool === 'line' && !!state.isVertexMode;
  }

  function farEnoughFromLast(x, y) {
    const last = state.drawPoints[state.drawPoints.length - 1];
    if (!last) return true;
    const scale = Number(state.scale) || 1;
    return Math.hypot(x - last.x, y - last.y) * scale >= VERTEX_MIN_SCREEN_DISTANCE;
  }

  function renderVertexPreview(el, points) {
    if (typeof renderSmoothLine !== 'function') return;
    renderSmoothLine(el, points, { pointsVersion: 2, arrow: arrowWanted(), strokeWidth: strokeWidthOf(el) });
  }

  function startDrawing(x, y) {
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    const point = { x, y };
    if (isVertexLine() && state.isDrawing && state.currentPath && state.currentPath.isConnected) {
      if (!farEnoughFromLast(x, y)) return;
      state.drawPoints.push(point);
      renderVertexPreview(state.currentPath, state.drawPoints);
      return;
    }
    state.isDrawing = true;
    state.drawPoints = [point];
    state.currentPath = buildNewStroke(point);
  }

  function updateDrawing(x, y, shiftHeld) {
    const el = state.currentPath;
    if (!state.isDrawing || !el || !Number.isFinite(x) || !Number.isFinite(y)) return;
    const start = state.drawPoints[0];
    if (!start) return;
    const tool = state.tool;
    if (isVertexLine()) {
      renderVertexPreview(el, state.drawPoints.concat([{ x, y }]));
      return;
    }
    if (tool === 'line' || shiftHeld) {
      state.drawPoints.length = 1;
      state.drawPoints.push({ x, y });
      el.setAttribute('d', 'M ' + start.x + ' ' + start.y + ' L ' + x + ' ' + y);
      return;
    }
    if (tool === 'square') {
      const w = x - start.x;
      const h = y - start.y;
      el.setAttribute('d', 'M ' + start.x + ' ' + start.y + ' h ' + w + ' v ' + h + ' h ' + -w + ' Z');
      return;
    }
    if (tool === 'circle') {
      const rx = Math.abs(x - start.x) / 2;
      const ry = Math.abs(y - start.y) / 2;
      const cx = (start.x + x) / 2;
      const cy = (start.y + y) / 2;
      el.setAttribute('d', 'M ' + (cx - rx) + ' ' + cy + ' a ' + rx + ' ' + ry + ' 0 1 0 ' + 2 * rx + ' 0 a ' + rx + ' ' + ry + ' 0 1 0 ' + -2 * rx + ' 0');
      return;
    }
    if (tool === 'triangle') {
      const left = Math.min(start.x, x);
      const right = Math.max(start.x, x);
      const top = Math.min(start.y, y);
      const bottom = Math.max(start.y, y);
      el.setAttribute('d', 'M ' + (left + right) / 2 + ' ' + top + ' L ' + right + ' ' + bottom + ' L ' + left + ' ' + bottom + ' Z');
      return;
    }
    if (tool === 'pen') {
      state.drawPoints.push({ x, y });
      if (typeof renderSmoothLine === 'function') renderSmoothLine(el, state.drawPoints, { pointsVersion: 1 });
    }
  }

  function setArrowMark(el, on) {
    if (on) el.dataset.arrow = 'true';
    else delete el.dataset.arrow;
  }

  function collabLive() {
    try {
      return !!(window.CollabHooks && window.Collaboration && typeof Collaboration.isActive === 'function' && Collaboration.isActive());
    } catch (e) {
      return false;
    }
  }

  // Layer, history and collaborators: the part of finishing a stroke shared by both gestures.
  function commitStroke(el) {
    const lp = window.LayerPanel;
    if (lp && typeof lp.assignToActiveLayer === 'function') {
      try { lp.assignToActiveLayer(el.id, { preservePathOrder: true }); } catch (e) { console.warn(TAG + ' Assigning the stroke to its layer failed:', e); }
    } else if (typeof markProjectDirty === 'function') {
      try { markProjectDirty(); } catch (e) { /* the next save marks it */ }
    }
    if (typeof historyPush === 'function' && typeof CreateDrawingCommand === 'function' && typeof captureDrawingData === 'function') {
      try {
        const snapshot = captureDrawingData(el);
        if (snapshot) historyPush(new CreateDrawingCommand(snapshot));
      } catch (e) {
        console.warn(TAG + ' Recording the stroke failed:', e);
      }
    }
    if (collabLive() && typeof CollabHooks.pathCreate === 'function' && typeof CollabHooks.serializePath === 'function') {
      try { CollabHooks.pathCreate(el.id, CollabHooks.serializePath(el)); } catch (e) { console.warn(TAG + ' Publishing the stroke failed:', e); }
    }
  }

  function endGesture() {
    state.isDrawing = false;
    state.drawPoints = [];
    state.currentPath = null;
  }

  function finishDrawing() {
    if (isVertexLine()) return;
    const el = state.currentPath;
    if (!state.isDrawing || !el) {
      endGesture();
      return;
    }
    try {
      const points = state.drawPoints.slice();
      if (points.length >= 2) {
        const width = strokeWidthOf(el);
        if (state.tool === 'line') {
          const arrow = !!state.hasArrow;
          setArrowMark(el, arrow);
          if (points.length > 2 && typeof setLineEditablePoints === 'function') {
            setLineEditablePoints(el, points);
          } else {
            const rec = state.lines[el.id];
            if (rec) {
              delete rec.points;
              delete rec.pointsVersion;
            }
            if (arrow && typeof renderSmoothLine === 'function') renderSmoothLine(el, points.slice(0, 2), { pointsVersion: 1, arrow: true, strokeWidth: width });
          }
        } else if (arrowWanted()) {
          setArrowMark(el, true);
          if (typeof renderSmoothLine === 'function') renderSmoothLine(el, points, { pointsVersion: 1, arrow: true, strokeWidth: width });
        }
      }
      if (el.isConnected) commitStroke(el);
    } catch (e) {
      console.error(TAG + ' Finishing the stroke failed:', e);
    } finally {
      endGesture();
    }
  }

  function finishVertexDrawing(e) {
    const el = state.currentPath;
    if (!state.isDrawing || !el) {
      endGesture();
      return;
    }
    try {
      if (e && typeof getPointerPos === 'function' && typeof clientToCanvas === 'function') {
        const pos = getPointerPos(e);
        const p = clientToCanvas(pos.x, pos.y);
        if (Number.isFinite(p.x) && Number.isFinite(p.y) && farEnoughFromLast(p.x, p.y)) state.drawPoints.push({ x: p.x, y: p.y });
      }
      const points = state.drawPoints.slice();
      setArrowMark(el, arrowWanted());
      if (points.length >= 2 && typeof setLineEditablePoints === 'function') {
        setLineEditablePoints(el, points);
      } else {
        const p = points[0];
        el.setAttribute('d', 'M ' + p.x + ' ' + p.y + ' L ' + p.x + ' ' + p.y);
      }
      if (el.isConnected) commitStroke(el);
    } catch (err) {
      console.error(TAG + ' Finishing the vertex line failed:', err);
    } finally {
      endGesture();
    }
  }

  // A control of a drawing tool's options group changed: refresh the drawing settings.
  function onOptionsInput(e) {
    const group = e.target && typeof e.target.closest === 'function' ? e.target.closest('.options-group') : null;
    if (!group || [FAMILY_GROUP.pen, FAMILY_GROUP.line, FAMILY_GROUP.shape].indexOf(group.id) === -1) return;
    if (group.id !== FAMILY_GROUP[currentFamily()]) return;
    updatePenState();
  }
  document.addEventListener('input', onOptionsInput);
  document.addEventListener('change', onOptionsInput);

  Object.assign(window, {
    startDrawing,
    updateDrawing,
    finishDrawing,
    finishVertexDrawing,
    attachLinePressHandler,
    updatePenState,
    togglePenStyle,
    toggleLineVertexMode,
    setVertexModeButtonState,
  });
})();
