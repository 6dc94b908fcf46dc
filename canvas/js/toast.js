// Short notices at the bottom of the window: `showToast(message, kind)` with kind "info"
// (default), "success" or "error". Errors are announced at once (role "alert"), the others
// politely. A notice goes away by itself after a few seconds or when clicked.

(function () {
  'use strict';

  const KINDS = ['info', 'success', 'error'];
  const SHOWN_MS = 3600;
  const MAX_SHOWN = 4;

  function host() {
    let el = document.getElementById('toast-host');
    if (!el) {
      el = document.createElement('div');
      el.id = 'toast-host';
      el.className = 'toast-host board-chrome';
      document.body.appendChild(el);
    }
    return el;
  }

  function dismiss(toast) {
    clearTimeout(toast._timer);
    if (toast.parentNode) toast.parentNode.removeChild(toast);
  }

  function showToast(message, kind) {
    const k = KINDS.indexOf(kind) !== -1 ? kind : 'info';
    const box = host();
    const toast = document.createElement('div');
    toast.className = 'toast toast-' + k;
    toast.setAttribute('role', k === 'error' ? 'alert' : 'status');
    toast.textContent = String(message == null ? '' : message);
    toast.addEventListener('click', () => dismiss(toast));
    box.appendChild(toast);
    while (box.children.length > MAX_SHOWN) dismiss(box.firstElementChild);
    toast._timer = setTimeout(() => dismiss(toast), SHOWN_MS);
    return toast;
  }

  window.showToast = showToast;
})();
