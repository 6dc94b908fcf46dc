// The bodies of the built-in note kinds. Each builder gets the note element under construction
// and the (already sanitised where it matters) creation values, and returns the body element.
// Every outside value reaches the page through NoteSecurity or as plain text.

(function () {
  'use strict';
  const P = window.NoteParts || (window.NoteParts = {});

  const NOTE_MEDIA_PLACEHOLDER = 'data:image/svg+xml;charset=utf-8,' +
    encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"><rect width="1" height="1" fill="#e5e5e5"/></svg>');
  const MEDIA_NOTE_KINDS = ['image', 'gif', 'video', 'pdf', 'voice'];
  const VOICE_TRANSCRIPT_MAX = 10000;
  // The largest width or height a note can have, in board pixels, whatever a file, a collaborator
  // or a video's own size says: above any note a user makes by hand or any video's natural size,
  // and at the lowest zoom (0.25) at most 2,500 screen pixels, so it can be seen and got around.
  const NOTE_MAX_SIDE_PX = 10000;

  function noteSecurity() {
    return window.NoteSecurity || null;
  }

  function makeEl(tag, className, attrs) {
    const el = document.createElement(tag);
    if (className) el.className = className;
    if (attrs) for (const k of Object.keys(attrs)) el.setAttribute(k, attrs[k]);
    return el;
  }

  function richHtmlFor(content, context, basePx) {
    const sec = noteSecurity();
    if (sec) return sec.sanitizeRichHtml(content, context, { basePx: basePx });
    // Without the safety module nothing is trusted as markup.
    const div = document.createElement('div');
    div.textContent = typeof content === 'string' ? content : '';
    return div.innerHTML;
  }

  // Puts markup that has already been through the sanitiser into an element. Plain text (no
  // tag, entity, carriage return or NUL) parses to one text node holding the same text, and
  // simple blocks (paragraphs of such text with line breaks, what the editors write) to those
  // paragraphs, so both are built directly: thousands of notes opened at once then skip the HTML
  // parser. The safety module says which markup is which.
  const ONE_BLOCK = /<(p|div)>((?:[^<&\r\u0000]|<br>)*)<\/\1>/g;

  function setMarkup(el, html) {
    const sec = noteSecurity();
    if (sec && sec.isPlainText(html)) {
      el.textContent = html;
      return;
    }
    if (!sec || !sec.isSimpleBlocks(html)) {
      el.innerHTML = html;
      return;
    }
    const blocks = document.createDocumentFragment();
    ONE_BLOCK.lastIndex = 0;
    for (let m = ONE_BLOCK.exec(html); m; m = ONE_BLOCK.exec(html)) {
      const block = document.createElement(m[1]);
      const lines = m[2].split('<br>');
      lines.forEach((line, i) => {
        if (line) block.appendChild(document.createTextNode(line));
        if (i < lines.length - 1) block.appendChild(document.createElement('br'));
      });
      blocks.appendChild(block);
    }
    el.textContent = '';
    el.appendChild(blocks);
  }

  // The handlers of an editable text (a text editor or a sticky note's text): focus, typing,
  // leaving and pasting. A copied note gets them bound here as a built one does.
  function bindEditableText(editor, pasteMode) {
    editor.addEventListener('focus', () => P.handleNoteFocus(editor));
    editor.addEventListener('input', () => handleNoteInput(editor));
    editor.addEventListener('blur', () => handleNoteBlur(editor));
    P.bindSafePaste(editor, pasteMode);
  }

  function textEditorPasteMode(kind) {
    return kind === 'plaintext' ? 'text' : 'rich';
  }

  function makeTextEditor(kind, content, basePx) {
    const editor = makeEl('div', 'note-editor', { contenteditable: 'true', spellcheck: 'true' });
    setMarkup(editor, richHtmlFor(content, kind, basePx));
    bindEditableText(editor, textEditorPasteMode(kind));
    return editor;
  }

  // `extra.basePx`: the text size the editor will be given, which nested relative sizes in the
  // content are bounded from.
  function buildTextBody(noteEl, kind, extra) {
    const body = makeEl('div', 'note-body');
    body.appendChild(makeTextEditor(kind, extra.content, extra.basePx));
    return body;
  }

  // The sticky note's outline layer, built once and copied for each note (a board being opened
  // builds thousands).
  let stickyBorderTemplate = null;
  function stickyBorderLayer() {
    if (!stickyBorderTemplate) {
      const NS = 'http://www.w3.org/2000/svg';
      const svg = document.createElementNS(NS, 'svg');
      svg.setAttribute('class', 'sticky-border-svg');
      svg.setAttribute('viewBox', '-10 -10 120 120');
      svg.setAttribute('preserveAspectRatio', 'none');
      svg.setAttribute('aria-hidden', 'true');
      const path = document.createElementNS(NS, 'path');
      path.setAttribute('class', 'sticky-border-path');
      path.setAttribute('vector-effect', 'non-scaling-stroke');
      svg.appendChild(path);
      stickyBorderTemplate = svg;
    }
    return stickyBorderTemplate.cloneNode(true);
  }

  function buildStickyBody(noteEl, extra) {
    noteEl.insertBefore(stickyBorderLayer(), noteEl.firstChild);

    noteEl.appendChild(makeEl('div', 'sticky-drag-strip', { title: 'Drag' }));
    const body = makeEl('div', 'note-body');
    const text = makeEl('div', 'sticky-text', { contenteditable: 'true', spellcheck: 'true' });
    const sec = noteSecurity();
    const align = sec ? sec.sanitizeAlign(extra.align) : 'center';
    text.dataset.align = align;
    text.style.textAlign = align;
    noteEl.dataset.align = align;
    setMarkup(text, richHtmlFor(extra.content, 'sticky'));
    bindEditableText(text, 'rich');
    body.appendChild(text);
    return body;
  }

  // A note of a text kind copied from a finished one (see note-templates.js) gets its own text.
  // Returns what binds the handlers a built one has on that text. `basePx`: the text size of a
  // text editor.
  function fillCopiedTextBody(noteEl, kind, content, basePx) {
    if (kind === 'sticky') {
      const text = noteEl.querySelector('.sticky-text');
      setMarkup(text, richHtmlFor(content, 'sticky'));
      return () => bindEditableText(text, 'rich');
    }
    const editor = noteEl.querySelector('.note-editor');
    setMarkup(editor, richHtmlFor(content, kind, basePx));
    return () => bindEditableText(editor, textEditorPasteMode(kind));
  }

  function buildChecklistBody(noteEl, extra) {
    const sec = noteSecurity();
    const body = makeEl('div', 'note-body');
    const progress = makeEl('div', 'chk-progress');
    progress.appendChild(makeEl('div', 'chk-progress-fill'));
    body.appendChild(progress);
    const container = makeEl('div', 'checklist-container');
    const content = typeof extra.content === 'string' ? extra.content : '';
    let markup;
    if (content.trim()) markup = sec ? sec.normalizeChecklistHtml(content) : '';
    else markup = sec ? sec.normalizeChecklistHtml(extra.allowEmptyChecklist ? '' : 'New item') : '';
    container.innerHTML = markup;
    // Items come and go; one listener on the container serves every item text.
    container.addEventListener('paste', (event) => {
      const text = event.target && closestElement(event.target, '.chk-text');
      if (text && container.contains(text)) {
        P.handleSafePaste(event, text, 'rich', (el) => {
          // Pasted markup may bring new elements into the item: its handlers are bound again.
          if (sec && typeof sec.bindChecklistInteractions === 'function') sec.bindChecklistInteractions(noteEl);
          P.checklistTextChanged(el);
        });
      }
    });
    body.appendChild(container);
    const add = makeEl('button', 'chk-add-btn', { type: 'button' });
    add.textContent = '+ Add Item';
    body.appendChild(add);
    return body;
  }

  function buildCodeBody(noteEl, extra) {
    const body = makeEl('div', 'note-body');
    const wrap = makeEl('div', 'code-container');
    const gutter = makeEl('div', 'code-gutter', { 'aria-hidden': 'true' });
    gutter.textContent = '1';
    const editor = makeEl('div', 'code-editor', { spellcheck: 'false', autocapitalize: 'off', autocorrect: 'off' });
    // Plain-text editing keeps pasted and typed markup out; older engines fall back to true.
    editor.setAttribute('contenteditable', 'plaintext-only');
    if (editor.contentEditable !== 'plaintext-only') editor.setAttribute('contenteditable', 'true');
    wrap.appendChild(gutter);
    wrap.appendChild(editor);
    body.appendChild(wrap);
    P.bindCodeEditor(editor);
    return body;
  }

  // ---- media ------------------------------------------------------------------------------------

  // Registers outside media with the resource store and rewrites the caller's content to the
  // reference. Unsafe sources are never registered: they leave the note with its placeholder.
  function prepareNoteMediaSource(extra, kind, registerAs) {
    const sec = noteSecurity();
    const sourceKind = kind === 'video' ? 'video' : kind === 'voice' ? 'voice' : 'image';
    const raw = typeof extra.content === 'string' ? extra.content : '';
    const safe = sec ? sec.sanitizeMediaSource(raw, sourceKind) : '';
    if (!safe) return '';
    const rm = window.ResourceManager;
    if (registerAs && rm && typeof rm.registerResource === 'function') {
      try {
        const id = rm.registerResource(safe, registerAs);
        if (id) {
          extra.content = 'ref:' + id;
          return extra.content;
        }
      } catch (e) {
        console.warn('[ResourceManager] Registering note media failed:', e);
      }
    }
    return safe;
  }

  function resolveNoteMediaSource(source) {
    if (!source) return '';
    if (source.indexOf('ref:') !== 0) return source;
    const rm = window.ResourceManager;
    if (!rm || typeof rm.resolveContent !== 'function') return '';
    try {
      return rm.resolveContent(source) || '';
    } catch (e) {
      return '';
    }
  }

  function openCloudProjectId() {
    const cs = window.CloudState;
    const project = cs && (cs.currentProject || cs.project);
    return project && project.id ? project.id : null;
  }

  // A reference whose bytes are not on this device comes from the open cloud project.
  function fetchMissingNoteMedia(mediaEl, source, kind) {
    if (!source || source.indexOf('ref:') !== 0) return;
    const id = source.slice(4);
    const rm = window.ResourceManager;
    const projectId = openCloudProjectId();
    if (!rm || !projectId || typeof downloadProjectAsset !== 'function') return;
    if (typeof rm.getRuntimeBlob === 'function' && rm.getRuntimeBlob(id)) return;
    Promise.resolve()
      .then(() => downloadProjectAsset(projectId, id, { kind: kind }))
      .then((result) => {
        if (!result || !result.success || !mediaEl.isConnected) return;
        const url = typeof rm.getOrCreateObjectURL === 'function' ? rm.getOrCreateObjectURL(id) : null;
        if (url) mediaEl.src = url;
      })
      .catch((e) => console.warn('[Notes] Media download failed for', id, e));
  }

  function setNoteMediaSourceNow(mediaEl, source, kind) {
    const url = resolveNoteMediaSource(source);
    if (url) mediaEl.src = url;
    else fetchMissingNoteMedia(mediaEl, source, kind);
  }

  function buildImageLikeBody(noteEl, kind, extra) {
    const registerAs = kind === 'gif' ? 'gif' : kind === 'pdf' ? 'pdf' : 'image';
    if (kind === 'pdf' && !extra.content) console.warn('[Notes] PDF note without content; showing the placeholder');
    const source = prepareNoteMediaSource(extra, kind, registerAs);
    const body = makeEl('div', 'note-body');
    const wrapper = makeEl('div', kind === 'gif' ? 'gif-wrapper' : kind === 'pdf' ? 'img-wrapper pdf-page' : 'img-wrapper');
    if (kind === 'pdf') wrapper.dataset.pdfPage = '1';
    const img = makeEl('img', 'note-image', { alt: '', loading: 'lazy', draggable: 'false' });
    img.src = NOTE_MEDIA_PLACEHOLDER;
    if (source.indexOf('ref:') === 0) img.dataset.resId = source.slice(4);
    else if (source) img.dataset.src = source;
    wrapper.appendChild(img);
    body.appendChild(wrapper);
    return { body: body, media: img, source: source };
  }

  function buildVideoBody(noteEl, extra, sizeGiven) {
    const source = prepareNoteMediaSource(extra, 'video', 'video');
    const body = makeEl('div', 'note-body');
    const wrapper = makeEl('div', 'video-wrapper');
    const video = makeEl('video', 'note-video', { controls: '', preload: 'metadata', playsinline: '' });
    video.style.background = '#000';
    if (source.indexOf('ref:') === 0) video.dataset.resId = source.slice(4);
    else if (source) video.dataset.src = source;
    if (!sizeGiven) {
      video.addEventListener('loadedmetadata', () => {
        if (!video.videoWidth || !video.videoHeight || !noteEl.isConnected) return;
        noteEl.style.width = Math.min(video.videoWidth, NOTE_MAX_SIDE_PX) + 'px';
        noteEl.style.height = Math.min(video.videoHeight, NOTE_MAX_SIDE_PX) + 'px';
        P.refreshGizmoFor(noteEl);
        P.publishNoteUpdate(noteEl.id, { w: noteEl.style.width, h: noteEl.style.height });
      }, { once: true });
    }
    wrapper.appendChild(video);
    body.appendChild(wrapper);
    return { body: body, media: video, source: source };
  }

  function buildVoiceBody(noteEl, extra) {
    const sec = noteSecurity();
    const source = sec ? sec.sanitizeMediaSource(extra.content, 'voice') : '';
    const body = makeEl('div', 'note-body');
    const container = makeEl('div', 'voice-container');
    const play = makeEl('button', 'voice-play-btn', { type: 'button', title: 'Play', 'aria-label': 'Play' });
    play.textContent = '\u25B6';
    const NS = 'http://www.w3.org/2000/svg';
    const wave = document.createElementNS(NS, 'svg');
    wave.setAttribute('class', 'voice-waveform');
    wave.setAttribute('viewBox', '0 0 300 48');
    wave.setAttribute('preserveAspectRatio', 'none');
    const duration = makeEl('span', 'voice-duration');
    duration.textContent = '00:00';
    const transcriptBtn = makeEl('button', 'voice-transcript-btn', { type: 'button', title: 'Transcript', 'aria-label': 'Transcript' });
    transcriptBtn.textContent = 'Aa';
    play.addEventListener('click', (e) => {
      e.stopPropagation();
      e.preventDefault();
      if (typeof toggleVoiceNotePlayback === 'function') toggleVoiceNotePlayback(noteEl.id);
    });
    transcriptBtn.addEventListener('click', (e) => {
      e.stopPropagation();
      e.preventDefault();
      if (typeof toggleVoiceNoteTranscript === 'function') toggleVoiceNoteTranscript(noteEl.id);
      else container.classList.toggle('show-transcript');
    });
    container.appendChild(play);
    container.appendChild(wave);
    container.appendChild(duration);
    container.appendChild(transcriptBtn);
    body.appendChild(container);
    return { body: body, container: container, wave: wave, source: source };
  }

  // Filled one frame after creation, when the player module can measure the element.
  function initVoiceNoteBody(noteEl, parts, colour, transcript) {
    if (!noteEl.isConnected) return;
    if (typeof setVoiceNoteColor === 'function') {
      try { setVoiceNoteColor(noteEl.id, colour); } catch (e) { console.warn('[Notes] Voice colour failed:', e); }
    } else {
      // Until the voice module colours it: the pill in the note colour, text black or white.
      const hex = rgbToHex(colour) || P.VOICE_NOTE_COLOR;
      parts.container.style.setProperty('--voice-bg', hex);
      parts.container.style.setProperty('--voice-text', P.readableTextOn(hex));
    }
    if (parts.source) parts.wave.dataset.src = parts.source;
    const text = typeof transcript === 'string' ? transcript.slice(0, VOICE_TRANSCRIPT_MAX) : '';
    if (text) parts.container.dataset.transcript = text;
    if (typeof initVoiceNotePlayer === 'function') {
      try { initVoiceNotePlayer(noteEl.id, parts.source); } catch (e) { console.warn('[Notes] Voice player failed:', e); }
    }
  }

  // ---- kinds no loaded module knows -------------------------------------------------------------

  // A note whose kind belongs to a module that is not loaded keeps its stored content exactly as
  // it came, so that saving, copying and undo hand it on unchanged. The body shows a notice and
  // the content as plain text, read-only: it is never markup, and never edited into another kind.
  const UNKNOWN_KIND_NOTICE = 'This note needs a module that is not loaded';
  const UNKNOWN_KIND_PREVIEW_CHARS = 2000;
  const unknownKindContents = new WeakMap();

  function showUnknownKindContent(body, content) {
    let preview = body.querySelector('.unknown-kind-content');
    if (!content) {
      if (preview) preview.remove();
      return;
    }
    if (!preview) {
      preview = makeEl('pre', 'unknown-kind-content');
      body.appendChild(preview);
    }
    preview.textContent = content.length > UNKNOWN_KIND_PREVIEW_CHARS ? content.slice(0, UNKNOWN_KIND_PREVIEW_CHARS) + '\u2026' : content;
  }

  function buildUnknownKindBody(noteEl, extra) {
    const body = makeEl('div', 'note-body unknown-kind-body');
    const notice = makeEl('div', 'unknown-kind-notice', { role: 'note' });
    notice.textContent = UNKNOWN_KIND_NOTICE;
    body.appendChild(notice);
    const content = typeof extra.content === 'string' ? extra.content : '';
    noteEl.classList.add('unknown-kind-note');
    unknownKindContents.set(noteEl, content);
    showUnknownKindContent(body, content);
    return body;
  }

  /** The kept content of a note of an unknown kind; null for any other note. */
  function unknownKindContent(noteEl) {
    return noteEl && unknownKindContents.has(noteEl) ? unknownKindContents.get(noteEl) : null;
  }

  function setUnknownKindContent(noteEl, content) {
    if (!noteEl || !unknownKindContents.has(noteEl)) return false;
    const text = typeof content === 'string' ? content : '';
    unknownKindContents.set(noteEl, text);
    const body = noteEl.querySelector('.unknown-kind-body');
    if (body) showUnknownKindContent(body, text);
    return true;
  }

  // ---- plug-in kinds ----------------------------------------------------------------------------

  function buildPluginBody(noteEl, def, extra) {
    const body = makeEl('div', 'note-body plugin-body');
    let built = false;
    if (typeof def.createBody === 'function') {
      try {
        const markup = def.createBody(extra);
        if (typeof markup === 'string') {
          body.innerHTML = markup;
          built = true;
        } else if (markup && markup.nodeType) {
          body.appendChild(markup);
          built = true;
        }
      } catch (e) {
        console.error('[NoteTypeRegistry] createBody failed for "' + def.name + '":', e);
      }
    }
    if (!built) {
      const generic = makeEl('div', 'custom-type-body', { contenteditable: 'true' });
      generic.innerHTML = richHtmlFor(extra.content, def.name || 'default');
      P.bindSafePaste(generic, 'rich');
      body.appendChild(generic);
    }
    return body;
  }

  const pluginSizeObservers = new WeakMap();

  function pluginSizeClass(width) {
    return width < 250 ? 'nt-narrow' : width <= 450 ? 'nt-medium' : 'nt-wide';
  }

  function attachPluginSizeObserver(noteEl, def) {
    if (typeof ResizeObserver !== 'function') return;
    let last = null;
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      if (!entry) return;
      const box = entry.borderBoxSize && entry.borderBoxSize[0];
      const width = Math.round(box ? box.inlineSize : entry.contentRect.width);
      const height = Math.round(box ? box.blockSize : entry.contentRect.height);
      if (last && last.w === width && last.h === height) return;
      const first = last === null;
      last = { w: width, h: height };
      noteEl.classList.remove('nt-narrow', 'nt-medium', 'nt-wide');
      noteEl.classList.add(pluginSizeClass(width));
      if (first || typeof def.onResize !== 'function') return;
      try {
        def.onResize(noteEl, width, height);
      } catch (e) {
        console.warn('[NoteTypeRegistry] onResize failed for "' + def.name + '":', e);
      }
    });
    observer.observe(noteEl);
    pluginSizeObservers.set(noteEl, observer);
  }

  Object.assign(P, { setMarkup, NOTE_MAX_SIDE_PX, NOTE_MEDIA_PLACEHOLDER, UNKNOWN_KIND_NOTICE, buildUnknownKindBody, unknownKindContent, setUnknownKindContent, buildTextBody, buildStickyBody, fillCopiedTextBody, buildChecklistBody, buildCodeBody, buildImageLikeBody, buildVideoBody, buildVoiceBody, initVoiceNoteBody, buildPluginBody, attachPluginSizeObserver, pluginSizeObservers, setNoteMediaSourceNow });
})();
