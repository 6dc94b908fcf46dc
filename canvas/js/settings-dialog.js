// The Settings dialog frame: one overlay (`modal-settings`) with a page list on the left and one
// page shown at a time. Pages are sections of the document (`.settings-page[data-page]`) whose
// contents belong to the modules that own the preference; a module that must bring its controls
// in line with the state when the dialog opens registers a refresher with `SettingsDialog.onOpen`.
(function () {
  'use strict';

  const TAG = '[Settings]';
  const overlay = document.getElementById('modal-settings');
  if (!overlay) return;
  const card = overlay.querySelector('.settings-card');
  const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), ' +
    '[tabindex]:not([tabindex="-1"])';

  const refreshers = [];
  let previousFocus = null;

  function isOpen() {
    return overlay.getAttribute('aria-hidden') === 'false';
  }

  function navEntries() {
    return Array.prototype.slice.call(overlay.querySelectorAll('.settings-nav-item[data-page]'));
  }

  function pages() {
    return Array.prototype.slice.call(overlay.querySelectorAll('.settings-page[data-page]'));
  }

  function switchSettingsPage(page) {
    const wanted = pages().some((p) => p.dataset.page === page) ? page : (pages()[0] && pages()[0].dataset.page);
    if (!wanted) return;
    pages().forEach((p) => { p.hidden = p.dataset.page !== wanted; });
    navEntries().forEach((b) => {
      const on = b.dataset.page === wanted;
      b.classList.toggle('active', on);
      b.setAttribute('aria-selected', String(on));
      b.tabIndex = on ? 0 : -1;
    });
    overlay.dataset.page = wanted;
  }

  function runRefreshers() {
    for (let i = 0; i < refreshers.length; i++) {
      try {
        refreshers[i]();
      } catch (err) {
        console.warn(TAG + ' Refreshing a settings page failed:', err);
      }
    }
  }

  // Other windows of the interface close first; the board's own dialog service keeps its card
  // when a question is open, so the settings never cover one.
  function closeOtherWindows() {
    const open = document.querySelectorAll('.modal-overlay[aria-hidden="false"]');
    for (let i = 0; i < open.length; i++) {
      if (open[i] === overlay || open[i].id === 'app-dialog-overlay') continue;
      open[i].setAttribute('aria-hidden', 'true');
      open[i].style.display = 'none';
    }
    if (typeof window.hideContextMenu === 'function') {
      try { window.hideContextMenu(); } catch (e) { /* no menu open */ }
    }
  }

  function openSettings(page) {
    closeOtherWindows();
    previousFocus = document.activeElement;
    overlay.style.display = 'flex';
    overlay.setAttribute('aria-hidden', 'false');
    switchSettingsPage(typeof page === 'string' ? page : overlay.dataset.page || 'general');
    runRefreshers();
    const active = overlay.querySelector('.settings-nav-item.active');
    (active || card).focus();
  }

  function closeSettings() {
    if (!isOpen()) return;
    overlay.setAttribute('aria-hidden', 'true');
    overlay.style.display = 'none';
    if (previousFocus && typeof previousFocus.focus === 'function' && document.contains(previousFocus)) {
      try { previousFocus.focus(); } catch (e) { /* focus stays where it is */ }
    }
    previousFocus = null;
  }

  function focusables() {
    return Array.prototype.slice.call(card.querySelectorAll(FOCUSABLE)).filter((n) => n.offsetParent !== null);
  }

  // Keys inside the dialog: Escape closes (a control that is capturing a key handles it first),
  // Tab stays inside the card, arrows move along the page list.
  overlay.addEventListener('keydown', (e) => {
    if (e.defaultPrevented) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      closeSettings();
      return;
    }
    if (e.key === 'Tab') {
      const list = focusables();
      if (!list.length) return;
      const first = list[0];
      const last = list[list.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
      return;
    }
    const navItem = e.target.closest && e.target.closest('.settings-nav-item');
    if (navItem && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
      e.preventDefault();
      const list = navEntries();
      const at = list.indexOf(navItem);
      const next = list[(at + (e.key === 'ArrowDown' ? 1 : list.length - 1)) % list.length];
      switchSettingsPage(next.dataset.page);
      next.focus();
    }
  });

  overlay.addEventListener('click', (e) => {
    const navItem = e.target.closest('.settings-nav-item[data-page]');
    if (navItem) {
      switchSettingsPage(navItem.dataset.page);
      return;
    }
    if (e.target.closest('[data-settings-close]')) closeSettings();
  });

  // A press that starts and ends on the dimmed backdrop closes the dialog.
  let pressOnBackdrop = false;
  overlay.addEventListener('mousedown', (e) => { pressOnBackdrop = e.target === overlay; });
  overlay.addEventListener('mouseup', (e) => {
    if (pressOnBackdrop && e.target === overlay) closeSettings();
    pressOnBackdrop = false;
  });

  window.SettingsDialog = {
    open: openSettings,
    close: closeSettings,
    isOpen,
    onOpen(fn) {
      if (typeof fn === 'function') refreshers.push(fn);
    },
  };
  window.openSettings = openSettings;
  window.closeSettings = closeSettings;
  window.switchSettingsPage = switchSettingsPage;
})();
