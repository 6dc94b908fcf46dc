// With a drawing tool the plain wheel changes the stroke or eraser size instead of zooming
// (Ctrl/Cmd+wheel still zooms). A round indicator shows the size under the pointer.

(function () {
  'use strict';

  const DRAWING_SIZE_TOOLS = ['pen', 'line', 'square', 'circle', 'triangle', 'eraser'];
  const DRAWING_SIZE_FIELDS = { pen: 'pen-width-num', line: 'line-width-num', square: 'shape-width-num', circle: 'shape-width-num', triangle: 'shape-width-num' };
  let drawingSizeIdleTimer = 0;

  function showSizeIndicator(clientX, clientY, diameter, isEraser) {
    const indicator = getBoardElement('sizeIndicatorCursor');
    if (!indicator) return;
    const d = Math.max(1, diameter);
    indicator.style.display = 'block';
    indicator.style.width = d + 'px';
    indicator.style.height = d + 'px';
    indicator.style.left = clientX + 'px';
    indicator.style.top = clientY + 'px';
    indicator.style.border = isEraser ? '1px solid rgba(255, 0, 0, 0.8)' : '1px solid var(--accent-color)';
    indicator.style.background = isEraser ? 'rgba(255, 0, 0, 0.2)' : 'rgba(0, 122, 204, 0.2)';
  }

  function resizeEraserCursor() {
    const cursor = getBoardElement('eraserCursor');
    if (!cursor) return;
    cursor.style.width = state.eraserWidth + 'px';
    cursor.style.height = state.eraserWidth + 'px';
  }

  function handleDrawingSizeScroll(e) {
    if (DRAWING_SIZE_TOOLS.indexOf(state.tool) === -1 || e.ctrlKey || e.metaKey) return false;
    e.preventDefault();
    const step = e.deltaY < 0 ? 1 : -1;
    const max = state.extendedMaxSize ? 250 : 50;
    const isEraser = state.tool === 'eraser';
    let diameter;
    if (isEraser) {
      const current = Number(state.eraserWidth) || 30;
      state.eraserWidth = Math.min(100, Math.max(1, current + 2 * step));
      const field = document.getElementById('eraser-width-num');
      if (field) field.value = String(state.eraserWidth);
      resizeEraserCursor();
      diameter = state.eraserWidth; // the eraser is measured in screen pixels
    } else {
      const current = Number(state.strokeWidth) || 2;
      state.strokeWidth = Math.min(max, Math.max(1, current + step));
      const field = document.getElementById(DRAWING_SIZE_FIELDS[state.tool]);
      if (field) {
        field.max = String(max);
        field.value = String(state.strokeWidth);
      }
      diameter = state.strokeWidth * currentCanvasScale(); // strokes are measured in canvas units
    }
    showSizeIndicator(e.clientX, e.clientY, diameter, isEraser);

    clearTimeout(drawingSizeIdleTimer);
    drawingSizeIdleTimer = setTimeout(() => {
      const indicator = getBoardElement('sizeIndicatorCursor');
      if (indicator) indicator.style.display = 'none';
      if (typeof saveLocalState === 'function') {
        try { saveLocalState(); } catch (err) { console.error('[Viewport] Saving the drawing size failed:', err); }
      }
    }, 300);
    return true;
  }

  window.handleDrawingSizeScroll = handleDrawingSizeScroll;
})();
