// The project dialog: save or open a project, on this device or in the cloud. Every request
// is answered exactly once — success, cancelled or error — also when a newer request or a close
// arrives first. The cloud paths call the cloud modules by name and say so when they are absent.

(function () {
  'use strict';

  const TAG = '[ProjectIO]';
  const GRADIENTS = [
    ['#667eea', '#764ba2'], ['#f093fb', '#f5576c'], ['#4facfe', '#00f2fe'], ['#43e97b', '#38f9d7'], ['#fa709a', '#fee140'],
    ['#5ee7df', '#b490ca'], ['#89f7fe', '#66a6ff'], ['#a18cd1', '#fbc2eb'], ['#ff9a9e', '#fecfef'], ['#ffecd2', '#fcb69f'],
  ];
  const HERO = {
    'save:cloud': { kicker: '', title: 'Pack this project for instant collaboration.', text: 'Store it in your cloud workspace so it can sync, share and reopen from anywhere.' },
    'save:local': { kicker: 'Local Snapshot', title: 'Keep a clean copy on this device.', text: 'Save a local .pinwhirl file when you want a portable snapshot or an offline backup.' },
    'open:cloud': { kicker: '', title: 'Open live projects and shared workspaces fast.', text: 'Browse your saved, shared and followed projects and step straight back into the live canvas.' },
    'open:local': { kicker: 'Local File', title: 'Pick up a saved canvas from this device.', text: 'Open a local .pinwhirl file without leaving the current project flow.' },
  };
  const ART = {
    save: '<svg viewBox="0 0 64 64" aria-hidden="true"><rect x="10" y="30" width="44" height="24" rx="6" fill="currentColor" opacity="0.18"/>' +
      '<path d="M32 8v30M21 27l11 11 11-11" fill="none" stroke="currentColor" stroke-width="4" stroke-linecap="round" stroke-linejoin="round"/>' +
      '<path d="M14 44h36" stroke="currentColor" stroke-width="4" stroke-linecap="round"/></svg>',
    open: '<svg viewBox="0 0 64 64" aria-hidden="true"><path d="M8 18a4 4 0 0 1 4-4h14l6 6h20a4 4 0 0 1 4 4v26a4 4 0 0 1-4 4H12a4 4 0 0 1-4-4z" fill="currentColor" opacity="0.18"/>' +
      '<path d="M32 46V26M23 34l9-9 9 9" fill="none" stroke="currentColor" stroke-width="4" stroke-linecap="round" stroke-linejoin="round"/></svg>',
  };

  const ui = { mode: 'save', source: 'local', selectedProjectId: null, lists: null, pending: null, busy: false };
  let els = null;
  let returnFocus = null;
  let liveConversionRunning = false;

  // ---- markup -------------------------------------------------------------------------------

  const make = buildElement;

  function build() {
    if (els) return els;
    const overlay = make('div', { id: 'project-io-modal', className: 'project-io-overlay modal-overlay', 'aria-hidden': 'true' }, document.body);
    overlay.style.display = 'none';
    const card = make('div', { className: 'project-io-card modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'project-io-title', 'aria-describedby': 'project-io-subtitle', tabindex: '-1' }, overlay);
    const head = make('div', { className: 'project-io-head' }, card);
    const headings = make('div', { className: 'project-io-headings' }, head);
    const title = make('h2', { id: 'project-io-title', className: 'project-io-title' }, headings);
    const subtitle = make('p', { id: 'project-io-subtitle', className: 'project-io-subtitle' }, headings);
    const close = make('button', { type: 'button', className: 'project-io-close', 'aria-label': 'Close', title: 'Close', text: '\u2715' }, head);
    const switches = make('div', { className: 'project-io-sources', role: 'group', 'aria-label': 'Where' }, card);
    const local = make('button', { type: 'button', id: 'project-io-source-local', className: 'project-io-source', 'data-source': 'local', text: 'This Device' }, switches);
    const cloud = make('button', { type: 'button', id: 'project-io-source-cloud', className: 'project-io-source', 'data-source': 'cloud', text: 'Cloud' }, switches);
    const hero = make('div', { className: 'project-io-hero' }, card);
    const art = make('div', { className: 'project-io-art' }, hero);
    const heroText = make('div', { className: 'project-io-hero-text' }, hero);
    const kicker = make('div', { className: 'project-io-kicker' }, heroText);
    const heroTitle = make('div', { className: 'project-io-hero-title' }, heroText);
    const heroBody = make('div', { className: 'project-io-hero-body' }, heroText);
    const savePane = make('div', { className: 'project-io-save-pane' }, card);
    make('label', { for: 'project-io-name', className: 'project-io-label', text: 'Project name' }, savePane);
    const name = make('input', { id: 'project-io-name', className: 'project-io-input', type: 'text', maxlength: '120', autocomplete: 'off', spellcheck: 'false' }, savePane);
    const browser = make('div', { id: 'project-io-cloud-browser', className: 'project-io-browser', role: 'region', 'aria-label': 'Cloud projects', 'aria-live': 'polite' }, card);
    const hint = make('p', { id: 'project-io-hint', className: 'project-io-hint' }, card);
    const status = make('div', { id: 'project-io-status', className: 'project-io-status', role: 'status', 'aria-live': 'polite' }, card);
    const actions = make('div', { className: 'project-io-actions' }, card);
    const cancel = make('button', { type: 'button', className: 'app-dialog-btn app-dialog-btn-secondary', text: 'Cancel' }, actions);
    const primary = make('button', { type: 'button', id: 'project-io-primary', className: 'app-dialog-btn app-dialog-btn-primary' }, actions);

    let pressedOnBackdrop = false;
    overlay.addEventListener('mousedown', (e) => { pressedOnBackdrop = e.target === overlay; });
    overlay.addEventListener('click', (e) => {
      const outside = e.target === overlay && pressedOnBackdrop;
      pressedOnBackdrop = false;
      if (outside) closeProjectIOModal();
    });
    close.addEventListener('click', () => closeProjectIOModal());
    cancel.addEventListener('click', () => closeProjectIOModal());
    local.addEventListener('click', () => setProjectIOSource('local'));
    cloud.addEventListener('click', () => setProjectIOSource('cloud'));
    primary.addEventListener('click', () => { runPrimary(); });
    name.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && ui.mode === 'save') {
        e.preventDefault();
        runPrimary();
      }
    });
    card.addEventListener('keydown', onCardKeydown);

    els = { overlay, card, title, subtitle, local, cloud, art, kicker, heroTitle, heroBody, savePane, name, browser, hint, status, primary };
    return els;
  }

  function fileInput() {
    let input = document.getElementById('file-upload');
    if (!input) {
      input = make('input', { id: 'file-upload', type: 'file', accept: '.pinwhirl', 'aria-hidden': 'true', tabindex: '-1' }, document.body);
      input.style.display = 'none';
    }
    if (!input.dataset.projectIoBound) {
      input.dataset.projectIoBound = '1';
      input.addEventListener('change', () => {
        const skip = input.dataset.skipDirtyCheck === '1';
        const done = () => {
          delete input.dataset.skipDirtyCheck;
          input.value = '';
        };
        Promise.resolve(window.handleFileImport(input, { skipDirtyCheck: skip }))
          .catch((err) => console.error(TAG + ' Opening the chosen file failed:', err))
          .then(done, done);
      });
    }
    return input;
  }

  // ---- state and rendering ------------------------------------------------------------------

  function isOpen() {
    return !!els && els.overlay.style.display !== 'none';
  }

  function setStatus(text, isError) {
    if (!els) return;
    els.status.textContent = text || '';
    els.status.classList.toggle('is-error', !!isError && !!text);
    els.status.setAttribute('role', isError ? 'alert' : 'status');
  }

  function render() {
    const e = build();
    const save = ui.mode === 'save';
    const cloud = ui.source === 'cloud';
    e.title.textContent = save ? 'Save Project' : 'Open Project';
    e.subtitle.textContent = save ? 'Choose where you want to save this project.' : 'Choose where you want to open a project from.';
    for (const [btn, on] of [[e.local, !cloud], [e.cloud, cloud]]) {
      btn.classList.toggle('active', on);
      btn.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    const hero = HERO[ui.mode + ':' + ui.source];
    e.art.innerHTML = ART[ui.mode];
    e.art.dataset.mode = ui.mode;
    e.kicker.textContent = hero.kicker;
    e.kicker.hidden = !hero.kicker;
    e.heroTitle.textContent = hero.title;
    e.heroBody.textContent = hero.text;
    e.savePane.hidden = !save;
    e.browser.hidden = !(!save && cloud);
    e.hint.textContent = save ? '' : cloud ? 'Select one of your cloud projects to open the live version.' : 'Open a local .pinwhirl file from your device.';
    e.hint.hidden = save;
    e.primary.textContent = save ? (cloud ? 'Save to Cloud' : 'Save Locally') : cloud ? 'Open Selected Project' : 'Choose Local File';
    e.primary.disabled = ui.busy || (!save && cloud && !ui.selectedProjectId);
  }

  function answer(payload) {
    const pending = ui.pending;
    ui.pending = null;
    if (pending) pending.resolve(Object.assign({ mode: pending.mode, source: pending.source }, payload));
  }

  function closeOtherWindows() {
    if (window.AppDialogs && typeof AppDialogs.close === 'function') AppDialogs.close();
    if (typeof window.closeSettings === 'function') {
      try { window.closeSettings(); } catch (err) { /* not open */ }
    }
    if (typeof window.closeContextMenu === 'function') {
      try { window.closeContextMenu(); } catch (err) { /* not open */ }
    }
    if (typeof window.closeHeaderMenus === 'function') window.closeHeaderMenus();
    const np = document.getElementById('new-project-modal');
    if (np && typeof window.closeNewProjectModal === 'function') window.closeNewProjectModal();
  }

  function cloudProject() {
    return (window.CloudState && CloudState.currentCloudProject) || null;
  }

  function signedInUser() {
    if (typeof window.getUser === 'function') {
      try { return window.getUser() || null; } catch (err) { return null; }
    }
    return (window.CloudState && CloudState.currentUser) || null;
  }

  /** Opens the dialog; resolves with the dialog result when it finishes. */
  function openProjectIOModal(mode, options) {
    const opts = options || {};
    if (!document.body) return Promise.resolve({ error: 'Project IO modal is unavailable.' });
    const e = build();
    if (!e.overlay || !e.primary) return Promise.resolve({ error: 'Project IO modal is unavailable.' });
    answer({ cancelled: true });
    closeOtherWindows();
    ui.mode = mode === 'open' ? 'open' : 'save';
    ui.source = opts.preferredSource === 'cloud' ? 'cloud' : 'local';
    ui.selectedProjectId = null;
    ui.busy = false;
    const request = new Promise((resolve) => { ui.pending = { resolve, mode: ui.mode, source: ui.source }; });
    if (!isOpen()) returnFocus = document.activeElement;
    if (ui.mode === 'save') {
      const project = cloudProject();
      const suggestion = opts.defaultName || (project && project.name) || 'project';
      e.name.value = window.ProjectSave ? ProjectSave.sanitizeProjectName(suggestion) : String(suggestion);
    }
    e.overlay.style.display = 'flex';
    e.overlay.setAttribute('aria-hidden', 'false');
    document.body.classList.add('project-io-open');
    setStatus('');
    render();
    if (ui.mode === 'save') {
      e.name.focus();
      e.name.select();
    } else {
      e.primary.focus();
    }
    if (ui.mode === 'open' && ui.source === 'cloud') loadCloudBrowser();
    return request;
  }

  function setProjectIOSource(source) {
    ui.source = source === 'cloud' ? 'cloud' : 'local';
    if (ui.pending) ui.pending.source = ui.source;
    ui.selectedProjectId = null;
    setStatus('');
    render();
    if (ui.mode === 'open' && ui.source === 'cloud') loadCloudBrowser();
  }

  /** Closes the dialog; a close without an outcome answers the request as cancelled. */
  function closeProjectIOModal(payload) {
    const e = build();
    e.overlay.style.display = 'none';
    e.overlay.setAttribute('aria-hidden', 'true');
    document.body.classList.remove('project-io-open');
    ui.selectedProjectId = null;
    ui.busy = false;
    setStatus('');
    const p = payload && (payload.success || payload.cancelled || payload.error) ? payload : { cancelled: true };
    answer(p);
    const back = returnFocus;
    returnFocus = null;
    if (back && typeof back.focus === 'function' && back.isConnected) back.focus();
  }

  // ---- primary actions ----------------------------------------------------------------------

  async function runPrimary() {
    if (ui.busy || !ui.pending) return;
    if (ui.mode === 'save') {
      if (ui.source === 'cloud') await saveToCloud();
      else await saveLocally();
    } else if (ui.source === 'cloud') {
      if (!ui.selectedProjectId) {
        setStatus('Select a cloud project first.', true);
        return;
      }
      await openCloudProject(ui.selectedProjectId);
    } else {
      await openLocalFile();
    }
  }

  async function withBusy(fn) {
    ui.busy = true;
    render();
    try {
      return await fn();
    } finally {
      ui.busy = false;
      if (isOpen()) render();
    }
  }

  function cleanedName() {
    const name = window.ProjectSave ? ProjectSave.sanitizeProjectName(els.name.value) : els.name.value.trim() || 'project';
    els.name.value = name;
    return name;
  }

  async function saveLocally() {
    const name = cleanedName();
    setStatus('Saving locally...');
    const result = await withBusy(() => Promise.resolve(window.handleFileSaveAs({ suggestedName: name })).catch((err) => ({ error: err && err.message })));
    if (result && result.success) {
      // Only a write the host confirmed makes the board saved; a download may still fail.
      if (result.written !== false && typeof window.markProjectClean === 'function') window.markProjectClean();
      closeProjectIOModal({ success: true, projectId: null });
    } else if (result && result.cancelled) {
      closeProjectIOModal({ cancelled: true });
    } else {
      const message = (result && result.error) || 'Save failed.';
      setStatus(message, true);
      answer({ error: message });
    }
  }

  async function openLocalFile() {
    const ok = typeof window.ensureCanDiscardChanges === 'function'
      ? await window.ensureCanDiscardChanges({ title: 'Open Local Project', message: 'Opening a local project will replace your current canvas. Continue?' })
      : true;
    if (!ok) {
      answer({ cancelled: true });
      return;
    }
    const input = fileInput();
    closeProjectIOModal({ success: true, projectId: null });
    input.dataset.skipDirtyCheck = '1';
    input.click();
  }

  function cloudUnavailable(what) {
    const message = 'Cloud ' + what + ' is not available: the cloud service is not loaded in this window.';
    setStatus(message, true);
    answer({ error: message });
  }

  async function saveToCloud() {
    if (typeof window.saveProjectToCloud !== 'function') {
      cloudUnavailable('saving');
      return;
    }
    const name = cleanedName();
    if (!signedInUser()) {
      if (typeof window.openAuthModal === 'function') window.openAuthModal();
      setStatus('Please sign in to save to cloud.', true);
      return;
    }
    await withBusy(async () => {
      let overwriteProjectId = null;
      let overwriteConfirmed = false;
      if (typeof window.listCloudProjects === 'function') {
        const own = (await window.listCloudProjects()) || [];
        const same = own.find((p) => p && typeof p.name === 'string' && p.name.trim().toLowerCase() === name.trim().toLowerCase());
        if (same) {
          const ok = window.AppDialogs && await AppDialogs.confirm({
            title: 'Overwrite Existing Cloud Project?',
            message: '"' + name + '" already exists in your cloud projects. Overwrite it?',
            confirmText: 'Overwrite',
            cancelText: 'Cancel',
            danger: true,
          });
          if (!ok) {
            closeProjectIOModal({ cancelled: true });
            return;
          }
          overwriteProjectId = same.id;
          overwriteConfirmed = true;
        }
      }
      const wasLive = !!cloudProject() && !!(window.Collaboration && (Collaboration.isActive === true || (typeof Collaboration.isActive === 'function' && Collaboration.isActive())));
      setStatus('Saving to cloud...');
      let result;
      try {
        result = await window.saveProjectToCloud(name, { overwriteProjectId, overwriteConfirmed });
      } catch (err) {
        result = { error: err && err.message };
      }
      if (!result || !result.success) {
        const message = (result && result.error) || 'Cloud save failed.';
        setStatus(message, true);
        answer({ error: message });
        return;
      }
      if (typeof window.markProjectClean === 'function') window.markProjectClean();
      const convert = !wasLive && (result.operation === 'create' || (result.operation === 'overwrite' && result.overwriteConfirmed));
      if (convert) {
        const failure = await convertToLive(result.projectId);
        if (failure) {
          setStatus(failure, true);
          if (typeof window.showToast === 'function') window.showToast(failure, 'error');
          answer({ error: failure });
          return;
        }
      }
      closeProjectIOModal({ success: true, projectId: result.projectId || null, operation: result.operation, overwriteConfirmed: !!result.overwriteConfirmed });
    });
  }

  // Turns a freshly saved cloud project into a live one; resolves an error text or null.
  async function convertToLive(projectId) {
    if (!projectId) return 'Project saved but project ID is missing for live conversion.';
    if (liveConversionRunning) return 'A live conversion is already in progress.';
    if (typeof window.ensureProjectCollaborative !== 'function' || typeof window.openProjectLive !== 'function') {
      return 'Project saved, but live conversion failed.';
    }
    liveConversionRunning = true;
    const overlay = typeof window.showLoadingOverlay === 'function' ? window.showLoadingOverlay('Converting to live project...') : null;
    try {
      const prepared = await window.ensureProjectCollaborative(projectId, { showOverlay: false });
      if (prepared && prepared.success === false) return prepared.error || 'Unable to prepare live collaboration.';
      const opened = await window.openProjectLive(projectId, { cleanUrl: true, skipDirtyCheck: true, showLoading: false });
      if (!opened || !opened.success) return (opened && opened.error) || 'Unable to open live project.';
      return null;
    } catch (err) {
      return (err && err.message) || 'Live conversion failed.';
    } finally {
      liveConversionRunning = false;
      if (overlay && typeof window.hideLoadingOverlay === 'function') window.hideLoadingOverlay();
    }
  }

  function addressWithoutQuery() {
    try {
      const url = new URL(window.location.href);
      if (url.search && window.history && typeof history.replaceState === 'function') {
        url.search = '';
        history.replaceState(history.state, '', url.toString());
      }
    } catch (err) { /* the address stays as it is */ }
  }

  async function openCloudProject(projectId) {
    if (typeof window.openProjectLive !== 'function') {
      cloudUnavailable('opening');
      return;
    }
    setStatus('Opening project...');
    await withBusy(async () => {
      addressWithoutQuery();
      let result;
      try {
        result = await window.openProjectLive(projectId, { cleanUrl: true });
      } catch (err) {
        result = { error: err && err.message };
      }
      if (result && result.success) {
        closeProjectIOModal({ success: true, projectId: projectId });
      } else if (result && result.cancelled) {
        setStatus('Open cancelled.');
        answer({ cancelled: true });
      } else {
        const message = (result && result.error) || 'Unable to open project.';
        setStatus(message, true);
        answer({ error: message });
      }
    });
  }

  // ---- cloud browser ------------------------------------------------------------------------

  function gradientFor(id) {
    let hash = 0;
    const text = String(id || '');
    for (let i = 0; i < text.length; i++) hash = ((hash << 5) - hash + text.charCodeAt(i)) | 0;
    const [from, to] = GRADIENTS[Math.abs(hash) % 10];
    return 'linear-gradient(135deg, ' + from + ' 0%, ' + to + ' 100%)';
  }

  /** "Just now", "5m ago", "3h ago", "2d ago", a local date, or "Unknown". */
  function ageText(value, now) {
    const time = value ? Date.parse(value) : NaN;
    if (!Number.isFinite(time)) return 'Unknown';
    const ms = (now === undefined ? Date.now() : now) - time;
    const minutes = Math.floor(ms / 60000);
    if (minutes < 1) return 'Just now';
    if (minutes < 60) return minutes + 'm ago';
    const hours = Math.floor(minutes / 60);
    if (hours < 24) return hours + 'h ago';
    const days = Math.floor(hours / 24);
    if (days < 7) return days + 'd ago';
    return new Date(time).toLocaleDateString();
  }

  function browserMessage(title, text) {
    const box = els.browser;
    box.textContent = '';
    const wrap = make('div', { className: 'project-io-empty' }, box);
    make('div', { className: 'project-io-empty-title', text: title }, wrap);
    make('div', { className: 'project-io-empty-text', text: text }, wrap);
  }

  function visibilityChip(visibility) {
    if (visibility === 'public') return ['Public', 'project-status-public'];
    if (visibility === 'team') return ['Invite only', 'project-status-team'];
    return ['Private', 'project-status-private'];
  }

  function renderCard(list, project) {
    const id = String(project.id);
    const card = make('div', { className: 'project-io-card-item', role: 'listitem' }, list);
    card.classList.toggle('selected', ui.selectedProjectId === id);
    const cover = make('div', { className: 'project-io-cover', 'data-project-id': id }, card);
    cover.style.background = gradientFor(id);
    const body = make('div', { className: 'project-io-card-body' }, card);
    const name = typeof project.name === 'string' && project.name.trim() ? project.name : 'Untitled';
    make('div', { className: 'project-io-card-name', text: name }, body);
    const [label, cls] = visibilityChip(project.visibility);
    const meta = make('div', { className: 'project-io-card-meta' }, body);
    make('span', { className: 'project-io-chip ' + cls, text: label }, meta);
    make('span', { className: 'project-io-card-age', text: 'Updated ' + ageText(project.last_modified_at || project.updated_at) }, meta);
    const buttons = make('div', { className: 'project-io-card-actions' }, body);
    const select = make('button', { type: 'button', className: 'app-dialog-btn app-dialog-btn-secondary', 'aria-label': 'Select ' + name, text: ui.selectedProjectId === id ? 'Selected' : 'Select' }, buttons);
    const open = make('button', { type: 'button', className: 'app-dialog-btn app-dialog-btn-primary', 'aria-label': 'Open ' + name, text: 'Open' }, buttons);
    select.addEventListener('click', () => {
      ui.selectedProjectId = id;
      renderLists();
      render();
    });
    open.addEventListener('click', () => { openCloudProject(id); });
  }

  function renderLists() {
    const lists = ui.lists || { owned: [], shared: [], followed: [] };
    const box = els.browser;
    const sections = [
      ['Owned', lists.owned, 'No owned projects yet.'],
      ['Shared With Me', lists.shared, 'No shared projects yet.'],
      ['Followed Public', lists.followed, 'No followed public projects yet.'],
    ];
    if (sections.every(([, items]) => !items.length)) {
      browserMessage('Nothing to find yet', 'Save your first project to the cloud or open a shared workspace and it will show up here.');
      return;
    }
    box.textContent = '';
    for (const [title, items, empty] of sections) {
      const section = make('section', { className: 'project-io-section', 'aria-label': title }, box);
      make('h3', { className: 'project-io-section-title', text: title }, section);
      if (!items.length) {
        make('div', { className: 'project-io-section-empty', text: empty }, section);
        continue;
      }
      const list = make('div', { className: 'project-io-list', role: 'list' }, section);
      for (const project of items) renderCard(list, project);
      if (typeof window.hydrateProjectCoverThumbnails === 'function') {
        try { window.hydrateProjectCoverThumbnails(items, list, gradientFor); } catch (err) { /* the gradients stay */ }
      }
    }
  }

  const rows = (v) => (Array.isArray(v) ? v.filter((p) => p && typeof p === 'object' && p.id !== undefined && p.id !== null) : []);

  async function loadCloudBrowser() {
    build();
    if (!signedInUser()) {
      browserMessage('Sign in to browse cloud projects', 'Nothing to find here until you sign in to your account.');
      return;
    }
    if (typeof window.listCloudProjectsDetailed !== 'function') {
      browserMessage('Cloud browser unavailable', 'Nothing to find right now because the cloud browser could not be loaded.');
      return;
    }
    browserMessage('Loading projects', 'Checking your cloud workspace now.');
    let lists;
    try {
      lists = (await window.listCloudProjectsDetailed()) || {};
    } catch (err) {
      console.warn(TAG + ' Listing cloud projects failed:', err);
      lists = {};
    }
    if (!isOpen() || ui.mode !== 'open' || ui.source !== 'cloud') return;
    ui.lists = { owned: rows(lists.owned), shared: rows(lists.shared), followed: rows(lists.followed) };
    renderLists();
    render();
  }

  // ---- keyboard -----------------------------------------------------------------------------

  const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex="-1"])';

  function onCardKeydown(e) {
    if (e.key === 'Tab') {
      const items = [...els.card.querySelectorAll(FOCUSABLE)].filter((el) => el.offsetParent !== null);
      if (!items.length) return;
      const first = items[0];
      const last = items[items.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    }
  }

  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !isOpen()) return;
    if (window.AppDialogs && typeof AppDialogs.isOpen === 'function' && AppDialogs.isOpen()) return;
    e.preventDefault();
    e.stopPropagation();
    closeProjectIOModal();
  }, true);

  // The file input is there from the start, for the dialog and for anything that fills it.
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fileInput, { once: true });
  else fileInput();

  Object.assign(window, { openProjectIOModal, setProjectIOSource, closeProjectIOModal });
  window.ProjectDialog = Object.freeze({ isOpen, ageText, gradientFor });
})();
