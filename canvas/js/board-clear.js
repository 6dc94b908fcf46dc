// Emptying the board: every stroke, every note (through its teardown), the selection and the
// embedded fonts. Layers, connections, resources and history are left to the caller (opening a
// project restores them; a new board resets them).

(function () {
  'use strict';

  const TAG = '[IO]';
  // Boards beyond this many items are emptied in slices (the restore builds in slices beyond it too).
  const SLICED_BEYOND = 120;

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

  function contentHost() {
    return (typeof getBoardElement === 'function' && getBoardElement('content')) || document.getElementById('canvas-content');
  }

  // The board's items: every stroke, and every note that is not inside another note (a note's
  // teardown takes the notes inside it).
  function boardItems() {
    const host = drawingHost();
    const content = contentHost();
    const strokes = host ? Array.from(host.querySelectorAll('.drawn-line')) : [];
    const notes = content ? Array.from(content.querySelectorAll('.note')).filter((el) => !el.parentElement.closest('.note')) : [];
    return strokes.concat(notes);
  }

  function removeItem(el) {
    if (!el.isConnected) return;
    if (!el.classList.contains('note')) el.remove();
    else if (typeof window.destroyNote === 'function') window.destroyNote(el);
    else el.remove();
  }

  function deselectAll() {
    if (typeof window.deselectNote === 'function') {
      try { window.deselectNote(); } catch (e) { console.warn(TAG + ' Clearing the selection failed:', e); }
    }
  }

  /** Empties the board. `skipDirtyMark`: do not mark the project changed; `closeModals` false keeps dialogs open. */
  function clearCanvas(options) {
    const opts = options || {};
    deselectAll();
    for (const el of boardItems()) removeItem(el);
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

  /**
   * `clearCanvas` for a large board: the items are torn down in slices of about 10 ms per frame
   * behind the progress cover (tearing down 15,000 items held one frame for 300–500 ms), then
   * the board is cleared as `clearCanvas` does. A board of up to SLICED_BEYOND items is cleared
   * at once. Resolves when the board is empty.
   */
  async function clearCanvasInSlices(options) {
    const items = boardItems();
    const paced = window.PacedWork;
    if (items.length <= SLICED_BEYOND || !paced) {
      clearCanvas(options);
      return;
    }
    deselectAll();
    const cover = paced.openCover();
    try {
      // The cover paints first, in a frame of its own: the caller may have just spent one on
      // reading the new project.
      await paced.nextFrame();
      await paced.inSlices(items.length, (i) => {
        try {
          removeItem(items[i]);
        } catch (e) {
          console.warn(TAG + ' Tearing down an item failed:', e);
        }
      });
      // Anything added while the slices ran goes too.
      clearCanvas(options);
    } finally {
      paced.liftCover(cover);
    }
  }

  window.clearCanvas = clearCanvas;
  window.clearCanvasInSlices = clearCanvasInSlices;
})();
