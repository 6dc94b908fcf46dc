// Style edits of one note or stroke that the context menu makes and history replays: the note
// colour, the secondary colour, text colours, clean mode, a code note's language and a plain-text
// note's typography; a stroke's colour, fill, width and dash. Each is read and written as one
// record of the exact inline values, so that undo brings back precisely what was there.

(function () {
  'use strict';

  const TAG = '[NoteStyle]';
  const TEXT_NODES = '.note-title, .note-editor, .sticky-text, .checklist-container, .chk-text, .unknown-kind-body, .custom-type-body, .note-body.plugin-body';
  const SVG_NS = 'http://www.w3.org/2000/svg';

  function hex(value) {
    return typeof rgbToHex === 'function' ? rgbToHex(value) || '' : '';
  }

  function piece(el, selector) {
    return el.querySelector(selector);
  }

  function styleOf(node, prop) {
    return node ? node.style.getPropertyValue(prop) : '';
  }

  function setStyle(node, prop, value) {
    if (!node) return;
    if (value) node.style.setProperty(prop, value);
    else node.style.removeProperty(prop);
  }

  /** The note's colour as the menu shows it: the header's, a sticky's fill, a voice pill's. */
  function noteColourOf(el) {
    if (el.dataset.type === 'voice') {
      const c = piece(el, '.voice-container');
      return hex(styleOf(c, '--voice-bg')) || hex(styleOf(piece(el, '.note-header'), 'background-color'));
    }
    if (el.dataset.type === 'sticky' || el.classList.contains('sticky-note')) return hex(el.style.backgroundColor);
    return hex(styleOf(piece(el, '.note-header'), 'background-color'));
  }

  /** Every inline value the menu's note edits touch. */
  function captureNoteStyleRecord(el) {
    const body = piece(el, '.note-body');
    const editor = piece(el, '.note-editor');
    return {
      header: styleOf(piece(el, '.note-header'), 'background-color'),
      body: styleOf(body, 'background-color'),
      note: el.style.backgroundColor,
      noteBg: styleOf(el, '--note-bg'),
      chip: styleOf(el, '--note-chip-color'),
      stickyFill: styleOf(el, '--sticky-fill-color'),
      voice: styleOf(piece(el, '.voice-container'), '--voice-bg'),
      code: styleOf(piece(el, '.code-container'), 'background-color'),
      gutter: styleOf(piece(el, '.code-gutter'), 'background-color'),
      bodyBorder: styleOf(body, '--border-color'),
      bodySecondary: styleOf(body, '--text-secondary'),
      ssAccent: styleOf(body, '--ss-accent'),
      ssBorder: styleOf(body, '--ss-border'),
      secondaryColor: el.dataset.secondaryColor || '',
      secondaryAuto: el.dataset.secondaryAuto || '',
      textColors: Array.from(el.querySelectorAll(TEXT_NODES)).map((n) => n.style.color || ''),
      clean: el.classList.contains('clean-mode'),
      lang: el.dataset.lang || '',
      fontSize: editor ? editor.style.fontSize : '',
      fontFamily: editor ? editor.style.fontFamily : '',
    };
  }

  function applyNoteStyleRecord(el, rec) {
    if (!el || !rec || typeof rec !== 'object') return;
    const sec = window.NoteSecurity;
    const colour = (v) => (typeof v === 'string' && v && (!sec || sec.safeColor(v)) ? v : '');
    const body = piece(el, '.note-body');
    setStyle(piece(el, '.note-header'), 'background-color', colour(rec.header));
    setStyle(body, 'background-color', colour(rec.body));
    el.style.backgroundColor = colour(rec.note);
    setStyle(el, '--note-bg', colour(rec.noteBg));
    setStyle(el, '--note-chip-color', colour(rec.chip));
    setStyle(el, '--sticky-fill-color', colour(rec.stickyFill));
    const voice = piece(el, '.voice-container');
    if (voice && colour(rec.voice)) {
      if (typeof setVoiceNoteColor === 'function') setVoiceNoteColor(el.id, rec.voice);
      else setStyle(voice, '--voice-bg', colour(rec.voice));
    }
    setStyle(piece(el, '.code-container'), 'background-color', colour(rec.code));
    setStyle(piece(el, '.code-gutter'), 'background-color', colour(rec.gutter));
    setStyle(body, '--border-color', colour(rec.bodyBorder));
    setStyle(body, '--text-secondary', colour(rec.bodySecondary));
    setStyle(body, '--ss-accent', colour(rec.ssAccent));
    setStyle(body, '--ss-border', colour(rec.ssBorder));
    if (colour(rec.secondaryColor)) el.dataset.secondaryColor = rec.secondaryColor;
    else delete el.dataset.secondaryColor;
    if (rec.secondaryAuto === '1') el.dataset.secondaryAuto = '1';
    else delete el.dataset.secondaryAuto;
    if (Array.isArray(rec.textColors)) {
      const nodes = el.querySelectorAll(TEXT_NODES);
      nodes.forEach((n, i) => { n.style.color = colour(rec.textColors[i]); });
    }
    el.classList.toggle('clean-mode', rec.clean === true);
    if (typeof rec.lang === 'string' && rec.lang && el.dataset.type === 'code' && rec.lang !== el.dataset.lang) {
      if (typeof setCodeNoteLanguage === 'function') setCodeNoteLanguage(el, rec.lang);
      else el.dataset.lang = rec.lang;
    }
    const editor = piece(el, '.note-editor');
    if (editor && el.dataset.type === 'plaintext') {
      editor.style.fontSize = sec && rec.fontSize ? sec.sanitizeFontSize(rec.fontSize) : '';
      editor.style.fontFamily = sec && rec.fontFamily ? sec.sanitizeFontFamily(rec.fontFamily) : '';
    }
    syncNoteRecord(el);
  }

  // The state record follows what the element shows.
  function syncNoteRecord(el) {
    const rec = state.notes && state.notes[el.id];
    if (!rec) return;
    rec.bg = noteColourOf(el);
    if (typeof getNotePrimaryTextColor === 'function') rec.textColor = getNotePrimaryTextColor(el) || rec.textColor;
    if (typeof getNoteTitleColor === 'function') rec.titleColor = getNoteTitleColor(el) || rec.titleColor;
    rec.secondaryColor = el.dataset.secondaryColor || '';
    rec.clean = el.classList.contains('clean-mode');
    if (el.dataset.lang) rec.lang = el.dataset.lang;
  }

  /** What collaborators are told when a recorded style step is replayed. */
  function noteStyleUpdateFields(el, rec) {
    if (!el) return null;
    const fields = {
      bg: noteColourOf(el),
      bodyBg: hex(styleOf(piece(el, '.note-body'), 'background-color')),
      clean: el.classList.contains('clean-mode'),
    };
    if (el.dataset.secondaryColor) fields.secondaryColor = el.dataset.secondaryColor;
    if (typeof getNotePrimaryTextColor === 'function') fields.textColor = getNotePrimaryTextColor(el);
    if (typeof getNoteTitleColor === 'function') fields.titleColor = getNoteTitleColor(el);
    if (el.dataset.type === 'code' && el.dataset.lang) fields.lang = el.dataset.lang;
    const editor = piece(el, '.note-editor');
    if (editor && el.dataset.type === 'plaintext') {
      fields.fontSize = editor.style.fontSize;
      fields.fontFamily = editor.style.fontFamily;
    }
    return fields;
  }

  // ---- strokes ----------------------------------------------------------------------------------

  function captureStrokeStyleRecord(el) {
    return {
      stroke: el.getAttribute('stroke') || '',
      fill: el.getAttribute('fill') || '',
      width: el.getAttribute('stroke-width') || '',
      dash: el.getAttribute('stroke-dasharray') || '',
      dynamicInk: el.classList.contains('dynamic-ink'),
    };
  }

  function applyStrokeStyleRecord(el, rec) {
    if (!el || el.namespaceURI !== SVG_NS || !rec || typeof rec !== 'object') return;
    const sec = window.NoteSecurity;
    const colour = (v) => (typeof v === 'string' && (v === 'none' || !sec || sec.safeColor(v)) ? v : '');
    const set = (name, v) => (v ? el.setAttribute(name, v) : el.removeAttribute(name));
    set('stroke', colour(rec.stroke));
    set('fill', colour(rec.fill));
    set('stroke-dasharray', /^[\d.,\s]*$/.test(String(rec.dash || '')) ? rec.dash : '');
    el.classList.toggle('dynamic-ink', rec.dynamicInk === true);
    const width = Number(rec.width);
    if (Number.isFinite(width) && width > 0 && String(width) !== el.getAttribute('stroke-width')) {
      el.setAttribute('stroke-width', String(width));
      if (typeof lineHasEditablePoints === 'function' && lineHasEditablePoints(el)) {
        try {
          if (typeof syncLinePathFromState === 'function') syncLinePathFromState(el);
          if (typeof applyLineTransform === 'function') applyLineTransform(el.id);
        } catch (e) {
          console.warn(TAG + ' Re-laying out a stroke failed:', e);
        }
      }
      for (const name of ['invalidateGeometryCache', 'invalidateLineGeometryCache']) {
        if (typeof window[name] === 'function') {
          try { window[name](el); } catch (e) { /* nothing cached */ }
        }
      }
    }
    if (state.selectedIds && state.selectedIds.indexOf(el.id) !== -1 && typeof updateGizmo === 'function') {
      try { updateGizmo(); } catch (e) { /* follows on the next selection */ }
    }
  }

  window.noteColourOf = noteColourOf;
  window.captureNoteStyleRecord = captureNoteStyleRecord;
  window.applyNoteStyleRecord = applyNoteStyleRecord;
  window.noteStyleUpdateFields = noteStyleUpdateFields;
  window.captureStrokeStyleRecord = captureStrokeStyleRecord;
  window.applyStrokeStyleRecord = applyStrokeStyleRecord;
})();
