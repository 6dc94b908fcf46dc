// Files dropped onto the board become notes: pictures, animated pictures and videos as media
// notes, text and source files as code notes, PDFs as a picture of their first page or, when
// the PDF editor is present, as an editable PDF note. Project files dropped here become code
// notes holding their text; opening a project goes through the project dialog.
//
// Files are read in parallel; file i lands 30 × i board pixels from the drop point and is
// created 50 × i ms after it was read, so several files fan out with distinct creation times.

(function () {
  'use strict';

  const TAG = '[IO]';
  const FAN_OUT_PX = 30;
  const STAGGER_MS = 50;
  const PDF_SCALE = 2.0;
  const MAX_MEDIA_BYTES = 200 * 1024 * 1024;
  const MAX_PDF_BYTES = 200 * 1024 * 1024;
  const MAX_TEXT_BYTES = 1024 * 1024; // what one note may hold from a file
  const TEXT_EXTENSIONS = ['txt', 'js', 'html', 'css', 'py', 'sql', 'c', 'cpp', 'java', 'sh', 'md', 'json', 'pinwhirl'];
  const LANGUAGE_OF = { js: 'javascript', html: 'html', css: 'css', py: 'python', sql: 'sql', c: 'c', cpp: 'cpp', java: 'java', sh: 'bash', md: 'markdown', json: 'json' };
  const PDFJS_PATH = 'vendor/pdfjs/pdf.min.mjs';
  const PDFJS_WORKER_PATH = 'vendor/pdfjs/pdf.worker.min.mjs';

  let pdfLibrary = null;

  function extensionOf(name) {
    const m = /\.([^./\\]+)$/.exec(String(name || ''));
    return m ? m[1].toLowerCase() : '';
  }

  /** The note kind a file becomes ("video", "gif", "image", "pdf", "code"), or null. */
  function classifyFile(file) {
    const type = String((file && file.type) || '').toLowerCase();
    const ext = extensionOf(file && file.name);
    if (type.startsWith('video/')) return 'video';
    if (type === 'image/gif') return 'gif';
    if (type.startsWith('image/')) return 'image';
    if (type === 'application/pdf' || ext === 'pdf') return 'pdf';
    if (type.startsWith('text/') || TEXT_EXTENSIONS.indexOf(ext) !== -1) return 'code';
    return null;
  }

  function readAs(file, how) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error || new Error('The file could not be read'));
      if (how === 'dataURL') reader.readAsDataURL(file);
      else if (how === 'text') reader.readAsText(file);
      else reader.readAsArrayBuffer(file);
    });
  }

  function notifyError(message, dialogTitle) {
    if (typeof window.showToast === 'function') {
      window.showToast(message, 'error');
    } else if (window.AppDialogs && typeof AppDialogs.alert === 'function') {
      AppDialogs.alert({ title: dialogTitle, message: message });
    } else {
      console.warn(TAG + ' ' + message);
    }
  }

  // ---- PDF ----------------------------------------------------------------------------------

  async function loadPdfLibrary() {
    if (!pdfLibrary) {
      pdfLibrary = import(new URL(PDFJS_PATH, document.baseURI).href).then((lib) => {
        lib.GlobalWorkerOptions.workerSrc = new URL(PDFJS_WORKER_PATH, document.baseURI).href;
        return lib;
      });
      pdfLibrary.catch(() => { pdfLibrary = null; });
    }
    return pdfLibrary;
  }

  // Resolves the loading task (destroy() releases the document and its worker) and the document.
  async function openPdf(bytes) {
    const lib = await loadPdfLibrary();
    // The library takes over the buffer it is given; the caller keeps its own copy.
    const data = bytes instanceof Uint8Array ? bytes.slice() : new Uint8Array(bytes).slice();
    const task = lib.getDocument({ data: data, isEvalSupported: false });
    try {
      return { task: task, doc: await task.promise };
    } catch (err) {
      task.destroy().catch(() => {});
      throw err;
    }
  }

  function release(opened) {
    if (opened) opened.task.destroy().catch(() => {});
  }

  /** The first page at scale 2 on white, as a PNG data address; nothing when it cannot render. */
  async function renderPdfToDataURL(bytes) {
    let opened = null;
    try {
      opened = await openPdf(bytes);
      const page = await opened.doc.getPage(1);
      const viewport = page.getViewport({ scale: PDF_SCALE });
      const canvas = document.createElement('canvas');
      canvas.width = Math.ceil(viewport.width);
      canvas.height = Math.ceil(viewport.height);
      const ctx = canvas.getContext('2d');
      // Transparent pages stay readable on dark themes.
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      await page.render({ canvasContext: ctx, canvas: canvas, viewport: viewport }).promise;
      return canvas.toDataURL('image/png');
    } catch (err) {
      console.error('PDF Rendering Error:', err);
      notifyError('Failed to render PDF as image.', 'PDF');
      return undefined;
    } finally {
      release(opened);
    }
  }

  async function countPdfPages(bytes) {
    let opened = null;
    try {
      opened = await openPdf(bytes);
      return Math.max(1, opened.doc.numPages | 0);
    } catch (err) {
      console.warn(TAG + ' Counting the pages of a PDF failed:', err);
      return 1;
    } finally {
      release(opened);
    }
  }

  function pdfEditorAvailable() {
    const reg = window.NoteTypeRegistry;
    return !!(reg && typeof reg.isRegistered === 'function' && reg.isRegistered('pdf-editor'));
  }

  async function askPdfMode() {
    if (!window.AppDialogs || typeof AppDialogs.choose !== 'function') return 'static';
    try {
      const answer = await AppDialogs.choose({
        title: 'Import PDF',
        message: 'How would you like to open this PDF?',
        actions: [
          { label: 'Cancel', action: 'cancel', cancel: true },
          { label: 'Static Image', action: 'static', variant: 'secondary' },
          { label: 'Editable PDF', action: 'editable' },
        ],
      });
      return answer && answer.action ? answer.action : 'cancel';
    } catch (err) {
      console.warn(TAG + ' The PDF question failed; importing a picture:', err);
      return 'static';
    }
  }

  async function editablePdfContent(file, bytes) {
    const rm = window.ResourceManager;
    const resourceId = rm && typeof rm.registerResource === 'function' ? rm.registerResource(new Blob([bytes], { type: 'application/pdf' }), 'pdf') : null;
    const total = await countPdfPages(bytes);
    const project = window.CloudState && CloudState.currentCloudProject;
    if (resourceId && project && project.id && typeof window.uploadProjectAsset === 'function') {
      Promise.resolve(window.uploadProjectAsset(project.id, resourceId, rm.getRuntimeBlob(resourceId)))
        .catch((err) => console.warn(TAG + ' Uploading the PDF to the cloud project failed:', err));
    }
    return JSON.stringify({
      pdfRef: resourceId ? 'ref:' + resourceId : '',
      currentPage: 1,
      totalPages: total,
      pageRotations: {},
      deletedPages: [],
      pageOrder: Array.from({ length: total }, (_, i) => i + 1),
      annotations: [],
      formFields: {},
      signatures: [],
    });
  }

  // ---- one file -----------------------------------------------------------------------------

  // Reads one file and resolves to what to create ({kind, content}), or null to skip it.
  async function prepareFile(file) {
    const kind = classifyFile(file);
    if (!kind) {
      notifyError('Unsupported file: ' + file.name, 'Unsupported File');
      return null;
    }
    const limit = kind === 'code' ? MAX_TEXT_BYTES : kind === 'pdf' ? MAX_PDF_BYTES : MAX_MEDIA_BYTES;
    if (file.size > limit) {
      notifyError('File too large: ' + file.name + ' (at most ' + Math.round(limit / (1024 * 1024)) + ' MB)', 'File Too Large');
      return null;
    }
    if (kind === 'code') return { kind: 'code', content: await readAs(file, 'text'), lang: LANGUAGE_OF[extensionOf(file.name)] };
    if (kind !== 'pdf') return { kind: kind, content: await readAs(file, 'dataURL') };
    const bytes = new Uint8Array(await readAs(file, 'arrayBuffer'));
    const mode = pdfEditorAvailable() ? await askPdfMode() : 'static';
    if (mode === 'cancel') return null;
    if (mode === 'editable') return { kind: 'pdf-editor', content: await editablePdfContent(file, bytes) };
    const picture = await renderPdfToDataURL(bytes);
    return picture ? { kind: 'pdf', content: picture } : null;
  }

  function createFromDrop(prepared, file, x, y) {
    if (typeof window.createNote !== 'function') return;
    const extra = { content: prepared.content };
    if (prepared.lang) extra.lang = prepared.lang;
    try {
      window.createNote(x, y, file.name, prepared.kind, extra);
    } catch (err) {
      console.error(TAG + ' Creating a note for ' + file.name + ' failed:', err);
    }
  }

  /** Turns the files of a drop event into notes at the drop point. */
  function handleDrop(event) {
    const files = Array.from((event && event.dataTransfer && event.dataTransfer.files) || []);
    if (!files.length) return Promise.resolve([]);
    const point = typeof window.clientToCanvas === 'function' ? window.clientToCanvas(event.clientX, event.clientY) : { x: 0, y: 0 };
    if (typeof window.deselectNote === 'function') window.deselectNote();
    return Promise.all(files.map(async (file, i) => {
      let prepared = null;
      try {
        prepared = await prepareFile(file);
      } catch (err) {
        console.error(TAG + ' Reading ' + file.name + ' failed:', err);
        notifyError('Could not read ' + file.name, 'Drop Failed');
      }
      if (!prepared) return null;
      await new Promise((resolve) => setTimeout(resolve, STAGGER_MS * i));
      createFromDrop(prepared, file, point.x + FAN_OUT_PX * i, point.y + FAN_OUT_PX * i);
      return prepared.kind;
    }));
  }

  window.handleDrop = handleDrop;
  window.renderPdfToDataURL = renderPdfToDataURL;
  window.FileDrop = Object.freeze({ classifyFile, MAX_TEXT_BYTES });
})();
