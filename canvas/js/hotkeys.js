// Hot keys: the table of actions and their key combinations (`state.hotkeys`, kept under
// "app_hotkeys"), the window's key handler, the shortcut editor on the Settings dialog's
// Hotkeys page, the key hints on the dock and the two modifier keys the transform handles ask
// about. A combination is written in lower case, modifiers first in the order ctrl, shift, alt
// ("ctrl+shift+o"); Cmd counts as ctrl.

(function () {
  'use strict';

  const TAG = '[Hotkeys]';
  const STORAGE_KEY = 'app_hotkeys';
  const MODIFIER_NAMES = ['ctrl', 'shift', 'alt'];
  const DEFAULTS = [
    ['tool-move', 'Move Tool', 'v'],
    ['tool-pen', 'Pen Tool', 'p'],
    ['tool-line', 'Line Tool', 'l'],
    ['tool-square', 'Square Tool', 'q'],
    ['tool-circle', 'Circle Tool', 'c'],
    ['tool-triangle', 'Triangle Tool', 't'],
    ['tool-note', 'Note Tool', 'n'],
    ['tool-eraser', 'Eraser Tool', 'e'],
    ['tool-select', 'Select Tool', 's'],
    ['action-undo', 'Undo', 'ctrl+z'],
    ['action-redo', 'Redo', 'ctrl+y'],
    ['action-delete', 'Delete Selected', 'delete'],
    ['action-save', 'Save', 'ctrl+s'],
    ['action-open', 'Open', 'ctrl+o'],
    ['action-open-cloud', 'Open Cloud', 'ctrl+shift+o'],
    ['action-new', 'New Canvas', 'ctrl+n'],
    ['action-settings', 'Settings', 'ctrl+,'],
    ['action-selectall', 'Select All', 'ctrl+a'],
    ['action-copy', 'Copy', 'ctrl+c'],
    ['action-cut', 'Cut', 'ctrl+x'],
    ['action-paste', 'Paste', 'ctrl+v'],
    ['modifier-maintain-aspect', 'Maintain Aspect Ratio', 'shift'],
    ['modifier-free-transform', 'Free Non-Uniform Transform', 'alt'],
  ];
  const ACTIONS = DEFAULTS.map((d) => d[0]);
  const LABELS = {};
  const DEFAULT_KEYS = {};
  DEFAULTS.forEach((d) => { LABELS[d[0]] = d[1]; DEFAULT_KEYS[d[0]] = d[2]; });
  // The dock names its tools differently from the table.
  const DOCK_LABELS = {
    move: 'Move', pen: 'Annotate', line: 'Line', square: 'Square', circle: 'Circle', triangle: 'Triangle', note: 'Note', eraser: 'Eraser', select: 'Select',
  };
  const TYPING_SELECTOR = 'input, textarea, select, [contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"], .chk-item, .chk-text';
  const DIALOG_SELECTOR = '.modal, .modal-overlay, [role="dialog"], [role="alertdialog"]';
  const OPEN_DIALOG_SELECTOR = '.modal-overlay[aria-hidden="false"], .modal.active';
  const TYPING_ALLOWED = ['action-save', 'action-open', 'action-open-cloud', 'action-new', 'action-settings'];
  const MAX_COMBO_LENGTH = 40;

  let rebinding = null; // { action, listener }
  let editorStatus = { action: null, text: '' };

  // ---- combinations ------------------------------------------------------------------------------

  function isModifierAction(action) {
    return typeof action === 'string' && action.indexOf('modifier-') === 0;
  }

  function keyName(e) {
    const key = typeof e.key === 'string' ? e.key : '';
    if (key === ' ' || key === 'Spacebar') return 'space';
    if (key === 'Control' || key === 'Meta' || key === 'OS') return 'ctrl';
    if (key === 'Shift') return 'shift';
    if (key === 'Alt' || key === 'AltGraph') return 'alt';
    if (key === 'Del') return 'delete';
    return key.toLowerCase();
  }

  /** The combination of a key event, or '' for a lone modifier key (unless `allowModifier`). */
  function comboFromEvent(e, allowModifier) {
    if (!e) return '';
    const key = keyName(e);
    if (!key || key === 'dead' || key === 'unidentified' || key === 'process') return '';
    if (MODIFIER_NAMES.indexOf(key) !== -1) return allowModifier ? key : '';
    const parts = [];
    if (e.ctrlKey || e.metaKey) parts.push('ctrl');
    if (e.shiftKey) parts.push('shift');
    if (e.altKey) parts.push('alt');
    parts.push(key);
    return parts.join('+');
  }

  /** Brings stored text into the written form; '' when it cannot be a combination. */
  function normaliseCombo(value) {
    if (typeof value !== 'string') return '';
    const text = value.trim().toLowerCase();
    if (!text || text.length > MAX_COMBO_LENGTH) return '';
    // "+" as the key itself ("ctrl++") keeps its plus sign.
    const parts = text === '+' ? ['+'] : text.replace(/\+\+$/, '+plus').split('+').map((p) => (p === 'plus' ? '+' : p.trim()));
    if (parts.some((p) => !p)) return '';
    const key = parts.pop();
    const mods = new Set();
    for (const p of parts) {
      const m = p === 'cmd' || p === 'meta' || p === 'control' ? 'ctrl' : p === 'option' ? 'alt' : p;
      if (MODIFIER_NAMES.indexOf(m) === -1) return '';
      mods.add(m);
    }
    const k = key === ' ' ? 'space' : key === 'cmd' || key === 'meta' || key === 'control' ? 'ctrl' : key === 'del' ? 'delete' : key;
    return MODIFIER_NAMES.filter((m) => mods.has(m) && m !== k).concat([k]).join('+');
  }

  /** How a combination is shown: "ctrl+shift+o" → "CTRL+SHIFT+O". */
  function formatHotkey(combo) {
    if (!combo) return 'Not set';
    return String(combo).split('+').map((p) => (p === 'ctrl' ? 'Ctrl' : p === 'shift' ? 'Shift' : p === 'alt' ? 'Alt' : p)).join('+').toUpperCase();
  }

  function actionFor(combo) {
    if (!combo) return null;
    const table = state.hotkeys || {};
    for (const action of ACTIONS) {
      if (!isModifierAction(action) && table[action] === combo) return action;
    }
    return null;
  }

  // ---- the table ----------------------------------------------------------------------------------

  function readStored() {
    let raw = null;
    try { raw = localStorage.getItem(STORAGE_KEY); } catch (e) { return {}; }
    if (!raw) return {};
    try {
      const parsed = JSON.parse(raw);
      return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {};
    } catch (e) {
      console.warn(TAG + ' The stored shortcut table is not valid JSON; the defaults are used');
      return {};
    }
  }

  function saveHotkeys() {
    try {
      localStorage.setItem(STORAGE_KEY, JSON.stringify(state.hotkeys));
    } catch (e) {
      console.warn(TAG + ' Saving the shortcuts failed:', e);
    }
  }

  // Entries are taken in table order. A combination that an earlier action already holds sends
  // this action back to its default; when that default is taken too, the action stays unbound
  // rather than sharing a key, so that no key ever means two things.
  function resolveTable(stored) {
    const table = {};
    const used = new Set();
    for (const action of ACTIONS) {
      const fallback = DEFAULT_KEYS[action];
      let combo = Object.prototype.hasOwnProperty.call(stored, action) ? normaliseCombo(stored[action]) : '';
      if (!combo) combo = fallback;
      if (isModifierAction(action) && MODIFIER_NAMES.indexOf(combo.split('+').pop()) === -1) combo = fallback;
      if (used.has(combo)) {
        combo = used.has(fallback) ? '' : fallback;
        if (!combo) console.warn(TAG + ' ' + LABELS[action] + ' has no shortcut: its stored key and its default are both taken');
      }
      table[action] = combo;
      if (combo && !isModifierAction(action)) used.add(combo);
    }
    return table;
  }

  function initHotkeys() {
    // Without a stored table, the one the local settings brought back (an older version kept
    // the shortcuts only there).
    let stored = readStored();
    const fromSettings = state.hotkeys;
    if (!Object.keys(stored).length && fromSettings && typeof fromSettings === 'object' && !Array.isArray(fromSettings)) stored = fromSettings;
    state.hotkeys = resolveTable(stored);
    saveHotkeys();
    renderHotkeyIndicators();
    renderHotkeyEditor();
  }

  // ---- performing actions ---------------------------------------------------------------------------

  const call = (name, ...args) => callIfPresent(TAG, name, ...args);

  function callOrLog(name, args, what) {
    if (typeof window[name] !== 'function') {
      console.info(TAG + ' ' + what + ' is not available on this board yet (' + name + ' missing)');
      return;
    }
    const out = call(name, ...args);
    if (out && typeof out.catch === 'function') out.catch((e) => console.warn(TAG + ' ' + name + ' failed:', e));
  }

  function performAction(action) {
    if (action.indexOf('tool-') === 0) {
      call('setTool', action.slice(5));
      return;
    }
    switch (action) {
      case 'action-undo': call('historyUndo'); break;
      case 'action-redo': call('historyRedo'); break;
      case 'action-delete': call('deleteSelectedItems'); break;
      case 'action-save': callOrLog('openProjectIOModal', ['save'], 'Saving'); break;
      case 'action-open': callOrLog('openProjectIOModal', ['open', { preferredSource: 'local' }], 'Opening'); break;
      case 'action-open-cloud': callOrLog('openProjectIOModal', ['open', { preferredSource: 'cloud' }], 'Opening from the cloud'); break;
      case 'action-new': callOrLog('createNewCanvas', [], 'A new canvas'); break;
      case 'action-settings': call('openSettings'); break;
      case 'action-selectall': call('selectAllItems'); break;
      case 'action-copy': call('copySelectedItems'); break;
      case 'action-cut': call('cutSelectedItems'); break;
      default: break;
    }
  }

  function isTypingTarget(target) {
    if (!target || target.nodeType !== 1) return false;
    if (target.isContentEditable) return true;
    return !!closestElement(target, TYPING_SELECTOR);
  }

  function hasHighlightedText() {
    const sel = window.getSelection && window.getSelection();
    return !!(sel && sel.rangeCount && !sel.isCollapsed && String(sel).length);
  }

  function internalClipboardHasItems() {
    const clip = state.clipboard;
    return !!(clip && ((Array.isArray(clip.notes) && clip.notes.length) || (Array.isArray(clip.drawings) && clip.drawings.length)));
  }

  function handleGlobalKeydown(e) {
    if (!e || e.defaultPrevented || rebinding) return;
    const combo = comboFromEvent(e, false);
    const action = actionFor(combo);
    if (!action) return;
    if (action === 'action-new' && !(typeof isDesktopApp === 'function' && isDesktopApp())) return;
    const target = e.target;
    const typing = isTypingTarget(target);
    // A dialog owns the keyboard while it is open: fields in it take their keys, and nothing
    // behind it changes under it.
    if (closestElement(target, DIALOG_SELECTOR) || document.querySelector(OPEN_DIALOG_SELECTOR)) return;
    if (typing) {
      const note = closestElement(target, '.note');
      const noteSelected = !!(note && state.selectedIds.indexOf(note.id) !== -1);
      if (noteSelected && !hasHighlightedText() && (action === 'action-copy' || action === 'action-cut')) {
        e.preventDefault();
        performAction(action);
        return;
      }
      if (noteSelected && action === 'action-paste' && internalClipboardHasItems()) {
        e.preventDefault();
        if (typeof target.blur === 'function') target.blur();
        call('pasteFromClipboard');
        return;
      }
      if (TYPING_ALLOWED.indexOf(action) === -1) return;
    }
    if (action === 'action-paste') return; // the paste event decides what the paste holds
    e.preventDefault();
    performAction(action);
  }

  // ---- modifiers for the transform handles -----------------------------------------------------

  function modifierHeld(action, event) {
    const combo = state.hotkeys && state.hotkeys[action];
    if (!event || typeof combo !== 'string') return false;
    const last = combo.split('+').pop();
    if (last === 'shift') return !!event.shiftKey;
    if (last === 'alt') return !!event.altKey;
    if (last === 'ctrl') return !!(event.ctrlKey || event.metaKey);
    return false;
  }

  function isMaintainAspectModifierActive(event) {
    return modifierHeld('modifier-maintain-aspect', event);
  }

  function isFreeTransformModifierActive(event) {
    return modifierHeld('modifier-free-transform', event);
  }

  // ---- hints on the dock --------------------------------------------------------------------------

  function renderHotkeyIndicators() {
    const table = state.hotkeys || {};
    document.querySelectorAll('.hotkey-indicator[data-action]').forEach((el) => {
      const action = el.dataset.action;
      if (Object.prototype.hasOwnProperty.call(LABELS, action)) el.textContent = table[action] ? formatHotkey(table[action]) : '';
    });
    Object.keys(DOCK_LABELS).forEach((tool) => {
      const button = document.getElementById('tool-' + tool);
      if (!button) return;
      const combo = table['tool-' + tool];
      button.title = combo ? DOCK_LABELS[tool] + ' (' + formatHotkey(combo) + ')' : DOCK_LABELS[tool];
    });
  }

  // ---- the shortcut editor --------------------------------------------------------------------------

  function editorPage() {
    return document.getElementById('settings-page-hotkeys');
  }

  function renderHotkeyEditor() {
    const page = editorPage();
    if (!page) return;
    let section = page.querySelector('.hotkey-editor');
    if (!section) {
      section = document.createElement('div');
      section.className = 'settings-section hotkey-editor';
      const title = document.createElement('h3');
      title.className = 'settings-section-title';
      title.id = 'hotkey-editor-title';
      title.textContent = 'Keyboard shortcuts';
      const hint = document.createElement('p');
      hint.className = 'settings-hint';
      hint.textContent = 'Click a shortcut, or press Enter on it, then press the new keys. Escape cancels.';
      const status = document.createElement('p');
      status.className = 'hotkey-editor-status';
      status.id = 'hotkey-editor-status';
      status.setAttribute('role', 'status');
      status.setAttribute('aria-live', 'polite');
      const list = document.createElement('div');
      list.className = 'hotkey-list';
      list.setAttribute('role', 'list');
      list.setAttribute('aria-labelledby', 'hotkey-editor-title');
      section.append(title, hint, status, list);
      page.appendChild(section);
    }
    const status = section.querySelector('.hotkey-editor-status');
    status.textContent = editorStatus.text;
    status.classList.toggle('is-error', !!editorStatus.error);
    const list = section.querySelector('.hotkey-list');
    const focusedAction = document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.hotkeyAction : null;
    list.textContent = '';
    const table = state.hotkeys || {};
    for (const action of ACTIONS) {
      const row = document.createElement('div');
      row.className = 'settings-row hotkey-row';
      row.dataset.action = action;
      row.setAttribute('role', 'listitem');
      const label = document.createElement('span');
      label.className = 'hotkey-label';
      label.id = 'hotkey-label-' + action;
      label.textContent = LABELS[action];
      const conflict = document.createElement('span');
      conflict.className = 'hotkey-conflict';
      const listening = rebinding && rebinding.action === action;
      if (listening && editorStatus.conflict) {
        conflict.textContent = 'Already in use';
        row.classList.add('has-conflict');
      }
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'hotkey-btn';
      button.dataset.hotkeyAction = action;
      button.textContent = listening ? 'Press any key...' : formatHotkey(table[action]);
      button.setAttribute('aria-label', LABELS[action] + ' shortcut: ' + (listening ? 'press any key, Escape cancels' : formatHotkey(table[action])) + '. Activate to change.');
      if (listening) {
        button.classList.add('is-listening');
        button.setAttribute('aria-pressed', 'true');
      }
      button.addEventListener('click', () => startRebinding(action));
      row.append(label, conflict, button);
      list.appendChild(row);
    }
    const again = focusedAction && list.querySelector('[data-hotkey-action="' + focusedAction + '"]');
    if (again) again.focus();
  }

  function stopRebinding() {
    if (!rebinding) return;
    window.removeEventListener('keydown', rebinding.listener, true);
    rebinding = null;
  }

  function setEditorStatus(text, error, conflict) {
    editorStatus = { text: text || '', error: !!error, conflict: !!conflict };
  }

  function startRebinding(action) {
    if (ACTIONS.indexOf(action) === -1) return false;
    stopRebinding();
    const listener = (e) => {
      // The next key press belongs to the editor and reaches nothing else.
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === 'Escape') {
        stopRebinding();
        setEditorStatus('', false, false);
        renderHotkeyEditor();
        return;
      }
      const combo = comboFromEvent(e, isModifierAction(action));
      if (!combo) return; // a lone modifier key: wait for the rest of the combination
      if (isModifierAction(action) && MODIFIER_NAMES.indexOf(combo) === -1) {
        setEditorStatus('Press Shift, Alt or Ctrl alone for ' + LABELS[action], true, false);
        renderHotkeyEditor();
        return;
      }
      const other = ACTIONS.find((a) => a !== action && state.hotkeys[a] === combo && isModifierAction(a) === isModifierAction(action));
      if (other) {
        setEditorStatus('Shortcut already used by ' + LABELS[other], true, true);
        renderHotkeyEditor();
        return;
      }
      stopRebinding();
      state.hotkeys[action] = combo;
      saveHotkeys();
      setEditorStatus(LABELS[action] + ' is now ' + formatHotkey(combo), false, false);
      renderHotkeyEditor();
      renderHotkeyIndicators();
    };
    rebinding = { action, listener };
    window.addEventListener('keydown', listener, true);
    setEditorStatus('Press any key... for ' + LABELS[action], false, false);
    renderHotkeyEditor();
    return true;
  }

  function install() {
    if (window.SettingsDialog && typeof SettingsDialog.onOpen === 'function') {
      SettingsDialog.onOpen(() => {
        stopRebinding();
        setEditorStatus('', false, false);
        renderHotkeyEditor();
      });
    }
    // A rebinding left open when the dialog closes must not swallow the next key on the board.
    const overlay = document.getElementById('modal-settings');
    if (overlay && typeof MutationObserver === 'function') {
      new MutationObserver(() => {
        if (overlay.getAttribute('aria-hidden') !== 'false' && rebinding) {
          stopRebinding();
          setEditorStatus('', false, false);
          renderHotkeyEditor();
        }
      }).observe(overlay, { attributes: true, attributeFilter: ['aria-hidden'] });
    }
  }

  if (typeof state === 'object' && state && (!state.hotkeys || !Object.keys(state.hotkeys).length)) {
    state.hotkeys = resolveTable({});
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', install, { once: true });
  else install();

  window.HOTKEY_ACTIONS = DEFAULTS.map((d) => ({ action: d[0], label: d[1], defaultKey: d[2] }));
  Object.assign(window, {
    initHotkeys,
    handleGlobalKeydown,
    renderHotkeyEditor,
    startRebinding,
    renderHotkeyIndicators,
    isMaintainAspectModifierActive,
    isFreeTransformModifierActive,
    formatHotkey,
    hotkeyComboFromEvent: comboFromEvent,
  });
})();
