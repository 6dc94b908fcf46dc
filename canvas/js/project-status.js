// The project's status: the dirty flag, the local project's name and saved flag, the title chip
// in the header that shows them, and the collaboration status button.

(function () {
  'use strict';

  const TAG = '[Project]';
  const DEFAULT_NAME = 'Untitled Project';
  const CHIP_REFRESH_MS = 1500;
  const SYNC_OK_HIDE_MS = 2200;

  const meta = { name: DEFAULT_NAME, saved: false };

  function normaliseName(name) {
    const text = typeof name === 'string' ? name.replace(/\s+/g, ' ').trim() : '';
    return text || DEFAULT_NAME;
  }

  function setLocalProjectSessionMeta(update) {
    const u = update && typeof update === 'object' ? update : {};
    if ('name' in u) meta.name = normaliseName(u.name);
    if ('saved' in u) meta.saved = !!u.saved;
    updateProjectTitleChip();
    return getLocalProjectSessionMeta();
  }

  function getLocalProjectSessionMeta() {
    return { name: meta.name, saved: meta.saved };
  }

  // Any recorded edit makes the board unsaved again, also after a save or a new board.
  function markProjectDirty() {
    state.isProjectDirty = true;
    if (meta.saved) {
      meta.saved = false;
      updateProjectTitleChip();
    }
  }

  function markProjectClean() {
    state.isProjectDirty = false;
    meta.saved = true;
    if (typeof clearNonLiveAutosaveCache === 'function') {
      try { clearNonLiveAutosaveCache(); } catch (err) { console.warn(TAG + ' Dropping the autosave slot failed:', err); }
    }
    updateProjectTitleChip();
  }

  // ---- title chip ---------------------------------------------------------------------------

  function cloudProject() {
    const cs = window.CloudState;
    const project = cs && (cs.currentCloudProject || cs.currentProject);
    return project && typeof project === 'object' && project.id ? project : null;
  }

  function cloudConnected() {
    const cs = window.CloudState;
    return !!(cs && (cs.connected === true || cs.isConnected === true));
  }

  function getCurrentProjectTitleState() {
    const project = cloudProject();
    if (project) {
      const name = typeof project.name === 'string' && project.name.trim() ? project.name.trim() : 'Live Project';
      const connected = cloudConnected();
      return {
        name,
        cloud: true,
        shareable: project.visibility === 'public' || project.visibility === 'team',
        sync: connected ? 'synced' : 'unsynced',
        syncLabel: connected ? 'Synced to cloud' : 'Not synced',
        project,
      };
    }
    return { name: meta.name, cloud: false, shareable: false, sync: 'neutral', syncLabel: 'Local project', project: null };
  }

  function chipParts(chip) {
    let icon = chip.querySelector('.project-title-icon');
    let label = chip.querySelector('.project-title-name');
    let dot = chip.querySelector('.project-sync-dot');
    if (!icon || !label || !dot) {
      chip.textContent = '';
      icon = document.createElement('span');
      icon.className = 'project-title-icon';
      icon.setAttribute('aria-hidden', 'true');
      label = document.createElement('span');
      label.className = 'project-title-name';
      dot = document.createElement('span');
      dot.className = 'project-sync-dot';
      chip.append(icon, label, dot);
    }
    return { icon, label, dot };
  }

  function updateProjectTitleChip() {
    const chip = document.getElementById('project-title-display');
    if (!chip) return;
    const s = getCurrentProjectTitleState();
    const { icon, label, dot } = chipParts(chip);
    if (label.textContent !== s.name) label.textContent = s.name;
    icon.dataset.icon = s.shareable ? 'link' : 'lock';
    chip.classList.toggle('is-shareable', s.shareable);
    chip.classList.toggle('is-cloud', s.cloud);
    chip.title = s.shareable ? 'Copy project link' : s.name;
    dot.dataset.sync = s.sync;
    dot.title = s.syncLabel;
    dot.setAttribute('aria-label', s.syncLabel);
    chip.dataset.saved = String(meta.saved);
  }

  async function handleProjectTitleClick() {
    const s = getCurrentProjectTitleState();
    if (!s.shareable) return false;
    let ok = false;
    try {
      const link = typeof getProjectShareLink === 'function' ? await getProjectShareLink(s.project) : null;
      if (link && navigator.clipboard && navigator.clipboard.writeText) {
        await navigator.clipboard.writeText(link);
        ok = true;
      }
    } catch (err) {
      console.warn(TAG + ' Copying the project link failed:', err);
    }
    if (typeof showToast === 'function') {
      showToast(ok ? 'Project link copied to clipboard' : 'Unable to copy project link', ok ? 'success' : 'error');
    }
    return ok;
  }

  // ---- collaboration status button ----------------------------------------------------------

  let syncHideTimer = 0;
  function onCollabSyncStatus(e) {
    const btn = document.getElementById('collab-sync-status-btn');
    const status = e && e.detail && (e.detail.state || e.detail.status);
    if (!btn) return;
    if (status === 'error') {
      clearTimeout(syncHideTimer);
      btn.hidden = false;
      btn.classList.add('sync-error');
      btn.classList.remove('sync-ok');
    } else if (status === 'synced' && !btn.hidden) {
      btn.classList.remove('sync-error');
      btn.classList.add('sync-ok');
      clearTimeout(syncHideTimer);
      syncHideTimer = setTimeout(() => { btn.hidden = true; }, SYNC_OK_HIDE_MS);
    }
  }

  function start() {
    updateProjectTitleChip();
    setInterval(updateProjectTitleChip, CHIP_REFRESH_MS);
    const chip = document.getElementById('project-title-display');
    if (chip) chip.addEventListener('click', () => { handleProjectTitleClick(); });
    window.addEventListener('collab-sync-status', onCollabSyncStatus);
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();

  Object.assign(window, {
    setLocalProjectSessionMeta,
    getLocalProjectSessionMeta,
    markProjectDirty,
    markProjectClean,
    updateProjectTitleChip,
    handleProjectTitleClick,
    getCurrentProjectTitleState,
  });
})();
