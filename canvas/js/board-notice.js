// `showBoardNotice(text)`: a short status line at the bottom of the board that fades after a
// few seconds (read out by screen readers as a polite status). For outcomes the user should
// hear about but that need no answer.

(function () {
  'use strict';

  const SHOW_MS = 4000;
  let timer = 0;

  function noticeElement() {
    let el = document.getElementById('board-notice');
    if (!el) {
      el = document.createElement('div');
      el.id = 'board-notice';
      el.className = 'board-notice board-chrome';
      el.setAttribute('role', 'status');
      el.setAttribute('aria-live', 'polite');
      el.hidden = true;
      document.body.appendChild(el);
    }
    return el;
  }

  function showBoardNotice(text) {
    const el = noticeElement();
    el.textContent = String(text || '');
    el.hidden = !el.textContent;
    clearTimeout(timer);
    timer = setTimeout(() => { el.hidden = true; }, SHOW_MS);
  }

  window.showBoardNotice = showBoardNotice;
})();
