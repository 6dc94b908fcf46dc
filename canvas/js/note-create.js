// createNote is the one way a note comes into being (composer, file restore, paste,
// collaborator, undo) and destroyNote the one way it goes. A creation with an existing id marks a
// note that already exists elsewhere: it is neither recorded in history nor published.

(function () {
  'use strict';
  const P = window.NoteParts || (window.NoteParts = {});

  const BUILTIN_NOTE_KINDS = ['default', 'regular', 'plaintext', 'sticky', 'checklist', 'code', 'image', 'gif', 'video', 'pdf', 'voice'];
  const CLEAN_MODE_NOTE_KINDS = ['image', 'gif', 'video', 'pdf', 'voice'];
  const NOTE_DEFAULT_SIZES = {
    code: ['400px', '300px'],
    image: ['300px', 'auto'],
    gif: ['300px', 'auto'],
    pdf: ['600px', 'auto'],
    video: ['400px', '300px'],
    voice: ['280px', '56px'],
    sticky: ['150px', '150px'],
    plaintext: ['max-content', null],
  };
  const LEGACY_NOTE_FONT_SIZES = { 1: '13px', 2: '16px', 3: '17px', 4: '20px', 5: '24px', 6: '32px', 7: '48px' };
  // Width and height arrive from files and collaborators as style lengths; anything else, and any
  // length beyond the largest note side, falls back to the kind's default rather than reaching
  // the style. Relative lengths are judged against the default text size.
  const NOTE_LENGTH_PATTERN = /^(\d{1,7}(?:\.\d+)?)(px|em|rem)$/i;
  const NOTE_LENGTH_KEYWORDS = ['auto', 'max-content', 'min-content', 'fit-content'];
  const NOTE_TEXT_COMMIT_MS = 1000;

  function generateNoteId() {
    let id;
    do {
      id = 'note-' + Date.now() + '-' + Math.floor(Math.random() * 1000000);
    } while (document.getElementById(id));
    return id;
  }

  function noteLength(value) {
    const max = P.NOTE_MAX_SIDE_PX;
    if (typeof value === 'number') return Number.isFinite(value) && value >= 0 && value <= max ? value + 'px' : '';
    const text = typeof value === 'string' ? value.trim() : '';
    if (NOTE_LENGTH_KEYWORDS.indexOf(text.toLowerCase()) !== -1) return text;
    const m = NOTE_LENGTH_PATTERN.exec(text);
    if (!m) return '';
    const px = parseFloat(m[1]) * (m[2].toLowerCase() === 'px' ? 1 : 16);
    return px <= max ? text : '';
  }

  function noteCoordinate(value) {
    const n = Number(value);
    return Number.isFinite(n) ? n : 0;
  }

  function noteColorOr(value, fallback) {
    return P.safeNoteColor(value) || fallback;
  }

  const unknownNoteKindsLogged = new Set();

  function resolveNoteFontSize(value) {
    if (value === undefined || value === null || value === '') return '16px';
    const text = String(value).trim();
    if (LEGACY_NOTE_FONT_SIZES[text]) return LEGACY_NOTE_FONT_SIZES[text];
    const sec = window.NoteSecurity;
    const clean = sec ? sec.sanitizeFontSize(text) : '';
    return clean || '16px';
  }

  function buildNoteHeader(noteEl, kind, titleHtml, titleText) {
    const header = document.createElement('div');
    header.className = 'note-header';
    const title = document.createElement('span');
    title.className = 'note-title';
    if (titleHtml) P.setMarkup(title, titleHtml);
    else title.textContent = titleText;
    header.appendChild(title);
    return header;
  }

  function createNote(x, y, title, type, extra, existingId) {
    const opts = extra && typeof extra === 'object' ? extra : {};
    const sec = window.NoteSecurity;
    const kind = String(type === undefined || type === null ? '' : type).trim().toLowerCase() || 'default';
    const fromElsewhere = existingId !== undefined && existingId !== null && existingId !== '';

    let id = fromElsewhere ? (sec ? sec.sanitizeDomId(existingId, 'note') : String(existingId)) : generateNoteId();
    if (document.getElementById(id)) id = generateNoteId();

    const pluginDef = BUILTIN_NOTE_KINDS.indexOf(kind) === -1 ? P.noteTypeDefinition(kind) : null;
    const isSticky = kind === 'sticky';
    const unknownKind = !pluginDef && BUILTIN_NOTE_KINDS.indexOf(kind) === -1;
    const cleanMode = CLEAN_MODE_NOTE_KINDS.indexOf(kind) !== -1;

    // 3. Colours: defaults first, outside values only when they are colours.
    const defaults = getThemeNoteStyleDefaults(kind);
    let headerColor = noteColorOr(opts.bg, defaults.bg);
    let bodyColor = noteColorOr(opts.bodyBg, defaults.bodyBg);
    const textColor = noteColorOr(opts.textColor, defaults.textColor);
    const titleColor = noteColorOr(opts.titleColor, noteColorOr(opts.textColor, defaults.titleColor));
    const givenBodyBg = P.safeNoteColor(opts.bodyBg);
    if (isSticky) {
      const stickyColor = P.safeNoteColor(opts.bg) || givenBodyBg || defaults.bg || P.STICKY_NOTE_COLOR;
      headerColor = stickyColor;
      bodyColor = stickyColor;
    }

    // 4. Title: plain text and markup, each through its sanitiser.
    const allowBlank = !!opts.allowBlankTitle;
    const rawTitle = title === undefined || title === null ? '' : String(title);
    const titleText = sec ? sec.sanitizeTitleText(rawTitle, { allowBlank: allowBlank }) : (rawTitle.trim() || (allowBlank ? '' : 'Untitled'));
    const hasTitleHtml = opts.titleHtml !== undefined && opts.titleHtml !== null;
    let titleHtml = '';
    if (sec) {
      titleHtml = sec.sanitizeTitleHtml(hasTitleHtml ? opts.titleHtml : (titleText ? sec.escapeHtml(titleText) : ''), { allowBlank: allowBlank });
    }
    const plainTitle = sec ? sec.sanitizeTitleText(titleHtml, { allowBlank: allowBlank }) : titleText;

    // 5.-11. The element, its body, colours and handlers: a copy of a finished note of the same
    // look when one came before (a board being opened builds thousands of alike notes), else
    // built here.
    function buildNoteElement() {
      // 5. The element.
      const el = document.createElement('div');
      el.className = 'note';
      el.id = id;
      el.style.left = noteCoordinate(x) + 'px';
      el.style.top = noteCoordinate(y) + 'px';
      el.style.zIndex = '10';
      el.dataset.type = kind;
      if (opts.lang !== undefined && opts.lang !== null) {
        el.dataset.lang = sec ? sec.textOfMarkup(String(opts.lang)).trim() : '';
      }
      if (cleanMode) el.classList.add('clean-mode');
      if (isSticky) el.classList.add('sticky-note');
      const defaultSize = pluginDef ? [pluginDef.defaultWidth || '300px', pluginDef.defaultHeight || 'auto'] : (NOTE_DEFAULT_SIZES[kind] || ['200px', null]);
      const givenW = noteLength(opts.w);
      const givenH = noteLength(opts.h);
      el.style.width = givenW || noteLength(defaultSize[0]) || '200px';
      if (givenH) el.style.height = givenH;
      else if (kind === 'checklist' || kind === 'plaintext') el.style.height = 'auto';
      else if (defaultSize[1]) el.style.height = noteLength(defaultSize[1]) || 'auto';
      if (pluginDef && pluginDef.borderCapable) el.classList.add('border-capable');

      if (!isSticky) {
        const header = buildNoteHeader(el, kind, titleHtml, plainTitle);
        if (kind === 'code') {
          const label = document.createElement('span');
          label.className = 'code-lang-label';
          label.textContent = el.dataset.lang || 'javascript';
          header.appendChild(label);
        }
        el.appendChild(header);
      }

      // 6. Body by kind.
      let body = null;
      let media = null;
      let voiceParts = null;
      if (pluginDef) {
        body = P.buildPluginBody(el, pluginDef, opts);
      } else if (isSticky) {
        body = P.buildStickyBody(el, opts);
      } else if (kind === 'checklist') {
        body = P.buildChecklistBody(el, opts);
      } else if (kind === 'code') {
        body = P.buildCodeBody(el, opts);
      } else if (kind === 'image' || kind === 'gif' || kind === 'pdf') {
        media = P.buildImageLikeBody(el, kind, opts);
        body = media.body;
      } else if (kind === 'video') {
        media = P.buildVideoBody(el, opts, !!(givenW || givenH));
        body = media.body;
      } else if (kind === 'voice') {
        voiceParts = P.buildVoiceBody(el, opts);
        body = voiceParts.body;
      } else if (unknownKind) {
        if (!unknownNoteKindsLogged.has(kind)) {
          unknownNoteKindsLogged.add(kind);
          console.error('[Pinwhirl] Unknown note type "' + kind + '" - legacy content ignored, rendering as plain note');
        }
        body = P.buildUnknownKindBody(el, opts);
      } else {
        body = P.buildTextBody(el, kind, { content: opts.content, basePx: P.textBasePx(resolveNoteFontSize(opts.fontSize)) });
      }
      el.appendChild(body);

      // 7. Typography of text notes: the outside style string passes the style filter first.
      const editor = el.querySelector('.note-editor');
      if (editor && (kind === 'regular' || kind === 'plaintext' || kind === 'default')) {
        const style = sec && opts.textStyle ? sec.sanitizeTextStyle(opts.textStyle) : '';
        if (style) editor.setAttribute('style', style);
        const family = sec && opts.fontFamily ? sec.sanitizeFontFamily(opts.fontFamily) : '';
        if (family) editor.style.fontFamily = family;
        editor.style.fontSize = resolveNoteFontSize(opts.fontSize);
      }

      // 8. Colours on the element.
      if (!isSticky) {
        const header = el.querySelector('.note-header');
        if (header) header.style.backgroundColor = headerColor;
        if (givenBodyBg || !cleanMode) {
          const bodyFill = givenBodyBg || bodyColor;
          body.style.backgroundColor = bodyFill;
          if (!cleanMode) el.style.backgroundColor = bodyFill;
          el.style.setProperty('--note-bg', bodyFill);
          if (kind === 'code') {
            const codeWrap = body.querySelector('.code-container');
            const gutter = body.querySelector('.code-gutter');
            if (codeWrap) codeWrap.style.backgroundColor = bodyFill;
            if (gutter) gutter.style.backgroundColor = darkenColor(bodyFill, -0.08, bodyFill);
          }
        }
      } else {
        el.style.backgroundColor = headerColor;
        el.style.setProperty('--sticky-fill-color', headerColor);
        el.style.setProperty('--note-bg', headerColor);
      }
      applyNoteTextColor(el, textColor, { includeTitle: false });
      const titleEl = el.querySelector('.note-title');
      if (titleEl && rgbToHex(titleColor)) titleEl.style.color = rgbToHex(titleColor);
      if (isSticky) applyStickyShape(el, opts.shape);
      const border = applyNoteBorderStyle(el, { borderColor: opts.borderColor, borderStyle: opts.borderStyle, borderWidth: opts.borderWidth });

      // 9. Far-zoom chip colour.
      el.style.setProperty('--note-chip-color', givenBodyBg || bodyColor || headerColor);

      // 10. Secondary colours of checklists and plug-in types.
      if (kind === 'checklist' || pluginDef) {
        let secondary = P.safeNoteColor(opts.secondaryColor);
        if (!secondary && !P.safeNoteColor(opts.bg) && !givenBodyBg) secondary = P.safeNoteColor(defaults.secondaryColor);
        if (secondary) {
          body.style.setProperty('--border-color', (rgbToHex(secondary) || secondary) + (rgbToHex(secondary) ? '30' : ''));
          body.style.setProperty('--text-secondary', secondary);
          el.dataset.secondaryColor = secondary;
        } else {
          const auto = computeAutoSecondaryColor(bodyColor || headerColor);
          if (auto) {
            body.style.setProperty('--border-color', auto.border);
            body.style.setProperty('--text-secondary', auto.muted);
          }
          el.dataset.secondaryAuto = '1';
        }
      }

      // 11. Pointer handling.
      P.bindNotePointerHandlers(el);
      if (kind === 'checklist') {
        if (window.NoteSecurity) NoteSecurity.bindChecklistInteractions(el);
        updateChecklistProgress(el);
      }
      if (kind === 'code') {
        const codeEditor = el.querySelector('.code-editor');
        // The text goes in at once so that the history snapshot below holds it; highlighting waits.
        setCodeEditorContent(codeEditor, opts.content, { highlight: false });
      }

      return { el, body, media, voiceParts, border };
    }

    function copyNoteElement(key) {
      const copy = NoteTemplates.copy(key);
      if (!copy) return null;
      const el = copy.el;
      el.id = id;
      const left = noteCoordinate(x) + 'px';
      const top = noteCoordinate(y) + 'px';
      el.style.left = left;
      el.style.top = top;
      if (isSticky) {
        P.ensureStickyShapeDefs();
      } else {
        const titleEl = el.querySelector('.note-title');
        if (titleHtml) P.setMarkup(titleEl, titleHtml);
        else titleEl.textContent = plainTitle;
      }
      const bindText = P.fillCopiedTextBody(el, kind, opts.content, P.textBasePx(resolveNoteFontSize(opts.fontSize)));
      P.bindNoteWhenUsed(el, bindText);
      const box = { left, top, width: copy.width, height: copy.height };
      return { el, body: el.querySelector('.note-body'), media: null, voiceParts: null, border: copy.border, box };
    }

    const templates = fromElsewhere && sec ? window.NoteTemplates : null;
    const lookKey = templates ? templates.keyFor(kind, [opts.lang, opts.w, opts.h, headerColor, bodyColor, textColor, titleColor,
      givenBodyBg, opts.shape, opts.align, opts.borderColor, opts.borderStyle, opts.borderWidth, opts.fontSize, opts.fontFamily,
      opts.textStyle]) : null;
    let made = lookKey ? copyNoteElement(lookKey) : null;
    if (!made) {
      made = buildNoteElement();
      if (lookKey) templates.remember(lookKey, made.el, made.border);
    }
    const { el, body, media, voiceParts, border, box } = made;

    // 14 first, inside a batch of assignments (a board being opened): the note then enters the
    // board with its layer and stacking, instead of reporting a style change to the board's
    // watchers once it is there (10,000 records in an open of 10,000 notes).
    const layerId = typeof opts.layer === 'string' ? opts.layer.trim() : '';
    const layers = window.LayerPanel;
    const assignLayer = () => {
      if (layers && typeof layers.assignToLayer === 'function') {
        try {
          if (layerId) layers.assignToLayer(el, layerId, { markDirty: false });
          else if (typeof layers.assignToActiveLayer === 'function') layers.assignToActiveLayer(el, { markDirty: false });
        } catch (e) {
          console.warn('[Layers] Assigning a new note failed:', e);
        }
      } else if (layerId && sec) {
        el.dataset.layer = sec.sanitizeDomId(layerId, 'layer');
      }
    };
    const layerFirst = !!layers && typeof layers.isBulkAssigning === 'function' && layers.isBulkAssigning();
    if (layerFirst) assignLayer();

    // 12. Into the board, and under the visibility manager's eye.
    const content = getBoardElement('content');
    if (!content) throw new Error('[Notes] The board content element is missing');
    if (window.ViewCulling && typeof ViewCulling.insertNote === 'function') ViewCulling.insertNote(content, el, box);
    else content.appendChild(el);
    const vm = window.VisibilityManager;
    if (media) {
      const lazyImage = kind === 'image' || kind === 'pdf';
      try {
        if (vm && lazyImage && typeof vm.prepareImageForLazyLoad === 'function') vm.prepareImageForLazyLoad(el, media.source);
        else if (vm && !lazyImage && typeof vm.prepareMediaForLazyLoad === 'function') vm.prepareMediaForLazyLoad(el, media.source);
        else P.setNoteMediaSourceNow(media.media, media.source, kind);
      } catch (e) {
        console.warn('[VisibilityManager] Lazy media preparation failed:', e);
        P.setNoteMediaSourceNow(media.media, media.source, kind);
      }
    }
    if (vm && typeof vm.observeNote === 'function') {
      try { vm.observeNote(el); } catch (e) { console.warn('[VisibilityManager] observeNote failed:', e); }
    }

    // 13. The runtime record.
    state.notes[id] = {
      rotation: 0,
      bg: headerColor,
      bodyBg: rgbToHex(body.style.backgroundColor) || bodyColor,
      title: plainTitle,
      titleHtml: titleHtml,
      textColor: rgbToHex(textColor) || textColor,
      titleColor: rgbToHex(titleColor) || titleColor,
      borderColor: border.borderColor,
      borderStyle: border.borderStyle,
      borderWidth: border.borderWidth,
    };

    // 14. Layer.
    if (!layerFirst) assignLayer();

    // 15. History and collaborators, only for notes born here.
    if (!fromElsewhere) {
      if (typeof captureNoteData === 'function') {
        try {
          const snapshot = captureNoteData(el, { styleHints: { textColor: state.notes[id].textColor, titleColor: state.notes[id].titleColor } });
          if (snapshot) P.recordNoteCommand('CREATE_NOTE', snapshot);
        } catch (e) {
          console.warn('[History] Snapshot of a new note failed:', e);
        }
      }
      if (P.noteCollabLive()) {
        if (kind === 'code' || kind === 'voice') P.afterFrames(3, () => { if (el.isConnected) P.publishNoteCreate(el); });
        else P.publishNoteCreate(el);
      }
    }

    // Deferred fills: code highlighting, the voice player, plug-in mounting.
    if (kind === 'code') {
      P.afterFrames(2, () => {
        const codeEditor = el.querySelector('.code-editor');
        if (!codeEditor) {
          console.error('[Notes] Code editor missing for', id);
          return;
        }
        highlightCodeEditor(codeEditor, el.dataset.lang || 'javascript');
        P.updateCodeGutter(codeEditor);
      });
    }
    if (voiceParts) {
      const colour = P.safeNoteColor(opts.bg) || headerColor;
      P.afterFrames(1, () => P.initVoiceNoteBody(el, voiceParts, colour, opts.transcript));
    }
    if (pluginDef) {
      P.afterFrames(1, () => {
        if (!el.isConnected) return;
        body.style.overflow = 'auto';
        body.style.height = '100%';
        P.attachPluginSizeObserver(el, pluginDef);
        if (typeof pluginDef.initAfterMount === 'function') {
          try {
            pluginDef.initAfterMount(el, opts);
          } catch (e) {
            console.error('[NoteTypeRegistry] initAfterMount failed for "' + kind + '":', e);
          }
        }
      });
    }
    return id;
  }


  function destroyNote(element) {
    const el = P.getNoteElement(element);
    if (!el) return false;
    const def = P.noteTypeDefinition(el.dataset.type);
    if (def && typeof def.onDestroy === 'function') {
      try {
        def.onDestroy(el);
      } catch (e) {
        console.warn('[Notes] onDestroy hook failed for', el.id, e);
      }
    }
    const vm = window.VisibilityManager;
    if (vm && typeof vm.unobserveNote === 'function') {
      try { vm.unobserveNote(el); } catch (e) { console.warn('[VisibilityManager] unobserveNote failed:', e); }
    }
    const observer = P.pluginSizeObservers.get(el);
    if (observer) {
      observer.disconnect();
      P.pluginSizeObservers.delete(el);
    }
    releaseNoteResources(el);
    el.querySelectorAll('video, audio').forEach((m) => {
      try {
        m.pause();
        m.removeAttribute('src');
        m.load();
      } catch (e) { /* a media element that never loaded has nothing to release */ }
    });
    if (el.id && state.notes[el.id]) delete state.notes[el.id];
    const selected = state.selectedIds.indexOf(el.id);
    if (selected !== -1) state.selectedIds.splice(selected, 1);
    if (state.selectedNoteId === el.id) state.selectedNoteId = state.selectedIds[state.selectedIds.length - 1] || null;
    el.remove();
    return true;
  }

  // Each media note holds one reference to its resource; teardown gives it back.
  function releaseNoteResources(el) {
    const rm = window.ResourceManager;
    if (!rm || typeof rm.decrementRef !== 'function') return;
    const ids = new Set();
    el.querySelectorAll('[data-res-id]').forEach((node) => { if (node.dataset.resId) ids.add(node.dataset.resId); });
    ids.forEach((resId) => {
      try { rm.decrementRef(resId); } catch (e) { console.warn('[ResourceManager] decrementRef failed:', e); }
    });
  }

  // ---- rich text editing ------------------------------------------------------------------------

  const noteTextRuntime = new WeakMap();

  function noteTextContext(editor) {
    return editor && editor.classList.contains('sticky-text') ? 'sticky' : null;
  }

  function noteTextProperty(editor) {
    return editor && editor.classList.contains('sticky-text') ? 'sticky-content' : 'content';
  }

  function sanitizeNoteEditorMarkup(editor) {
    const note = editor.closest('.note');
    const context = noteTextContext(editor) || (note && note.dataset.type) || 'default';
    return window.NoteSecurity ? NoteSecurity.sanitizeRichHtml(editor.innerHTML, context, { basePx: P.editorBasePx(editor) }) : editor.innerHTML;
  }

  function noteTextState(editor) {
    let rt = noteTextRuntime.get(editor);
    if (!rt) {
      const clean = sanitizeNoteEditorMarkup(editor);
      rt = { start: clean, published: clean, timer: 0 };
      noteTextRuntime.set(editor, rt);
    }
    return rt;
  }

  // The edit starts where the focus arrives; a commit still pending from before keeps its start.
  function handleNoteFocus(editor) {
    const rt = noteTextRuntime.get(editor);
    if (rt && rt.timer) return;
    noteTextRuntime.delete(editor);
    noteTextState(editor);
  }

  function commitNoteText(editor, publish) {
    const rt = noteTextState(editor);
    clearTimeout(rt.timer);
    rt.timer = 0;
    if (!editor.isConnected) return;
    const clean = sanitizeNoteEditorMarkup(editor);
    // Rewriting the markup under the caret would drop the selection to the start of the note:
    // only a real change is written back, and the selection is put back where it was.
    if (clean !== editor.innerHTML) P.replaceMarkupKeepingSelection(editor, clean);
    const note = editor.closest('.note');
    if (!note) return;
    if (clean !== rt.start) {
      P.recordNotePropertyChange(note.id, noteTextProperty(editor), rt.start, clean);
      rt.start = clean;
    }
    if (publish && clean !== rt.published) {
      P.publishNoteUpdate(note.id, { content: clean });
      rt.published = clean;
    }
  }

  function handleNoteInput(editor) {
    if (!editor) return;
    const rt = noteTextState(editor);
    P.refreshGizmoFor(editor.closest('.note'));
    clearTimeout(rt.timer);
    rt.timer = setTimeout(() => commitNoteText(editor, false), NOTE_TEXT_COMMIT_MS);
  }

  function handleNoteBlur(editor) {
    if (!editor) return;
    commitNoteText(editor, true);
  }

  // An edit recorded by someone else (the formatting toolbar) becomes the start of the next one,
  // so the typing commit does not record it a second time.
  function setNoteTextStart(editor, value) {
    const rt = noteTextState(editor);
    rt.start = value;
    rt.published = value;
  }

  Object.assign(P, { handleNoteFocus, setNoteTextStart });
  window.createNote = createNote;
  window.generateNoteId = generateNoteId;
  window.destroyNote = destroyNote;
  window.handleNoteInput = handleNoteInput;
  window.handleNoteBlur = handleNoteBlur;
})();
