// The File menu in the header: new board, new project, open, save, recovery and clearing.
// Arrow keys move between the items, Enter or Space runs one, Escape closes the menu and gives
// the focus back to the File button.

(function () {
  'use strict';

  const ITEMS = [
    { id: 'file-new', label: 'New', run: () => window.createNewCanvas && window.createNewCanvas() },
    { id: 'file-new-project', label: 'New Project…', run: () => window.openNewProjectModal && window.openNewProjectModal() },
    { id: 'file-open', label: 'Open…', hotkey: 'action-open', run: () => window.openProjectIOModal && window.openProjectIOModal('open', { preferredSource: 'local' }) },
    { id: 'file-save', label: 'Save…', hotkey: 'action-save', run: () => window.openProjectIOModal && window.openProjectIOModal('save') },
    { id: 'file-recover', label: 'Recover Autosave', run: () => window.openRecoveryDialog && window.openRecoveryDialog() },
    { id: 'file-clear', label: 'Clear Canvas', run: () => window.confirmClearCanvas && window.confirmClearCanvas() },
  ];

  let button = null;
  let menu = null;

  function ensureButton() {
    if (button) return button;
    button = document.getElementById('file-menu-btn');
    if (!button) {
      const nav = document.getElementById('header-menus');
      if (!nav) return null;
      button = document.createElement('button');
      button.id = 'file-menu-btn';
      button.type = 'button';
      button.className = 'header-menu-btn';
      button.textContent = 'File';
      button.setAttribute('aria-haspopup', 'menu');
      button.setAttribute('aria-expanded', 'false');
      nav.insertBefore(button, nav.firstChild);
    }
    button.addEventListener('click', (e) => {
      e.stopPropagation();
      if (isOpen()) closeFileMenu();
      else openFileMenu();
    });
    button.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowDown') {
        e.preventDefault();
        openFileMenu();
      }
    });
    return button;
  }

  function hotkeyLabel(action) {
    const combo = action && state.hotkeys ? state.hotkeys[action] : '';
    if (!combo || typeof window.formatHotkey !== 'function') return '';
    try { return window.formatHotkey(combo) || ''; } catch (err) { return ''; }
  }

  function buildMenu() {
    if (menu) return menu;
    menu = document.createElement('div');
    menu.id = 'file-menu';
    menu.className = 'file-menu dropdown-menu board-chrome';
    menu.setAttribute('role', 'menu');
    menu.setAttribute('aria-label', 'File');
    for (const item of ITEMS) {
      const el = document.createElement('button');
      el.type = 'button';
      el.id = item.id;
      el.className = 'file-menu-item';
      el.setAttribute('role', 'menuitem');
      el.tabIndex = -1;
      const label = document.createElement('span');
      label.textContent = item.label;
      el.appendChild(label);
      const keys = hotkeyLabel(item.hotkey);
      if (keys) {
        const hint = document.createElement('span');
        hint.className = 'file-menu-key';
        hint.textContent = keys;
        el.appendChild(hint);
      }
      el.addEventListener('click', (e) => {
        e.stopPropagation();
        closeFileMenu(false);
        Promise.resolve()
          .then(item.run)
          .catch((err) => console.error('[File] ' + item.label + ' failed:', err));
      });
      menu.appendChild(el);
    }
    menu.addEventListener('keydown', onMenuKeydown);
    document.body.appendChild(menu);
    return menu;
  }

  function items() {
    return Array.from(menu.querySelectorAll('.file-menu-item'));
  }

  function isOpen() {
    return !!menu && menu.style.display === 'flex';
  }

  function openFileMenu() {
    const btn = ensureButton();
    if (!btn) return;
    if (typeof window.hideHistoryMenu === 'function') window.hideHistoryMenu();
    buildMenu();
    const box = btn.getBoundingClientRect();
    const ui = Number(state.uiScale) || 1; // the menu sits inside the scaled interface
    menu.style.left = Math.round(box.left / ui) + 'px';
    menu.style.top = Math.round((box.bottom + 4) / ui) + 'px';
    menu.style.display = 'flex';
    btn.setAttribute('aria-expanded', 'true');
    const first = items()[0];
    if (first) first.focus();
  }

  function closeFileMenu(restoreFocus = true) {
    if (!menu || !isOpen()) return;
    menu.style.display = 'none';
    if (button) {
      button.setAttribute('aria-expanded', 'false');
      if (restoreFocus && menu.contains(document.activeElement)) button.focus();
    }
  }

  function onMenuKeydown(e) {
    const list = items();
    const at = list.indexOf(document.activeElement);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const step = e.key === 'ArrowDown' ? 1 : -1;
      list[(at + step + list.length) % list.length].focus();
    } else if (e.key === 'Home' || e.key === 'End') {
      e.preventDefault();
      list[e.key === 'Home' ? 0 : list.length - 1].focus();
    } else if (e.key === 'Escape' || e.key === 'Tab') {
      if (e.key === 'Escape') e.preventDefault();
      e.stopPropagation();
      closeFileMenu(e.key === 'Escape');
    }
  }

  document.addEventListener('mousedown', (e) => {
    if (!isOpen()) return;
    if (menu.contains(e.target) || (button && button.contains(e.target))) return;
    closeFileMenu(false);
  }, true);

  function install() {
    ensureButton();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', install, { once: true });
  else install();

  window.closeHeaderMenus = function closeHeaderMenus() {
    closeFileMenu(false);
    if (typeof window.hideHistoryMenu === 'function') window.hideHistoryMenu();
  };
  window.FileMenu = Object.freeze({ open: openFileMenu, close: closeFileMenu, isOpen });
})();
