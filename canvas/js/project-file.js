// Project files: the ".pinwhirl" archive (JSZip) with "data.json", the media under "assets/"
// and the embedded fonts under "assets/fonts", and the older plain-JSON projects. Writing
// builds the archive from project data; `handleFileImport` opens either form.
//
// Every size is bounded before it is read: the file, each archive entry (by its declared size,
// then by what it really inflates to), the number and size of fonts.

(function () {
  'use strict';

  const TAG = '[IO]';
  const MAX_FILE_BYTES = 1024 * 1024 * 1024;
  const MAX_JSON_BYTES = 256 * 1024 * 1024;
  const LARGE_JSON_CHARS = 1024 * 1024;
  const MAX_ASSET_BYTES = 512 * 1024 * 1024;
  const MAX_FONTS = 20;
  const MAX_FONT_BYTES = 10 * 1024 * 1024;
  const ZIP_TYPES = ['application/zip', 'application/x-zip-compressed'];

  function isRecord(value) {
    return !!value && typeof value === 'object' && !Array.isArray(value);
  }

  /** An id as a file name: letters, digits, "_", "-" and "." only. */
  function safeId(id) {
    return ProjectRecords.safeResourceId(id);
  }

  function zipLib() {
    if (typeof JSZip !== 'function') throw new Error('The archive library is not loaded');
    return JSZip;
  }

  // ---- writing ------------------------------------------------------------------------------

  function reducedResources(map) {
    const out = {};
    for (const id of Object.keys(isRecord(map) ? map : {})) {
      const e = map[id];
      if (!isRecord(e)) continue;
      out[id] = { id: id, type: e.type, refs: e.refs, created: e.created, mimeType: e.mimeType };
    }
    return out;
  }

  function resourceBytes(id, entry) {
    const rm = window.ResourceManager;
    const blob = rm && typeof rm.getRuntimeBlob === 'function' ? rm.getRuntimeBlob(id) : null;
    if (blob) return blob;
    if (typeof entry.data === 'string' && rm && typeof rm.dataURLToBlob === 'function') {
      try {
        return rm.dataURLToBlob(entry.data) || null;
      } catch (e) {
        return null;
      }
    }
    return null;
  }

  /** The project file for project data (serialised from the board when not given), as a Blob. */
  async function buildProjectFile(data) {
    const project = data || serializeProjectData();
    const zip = new (zipLib())();
    const out = Object.assign({}, project, { resources: reducedResources(project.resources) });
    zip.file('data.json', JSON.stringify(out));
    const assets = zip.folder('assets');
    for (const id of Object.keys(isRecord(project.resources) ? project.resources : {})) {
      const name = safeId(id);
      const bytes = name && isRecord(project.resources[id]) ? resourceBytes(id, project.resources[id]) : null;
      if (bytes) assets.file(name, bytes);
    }
    const fontDir = assets.folder('fonts');
    for (const id of Object.keys(isRecord(project.fonts) ? project.fonts : {})) {
      const blob = window.ProjectFonts && ProjectFonts.getFontBlob(id);
      const name = safeId(id).slice(0, 160);
      if (blob && name) fontDir.file(name, blob);
    }
    return zip.generateAsync({ type: 'blob', mimeType: 'application/zip' });
  }

  // ---- reading ------------------------------------------------------------------------------

  function declaredSize(entry) {
    const d = entry && entry._data;
    return d && Number.isFinite(d.uncompressedSize) ? d.uncompressedSize : null;
  }

  // An entry's bytes, refused when its header or its inflated data exceeds the limit.
  async function readEntry(entry, limit, as) {
    const declared = declaredSize(entry);
    if (declared !== null && declared > limit) throw new Error('"' + entry.name + '" is too large (' + declared + ' bytes)');
    const bytes = await entry.async('uint8array');
    if (bytes.length > limit) throw new Error('"' + entry.name + '" is too large (' + bytes.length + ' bytes)');
    if (as === 'text') return new TextDecoder('utf-8').decode(bytes);
    return bytes;
  }

  function parseJson(text) {
    const data = JSON.parse(text);
    if (!isRecord(data)) throw new Error('The project data is not an object');
    return data;
  }

  function cleanFamily(value) {
    return String(value)
      .replace(/[\u0000-\u001f\u007f]/g, '')
      .replace(/<[^>]*>/g, '')
      .replace(/\\[0-9a-fA-F]{1,6}/g, '')
      .replace(/(url|expression|javascript)\(/gi, '')
      .replace(/\s+/g, ' ')
      .trim()
      .slice(0, 80);
  }

  function fontSignatureOk(bytes) {
    if (bytes.length < 4) return false;
    const head = String.fromCharCode(bytes[0], bytes[1], bytes[2], bytes[3]);
    return head === 'wOF2' || head === 'true' || head === 'OTTO' || (bytes[0] === 0 && bytes[1] === 1 && bytes[2] === 0 && bytes[3] === 0);
  }

  async function loadFonts(zip, manifest) {
    if (!window.ProjectFonts) return;
    ProjectFonts.clear();
    const ids = Object.keys(manifest);
    let loaded = 0;
    for (const key of ids) {
      if (loaded >= MAX_FONTS) {
        console.warn('[Fonts] More than ' + MAX_FONTS + ' fonts in the project; the rest are skipped');
        break;
      }
      const e = manifest[key];
      const valid = isRecord(e) && typeof e.id === 'string' && e.id.length <= 160 &&
        typeof e.fontFamily === 'string' && e.fontFamily.trim() && e.fontFamily.trim().length <= 80 &&
        (e.fileName === undefined || (typeof e.fileName === 'string' && e.fileName.length <= 200));
      if (!valid) {
        console.warn('[Fonts] Skipping an invalid font entry', String(key).slice(0, 80));
        continue;
      }
      const file = zip.file('assets/fonts/' + safeId(e.id).slice(0, 160));
      if (!file) continue;
      let bytes;
      try {
        bytes = await readEntry(file, MAX_FONT_BYTES, 'bytes');
      } catch (err) {
        console.warn('[Fonts] Skipping font ' + e.id + ':', err.message);
        continue;
      }
      if (!bytes.length || !fontSignatureOk(bytes)) {
        console.warn('[Fonts] Skipping font ' + e.id + ': not a font file');
        continue;
      }
      const family = cleanFamily(e.fontFamily);
      if (!family) continue;
      const fileName = String(e.fileName || '').replace(/[<>"']/g, '').slice(0, 200);
      const mimeType = (typeof e.mimeType === 'string' ? e.mimeType.replace(/[^A-Za-z0-9/+.-]/g, '').slice(0, 60) : '') || 'font/ttf';
      ProjectFonts.addFont({ id: e.id, fontFamily: family, fileName: fileName, mimeType: mimeType }, new Blob([bytes], { type: mimeType }));
      loaded++;
    }
  }

  async function loadAssets(zip, resources) {
    const rm = window.ResourceManager;
    if (!rm) return;
    await Promise.all(Object.keys(resources).map(async (id) => {
      const name = safeId(id);
      const file = name ? zip.file('assets/' + name) : null;
      if (!file) return;
      try {
        const bytes = await readEntry(file, MAX_ASSET_BYTES, 'bytes');
        if (rm.setRuntimeBlob(id, bytes)) rm.getOrCreateObjectURL(id);
      } catch (e) {
        console.warn(TAG + ' Resource ' + id + ' could not be loaded:', e.message);
      }
    }));
  }

  function call(name, ...args) {
    const fn = window[name];
    if (typeof fn !== 'function') return undefined;
    return fn(...args);
  }

  // A large board is emptied in slices behind the progress cover, as the opened one is built.
  async function clearBoardQuietly() {
    const opts = { skipDirtyMark: true, closeModals: false };
    if (typeof window.clearCanvasInSlices === 'function') await window.clearCanvasInSlices(opts);
    else if (typeof window.clearCanvas === 'function') window.clearCanvas(opts);
  }

  async function openArchive(file) {
    let importRepairs = 0;
    const zip = await zipLib().loadAsync(file);
    const entry = zip.file('data.json');
    if (!entry) throw new Error('Invalid .pinwhirl file: missing data.json');
    const text = await readEntry(entry, MAX_JSON_BYTES, 'text');
    // Decoding and parsing megabytes of JSON each take a frame's worth of time: not both in one.
    if (window.PacedWork && text.length > LARGE_JSON_CHARS) await PacedWork.nextFrame();
    const data = parseJson(text);
    await clearBoardQuietly();
    if (isRecord(data.resources)) {
      importRepairs += ProjectRecords.prepareResources(data);
      state.resources = data.resources;
      if (window.ResourceManager && typeof ResourceManager.init === 'function') ResourceManager.init();
      data.resources = state.resources;
      await loadAssets(zip, state.resources);
    }
    if (isRecord(data.fonts)) await loadFonts(zip, data.fonts);
    await restoreProjectState(data);
    if (importRepairs) {
      restoreProjectState.__sanitizedMutationsDetected = true;
      call('markProjectDirty');
    }
    return file.name.replace(/\.pinwhirl$/i, '') || 'Local Project';
  }

  async function openLegacyJson(file) {
    const data = parseJson(await file.text());
    await clearBoardQuietly();
    await restoreProjectState(data);
    return file.name.replace(/\.[^.]*$/, '') || 'Local Project';
  }

  async function confirmDiscard() {
    const opts = { title: 'Open Project', message: 'Opening a project will replace your current canvas. Continue?' };
    if (typeof window.ensureCanDiscardChanges === 'function') return window.ensureCanDiscardChanges(opts);
    if (!state.isProjectDirty || !window.AppDialogs) return true;
    return AppDialogs.confirm(Object.assign({ confirmText: 'Continue', danger: true }, opts));
  }

  async function showOpenFailure(isArchive, error) {
    const message = isArchive ? 'Error loading .pinwhirl file: ' + (error && error.message ? error.message : String(error)) : 'Error loading file';
    console.error(TAG + ' Opening a project failed:', error);
    if (window.AppDialogs && typeof AppDialogs.alert === 'function') {
      await AppDialogs.alert({ title: 'Open Failed', message: message, danger: true });
    } else if (typeof window.showErrorNotice === 'function') {
      window.showErrorNotice(message);
    } else if (typeof window.showToast === 'function') {
      window.showToast(message, 'error');
    }
  }

  function isArchiveFile(file) {
    return /\.pinwhirl$/i.test(file.name || '') || ZIP_TYPES.indexOf(file.type) !== -1;
  }

  /**
   * Opens the first file of a file input (or anything with a `files` list): a project file or a
   * legacy JSON project. Resolves to true when the board now shows that project.
   */
  async function handleFileImport(input, options) {
    const file = input && input.files && input.files[0];
    if (!file) return false;
    const opts = options || {};
    const resetInput = () => {
      try {
        if ('value' in input) input.value = '';
      } catch (e) { /* not a real input */ }
    };
    if (!opts.skipDirtyCheck && !(await confirmDiscard())) {
      resetInput();
      return false;
    }
    call('clearCurrentProject');
    const archive = isArchiveFile(file);
    try {
      if (typeof file.size === 'number' && file.size > MAX_FILE_BYTES) throw new Error('the file is larger than 1 GB');
      if (!archive && typeof file.size === 'number' && file.size > MAX_JSON_BYTES) throw new Error('the file is larger than 256 MB');
      const name = archive ? await openArchive(file) : await openLegacyJson(file);
      if (!restoreProjectState.__sanitizedMutationsDetected) call('markProjectClean');
      if (typeof window.setLocalProjectSessionMeta === 'function') window.setLocalProjectSessionMeta({ name: name, saved: true });
      else {
        state.localProjectName = name;
        state.localProjectSaved = true;
      }
      // The opened file is now the saved copy; the autosave of the board it replaced goes.
      if (window.AutosaveSlots && typeof AutosaveSlots.dropSlot === 'function') AutosaveSlots.dropSlot(AutosaveSlots.ACTIVE_KEY);
      resetInput();
      return true;
    } catch (e) {
      resetInput();
      await showOpenFailure(archive, e);
      return false;
    }
  }

  window.buildProjectFile = buildProjectFile;
  window.handleFileImport = handleFileImport;
  window.ProjectFile = Object.freeze({ safeId: safeId, buildProjectFile: buildProjectFile, MAX_FONTS: MAX_FONTS });
})();
