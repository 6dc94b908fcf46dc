// Tool switching: `setTool` (dock buttons, hot keys, restore) stores the tool, marks its dock
// button, shows its options group, prepares the pointer surface for it and refreshes its
// settings from the options. The hot keys that choose tools belong to the hot key table.

(function () {
  'use strict';

  const TAG = '[Dock]';
  const TOOLS = ['move', 'pen', 'line', 'square', 'circle', 'triangle', 'note', 'eraser', 'select'];
  const DRAWING_TOOLS = ['pen', 'line', 'square', 'circle', 'triangle'];
  // Options group (its `data-tool-group`) of each tool; the note tool has none.
  const GROUP_OF_TOOL = {
    move: 'move', pen: 'pen', line: 'line', square: 'shape', circle: 'shape', triangle: 'shape', select: 'select', eraser: 'eraser',
  };

  function el(key, id) {
    return (typeof getBoardElement === 'function' && getBoardElement(key)) || document.getElementById(id);
  }

  function attempt(what, fn) {
    try {
      fn();
    } catch (err) {
      console.warn(TAG + ' ' + what + ' failed:', err);
    }
  }

  function clearSelection() {
    if (typeof window.deselectNote === 'function') attempt('Clearing the selection', () => window.deselectNote());
  }

  function markDockButton(tool) {
    const buttons = document.querySelectorAll('#floating-dock .dock-tool[data-tool]');
    for (let i = 0; i < buttons.length; i++) {
      const on = buttons[i].dataset.tool === tool;
      buttons[i].classList.toggle('active', on);
      buttons[i].setAttribute('aria-pressed', String(on));
    }
  }

  function showOptionsGroup(tool) {
    const wanted = GROUP_OF_TOOL[tool] || null;
    const groups = document.querySelectorAll('#options-bar .options-group[data-tool-group]');
    for (let i = 0; i < groups.length; i++) groups[i].hidden = groups[i].dataset.toolGroup !== wanted;
  }

  function resetPointerSurface(tool) {
    const viewport = el('viewport', 'canvas-viewport');
    const overlay = el('interactionLayer', 'interaction-layer');
    const ring = el('eraserCursor', 'eraser-cursor');
    const gizmo = el('gizmo', 'selection-gizmo');
    if (viewport) viewport.style.cursor = 'default';
    if (overlay) {
      overlay.style.display = 'none';
      overlay.style.cursor = '';
    }
    if (ring) ring.style.display = 'none';
    if (gizmo) gizmo.style.display = 'none';
    document.body.classList.remove('drawing-active');
    if (typeof clearVertexHandles === 'function') attempt('Clearing the vertex handles', () => clearVertexHandles());

    if (tool === 'move') {
      if (viewport) viewport.style.cursor = 'grab';
      // One selected item or a group (a box selection made with the select tool): its frame is
      // what the move tool drags.
      const selected = state.selectedNoteId || (Array.isArray(state.selectedIds) && state.selectedIds.length > 1);
      if (selected && typeof updateGizmo === 'function') attempt('Showing the gizmo', () => updateGizmo());
    } else if (DRAWING_TOOLS.indexOf(tool) !== -1) {
      if (overlay) {
        overlay.style.display = 'block';
        overlay.style.cursor = 'crosshair';
      }
      clearSelection();
      document.body.classList.add('drawing-active');
    } else if (tool === 'eraser') {
      if (overlay) {
        overlay.style.display = 'block';
        overlay.style.cursor = 'none';
      }
      if (ring) {
        const w = Number(state.eraserWidth);
        const size = (Number.isFinite(w) && w >= 1 ? w : 30) + 'px';
        ring.style.width = size;
        ring.style.height = size;
        const at = state.lastPointerClient;
        if (at && Number.isFinite(at.x) && Number.isFinite(at.y)) {
          ring.style.left = at.x + 'px';
          ring.style.top = at.y + 'px';
        }
        ring.style.display = 'block';
      }
      document.body.classList.add('drawing-active');
    } else if (tool === 'select' || tool === 'note') {
      if (viewport) viewport.style.cursor = 'crosshair';
      if (tool === 'note') clearSelection();
    }
  }

  function isOn(button) {
    return !!button && (button.classList.contains('active') || button.getAttribute('aria-pressed') === 'true');
  }

  function refreshToolSettings(tool) {
    if (DRAWING_TOOLS.indexOf(tool) !== -1) {
      if (typeof updatePenState === 'function') attempt('Reading the drawing settings', () => updatePenState());
    } else if (tool === 'select') {
      const lasso = document.getElementById('opt-lasso-select');
      if (lasso) state.isLasso = isOn(lasso);
    } else if (tool === 'eraser') {
      const field = document.getElementById('eraser-width-num');
      const n = field ? Math.round(Number(field.value)) : NaN;
      if (Number.isFinite(n)) state.eraserWidth = Math.max(1, n);
    }
  }

  /** Chooses a tool. An unknown name is refused (returns false) and changes nothing. */
  function setTool(tool) {
    if (TOOLS.indexOf(tool) === -1) {
      console.warn(TAG + ' Unknown tool:', tool);
      return false;
    }
    // A vertex line still being drawn is finished as it stands rather than left half-built.
    if (state.isDrawing && state.tool === 'line' && state.isVertexMode && typeof finishVertexDrawing === 'function') {
      attempt('Finishing the vertex line', () => finishVertexDrawing());
    }
    state.tool = tool;
    const sel = window.getSelection && window.getSelection();
    if (sel && sel.rangeCount) sel.removeAllRanges();
    if (typeof hideTextFormatToolbar === 'function') attempt('Hiding the text toolbar', () => hideTextFormatToolbar());
    if (window.PathHoverPreview && typeof PathHoverPreview.setEnabled === 'function') {
      PathHoverPreview.setEnabled(tool === 'select' || tool === 'move');
    }
    markDockButton(tool);
    showOptionsGroup(tool);
    resetPointerSurface(tool);
    refreshToolSettings(tool);
    if (typeof saveLocalState === 'function') attempt('Saving the settings', () => saveLocalState());
    return true;
  }

  window.setTool = setTool;
})();
