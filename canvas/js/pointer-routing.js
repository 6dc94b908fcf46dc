// Routes presses, moves and releases on the window to the current tool. Handlers of other
// modules are looked up by name at the moment of use, so a tool whose module is missing simply
// does nothing.

(function () {
  'use strict';

  // Presses here belong to the interface around the board, never to the board itself. Chrome
  // added later can simply carry the class `board-chrome`.
  const BOARD_CHROME_SELECTOR = [
    '.board-chrome', '#desktop-titlebar', '#app-header', '#file-menu', '#edit-menu', '#history-menu', '.dropdown-menu',
    '#floating-dock', '#options-bar', '#bottom-toolbar', '#layer-panel', '#nav-menu', '.modal',
    '.modal-overlay', '#context-menu', '#text-format-toolbar', '#font-picker', '.color-picker-popover',
  ].join(', ');
  const FORM_FIELD_SELECTOR = 'input, button, textarea, select, [contenteditable=""], [contenteditable="true"], .chk-item, .chk-text';
  const PRESS_SELECTS_NOTE_KINDS = ['image', 'plaintext', 'pdf'];
  const DRAWING_TOOLS = ['pen', 'line', 'square', 'circle', 'triangle'];

  function isTouchEvent(e) {
    return typeof e.type === 'string' && e.type.indexOf('touch') === 0;
  }

  function isTouchInterfaceEvent(e) {
    return state.isMobile === true && isTouchEvent(e);
  }

  function isInsideViewport(target) {
    const viewport = getBoardElement('viewport');
    return !!viewport && !!target && viewport.contains(target);
  }

  function pointerToCanvas(e) {
    const pos = getPointerPos(e);
    return clientToCanvas(pos.x, pos.y);
  }

  function openNoteComposerAt(point) {
    if (typeof window.openNoteComposerAt === 'function') {
      window.openNoteComposerAt(point);
      return;
    }
    state.tempCreatePos = { x: point.x, y: point.y };
    if (typeof resetNoteCreationForm === 'function') resetNoteCreationForm();
    const modal = document.getElementById('modal-create');
    if (!modal) return;
    modal.classList.add('active');
    modal.style.display = 'flex';
    const field = modal.querySelector('input[type="text"], input:not([type])');
    if (field) field.focus();
  }

  // A press that pans, draws, erases or selects an area belongs to the board: it must neither
  // put the caret into the note under it nor start a text selection, and a note still being
  // typed in lets go of the keyboard so that the tool keys work again.
  function claimPress(e, touch) {
    if (!touch) e.preventDefault();
    const active = document.activeElement;
    if (active && active !== document.body && typeof active.blur === 'function') active.blur();
  }

  function handleBoardPointerDown(e) {
    if (isTouchInterfaceEvent(e)) return;
    const target = e.target;
    if (closestElement(target, 'input[type="range"]')) return;
    if (closestElement(target, BOARD_CHROME_SELECTOR)) return;

    if (window.PathHoverPreview && typeof PathHoverPreview.clear === 'function') PathHoverPreview.clear();
    if (!closestElement(target, '.note-body, [contenteditable=""], [contenteditable="true"], input, textarea')) {
      const sel = window.getSelection && window.getSelection();
      if (sel && sel.rangeCount) sel.removeAllRanges();
    }
    const pos = getPointerPos(e);
    state.lastPointerClient = { x: pos.x, y: pos.y };

    const touch = isTouchEvent(e);
    if (!touch && e.button === 1) {
      e.preventDefault(); // no middle-button autoscroll or primary-selection paste
      startPanning(e);
      return;
    }
    const primary = touch || e.button === 0;
    if (!primary) return;
    const tool = state.tool;

    if (tool === 'move') {
      if (closestElement(target, '.note-header, .gizmo-handle, .vertex-handle, [data-handle]')) return;
      if (closestElement(target, FORM_FIELD_SELECTOR)) return;
      const note = closestElement(target, '.note');
      if (note) {
        // Media and plain-text notes have no editable body to click into, so a press selects them.
        if (PRESS_SELECTS_NOTE_KINDS.indexOf(note.dataset.type) !== -1) {
          if (typeof selectNote === 'function') selectNote(note.id, e.shiftKey || e.ctrlKey);
          e.stopPropagation();
        }
        return;
      }
      if (!isInsideViewport(target)) return;
      claimPress(e, touch); // a pan must not start a text selection
      startPanning(e);
      return;
    }

    if (tool === 'select') {
      if (closestElement(target, FORM_FIELD_SELECTOR)) return;
      if (closestElement(target, '.drawn-line')) return;
      const note = closestElement(target, '.note');
      if (note && (e.shiftKey || e.ctrlKey)) {
        if (typeof selectNote === 'function') selectNote(note.id, true);
        e.stopPropagation();
        return;
      }
      if (!isInsideViewport(target)) return;
      claimPress(e, touch);
      if (typeof startSelectionBox === 'function') startSelectionBox(e);
      return;
    }

    if (tool === 'eraser') {
      if (!isInsideViewport(target)) return;
      claimPress(e, touch);
      if (typeof historyBeginBatch === 'function') historyBeginBatch({ label: 'Erase', icon: 'delete' });
      state.isDrawing = true;
      if (typeof performEraserCheck === 'function') performEraserCheck(pos.x, pos.y);
      return;
    }

    if (DRAWING_TOOLS.indexOf(tool) !== -1) {
      if (!isInsideViewport(target)) return;
      claimPress(e, touch);
      if (typeof startDrawing === 'function') {
        const p = pointerToCanvas(e);
        startDrawing(p.x, p.y);
      }
      return;
    }

    if (tool === 'note') {
      if (!isInsideViewport(target) || closestElement(target, '.note')) return;
      // The press's own focus change would otherwise take the focus back from the name field.
      if (!touch) e.preventDefault();
      openNoteComposerAt(pointerToCanvas(e));
    }
  }

  // Only the latest move of a frame is handled: fast mice deliver several per frame.
  let pendingPointerMove = null;
  let pointerMoveFrame = 0;

  function processPointerMove(e) {
    if (state.dockDrag && state.dockDrag.active) {
      if (typeof handleDockDragMove === 'function') handleDockDragMove(e);
      return;
    }
    const pos = getPointerPos(e);
    state.lastPointerClient = { x: pos.x, y: pos.y };
    if (state.isPanning) {
      updatePanning(e); // before anything below measures layout
      return;
    }
    const indicator = getBoardElement('sizeIndicatorCursor');
    if (indicator) {
      indicator.style.left = pos.x + 'px';
      indicator.style.top = pos.y + 'px';
    }
    const p = clientToCanvas(pos.x, pos.y);
    state.cursorPos = p;
    if (window.PathHoverPreview && typeof PathHoverPreview.updateFromEvent === 'function') PathHoverPreview.updateFromEvent(e);

    if (state.tool === 'eraser') {
      const cursor = getBoardElement('eraserCursor');
      if (cursor) {
        cursor.style.left = pos.x + 'px';
        cursor.style.top = pos.y + 'px';
      }
      if (state.isDrawing && typeof performEraserCheck === 'function') performEraserCheck(pos.x, pos.y);
    }

    if (state.vertexDragData) {
      if (typeof handleVertexDragMove === 'function') handleVertexDragMove(e, p.x, p.y);
    } else if (state.isResizing || state.isRotating) {
      if (typeof handleTransformMove === 'function') handleTransformMove(e, p.x, p.y);
    } else if (state.isDrawing && DRAWING_TOOLS.indexOf(state.tool) !== -1) {
      if (typeof updateDrawing === 'function') updateDrawing(p.x, p.y, e.shiftKey);
    } else if (state.isSelecting) {
      if (typeof updateSelectionBox === 'function') updateSelectionBox(e);
    }
  }

  function flushPendingPointerMove() {
    if (pointerMoveFrame) cancelAnimationFrame(pointerMoveFrame);
    pointerMoveFrame = 0;
    const e = pendingPointerMove;
    pendingPointerMove = null;
    if (e) processPointerMove(e);
  }

  function handleBoardPointerMove(e) {
    if (state.dockDrag && state.dockDrag.active) {
      e.preventDefault();
      if (typeof handleDockDragMove === 'function') handleDockDragMove(e);
      return;
    }
    if (isTouchInterfaceEvent(e)) return;
    if (!closestElement(e.target, 'input, textarea, select, #options-bar, .modal, .color-picker-popover')) e.preventDefault();
    pendingPointerMove = e;
    if (!pointerMoveFrame) {
      pointerMoveFrame = requestAnimationFrame(() => {
        pointerMoveFrame = 0;
        const latest = pendingPointerMove;
        pendingPointerMove = null;
        if (latest) processPointerMove(latest);
      });
    }
  }

  function handleBoardPointerUp(e) {
    if (isTouchInterfaceEvent(e)) return;
    // The last sample before a release still belongs to the gesture (the end of a stroke).
    if (!state.isPanning) flushPendingPointerMove();
    else {
      cancelAnimationFrame(pointerMoveFrame);
      pointerMoveFrame = 0;
      pendingPointerMove = null;
      // The view ends where the pointer was released, not one frame's move short of it.
      if (typeof updatePanning === 'function') updatePanning(e);
    }
    if (state.dockDrag && state.dockDrag.active && typeof handleDockDragEnd === 'function') handleDockDragEnd();
    if (state.isPanning) stopPanning();
    if (state.tool === 'eraser') {
      if (state.isDrawing) {
        state.isDrawing = false;
        if (typeof finalizeEraserStroke === 'function') finalizeEraserStroke();
      }
    } else if (state.isDrawing && typeof finishDrawing === 'function') {
      finishDrawing();
    }
    if (state.vertexDragData && typeof stopVertexDrag === 'function') stopVertexDrag();
    if (state.tool === 'eraser' && typeof historyCommitBatch === 'function') historyCommitBatch();
    if (state.isSelecting && typeof stopSelectionBox === 'function') stopSelectionBox();
    if ((state.isResizing || state.isRotating) && typeof stopTransform === 'function') stopTransform();
  }

  function handleBoardContextMenu(e) {
    if (closestElement(e.target, '#text-format-toolbar, #font-picker, .color-picker-popover')) return;
    if (state.tool === 'line' && state.isVertexMode && state.isDrawing && typeof finishVertexDrawing === 'function') {
      e.preventDefault();
      finishVertexDrawing(e);
      return;
    }
    if (typeof handleContextMenu === 'function') {
      handleContextMenu(e);
      return;
    }
    // Without the board menu, the web view's own menu stays off the board outside text fields,
    // and a right click on empty board still opens the note composer.
    const target = e.target;
    if (closestElement(target, 'input, textarea, select, [contenteditable=""], [contenteditable="true"]')) return;
    e.preventDefault();
    if (!isInsideViewport(target) || closestElement(target, BOARD_CHROME_SELECTOR) ||
      closestElement(target, '.note, .drawn-line, #selection-gizmo, .toast, .toast-container')) return;
    if (typeof openNoteComposerAt === 'function') openNoteComposerAt(pointerToCanvas(e));
  }

  function handleBoardClick(e) {
    if (!closestElement(e.target, '#context-menu, .color-picker-popover') && typeof closeContextMenu === 'function') {
      closeContextMenu();
    }
    if (!closestElement(e.target, '#text-format-toolbar, #font-picker, .color-picker-popover') && typeof hideTextFormatToolbar === 'function') {
      hideTextFormatToolbar();
    }
  }

  // The board owns zoom. A browser page zoom (Ctrl/Cmd+wheel, which is also how touch pads
  // report a pinch, or a two-finger pinch on a touch screen) would scale the whole interface,
  // so it is refused everywhere, over the dock and toolbars too. Over the board the wheel
  // handler has already turned the gesture into a board zoom.
  function refusePageZoomWheel(e) {
    if ((e.ctrlKey || e.metaKey) && e.cancelable) e.preventDefault();
  }

  function refusePinch(e) {
    if (e.touches && e.touches.length > 1 && e.cancelable) e.preventDefault();
  }

  function refuseGesture(e) {
    if (e.cancelable) e.preventDefault();
  }

  // A pan ends with the release, and also when the release can never arrive here: the window
  // lost the focus, the system took the pointer over (pointercancel) or the viewport lost the
  // pointer capture taken when the pan began.
  function endPanNow() {
    if (!state.isPanning) return;
    cancelAnimationFrame(pointerMoveFrame);
    pointerMoveFrame = 0;
    pendingPointerMove = null;
    stopPanning();
  }

  function installPointerRouting() {
    window.addEventListener('wheel', refusePageZoomWheel, { passive: false });
    window.addEventListener('touchmove', refusePinch, { passive: false });
    for (const type of ['gesturestart', 'gesturechange', 'gestureend']) window.addEventListener(type, refuseGesture, { passive: false });
    window.addEventListener('blur', endPanNow);
    window.addEventListener('pointercancel', endPanNow);
    document.addEventListener('lostpointercapture', (e) => {
      if (e.target === getBoardElement('viewport')) endPanNow();
    }, true);
    window.addEventListener('mousedown', handleBoardPointerDown, { passive: false });
    window.addEventListener('touchstart', handleBoardPointerDown, { passive: false });
    window.addEventListener('mousemove', handleBoardPointerMove, { passive: false });
    window.addEventListener('touchmove', handleBoardPointerMove, { passive: false });
    window.addEventListener('mouseup', handleBoardPointerUp);
    window.addEventListener('touchend', handleBoardPointerUp);
    window.addEventListener('touchcancel', handleBoardPointerUp);
    document.addEventListener('contextmenu', handleBoardContextMenu);
    document.addEventListener('click', handleBoardClick);
    document.addEventListener('keydown', (e) => {
      if (typeof handleGlobalKeydown === 'function') handleGlobalKeydown(e);
    });
  }

  window.installPointerRouting = installPointerRouting;
})();
