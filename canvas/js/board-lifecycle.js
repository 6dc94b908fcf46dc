// The board's lifetime: the unsaved-changes question, leaving the current project, clearing the
// board and starting a new one (also from the new-project dialog, which lives in
// new-project-dialog.js). A new or cleared board starts without the previous project's media,
// layers and connections, so none of them can leak into the next file or cloud copy.

(function () {
  'use strict';

  const TAG = '[Project]';
  const DEFAULT_NAME = 'Untitled Project';
  let newCanvasRunning = false;

  const call = (name, ...args) => callIfPresent(TAG, name, ...args);

  function boardHasContent() {
    return Object.keys(state.notes || {}).length > 0 || Object.keys(state.lines || {}).length > 0;
  }

  function cloudProject() {
    const cs = window.CloudState;
    return (cs && cs.currentCloudProject) || null;
  }

  function isLiveProject() {
    return !!cloudProject();
  }

  function dialogs() {
    return window.AppDialogs && typeof AppDialogs.confirm === 'function' ? AppDialogs : null;
  }

  /** True when the board may be replaced: nothing unsaved, or the user agreed to lose it. */
  async function ensureCanDiscardChanges(options) {
    const opts = options || {};
    if (!state.isProjectDirty || !boardHasContent()) return true;
    const d = dialogs();
    if (!d) return false;
    return d.confirm({
      title: opts.title || 'Unsaved Changes',
      message: opts.message || 'You have unsaved changes. Continue without saving?',
      confirmText: opts.confirmText || 'Discard Changes',
      cancelText: opts.cancelText || 'Cancel',
      danger: true,
    });
  }

  // The project records module loads earlier and owns the default.
  function defaultPageLayout() {
    const base = ProjectRecords.defaultPageLayout();
    return typeof window.normalizePageLayoutSettings === 'function' ? window.normalizePageLayoutSettings(base) : base;
  }

  function applyPageLayoutNow() {
    if (typeof window.applyPageLayout === 'function') call('applyPageLayout');
    else call('applyPageBackground');
  }

  /** Leaves the open cloud project and resets name, fonts, history and page layout. */
  function clearCurrentProject() {
    call('flushAndStopCloudProjectPovTracking');
    const collab = window.Collaboration;
    if (collab && typeof collab.shutdown === 'function' && (collab.isActive === true || (typeof collab.isActive === 'function' && collab.isActive()))) {
      try { collab.shutdown(); } catch (err) { console.warn(TAG + ' Ending the live session failed:', err); }
    }
    if (typeof window.setCloudProject === 'function') call('setCloudProject', null);
    else if (window.CloudState) window.CloudState.currentCloudProject = null;
    if (typeof window.setCloudAccessLevel === 'function') call('setCloudAccessLevel', null);
    else if (window.CloudState) window.CloudState.currentAccessLevel = null;
    if (window.ProjectFonts && typeof ProjectFonts.clear === 'function') ProjectFonts.clear();
    call('historyClear');
    call('setLocalProjectSessionMeta', { name: DEFAULT_NAME, saved: false });
    call('syncProjectChatButtonVisibility');
    call('updateProjectTitleChip');
    state.sharedBackgroundColor = null;
    state.pageLayout = defaultPageLayout();
    applyPageLayoutNow();
  }

  // The previous project's media, layers and connections go with its notes. A large board is
  // emptied in slices behind the progress cover; resolves when the board is reset.
  async function resetBoardContents() {
    if (typeof window.clearCanvasInSlices === 'function') await window.clearCanvasInSlices({ skipDirtyMark: true });
    else call('clearCanvas', { skipDirtyMark: true });
    state.resources = {};
    if (window.ResourceManager && typeof ResourceManager.init === 'function') {
      try { ResourceManager.init(); } catch (err) { console.warn(TAG + ' Resetting the media store failed:', err); }
    }
    state.connections = [];
    if (window.Connections && typeof Connections.restore === 'function') {
      try { Connections.restore(); } catch (err) { console.warn(TAG + ' Resetting connections failed:', err); }
    }
    state.layers = [];
    state.activeLayerId = null;
    if (window.LayerPanel && typeof LayerPanel.init === 'function') LayerPanel.init();
  }

  /** A fresh board: no project, nothing on it, default background, centred view, clean. Resolves when done. */
  async function resetToNewBoard() {
    clearCurrentProject();
    await resetBoardContents();
    state.sharedBackgroundColor = null;
    state.pageLayout = defaultPageLayout();
    applyPageLayoutNow();
    call('applyDefaultBackgroundPresetIfPristine');
    call('centerCanvasView');
    call('markProjectClean');
  }

  async function confirmClearCanvas() {
    const d = dialogs();
    if (!d) return false;
    const ok = await d.confirm({
      title: 'Clear Canvas',
      message: 'This will remove all notes and drawings from the current canvas.',
      confirmText: 'Clear Canvas',
      cancelText: 'Cancel',
      danger: true,
    });
    if (!ok) return false;
    clearCurrentProject();
    await resetBoardContents();
    call('markProjectClean');
    return true;
  }

  // "Save" in the save-first questions: only a save that worked lets the flow go on.
  async function saveFirst() {
    if (typeof window.openProjectIOModal !== 'function') return false;
    const result = await window.openProjectIOModal('save');
    return !!(result && result.success);
  }

  async function askSaveOrStart(live) {
    const d = dialogs();
    if (!d || typeof d.choose !== 'function') return 'cancel';
    const answer = await d.choose({
      title: 'New Project',
      message: live ? 'Save this project first, or start a new page and disconnect from live.' : 'Save this project first, or start a new blank page.',
      actions: [
        { label: 'Cancel', action: 'cancel', cancel: true },
        { label: 'Save', action: 'save', variant: 'secondary' },
        { label: 'Start New', action: 'start' },
      ],
    });
    return answer && answer.action ? answer.action : 'cancel';
  }

  /** File › New: a new blank board after the save question and a confirmation. */
  async function createNewCanvas() {
    if (newCanvasRunning) return false;
    newCanvasRunning = true;
    try {
      if (!boardHasContent() && !isLiveProject()) return false;
      const choice = await askSaveOrStart(isLiveProject());
      if (choice === 'cancel') return false;
      if (choice === 'save' && !(await saveFirst())) return false;
      const d = dialogs();
      if (!d) return false;
      const ok = await d.confirm({
        title: 'Confirm New Page',
        message: isLiveProject() ? 'Start a new blank page? This will disconnect your current live session.' : 'Start a new blank page now?',
        confirmText: 'Start New',
        cancelText: 'Cancel',
        danger: true,
      });
      if (!ok) return false;
      await resetToNewBoard();
      return true;
    } finally {
      newCanvasRunning = false;
    }
  }

  Object.assign(window, {
    ensureCanDiscardChanges,
    clearCurrentProject,
    confirmClearCanvas,
    createNewCanvas,
  });
  window.BoardLifecycle = Object.freeze({ boardHasContent, isLiveProject, resetToNewBoard, resetBoardContents, saveFirst });
})();
