// Emptying the board: every stroke, every note (through its teardown), the selection and the
// embedded fonts. Layers, connections, resources and history are left to the caller (opening a
// project restores them; a new board resets them).

(function () {
  'use strict';

  const TAG = '[IO]';

  function drawingHost() {
    return (typeof getBoardElement === 'function' && getBoardElement('drawingLayer')) || document.getElementById('drawing-layer');
  }

  function closeDialogs() {
    if (window.AppDialogs && typeof AppDialogs.close === 'function') {
      try { AppDialogs.close(); } catch (e) { /* nothing open */ }
    }
    if (typeof window.closeSettings === 'function') {
      try { window.closeSettings(); } catch (e) { /* not open */ }
    }
  }

  /** Empties the board. `skipDirtyMark`: do not mark the project changed; `closeModals` false keeps dialogs open. */
  function clearCanvas(options) {
    const opts = options || {};
    if (typeof window.deselectNote === 'function') {
      try { window.deselectNote(); } catch (e) { console.warn(TAG + ' Clearing the selection failed:', e); }
    }
    const host = drawingHost();
    if (host) host.querySelectorAll('.drawn-line').forEach((el) => el.remove());
    const content = (typeof getBoardElement === 'function' && getBoardElement('content')) || document.getElementById('canvas-content');
    if (content) {
      for (const el of Array.from(content.querySelectorAll('.note'))) {
        if (!el.isConnected || el.parentElement.closest('.note')) continue;
        if (typeof window.destroyNote === 'function') window.destroyNote(el);
        else el.remove();
      }
    }
    state.notes = {};
    state.lines = {};
    state.selectedIds = [];
    state.selectedNoteId = null;
    if (window.ProjectFonts && typeof ProjectFonts.clear === 'function') ProjectFonts.clear();
    if (opts.closeModals !== false) closeDialogs();
    if (!opts.skipDirtyMark) {
      if (typeof window.markProjectDirty === 'function') window.markProjectDirty();
      else state.isProjectDirty = true;
    }
  }

  window.clearCanvas = clearCanvas;
})();
