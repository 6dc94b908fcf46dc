// Space held turns any tool into the hand: a press on the board pans the view, also when it
// lands on a note or a stroke, until the button or the space bar is released. Space typed into
// a field, a note or a dialog stays a space; on a focused button it stays the button's key.

(function () {
  'use strict';

  const TYPING_SELECTOR = 'input, textarea, select, button, a[href], [role="button"], [role="tab"], [role="checkbox"], ' +
    '[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"], .chk-item, .chk-text';
  const CHROME_SELECTOR = '.board-chrome, #app-header, #floating-dock, #options-bar, #bottom-toolbar, #layer-panel, .modal, .modal-overlay, #context-menu';
  const OPEN_DIALOG_SELECTOR = '.modal-overlay[aria-hidden="false"], .modal.active';

  let held = false;
  let panning = false;

  function viewport() {
    return typeof getBoardElement === 'function' ? getBoardElement('viewport') : document.getElementById('canvas-viewport');
  }

  function isSpace(e) {
    return e.key === ' ' || e.code === 'Space';
  }

  function keepsSpace(target) {
    if (!target || target.nodeType !== 1) return false;
    return target.isContentEditable || !!closestElement(target, TYPING_SELECTOR) || !!closestElement(target, '.modal, .modal-overlay');
  }

  function release() {
    held = false;
    document.body.classList.remove('space-pan', 'space-panning');
    if (panning) {
      panning = false;
      if (state.isPanning && typeof stopPanning === 'function') stopPanning();
    }
  }

  function onKeyDown(e) {
    if (!isSpace(e) || e.ctrlKey || e.metaKey || e.altKey) return;
    if (keepsSpace(e.target) || document.querySelector(OPEN_DIALOG_SELECTOR)) return;
    e.preventDefault(); // no page scroll
    if (held) return;
    held = true;
    document.body.classList.add('space-pan');
  }

  function onKeyUp(e) {
    if (isSpace(e) && held) release();
  }

  // Capture phase on the window: the press never reaches the note, stroke or tool under it.
  function onPress(e) {
    if (!held || e.button !== 0) return;
    const target = e.target;
    const vp = viewport();
    if (!vp || !target || !vp.contains(target) || closestElement(target, CHROME_SELECTOR)) return;
    if (typeof startPanning !== 'function') return;
    e.preventDefault();
    e.stopPropagation();
    const active = document.activeElement;
    if (active && active !== document.body && typeof active.blur === 'function') active.blur();
    panning = true;
    document.body.classList.add('space-panning');
    startPanning(e);
  }

  function onRelease() {
    if (!panning) return;
    panning = false;
    document.body.classList.remove('space-panning');
  }

  window.addEventListener('keydown', onKeyDown, true);
  window.addEventListener('keyup', onKeyUp, true);
  window.addEventListener('blur', release);
  window.addEventListener('mousedown', onPress, true);
  window.addEventListener('mouseup', onRelease, true);

  window.SpacePan = { isHeld: () => held };
})();
