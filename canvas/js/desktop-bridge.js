// Desktop bridge: inside the desktop host, merges the application header into the window's own
// title bar, wires the window buttons and hands the host's file services to the project file
// module. In a browser it does nothing. (External links are the host's own injected script.)
var DesktopBridge = (function () {
  'use strict';

  const DEV_SERVER_PORTS = { min: 1420, max: 1450 };
  const TITLEBAR_HEIGHT = 40;
  const OPTIONS_BAR_HEIGHT = 64;

  function isDesktopPage() {
    const hostname = window.location.hostname || '';
    const port = Number(window.location.port);
    if ((hostname.indexOf('127.0.0.1') === 0 || hostname.indexOf('localhost') === 0) &&
        port >= DEV_SERVER_PORTS.min && port <= DEV_SERVER_PORTS.max) {
      return true;
    }
    if (window.PinwhirlHost) return true;
    return (navigator.userAgent || '').indexOf(DESKTOP_HOST_UA_TOKEN) !== -1;
  }

  const host = () => window.PinwhirlHost || null;

  // The raw host commands are the fallback when the window service refuses. Resolves true on
  // success, false when there is no invoker or the command failed.
  async function invokeHostCommand(name) {
    const h = host();
    if (!h || typeof h.invoke !== 'function') return false;
    try {
      await h.invoke(name);
      return true;
    } catch (err) {
      console.warn('[Desktop] Host command ' + name + ' failed:', err);
      return false;
    }
  }

  async function minimizeWindow() {
    try {
      await host().window.minimize();
    } catch (err) {
      console.warn('[Desktop] Window minimise failed, using the host command:', err);
      await invokeHostCommand('window_minimize');
    }
  }

  async function toggleMaximizeWindow() {
    try {
      const win = host().window;
      if (await win.isMaximized()) await win.unmaximize();
      else await win.maximize();
    } catch (err) {
      console.warn('[Desktop] Window maximise failed, using the host command:', err);
      await invokeHostCommand('window_toggle_maximize');
    }
  }

  async function closeWindow() {
    // The page's own close button asks the same question as the window manager's close.
    if (!(await answerCloseRequest())) return;
    await closeWithoutAsking();
  }

  async function closeWithoutAsking() {
    try {
      await host().window.close();
    } catch (err) {
      console.warn('[Desktop] Window close failed, using the host command:', err);
      if (!(await invokeHostCommand('window_close'))) window.close();
    }
  }

  function ensureSlot(titlebar, buttons, id) {
    let slot = document.getElementById(id);
    if (!slot) {
      slot = document.createElement('div');
      slot.id = id;
      slot.className = id;
    }
    if (slot.parentNode !== titlebar) titlebar.insertBefore(slot, buttons);
    return slot;
  }

  function moveInto(slot, group) {
    if (group && group.parentNode !== slot) slot.appendChild(group);
  }

  function mergeHeaderIntoTitlebar(titlebar) {
    const header = document.getElementById('app-header');
    const left = document.getElementById('header-left');
    const center = document.getElementById('header-center');
    const right = document.getElementById('header-right');
    const buttons = document.getElementById('titlebar-buttons');
    if (!header || !left || !right || !buttons) {
      console.warn('[Desktop] Header or title bar buttons missing; header not merged');
      return;
    }
    moveInto(ensureSlot(titlebar, buttons, 'desktop-merged-left'), left);
    if (center) moveInto(ensureSlot(titlebar, buttons, 'desktop-merged-center'), center);
    ensureSlot(titlebar, buttons, 'desktop-merged-spacer');
    moveInto(ensureSlot(titlebar, buttons, 'desktop-merged-right'), right);

    // The logo would otherwise swallow drags meant for the window.
    const logo = left.querySelector('#app-logo, .app-logo');
    if (logo) {
      logo.onclick = null;
      logo.removeAttribute('onclick');
      logo.style.cursor = 'default';
      logo.style.pointerEvents = 'none';
      logo.setAttribute('draggable', 'false');
    }
    header.style.display = 'none';
  }

  function placeBelowTitlebar() {
    const optionsBar = document.getElementById('options-bar');
    if (optionsBar) optionsBar.style.top = TITLEBAR_HEIGHT + 'px';
    if (typeof reflowCanvasViewportLayout === 'function') {
      reflowCanvasViewportLayout();
    } else {
      const viewport = getBoardElement('viewport');
      const top = TITLEBAR_HEIGHT + OPTIONS_BAR_HEIGHT;
      if (viewport) {
        viewport.style.top = top + 'px';
        viewport.style.height = 'calc(100% - ' + top + 'px)';
      }
    }
    if (typeof updatePerfStatsPosition === 'function') updatePerfStatsPosition();
  }

  function mergeTitlebar() {
    const titlebar = document.getElementById('desktop-titlebar');
    document.body.classList.add('desktop-app', 'desktop-merged-topbar');
    document.documentElement.style.setProperty('--titlebar-offset', TITLEBAR_HEIGHT + 'px');
    if (!titlebar) {
      console.warn('[Desktop] Title bar element missing; keeping the browser layout');
      return;
    }
    titlebar.style.display = 'flex';
    mergeHeaderIntoTitlebar(titlebar);
    placeBelowTitlebar();
  }

  // WebKitGTK has no CSS drag regions, so the strip asks the host to move the window.
  function enableTitlebarDragging() {
    const titlebar = document.getElementById('desktop-titlebar');
    if (!titlebar) return;
    titlebar.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      if (closestElement(e.target, '#titlebar-buttons, button, input, select, textarea, a, [contenteditable="true"], [data-no-drag]')) return;
      const h = host();
      if (!h || !h.window || typeof h.window.startDragging !== 'function') return;
      h.window.startDragging().catch((err) => console.warn('[Desktop] Window drag failed:', err));
    });
  }

  function wireWindowButtons() {
    const chains = {
      'titlebar-minimize': minimizeWindow,
      'titlebar-maximize': toggleMaximizeWindow,
      'titlebar-close': closeWindow,
    };
    for (const id of Object.keys(chains)) {
      const button = document.getElementById(id);
      if (!button) continue;
      button.addEventListener('mousedown', (e) => e.stopPropagation());
      button.addEventListener('click', (e) => {
        e.stopPropagation();
        chains[id]().catch((err) => console.error('[Desktop] Window button ' + id + ' failed:', err));
      });
    }
  }

  function installFileOperations() {
    const h = host();
    const hasFileServices = h && h.dialog && typeof h.dialog.save === 'function' && h.fs && typeof h.fs.writeFile === 'function';
    if (!hasFileServices) {
      console.log('[Desktop] Host file services unavailable; browser file functions stay in use');
      return;
    }
    if (typeof installDesktopFileOperations === 'function') {
      try { installDesktopFileOperations(h); } catch (err) { console.error('[Desktop] Installing desktop file operations failed:', err); }
    }
  }

  // The host asks this before a close it did not get from the page itself (the window
  // manager's close, a session ending). Answering false keeps the window open. The local
  // settings are saved and a dirty board is written to the autosave slot first, so nothing is
  // lost even if the application is killed while the question is open. With unsaved changes
  // the answer is "stay" at once (the host does not wait for a person) and the question
  // follows; its "Save" or "Discard Changes" then closes the window itself.
  async function answerCloseRequest() {
    if (typeof saveLocalState === 'function') {
      try { saveLocalState(); } catch (err) { console.error('[Desktop] Saving local state before close failed:', err); }
    }
    if (typeof writeNonLiveAutosaveCache === 'function') {
      try { await writeNonLiveAutosaveCache(); } catch (err) { console.error('[Desktop] Autosave before close failed:', err); }
    }
    if (!hasUnsavedWork() || !window.AppDialogs || typeof AppDialogs.choose !== 'function') return true;
    askAboutUnsavedWork();
    return false;
  }

  function hasUnsavedWork() {
    const lifecycle = window.BoardLifecycle;
    const hasContent = lifecycle ? lifecycle.boardHasContent() : Object.keys(state.notes || {}).length + Object.keys(state.lines || {}).length > 0;
    return !!state.isProjectDirty && hasContent;
  }

  let closeQuestionOpen = false;

  async function askAboutUnsavedWork() {
    if (closeQuestionOpen) return;
    closeQuestionOpen = true;
    try {
      const answer = await AppDialogs.choose({
        title: 'Unsaved Changes',
        message: 'This board has changes that are not saved in a file. Save them before closing?',
        actions: [
          { label: 'Cancel', action: 'cancel', cancel: true },
          { label: 'Discard Changes', action: 'discard', variant: 'danger' },
          { label: 'Save', action: 'save' },
        ],
      });
      const action = answer && answer.action;
      if (action === 'save') {
        const saved = typeof openProjectIOModal === 'function' ? await openProjectIOModal('save') : null;
        if (!saved || !saved.success) return;
      } else if (action !== 'discard') {
        return;
      }
      await closeWithoutAsking();
    } catch (err) {
      console.error('[Desktop] The close question failed:', err);
    } finally {
      closeQuestionOpen = false;
    }
  }

  const desktop = isDesktopPage();
  if (desktop && typeof window.pinwhirlCanClose !== 'function') window.pinwhirlCanClose = answerCloseRequest;
  if (!desktop) {
    console.log('[Desktop] Running in browser mode');
  } else {
    mergeTitlebar();
    enableTitlebarDragging();
    wireWindowButtons();
    installFileOperations();
  }

  return { isDesktop: desktop, invokeHostCommand, minimizeWindow, toggleMaximizeWindow, closeWindow };
})();
