// Writing the board as a project file. In a browser the archive is offered as a download; in
// the desktop host `installDesktopFileOperations` replaces that with the native save dialog and
// the host's file write, which either replaces the chosen file whole or leaves it untouched.
//
// A download cannot report whether the file reached the disk, so the browser form keeps the
// board unsaved and its autosave slot; only the desktop form, which knows the write worked,
// marks the board saved.

(function () {
  'use strict';

  const TAG = '[IO]';
  const EXTENSION = '.pinwhirl';
  const DEFAULT_NAME = 'project';
  const DOWNLOAD_URL_LIFETIME_MS = 60000;

  /** The project name rule: characters no file system takes become blanks; never empty. */
  function sanitizeProjectName(name) {
    const text = String(name == null ? '' : name)
      .replace(/[<>:"/\\|?*\u0000-\u001f]/g, ' ')
      .replace(/\s+/g, ' ')
      .trim();
    return text || DEFAULT_NAME;
  }

  /** The file's base name for a suggested name: the rule, then one ".pinwhirl" taken off. */
  function projectFileBaseName(suggestedName) {
    let base = sanitizeProjectName(suggestedName);
    if (base.toLowerCase().endsWith(EXTENSION)) base = base.slice(0, -EXTENSION.length).trim();
    return base || DEFAULT_NAME;
  }

  function projectFileName(suggestedName) {
    return projectFileBaseName(suggestedName) + EXTENSION;
  }

  function errorText(err, fallback) {
    const message = err && typeof err === 'object' ? err.message : err;
    return typeof message === 'string' && message.trim() ? message : fallback;
  }

  async function reportSaveFailure(message) {
    const text = 'Error saving file: ' + message;
    if (window.AppDialogs && typeof AppDialogs.alert === 'function') {
      await AppDialogs.alert({ title: 'Save Failed', message: text, danger: true });
    } else if (typeof window.showToast === 'function') {
      window.showToast(text, 'error');
    }
  }

  function offerDownload(blob, fileName) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    link.rel = 'noopener';
    link.style.display = 'none';
    document.body.appendChild(link);
    try {
      link.click();
    } finally {
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
    }
  }

  /**
   * Browser form: offers the board as a download. Resolves {success, written: false, fileName}
   * or {error}. The project takes the file's name but stays unsaved (see the top of this file).
   */
  async function browserFileSaveAs(options) {
    const opts = options || {};
    try {
      const fileName = projectFileName(opts.suggestedName);
      const blob = await buildProjectFile(serializeProjectData());
      offerDownload(blob, fileName);
      if (typeof window.setLocalProjectSessionMeta === 'function') {
        window.setLocalProjectSessionMeta({ name: fileName.slice(0, -EXTENSION.length) });
      }
      return { success: true, written: false, fileName: fileName };
    } catch (err) {
      console.error(TAG + ' Saving the project failed:', err);
      const message = errorText(err, 'Unknown save error');
      await reportSaveFailure(message);
      return { error: message };
    }
  }

  /** Desktop form: native save dialog, then the host's atomic write of the archive bytes. */
  function desktopFileSaveAs(host) {
    return async function handleDesktopFileSaveAs(options) {
      const opts = options || {};
      try {
        const blob = await buildProjectFile(serializeProjectData());
        const bytes = new Uint8Array(await blob.arrayBuffer());
        const path = await host.dialog.save({
          title: 'Save Project',
          defaultPath: projectFileName(opts.suggestedName),
          filters: [{ name: 'Pinwhirl Project', extensions: ['pinwhirl'] }],
        });
        if (!path) return { cancelled: true };
        await host.fs.writeFile(path, bytes);
        if (typeof window.markProjectClean === 'function') window.markProjectClean();
        return { success: true, written: true, path: path };
      } catch (err) {
        console.error(TAG + ' Saving the project failed:', err);
        const message = errorText(err, 'Unknown error');
        await reportSaveFailure(message);
        return { error: message };
      }
    };
  }

  function installDesktopFileOperations(host) {
    if (!host || !host.dialog || typeof host.dialog.save !== 'function' || !host.fs || typeof host.fs.writeFile !== 'function') {
      return false;
    }
    window.handleFileSaveAs = desktopFileSaveAs(host);
    console.log('[Desktop] Project files are saved through the host');
    return true;
  }

  window.handleFileSaveAs = browserFileSaveAs;
  window.installDesktopFileOperations = installDesktopFileOperations;
  window.ProjectSave = Object.freeze({ sanitizeProjectName, projectFileBaseName, projectFileName, EXTENSION });
})();
