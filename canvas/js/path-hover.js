// Hover outline of strokes under the select and move tools: one overlay path in the hover layer
// that copies the hovered stroke's geometry and transform, a little wider than the stroke.
// Resolved at most once per animation frame; a style effect on the stroke itself would make the
// whole drawing layer composite again.

(function () {
  'use strict';

  const TAG = '[HoverPreview]';
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const BUSY_FLAGS = ['isPanning', 'isSelecting', 'isDrawing', 'isDragging', 'isResizing', 'isRotating'];

  let enabled = false;
  let initialised = false;
  let outline = null;
  let hovered = null; // the stroke element the outline copies
  let pendingTarget = null;
  let frame = 0;
  let refreshFrame = 0;
  let watcher = null;

  function hoverLayer() {
    return document.getElementById('hover-layer');
  }

  function toolAllows() {
    return state.tool === 'select' || state.tool === 'move';
  }

  function busy() {
    for (const f of BUSY_FLAGS) if (state[f]) return true;
    return !!state.vertexDragData;
  }

  function clear() {
    hovered = null;
    pendingTarget = null;
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    if (outline) outline.remove();
    outline = null;
  }

  function strokeFor(target) {
    if (!target || typeof target.closest !== 'function') return null;
    const el = target.closest('.drawn-line');
    return el && el.namespaceURI === SVG_NS ? el : null;
  }

  function averageScale(el) {
    const rec = state.lines && state.lines[el.id];
    const s = rec && rec.scale ? rec.scale : null;
    const sx = s && Number.isFinite(Number(s.x)) ? Math.abs(Number(s.x)) : 1;
    const sy = s && Number.isFinite(Number(s.y)) ? Math.abs(Number(s.y)) : 1;
    const avg = (sx + sy) / 2;
    return avg > 0 ? avg : 1;
  }

  function copyAttr(from, to, name, fallback) {
    const v = from.getAttribute(name);
    if (v !== null && v !== '') to.setAttribute(name, v);
    else if (fallback !== undefined) to.setAttribute(name, fallback);
    else to.removeAttribute(name);
  }

  function draw(stroke) {
    const layer = hoverLayer();
    if (!layer) return;
    if (!outline || outline.parentNode !== layer) {
      if (outline) outline.remove();
      outline = document.createElementNS(SVG_NS, 'path');
      outline.setAttribute('class', 'hover-path-preview');
      outline.setAttribute('fill', 'none');
      outline.style.stroke = 'var(--accent-color, #007acc)';
      outline.style.pointerEvents = 'none';
      outline.setAttribute('stroke-opacity', '0.9');
      layer.appendChild(outline);
    }
    copyAttr(stroke, outline, 'd', '');
    copyAttr(stroke, outline, 'transform');
    copyAttr(stroke, outline, 'stroke-dasharray');
    copyAttr(stroke, outline, 'stroke-linecap', 'round');
    copyAttr(stroke, outline, 'stroke-linejoin', 'round');
    let width = parseFloat(stroke.getAttribute('stroke-width'));
    if (!Number.isFinite(width) || width < 0) width = 1;
    outline.setAttribute('stroke-width', String(width + 2 / averageScale(stroke)));
    hovered = stroke;
  }

  function resolve() {
    frame = 0;
    const target = pendingTarget;
    pendingTarget = null;
    try {
      if (!enabled || !toolAllows() || busy()) {
        clear();
        return;
      }
      const stroke = strokeFor(target);
      if (!stroke || !stroke.id || !stroke.isConnected) {
        clear();
        return;
      }
      if (stroke === hovered && outline && outline.isConnected) return;
      draw(stroke);
    } catch (e) {
      console.warn(TAG + ' Outline failed:', e);
      clear();
    }
  }

  function updateFromEvent(e) {
    if (!enabled) {
      if (outline) clear();
      return;
    }
    pendingTarget = e ? e.target : null;
    if (!frame) frame = requestAnimationFrame(resolve);
  }

  // Strokes changed: follow the hovered one (once per frame), or let it go when it is gone.
  function onStrokesChanged() {
    if (!hovered) return;
    if (!hovered.isConnected || !hovered.classList.contains('drawn-line')) {
      clear();
      return;
    }
    if (refreshFrame) return;
    refreshFrame = requestAnimationFrame(() => {
      refreshFrame = 0;
      if (!hovered) return;
      if (!hovered.isConnected || !hovered.classList.contains('drawn-line')) clear();
      else draw(hovered);
    });
  }

  function setEnabled(on) {
    enabled = !!on;
    clear();
  }

  function init() {
    if (initialised) return;
    const host = getBoardElement('drawingLayer');
    const viewport = getBoardElement('viewport');
    if (!host || !viewport) return;
    initialised = true;
    watcher = new MutationObserver(onStrokesChanged);
    watcher.observe(host, {
      childList: true,
      subtree: true,
      attributes: true,
      // What the outline copies; class marks (selection, culling) change none of it.
      attributeFilter: ['d', 'transform', 'stroke-width', 'stroke-dasharray', 'stroke-linecap', 'stroke-linejoin'],
    });
    viewport.addEventListener('mouseleave', clear);
    window.addEventListener('blur', clear);
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) clear();
    });
    enabled = toolAllows();
  }

  window.PathHoverPreview = {
    init,
    clear,
    setEnabled,
    updateFromEvent,
    isShowing: () => !!(outline && outline.isConnected),
    hoveredId: () => (hovered ? hovered.id : null),
  };
})();
