// The text formatting toolbar: a right click on text selected inside a note's title, text editor,
// sticky text or checklist item shows it at the pointer. Character styles, fonts, sizes, colours
// and alignment apply to the selection; each change is one history step on the editable's whole
// value and is sent to collaborators. The font and size pickers are popovers with a search field.

(function () {
  'use strict';

  const TAG = '[Format]';
  const P = window.NoteParts || (window.NoteParts = {});
  const PRESET_SIZES = [2, 4, 6, 8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 64, 72, 96, 128, 192, 256];
  // The range the note sanitiser keeps: a larger size would show, then vanish on reopen.
  const SIZE_MIN = 2;
  const SIZE_MAX = 256;
  const DEFAULT_SIZE = 16;
  const DEFAULT_TEXT_COLOUR = '#111111';
  const DEFAULT_HIGHLIGHT = '#fff59d';
  const EDITABLE_SELECTOR = '.chk-text, .note-title, .sticky-text, .note-editor';
  const FALLBACK_FONTS = [
    { label: 'Default', cssStack: '' },
    { label: 'Sans Serif', cssStack: '"Segoe UI", "DejaVu Sans", Arial, sans-serif' },
    { label: 'Serif', cssStack: 'Georgia, "DejaVu Serif", "Times New Roman", serif' },
    { label: 'Monospace', cssStack: '"DejaVu Sans Mono", Consolas, "Courier New", monospace' },
    { label: 'Inter', cssStack: 'Inter, "Segoe UI", sans-serif' },
    { label: 'Merriweather', cssStack: 'Merriweather, Georgia, serif' },
    { label: 'Poppins', cssStack: 'Poppins, "Segoe UI", sans-serif' },
    { label: 'Comic Sans', cssStack: '"Comic Sans MS", "Comic Neue", cursive' },
  ];
  const COMMAND_BUTTONS = [
    ['bold', 'Bold', 'B'], ['italic', 'Italic', 'I'], ['underline', 'Underline', 'U'], ['strikeThrough', 'Strikethrough', 'S'],
  ];
  const ALIGN_BUTTONS = [
    ['justifyLeft', 'Align Left', '\u2261L'], ['justifyCenter', 'Align Center', '\u2261C'],
    ['justifyRight', 'Align Right', '\u2261R'], ['justifyFull', 'Justify', '\u2261J'],
  ];

  let toolbar = null;
  let interacting = false;
  let releaseTimer = 0;
  let sizeTimer = 0;
  let openPicker = null;

  function attempt(what, fn) {
    try {
      return fn();
    } catch (e) {
      console.warn(TAG + ' ' + what + ' failed:', e);
      return undefined;
    }
  }

  // The interface scale reaches the toolbar as a zoom; positions are given in its units.
  function uiScale() {
    const z = toolbar && typeof toolbar.currentCSSZoom === 'number' ? toolbar.currentCSSZoom : 1;
    return z > 0 ? z : 1;
  }

  function clampSize(value) {
    const n = Math.round(Number(value));
    if (!Number.isFinite(n)) return DEFAULT_SIZE;
    return Math.min(SIZE_MAX, Math.max(SIZE_MIN, n));
  }

  function hex(value, fallback) {
    const out = typeof rgbToHex === 'function' ? rgbToHex(value) : '';
    return out || fallback || '';
  }

  function fontCatalog() {
    const fonts = window.PinwhirlFonts;
    if (fonts && typeof fonts.getCombinedCatalog === 'function') {
      const list = attempt('Reading the font catalogue', () => fonts.getCombinedCatalog());
      if (Array.isArray(list) && list.length) return list.filter((f) => f && typeof f.label === 'string');
    }
    const out = FALLBACK_FONTS.slice();
    if (window.ProjectFonts && typeof ProjectFonts.getManifest === 'function') {
      const manifest = attempt('Reading the project fonts', () => ProjectFonts.getManifest()) || {};
      for (const id of Object.keys(manifest)) {
        const family = manifest[id] && manifest[id].fontFamily;
        if (family) out.push({ label: family, cssStack: '"' + family.replace(/["\\]/g, '') + '", "Segoe UI", sans-serif' });
      }
    }
    return out;
  }

  function firstFamily(stack) {
    return String(stack || '').split(',')[0].trim().replace(/^["']|["']$/g, '').toLowerCase();
  }

  // ---- the formatting context -------------------------------------------------------------------

  function propertyOf(editable) {
    if (editable.classList.contains('chk-text')) return 'checklist-content';
    if (editable.classList.contains('note-title')) return 'title-html';
    if (editable.classList.contains('sticky-text')) return 'sticky-content';
    return 'content';
  }

  /** The context of a selection: non-blank text in a formattable editable of a note, else null. */
  function resolveFormatContext(selection) {
    const sel = selection || window.getSelection();
    if (!sel || !sel.rangeCount || sel.isCollapsed) return null;
    if (!sel.toString().trim()) return null;
    const range = sel.getRangeAt(0);
    let node = sel.anchorNode;
    if (node && node.nodeType !== 1) node = node.parentElement;
    const editable = node && typeof node.closest === 'function' ? node.closest(EDITABLE_SELECTOR) : null;
    if (!editable || !editable.isContentEditable) return null;
    if (!editable.contains(range.startContainer) || !editable.contains(range.endContainer)) return null;
    const note = editable.closest('.note');
    if (!note || !note.id || note.dataset.type === 'plaintext') return null;
    const property = propertyOf(editable);
    const root = property === 'checklist-content' ? editable.closest('.checklist-container') : editable;
    if (!root) return null;
    return { note, noteId: note.id, editable, root, property };
  }

  function cleanMarkupOf(ctx) {
    const sec = window.NoteSecurity;
    const html = ctx.editable.innerHTML;
    if (!sec) return html;
    switch (ctx.property) {
      case 'checklist-content': return sec.sanitizeRichHtml(html, 'checklist-item');
      case 'title-html': return sec.sanitizeTitleHtml(html, { allowBlank: true });
      case 'sticky-content': return sec.sanitizeRichHtml(html, 'sticky');
      default: return sec.sanitizeRichHtml(html, ctx.note.dataset.type || 'default', { basePx: P.editorBasePx ? P.editorBasePx(ctx.editable) : DEFAULT_SIZE });
    }
  }

  function valueOf(ctx) {
    if (ctx.property === 'checklist-content') return ctx.root.innerHTML;
    return cleanMarkupOf(ctx);
  }

  // ---- selection --------------------------------------------------------------------------------

  function saveSelection() {
    const sel = window.getSelection();
    state.savedSelection = sel && sel.rangeCount ? sel.getRangeAt(0).cloneRange() : null;
    return state.savedSelection;
  }

  function restoreSavedSelection() {
    const range = state.savedSelection;
    if (!range || !range.startContainer.isConnected) return false;
    const ctx = state.textFormatContext;
    if (ctx && ctx.editable && document.activeElement !== ctx.editable) {
      attempt('Focusing the text', () => ctx.editable.focus({ preventScroll: true }));
    }
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range.cloneRange());
    return true;
  }

  // ---- applying ---------------------------------------------------------------------------------

  // Wraps the selected text in one span carrying `styles`; the same properties are taken off the
  // elements inside it first, so the new value is the one that shows.
  function wrapSelection(styles) {
    const sel = window.getSelection();
    if (!sel || !sel.rangeCount) return false;
    const range = sel.getRangeAt(0);
    // A selection that is exactly the text of a span made earlier restyles that span.
    const ctx = state.textFormatContext;
    let host = range.commonAncestorContainer;
    if (host.nodeType !== 1) host = host.parentElement;
    const text = range.toString();
    while (host && host.nodeName === 'SPAN' && ctx && ctx.editable !== host && ctx.editable.contains(host) && host.textContent === text) {
      if (!text.trim()) return false;
      const props = Object.keys(styles);
      host.querySelectorAll('[style]').forEach((el) => {
        for (const p of props) el.style.removeProperty(p);
        if (!(el.getAttribute('style') || '').trim()) el.removeAttribute('style');
      });
      for (const p of props) host.style.setProperty(p, styles[p]);
      const same = document.createRange();
      same.selectNodeContents(host);
      sel.removeAllRanges();
      sel.addRange(same);
      return true;
    }
    const contents = range.extractContents();
    if (!contents.textContent.trim()) {
      range.insertNode(contents);
      return false;
    }
    const props = Object.keys(styles);
    contents.querySelectorAll('[style]').forEach((el) => {
      for (const p of props) el.style.removeProperty(p);
      if (!(el.getAttribute('style') || '').trim()) el.removeAttribute('style');
    });
    const span = document.createElement('span');
    for (const p of props) span.style.setProperty(p, styles[p]);
    span.appendChild(contents);
    range.insertNode(span);
    const next = document.createRange();
    next.selectNodeContents(span);
    sel.removeAllRanges();
    sel.addRange(next);
    return true;
  }

  function inlineHighlightOf(ctx) {
    const sel = window.getSelection();
    let node = sel && sel.anchorNode;
    if (node && node.nodeType !== 1) node = node.parentElement;
    while (node && node !== ctx.editable.parentElement) {
      const bg = node.style && node.style.backgroundColor;
      if (bg) return hex(bg);
      if (node === ctx.editable) break;
      node = node.parentElement;
    }
    return '';
  }

  function runCommand(command, value) {
    switch (command) {
      case 'fontSize':
        return wrapSelection({ 'font-size': clampSize(value) + 'px' });
      case 'fontName': {
        const family = typeof value === 'string' ? value.trim() : '';
        if (family && wrapSelection({ 'font-family': family })) return true;
        return document.execCommand('fontName', false, family);
      }
      case 'foreColor': {
        const colour = hex(value, DEFAULT_TEXT_COLOUR);
        return wrapSelection({ color: colour }) || document.execCommand('foreColor', false, colour);
      }
      default:
        return document.execCommand(command, false, value === undefined ? null : value);
    }
  }

  function applyHighlight(ctx, value) {
    const colour = hex(value, DEFAULT_HIGHLIGHT);
    if (inlineHighlightOf(ctx) === colour) return false;
    const before = ctx.editable.innerHTML;
    document.execCommand('styleWithCSS', false, true);
    try {
      if (!document.execCommand('hiliteColor', false, colour)) document.execCommand('backColor', false, colour);
    } finally {
      document.execCommand('styleWithCSS', false, false);
    }
    if (ctx.editable.innerHTML === before) return wrapSelection({ 'background-color': colour });
    return true;
  }

  function commitFormatChange(ctx, before) {
    const clean = cleanMarkupOf(ctx);
    if (clean !== ctx.editable.innerHTML && P.replaceMarkupKeepingSelection) P.replaceMarkupKeepingSelection(ctx.editable, clean);
    const after = valueOf(ctx);
    if (after === before) return false;
    P.recordNoteCommand('MODIFY_PROPERTY', { id: ctx.noteId, property: ctx.property, before, after }, { label: 'Format Text', icon: 'write' });
    if (ctx.property === 'checklist-content') {
      if (P.setChecklistStart) P.setChecklistStart(ctx.root, after);
    } else if (ctx.property === 'title-html') {
      if (P.setTitleRenameStart) P.setTitleRenameStart(ctx.editable, after);
    } else if (P.setNoteTextStart) {
      P.setNoteTextStart(ctx.editable, after);
    }
    const rec = state.notes[ctx.noteId];
    const textColor = typeof getNotePrimaryTextColor === 'function' ? getNotePrimaryTextColor(ctx.note) : '';
    const titleColor = typeof getNoteTitleColor === 'function' ? getNoteTitleColor(ctx.note) : '';
    const update = {};
    if (ctx.property === 'title-html') {
      const sec = window.NoteSecurity;
      update.titleHtml = after;
      update.title = sec ? sec.sanitizeTitleText(sec.textOfMarkup(after), { allowBlank: true }) : ctx.editable.textContent;
      if (rec) {
        rec.titleHtml = update.titleHtml;
        rec.title = update.title;
      }
    } else {
      update.content = after;
    }
    if (rec) {
      if (textColor) rec.textColor = textColor;
      if (titleColor) rec.titleColor = titleColor;
    }
    if (textColor) update.textColor = textColor;
    if (titleColor) update.titleColor = titleColor;
    P.publishNoteUpdate(ctx.noteId, update);
    P.refreshGizmoFor(ctx.note);
    return true;
  }

  /** Applies a toolbar command to the saved selection; true when the text changed. */
  function execFormat(command, value) {
    if (!restoreSavedSelection()) {
      hideTextFormatToolbar();
      return false;
    }
    const ctx = resolveFormatContext(window.getSelection());
    if (!ctx) {
      hideTextFormatToolbar();
      return false;
    }
    state.textFormatContext = ctx;
    const before = valueOf(ctx);
    const markup = ctx.editable.innerHTML;
    let ran = false;
    try {
      ran = command === 'hiliteColor' ? applyHighlight(ctx, value) : runCommand(command, value);
    } catch (e) {
      console.warn(TAG + ' The command ' + command + ' was refused:', e);
      if (ctx.editable.innerHTML !== markup) ctx.editable.innerHTML = markup;
      ran = false;
    }
    const changed = ran !== false && commitFormatChange(ctx, before);
    saveSelection();
    syncToolbar();
    holdInteraction(100);
    return changed;
  }

  // ---- the toolbar ------------------------------------------------------------------------------

  function makeButton(className, label, text, onPress) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = className;
    b.title = label;
    b.setAttribute('aria-label', label);
    b.textContent = text;
    // A press keeps the focus (and so the selection) in the text.
    b.addEventListener('mousedown', (e) => e.preventDefault());
    b.addEventListener('click', (e) => {
      e.preventDefault();
      onPress(b);
    });
    return b;
  }

  function makeColourField(label, text, command) {
    const wrap = document.createElement('label');
    wrap.className = 'tf-colour';
    wrap.title = label;
    const mark = document.createElement('span');
    mark.className = 'tf-colour-mark';
    mark.textContent = text;
    mark.setAttribute('aria-hidden', 'true');
    const input = document.createElement('input');
    input.type = 'color';
    input.setAttribute('aria-label', label);
    input.dataset.command = command;
    input.addEventListener('change', () => execFormat(command, input.value));
    wrap.appendChild(mark);
    wrap.appendChild(input);
    return wrap;
  }

  function buildToolbar() {
    const bar = document.createElement('div');
    bar.id = 'text-format-toolbar';
    bar.className = 'text-format-toolbar board-chrome';
    bar.setAttribute('role', 'toolbar');
    bar.setAttribute('aria-label', 'Text formatting');
    bar.hidden = true;
    const row1 = document.createElement('div');
    row1.className = 'tf-row';
    for (const [cmd, label, text] of COMMAND_BUTTONS) {
      const b = makeButton('tf-btn tf-cmd tf-' + cmd, label, text, () => execFormat(cmd));
      b.dataset.command = cmd;
      b.setAttribute('aria-pressed', 'false');
      row1.appendChild(b);
    }
    const fontBtn = makeButton('tf-btn tf-font-trigger', 'Font', 'Choose Font', (b) => togglePicker('font', b));
    fontBtn.setAttribute('aria-haspopup', 'listbox');
    fontBtn.setAttribute('aria-expanded', 'false');
    row1.appendChild(fontBtn);
    const sizeBtn = makeButton('tf-btn tf-size-trigger', 'Font size', DEFAULT_SIZE + 'px', (b) => togglePicker('size', b));
    sizeBtn.setAttribute('aria-haspopup', 'listbox');
    sizeBtn.setAttribute('aria-expanded', 'false');
    row1.appendChild(sizeBtn);
    row1.appendChild(makeButton('tf-btn tf-step', 'Smaller text', '\u2212', () => stepCustomSize(-1)));
    const size = document.createElement('input');
    size.type = 'number';
    size.className = 'tf-size-field';
    size.min = String(SIZE_MIN);
    size.max = String(SIZE_MAX);
    size.step = '1';
    size.value = String(DEFAULT_SIZE);
    size.setAttribute('aria-label', 'Custom font size in pixels');
    size.addEventListener('input', debouncedApplyFontSize);
    size.addEventListener('keydown', handleCustomFontSizeKey);
    row1.appendChild(size);
    row1.appendChild(makeButton('tf-btn tf-step', 'Larger text', '+', () => stepCustomSize(1)));

    const row2 = document.createElement('div');
    row2.className = 'tf-row';
    row2.appendChild(makeColourField('Text Color', 'A', 'foreColor'));
    row2.appendChild(makeColourField('Highlight Color', 'HL', 'hiliteColor'));
    for (const [cmd, label, text] of ALIGN_BUTTONS) {
      const b = makeButton('tf-btn tf-cmd tf-' + cmd, label, text, () => execFormat(cmd));
      b.dataset.command = cmd;
      b.setAttribute('aria-pressed', 'false');
      row2.appendChild(b);
    }
    row2.appendChild(makeButton('tf-btn tf-clear', 'Clear formatting', 'Clear', () => execFormat('removeFormat')));
    bar.appendChild(row1);
    bar.appendChild(row2);

    bar.addEventListener('mousedown', () => setInteracting(true));
    bar.addEventListener('mouseup', () => holdInteraction(140));
    bar.addEventListener('focusin', () => setInteracting(true));
    bar.addEventListener('focusout', () => holdInteraction(140));
    bar.addEventListener('keydown', handleToolbarKey);
    bar.addEventListener('contextmenu', (e) => e.preventDefault());
    document.body.appendChild(bar);
    return bar;
  }

  function toolbarControls() {
    return Array.from(toolbar.querySelectorAll('button, input')).filter((el) => !el.disabled);
  }

  function handleToolbarKey(e) {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      hideTextFormatToolbar({ returnFocus: true });
      return;
    }
    const inField = e.target.classList && e.target.classList.contains('tf-size-field');
    if ((e.key === 'ArrowRight' || e.key === 'ArrowLeft') && !inField) {
      const list = toolbarControls();
      const i = list.indexOf(e.target);
      if (i === -1) return;
      e.preventDefault();
      list[(i + (e.key === 'ArrowRight' ? 1 : -1) + list.length) % list.length].focus();
    }
    if (e.key === 'Tab' || e.key === 'Enter') holdInteraction(140);
  }

  function setInteracting(on) {
    clearTimeout(releaseTimer);
    releaseTimer = 0;
    interacting = on;
  }

  function holdInteraction(ms) {
    clearTimeout(releaseTimer);
    interacting = true;
    releaseTimer = setTimeout(() => {
      releaseTimer = 0;
      const active = document.activeElement;
      interacting = !!(active && active.closest && active.closest('#text-format-toolbar, #font-picker, #size-picker'));
    }, ms);
  }

  function isShown() {
    return !!toolbar && !toolbar.hidden;
  }

  function place(el, x, y) {
    const scale = uiScale();
    el.style.left = '0px';
    el.style.top = '0px';
    const box = el.getBoundingClientRect();
    const w = box.width;
    const h = box.height;
    let left = x + 8;
    let top = y + 10;
    if (left + w > window.innerWidth - 8) left = x - 8 - w;
    if (top + h > window.innerHeight - 8) top = y - 10 - h;
    left = Math.max(8, Math.min(left, window.innerWidth - 8 - w));
    top = Math.max(8, Math.min(top, window.innerHeight - 8 - h));
    el.style.left = left / scale + 'px';
    el.style.top = top / scale + 'px';
  }

  /** Shows the toolbar for the context `ctx` at the pointer (x, y). */
  function showTextFormatToolbar(ctx, x, y, options) {
    if (!toolbar) toolbar = buildToolbar();
    state.textFormatContext = ctx;
    saveSelection();
    toolbar.hidden = false;
    place(toolbar, x, y);
    restoreSavedSelection();
    syncToolbar();
    if (options && options.focus) {
      setInteracting(true);
      const first = toolbarControls()[0];
      if (first) first.focus();
    }
  }

  function hideTextFormatToolbar(options) {
    closePicker();
    if (!isShown()) {
      state.savedSelection = null;
      state.textFormatContext = null;
      return;
    }
    const ctx = state.textFormatContext;
    const focusInside = toolbar.contains(document.activeElement);
    toolbar.hidden = true;
    setInteracting(false);
    if ((options && options.returnFocus) || focusInside) restoreSavedSelection();
    else if (ctx && ctx.editable && !ctx.editable.isConnected) { /* nothing to return to */ }
    state.savedSelection = null;
    state.textFormatContext = null;
  }

  // ---- synchronising ----------------------------------------------------------------------------

  function nearestPreset(px) {
    let best = PRESET_SIZES[0];
    for (const s of PRESET_SIZES) if (Math.abs(s - px) < Math.abs(best - px)) best = s;
    if (Math.abs(DEFAULT_SIZE - px) === Math.abs(best - px)) return DEFAULT_SIZE;
    return best;
  }

  function selectionElement() {
    const sel = window.getSelection();
    let node = sel && sel.rangeCount ? sel.anchorNode : null;
    if (node && node.nodeType !== 1) node = node.parentElement;
    if (node && sel.rangeCount) {
      // A selection that starts at the end of a text node reads the style of the text after it.
      const range = sel.getRangeAt(0);
      if (range.startContainer.nodeType === 3 && range.startOffset === range.startContainer.length) {
        const walker = document.createTreeWalker(range.commonAncestorContainer.nodeType === 1 ? range.commonAncestorContainer : range.commonAncestorContainer.parentNode, NodeFilter.SHOW_TEXT);
        walker.currentNode = range.startContainer;
        const next = walker.nextNode();
        if (next && range.intersectsNode(next)) node = next.parentElement;
      }
    }
    return node;
  }

  function syncToolbar() {
    if (!toolbar) return;
    for (const b of toolbar.querySelectorAll('.tf-cmd')) {
      let on = false;
      try { on = document.queryCommandState(b.dataset.command); } catch (e) { on = false; }
      b.classList.toggle('active', !!on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    const el = selectionElement();
    const ctx = state.textFormatContext;
    if (!el) return;
    const cs = getComputedStyle(el);
    const px = clampSize(parseFloat(cs.fontSize));
    toolbar.querySelector('.tf-size-field').value = String(px);
    const preset = nearestPreset(px);
    const sizeBtn = toolbar.querySelector('.tf-size-trigger');
    sizeBtn.textContent = preset + 'px';
    sizeBtn.dataset.value = String(preset);
    sizeBtn.setAttribute('aria-label', 'Font size: ' + preset + ' px');
    const family = firstFamily(cs.fontFamily);
    const match = fontCatalog().find((f) => f.cssStack && firstFamily(f.cssStack) === family);
    const fontBtn = toolbar.querySelector('.tf-font-trigger');
    fontBtn.textContent = match ? match.label : 'Choose Font';
    fontBtn.style.fontFamily = match ? match.cssStack : '';
    fontBtn.dataset.value = match ? match.cssStack : '';
    fontBtn.setAttribute('aria-label', 'Font: ' + (match ? match.label : 'not chosen'));
    toolbar.querySelector('input[data-command="foreColor"]').value = hex(cs.color, DEFAULT_TEXT_COLOUR);
    let highlight = '';
    for (let n = el; n && ctx && n !== ctx.editable.parentElement; n = n.parentElement) {
      if (n.style && n.style.backgroundColor) { highlight = hex(n.style.backgroundColor); break; }
      if (n === (ctx && ctx.editable)) break;
    }
    if (!highlight) {
      const bg = cs.backgroundColor;
      if (bg && bg !== 'transparent' && !/rgba\(.*,\s*0\)$/.test(bg)) highlight = hex(bg);
    }
    toolbar.querySelector('input[data-command="hiliteColor"]').value = highlight || DEFAULT_HIGHLIGHT;
  }

  // ---- the custom size field --------------------------------------------------------------------

  function sizeField() {
    return toolbar ? toolbar.querySelector('.tf-size-field') : null;
  }

  function applyCustomFontSize() {
    clearTimeout(sizeTimer);
    sizeTimer = 0;
    const field = sizeField();
    if (!field) return false;
    const px = clampSize(field.value);
    field.value = String(px);
    return execFormat('fontSize', px);
  }

  function debouncedApplyFontSize() {
    clearTimeout(sizeTimer);
    holdInteraction(140);
    sizeTimer = setTimeout(applyCustomFontSize, 300);
  }

  function handleCustomFontSizeKey(event) {
    if (event.key === 'Enter') {
      event.preventDefault();
      applyCustomFontSize();
      holdInteraction(140);
    }
  }

  function stepCustomSize(delta) {
    const field = sizeField();
    if (!field) return;
    field.value = String(clampSize((Number(field.value) || DEFAULT_SIZE) + delta));
    applyCustomFontSize();
  }

  // ---- font and size pickers --------------------------------------------------------------------

  function pickerEntries(kind, query) {
    const q = String(query || '').trim().toLowerCase();
    if (kind === 'font') {
      return fontCatalog().filter((f) => !q || f.label.toLowerCase().indexOf(q) !== -1).map((f) => ({ label: f.label, value: f.cssStack, font: f.cssStack }));
    }
    const digits = q.replace(/\D/g, '');
    return PRESET_SIZES.filter((s) => !digits || String(s).indexOf(digits) !== -1).map((s) => ({ label: s + 'px', value: String(s) }));
  }

  function buildPicker(kind) {
    const pop = document.createElement('div');
    pop.id = kind === 'font' ? 'font-picker' : 'size-picker';
    pop.className = 'format-picker board-chrome';
    pop.hidden = true;
    const search = document.createElement('input');
    search.type = 'text';
    search.className = 'format-picker-search';
    search.placeholder = kind === 'font' ? 'Search fonts...' : 'Search sizes...';
    search.setAttribute('aria-label', kind === 'font' ? 'Search fonts' : 'Search sizes');
    const list = document.createElement('div');
    list.className = 'format-picker-list';
    list.setAttribute('role', 'listbox');
    list.setAttribute('aria-label', kind === 'font' ? 'Fonts' : 'Font sizes');
    pop.appendChild(search);
    pop.appendChild(list);
    search.addEventListener('input', () => fillPicker(pop, kind, search.value));
    pop.addEventListener('keydown', (e) => handlePickerKey(e, pop));
    pop.addEventListener('mousedown', () => setInteracting(true));
    pop.addEventListener('focusin', () => setInteracting(true));
    pop.addEventListener('contextmenu', (e) => e.preventDefault());
    document.body.appendChild(pop);
    return pop;
  }

  function fillPicker(pop, kind, query) {
    const list = pop.querySelector('.format-picker-list');
    list.textContent = '';
    const entries = pickerEntries(kind, query);
    if (!entries.length) {
      const none = document.createElement('div');
      none.className = 'format-picker-empty';
      none.textContent = kind === 'font' ? 'No fonts match your search.' : 'No sizes match your search.';
      list.appendChild(none);
      return;
    }
    const current = openPicker && openPicker.trigger ? openPicker.trigger.dataset.value : '';
    for (const entry of entries) {
      const opt = document.createElement('button');
      opt.type = 'button';
      opt.className = 'format-picker-option';
      opt.setAttribute('role', 'option');
      opt.setAttribute('aria-selected', entry.value === current ? 'true' : 'false');
      opt.dataset.value = entry.value;
      opt.textContent = entry.label;
      if (entry.font) opt.style.fontFamily = entry.font;
      opt.addEventListener('mousedown', (e) => e.preventDefault());
      opt.addEventListener('click', () => choosePickerEntry(kind, entry.value));
      list.appendChild(opt);
    }
  }

  function choosePickerEntry(kind, value) {
    const trigger = openPicker && openPicker.trigger;
    const previous = trigger ? trigger.dataset.value : '';
    closePicker({ returnFocus: false });
    holdInteraction(90);
    if (value === previous && kind === 'font') {
      restoreSavedSelection();
      return;
    }
    if (kind === 'font') execFormat('fontName', value || 'inherit');
    else execFormat('fontSize', Number(value));
  }

  function handlePickerKey(e, pop) {
    const options = Array.from(pop.querySelectorAll('.format-picker-option'));
    const i = options.indexOf(document.activeElement);
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closePicker({ returnFocus: true });
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!options.length) return;
      const next = e.key === 'ArrowDown' ? (i + 1) % options.length : (i <= 0 ? options.length - 1 : i - 1);
      options[next].focus();
    } else if (e.key === 'Enter' && i === -1 && options.length) {
      e.preventDefault();
      options[0].click();
    }
  }

  function togglePicker(kind, trigger) {
    if (openPicker && openPicker.kind === kind) {
      closePicker({ returnFocus: true });
      return;
    }
    closePicker();
    const pop = document.getElementById(kind === 'font' ? 'font-picker' : 'size-picker') || buildPicker(kind);
    openPicker = { kind, pop, trigger };
    const search = pop.querySelector('.format-picker-search');
    search.value = '';
    fillPicker(pop, kind, '');
    pop.hidden = false;
    trigger.setAttribute('aria-expanded', 'true');
    const zoom = uiScale();
    const t = trigger.getBoundingClientRect();
    const box = pop.getBoundingClientRect();
    let top = t.bottom + 6;
    if (top + box.height > window.innerHeight - 8) top = Math.max(8, t.top - 6 - box.height);
    const left = Math.max(8, Math.min(t.left, window.innerWidth - 8 - box.width));
    pop.style.left = left / zoom + 'px';
    pop.style.top = top / zoom + 'px';
    setInteracting(true);
    search.focus();
  }

  function closePicker(options) {
    if (!openPicker) return;
    const { pop, trigger } = openPicker;
    openPicker = null;
    pop.hidden = true;
    trigger.setAttribute('aria-expanded', 'false');
    if (options && options.returnFocus && trigger.isConnected && isShown()) trigger.focus();
    holdInteraction(90);
  }

  // ---- lifetime ---------------------------------------------------------------------------------

  function handleSelectionChange() {
    if (!isShown() || interacting) return;
    const ctx = state.textFormatContext;
    if (!ctx || !ctx.note.isConnected) {
      hideTextFormatToolbar();
      return;
    }
    const now = resolveFormatContext(window.getSelection());
    if (!now || now.note !== ctx.note || now.property !== ctx.property) {
      if (interacting && state.savedSelection) return;
      hideTextFormatToolbar();
      return;
    }
    state.textFormatContext = now;
    saveSelection();
    syncToolbar();
  }

  function handleTypingKey(e) {
    if (!isShown()) return;
    if (e.key === 'Escape') {
      if (openPicker) return;
      hideTextFormatToolbar({ returnFocus: toolbar.contains(document.activeElement) });
      e.stopPropagation();
      return;
    }
    const target = e.target;
    if (!target || typeof target.closest !== 'function' || !target.closest(EDITABLE_SELECTOR)) return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.key.length === 1 || e.key === 'Backspace' || e.key === 'Delete' || e.key === 'Enter') hideTextFormatToolbar();
  }

  function handleOutsidePress(e) {
    const t = e.target;
    if (openPicker && !(t && t.closest && t.closest('#font-picker, #size-picker, .tf-font-trigger, .tf-size-trigger'))) closePicker();
  }

  function installTextFormat() {
    document.addEventListener('selectionchange', handleSelectionChange);
    document.addEventListener('keydown', handleTypingKey, true);
    document.addEventListener('mousedown', handleOutsidePress, true);
    window.addEventListener('resize', () => closePicker());
    const content = document.getElementById('canvas-content');
    if (content && typeof MutationObserver === 'function') {
      new MutationObserver(() => {
        const ctx = state.textFormatContext;
        if (isShown() && ctx && !ctx.note.isConnected) hideTextFormatToolbar();
      }).observe(content, { childList: true });
    }
  }

  state.savedSelection = null;
  state.textFormatContext = null;
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', installTextFormat);
  else installTextFormat();

  window.TEXT_FORMAT_SIZES = PRESET_SIZES.slice();
  window.resolveFormatContext = resolveFormatContext;
  window.showTextFormatToolbar = showTextFormatToolbar;
  window.hideTextFormatToolbar = hideTextFormatToolbar;
  window.execFormat = execFormat;
  window.applyCustomFontSize = applyCustomFontSize;
  window.debouncedApplyFontSize = debouncedApplyFontSize;
  window.handleCustomFontSizeKey = handleCustomFontSizeKey;
  window.isTextFormatToolbarShown = isShown;
})();
