// The autosave of an unsaved board: every 15 s a dirty, unsaved, non-live board is written to
// the active slot in local storage (its media to AutosaveBlobCache). At the next start the
// active slot becomes the previous-session slot and the user is offered to bring it back.
// An unresolved previous-session slot is never overwritten by a newer one: it moves to the
// earlier-session slot, and both are offered.

var AutosaveSlots = (function () {
  'use strict';

  const TAG = '[Autosave]';
  const ACTIVE_KEY = 'pinwhirl-nonlive-autosave-v1';
  const PREV_KEY = 'pinwhirl-nonlive-autosave-prev-v1';
  const EARLIER_KEY = 'pinwhirl-nonlive-autosave-earlier-v1';
  const SLOT_KEYS = [EARLIER_KEY, PREV_KEY, ACTIVE_KEY];
  const SLOT_LABELS = { [EARLIER_KEY]: 'Earlier session', [PREV_KEY]: 'Previous session', [ACTIVE_KEY]: 'Current session' };
  const SILENT_RELOAD_FLAG = 'pinwhirl.silentBoardReload';
  const SILENT_RELOAD_SLOT = 'pinwhirl.silentBoardReloadSlot';
  const TICK_MS = 15000;
  const RECOVERY_CHECK_DELAY_MS = 350;
  const DIALOG_RETRY_MS = 450;
  const DIALOG_RETRY_LIMIT = 40;
  const DEFAULT_NAME = 'Untitled Project';

  const writtenIds = new Set(); // resource ids whose data reached the media store in this run
  const fileSlots = new Map(); // desktop host: slot key → text of a slot moved to a file
  let recoveryChecked = false;

  const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

  // ---- slots --------------------------------------------------------------------------------

  function slotText(key) {
    let text = null;
    try { text = localStorage.getItem(key); } catch (err) { text = null; }
    if (text === null || text === '') text = fileSlots.get(key) || null;
    return text;
  }

  function parseSlot(text) {
    if (!text) return null;
    try {
      const slot = JSON.parse(text);
      return isObject(slot) && isObject(slot.projectData) ? slot : null;
    } catch (err) {
      return null;
    }
  }

  /** The readable slot under `key`, or null. */
  function readSlot(key) {
    return parseSlot(slotText(key));
  }

  function writeSlotText(key, text) {
    localStorage.setItem(key, text);
    fileSlots.delete(key);
  }

  function isUnresolved(slot) {
    return !!slot && slot.saved !== true && slot.recovered !== true;
  }

  function isDesktopHost() {
    return !!(window.PinwhirlHost && window.PinwhirlHost.fs && window.PinwhirlHost.path);
  }

  function slotFileName(key) {
    return 'overflow-' + key + '.json';
  }

  async function slotFilePath(key) {
    const dir = await window.PinwhirlHost.path.appDataDir();
    return dir + '/' + slotFileName(key);
  }

  // Desktop host: slots move out of local storage into files of the application data folder
  // when the storage is full. The key goes only once its file is written.
  async function spillToFiles() {
    if (!isDesktopHost()) return 0;
    let moved = 0;
    for (const key of SLOT_KEYS) {
      let text = null;
      try { text = localStorage.getItem(key); } catch (err) { text = null; }
      if (!text) continue;
      await window.PinwhirlHost.fs.writeTextFile(await slotFilePath(key), text);
      fileSlots.set(key, text);
      localStorage.removeItem(key);
      moved++;
      console.log('[Storage] Moved autosave slot to a file:', key);
    }
    return moved;
  }

  // Desktop host: slots moved to files in an earlier run are read back at start.
  async function loadSpilledSlots() {
    if (!isDesktopHost()) return;
    for (const key of SLOT_KEYS) {
      try {
        const path = await slotFilePath(key);
        if (!(await window.PinwhirlHost.fs.exists(path))) continue;
        const text = await window.PinwhirlHost.fs.readTextFile(path);
        if (typeof text === 'string' && text) fileSlots.set(key, text);
      } catch (err) {
        console.warn(TAG + ' Reading a moved autosave slot failed:', err);
      }
    }
  }

  function emptySlotFile(key) {
    if (!isDesktopHost() || !fileSlots.has(key)) return;
    fileSlots.delete(key);
    slotFilePath(key)
      .then((path) => window.PinwhirlHost.fs.writeTextFile(path, ''))
      .catch((err) => console.warn(TAG + ' Emptying a moved autosave slot failed:', err));
  }

  function removeSlot(key) {
    try { localStorage.removeItem(key); } catch (err) { console.warn(TAG + ' Removing ' + key + ' failed:', err); }
    emptySlotFile(key);
  }

  /** Drops a slot; the media store goes when no slot is left. */
  function dropSlot(key) {
    removeSlot(key);
    if (SLOT_KEYS.some((k) => slotText(k))) return Promise.resolve(true);
    writtenIds.clear();
    if (!AutosaveBlobCache.isAvailable()) return Promise.resolve(true);
    return AutosaveBlobCache.clearAll().then((ok) => {
      if (!ok) console.warn(TAG + ' Clearing the media store failed');
      return ok;
    });
  }

  // Start of a run: the last run's active slot becomes the previous-session slot. One that was
  // marked saved is dropped; an unresolved previous-session slot moves to the earlier-session
  // slot rather than being overwritten.
  function promoteSlots() {
    try {
      const text = slotText(ACTIVE_KEY);
      if (!text) return;
      const active = parseSlot(text);
      if (active && active.saved !== true) {
        const prevText = slotText(PREV_KEY);
        if (isUnresolved(parseSlot(prevText))) writeSlotText(EARLIER_KEY, prevText);
        writeSlotText(PREV_KEY, text);
        emptySlotFile(PREV_KEY);
      }
      removeSlot(ACTIVE_KEY);
    } catch (err) {
      console.warn(TAG + ' Promoting the autosave slot failed:', err);
    }
  }

  // ---- writing ------------------------------------------------------------------------------

  function isLiveProjectOpen() {
    const cs = window.CloudState;
    const project = cs && (cs.currentCloudProject || cs.currentProject);
    return !!(project && project.id);
  }

  function boardHasContent() {
    const content = typeof getBoardElement === 'function' ? getBoardElement('content') : document.getElementById('canvas-content');
    if (content && content.querySelector('.note')) return true;
    const drawing = typeof getBoardElement === 'function' ? getBoardElement('drawingLayer') : document.getElementById('drawing-layer');
    return !!(drawing && drawing.querySelector('[id]:not(.drawing-sublayer)'));
  }

  function localMeta() {
    return typeof getLocalProjectSessionMeta === 'function' ? getLocalProjectSessionMeta() : { name: DEFAULT_NAME, saved: false };
  }

  function mayWrite() {
    if (isLiveProjectOpen()) return false;
    if (localMeta().saved) return false;
    if (!state.isProjectDirty) return false;
    if (!boardHasContent()) return false;
    return typeof serializeProjectData === 'function';
  }

  function pendingBlobEntries() {
    const rm = window.ResourceManager;
    if (!rm || !(rm.runtimeBlobs instanceof Map)) return [];
    const entries = [];
    for (const [id, blob] of rm.runtimeBlobs) {
      if (writtenIds.has(id) || !blob) continue;
      const entry = state.resources && state.resources[id];
      entries.push({ resourceId: id, blob, mimeType: (entry && entry.mimeType) || blob.type || '' });
    }
    return entries;
  }

  async function writeBlobsNow() {
    if (!AutosaveBlobCache.isAvailable()) return false;
    const entries = pendingBlobEntries();
    if (!entries.length) return true;
    const ok = await AutosaveBlobCache.writeBlobs(entries);
    if (ok) for (const e of entries) writtenIds.add(e.resourceId);
    else console.warn(TAG + ' Resource data not written; tried again on the next tick');
    return ok;
  }

  const TEXT_CHUNK = 250; // records turned into text per turn

  function yieldTurn() {
    return new Promise((resolve) => setTimeout(resolve, 0));
  }

  // JSON.stringify(slot), with the notes and strokes turned into text a chunk per turn: one
  // call over a big board's records would hold the interface thread for a long frame.
  async function slotTextInSlices(slot) {
    const data = slot.projectData;
    const fields = [];
    for (const key of Object.keys(data)) {
      const value = data[key];
      if (!Array.isArray(value) || value.length <= TEXT_CHUNK) {
        if (value !== undefined) fields.push(JSON.stringify(key) + ':' + JSON.stringify(value));
        continue;
      }
      const parts = [];
      for (let i = 0; i < value.length; i += TEXT_CHUNK) {
        parts.push(JSON.stringify(value.slice(i, i + TEXT_CHUNK)).slice(1, -1));
        await yieldTurn();
      }
      fields.push(JSON.stringify(key) + ':[' + parts.join(',') + ']');
    }
    const head = JSON.stringify(Object.assign({}, slot, { projectData: null }));
    return head.slice(0, -'null}'.length) + '{' + fields.join(',') + '}}';
  }

  let inFlight = null;

  /**
   * Writes the active slot when the board may be autosaved (or always with `force`, which the
   * silent reload uses). Resolves when the media store write has finished.
   */
  async function writeNonLiveAutosaveCache(options = {}) {
    // One write at a time: a tick that finds one running skips; a forced write waits for it.
    if (inFlight) {
      if (!options.force) return false;
      await inFlight.catch(() => {});
    }
    inFlight = writeSlot(options);
    try {
      return await inFlight;
    } finally {
      inFlight = null;
    }
  }

  async function writeSlot(options) {
    if (options.force ? typeof serializeProjectData !== 'function' : !mayWrite()) return false;
    const slot = {
      saved: false,
      cachedAt: new Date().toISOString(),
      localProjectName: localMeta().name,
      projectData: null,
    };
    try {
      // Built in slices between frames: the tick must not stall a big board for seconds.
      slot.projectData = typeof serializeProjectDataInSlices === 'function'
        ? await serializeProjectDataInSlices({ skipHistory: true })
        : serializeProjectData({ skipHistory: true });
      writeSlotText(ACTIVE_KEY, await slotTextInSlices(slot));
    } catch (err) {
      console.warn(TAG + ' Writing the autosave slot failed:', err);
      return false;
    }
    await writeBlobsNow();
    return slot;
  }

  function clearNonLiveAutosaveCache() {
    return dropSlot(ACTIVE_KEY);
  }

  // A settings change that needs a reload brings the board back without a question. The slot
  // is written whatever the gates say, and the reload waits for the media store.
  async function reloadBoardSilently() {
    const slot = await writeNonLiveAutosaveCache({ force: true });
    try {
      if (slot) {
        sessionStorage.setItem(SILENT_RELOAD_FLAG, '1');
        sessionStorage.setItem(SILENT_RELOAD_SLOT, slot.cachedAt);
      }
    } catch (err) {
      console.warn(TAG + ' Marking the silent reload failed:', err);
    }
    window.location.reload();
  }

  // ---- recovery -----------------------------------------------------------------------------

  function countOf(list) {
    if (Array.isArray(list)) return list.length;
    return isObject(list) ? Object.keys(list).length : 0;
  }

  function ageText(iso, now = Date.now()) {
    const t = Date.parse(iso);
    if (!Number.isFinite(t)) return '';
    const minutes = Math.max(1, Math.round((now - t) / 60000));
    if (minutes < 60) return minutes + ' min ago';
    if (minutes < 2880) return Math.round(minutes / 60) + ' h ago';
    return Math.round(minutes / 1440) + ' days ago';
  }

  function displayName(slot) {
    const name = typeof slot.localProjectName === 'string' ? slot.localProjectName.trim() : '';
    return !name || name.toLowerCase() === 'untitled project' ? 'Untitled board' : name;
  }

  function clearBoardQuietly() {
    if (typeof clearCanvas === 'function') return clearCanvas({ skipDirtyMark: true, closeModals: false });
    // Until the project shell provides it: every note and stroke goes, nothing is recorded.
    if (typeof destroyNote === 'function') for (const id of Object.keys(state.notes || {})) destroyNote(id);
    const content = typeof getBoardElement === 'function' ? getBoardElement('content') : null;
    if (content) content.querySelectorAll('.note').forEach((el) => el.remove());
    document.querySelectorAll('#drawing-layer .drawn-line').forEach((el) => el.remove());
    state.lines = {};
    if (typeof historyClear === 'function') historyClear();
    return undefined;
  }

  async function restoreResources(projectData) {
    const map = projectData.resources;
    if (!isObject(map) || !AutosaveBlobCache.isAvailable()) return;
    try {
      const records = await AutosaveBlobCache.readAllBlobs();
      if (!records.length) return;
      state.resources = Object.assign(isObject(state.resources) ? state.resources : {}, map);
      const rm = window.ResourceManager;
      if (!rm) return;
      rm.init();
      for (const r of records) {
        if (!Object.prototype.hasOwnProperty.call(map, r.resourceId)) continue;
        const type = (map[r.resourceId] && map[r.resourceId].type) || 'image';
        if (rm.registerDownloadedResource(r.resourceId, r.blob, type)) writtenIds.add(r.resourceId);
      }
    } catch (err) {
      console.warn(TAG + ' Bringing back the autosaved media failed:', err);
    }
  }

  async function recoverSlot(key) {
    const slot = readSlot(key);
    if (!slot) return false;
    if (typeof restoreProjectState !== 'function') {
      console.warn(TAG + ' The board cannot be brought back: the project reader is missing');
      return false;
    }
    await clearBoardQuietly();
    await restoreResources(slot.projectData);
    await restoreProjectState(slot.projectData);
    if (typeof markProjectDirty === 'function') markProjectDirty();
    else state.isProjectDirty = true;
    if (typeof setLocalProjectSessionMeta === 'function') {
      setLocalProjectSessionMeta({ name: slot.localProjectName || DEFAULT_NAME, saved: false });
    }
    if (key !== ACTIVE_KEY) {
      slot.recovered = true;
      slot.recoveredAt = new Date().toISOString();
      try {
        writeSlotText(key, JSON.stringify(slot));
      } catch (err) {
        console.warn(TAG + ' Marking the slot recovered failed:', err);
      }
    }
    return true;
  }

  function summaryNode(entries, selectedIndex, onSelect) {
    const wrap = document.createElement('div');
    wrap.className = 'autosave-recovery';
    if (entries.length > 1) {
      const tabs = document.createElement('div');
      tabs.className = 'autosave-recovery-tabs';
      tabs.setAttribute('role', 'tablist');
      entries.forEach((entry, i) => {
        const tab = document.createElement('button');
        tab.type = 'button';
        tab.className = 'autosave-recovery-tab';
        tab.setAttribute('role', 'tab');
        tab.setAttribute('aria-selected', String(i === selectedIndex));
        tab.dataset.slot = entry.key;
        const age = ageText(entry.slot.cachedAt);
        tab.textContent = entry.label + (age ? ' · ' + age : '');
        tab.addEventListener('click', () => onSelect(i));
        tabs.appendChild(tab);
      });
      wrap.appendChild(tabs);
    }
    const slot = entries[selectedIndex].slot;
    const notes = countOf(slot.projectData.notes);
    const strokes = countOf(slot.projectData.paths);
    if (notes || strokes) {
      const card = document.createElement('div');
      card.className = 'autosave-recovery-card';
      const name = document.createElement('div');
      name.className = 'autosave-recovery-name';
      name.textContent = displayName(slot);
      card.appendChild(name);
      const chips = document.createElement('div');
      chips.className = 'autosave-recovery-chips';
      const age = ageText(slot.cachedAt);
      for (const label of [
        notes + (notes === 1 ? ' note' : ' notes'),
        strokes + (strokes === 1 ? ' drawing' : ' drawings'),
        age ? 'saved ' + age : '',
      ]) {
        if (!label) continue;
        const chip = document.createElement('span');
        chip.className = 'autosave-recovery-chip';
        chip.textContent = label;
        chips.appendChild(chip);
      }
      card.appendChild(chips);
      wrap.appendChild(card);
    }
    return wrap;
  }

  function dialogMessage(entries) {
    if (entries.length > 1) return entries.length === 2 ? 'Two cached copies are available. Choose which to bring back:'
      : 'Several cached copies are available. Choose which to bring back:';
    return entries[0].key === ACTIVE_KEY ? 'A backup of your current session is available:' : 'You have unsaved work from a previous session:';
  }

  async function showRecoveryDialog(keys) {
    const entries = keys.map((key) => ({ key, label: SLOT_LABELS[key], slot: readSlot(key) })).filter((e) => e.slot);
    if (!entries.length) return null;
    let selected = 0;
    for (;;) {
      let reopenWith = -1;
      const content = summaryNode(entries, selected, (i) => {
        reopenWith = i;
        AppDialogs.close();
      });
      const hasContent = boardHasContent();
      const result = await AppDialogs.open({
        title: 'Recover Unsaved Project',
        message: dialogMessage(entries),
        contentNode: content,
        cards: [
          { action: 'recover', label: 'Recover', description: hasContent ? 'Replace the current board with the cached copy.' : 'Bring the cached board back exactly as it was.' },
          { action: 'discard', label: 'Discard', description: entries.length > 1 ? 'Delete the selected copy only.' : 'Delete the cached copy and start fresh.' },
          { action: 'later', label: 'Decide Later' },
        ],
      });
      if (reopenWith >= 0) { selected = reopenWith; continue; }
      const entry = entries[selected];
      if (result && result.action === 'recover') {
        const ok = await recoverSlot(entry.key);
        if (ok && typeof showToast === 'function') showToast('Recovered cached project', 'success');
        return ok ? 'recovered' : null;
      }
      if (result && result.action === 'discard') {
        await dropSlot(entry.key);
        return 'discarded';
      }
      return null;
    }
  }

  /** The recovery offered from the menu, for every slot there is. */
  async function openRecoveryDialog() {
    const keys = SLOT_KEYS.filter((k) => readSlot(k));
    if (!keys.length) {
      if (window.AppDialogs) await AppDialogs.alert({ title: 'Nothing to Recover', message: 'No autosaved copy of an unsaved project was found on this device.' });
      return null;
    }
    return showRecoveryDialog(keys);
  }

  function takeSilentReload() {
    try {
      const flag = sessionStorage.getItem(SILENT_RELOAD_FLAG);
      const slotTime = sessionStorage.getItem(SILENT_RELOAD_SLOT);
      sessionStorage.removeItem(SILENT_RELOAD_FLAG);
      sessionStorage.removeItem(SILENT_RELOAD_SLOT);
      return flag === '1' ? slotTime || '' : null;
    } catch (err) {
      return null;
    }
  }

  function opensCloudProject() {
    try {
      return new URLSearchParams(window.location.search).has('project');
    } catch (err) {
      return false;
    }
  }

  async function checkForRecovery(attempt = 0) {
    if (attempt === 0) {
      if (recoveryChecked) return null;
      recoveryChecked = true;
      const reloadSlot = takeSilentReload();
      const prev = readSlot(PREV_KEY);
      // Only the slot this reload wrote comes back silently.
      if (reloadSlot && prev && prev.saved !== true && prev.cachedAt === reloadSlot && !opensCloudProject() && !boardHasContent()) {
        try {
          await recoverSlot(PREV_KEY);
        } catch (err) {
          console.warn(TAG + ' Bringing the board back after the reload failed:', err);
        }
        return 'silent';
      }
      const prevText = slotText(PREV_KEY);
      if (prevText && parseSlot(prevText) && parseSlot(prevText).saved === true) removeSlot(PREV_KEY);
    }
    const offered = [EARLIER_KEY, PREV_KEY].filter((k) => isUnresolved(readSlot(k)));
    if (!offered.length || boardHasContent()) return null;
    if (!window.AppDialogs || (typeof AppDialogs.isOpen === 'function' && AppDialogs.isOpen())) {
      if (attempt >= DIALOG_RETRY_LIMIT) return null;
      return new Promise((resolve) => setTimeout(() => resolve(checkForRecovery(attempt + 1)), DIALOG_RETRY_MS));
    }
    return showRecoveryDialog(offered.reverse());
  }

  async function startRun() {
    await loadSpilledSlots();
    promoteSlots();
    if (typeof updateProjectTitleChip === 'function') updateProjectTitleChip();
    setInterval(() => {
      writeNonLiveAutosaveCache().catch((err) => console.warn(TAG + ' Autosave tick failed:', err));
    }, TICK_MS);
    setTimeout(() => {
      checkForRecovery().catch((err) => console.warn(TAG + ' Recovery check failed:', err));
    }, RECOVERY_CHECK_DELAY_MS);
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => { startRun(); }, { once: true });
  else startRun();

  Object.assign(window, { writeNonLiveAutosaveCache, clearNonLiveAutosaveCache, openRecoveryDialog, reloadBoardSilently });

  return {
    ACTIVE_KEY, PREV_KEY, EARLIER_KEY, TICK_MS,
    readSlot, dropSlot, recoverSlot, spillToFiles, ageText, checkForRecovery,
  };
})();
