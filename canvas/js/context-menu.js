// The board's right click. Over selected text in a note it shows the formatting toolbar; over a
// multi-selection, a stroke or a note it opens that target's menu; on empty board it opens the
// note composer at the clicked point. The web view's own menu never shows over the board; inside
// a text field being typed in (and in form fields) the system's own menu is left alone.
// Every menu edit is one history step and is sent to collaborators when a session is live.

(function () {
  'use strict';

  const TAG = '[ContextMenu]';
  const P = window.NoteParts || (window.NoteParts = {});
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const CHROME_SELECTOR = '.board-chrome, #desktop-titlebar, #app-header, #floating-dock, #options-bar, #bottom-toolbar, #layer-panel, ' +
    '.modal, .modal-overlay, #context-menu, #text-format-toolbar, #font-picker, #size-picker, .toast, #toast-container, .dropdown-menu';
  const IGNORED_UNDER_POINTER = ['interaction-layer', 'selection-box', 'selection-gizmo'];
  const STICKY_SHAPES = ['square', 'rounded', 'circle', 'diamond', 'heart', 'hexagon', 'speech-bubble'];
  const NO_DASH_SHAPES = ['diamond', 'heart', 'hexagon', 'speech-bubble'];
  const CODE_LANGUAGES = ['javascript', 'python', 'html', 'css', 'sql', 'c', 'cpp', 'java', 'bash'];
  const CODE_EXTENSIONS = { javascript: 'js', python: 'py', html: 'html', css: 'css', sql: 'sql', c: 'c', cpp: 'cpp', java: 'java', bash: 'sh' };
  const PLAINTEXT_FONTS = [['Default', ''], ['Inter', 'Inter, sans-serif'], ['Merriweather', 'Merriweather, serif'], ['Poppins', 'Poppins, sans-serif'],
    ['Monospace', 'monospace'], ['Comic Sans', '"Comic Sans MS", cursive']];
  const BORDER_TYPES = ['regular', 'default', 'checklist', 'sticky', 'code', 'image', 'video', 'gif'];
  const TEXT_COLOUR_TYPES = ['regular', 'checklist', 'sticky'];
  const COLOUR_THROTTLE_MS = 334;
  const MULTI_BOX = { w: 220, h: 200 };

  let menu = null;
  let returnFocus = null;
  let focusedBeforePress = null;
  const colourSends = new Map();

  function attempt(what, fn) {
    try {
      return fn();
    } catch (e) {
      console.warn(TAG + ' ' + what + ' failed:', e);
      return undefined;
    }
  }

  function hex(value, fallback) {
    return (typeof rgbToHex === 'function' && rgbToHex(value)) || fallback || '';
  }

  // The interface scale reaches the menus as a zoom; positions are given in its units.
  function uiScale() {
    const z = menu && typeof menu.currentCSSZoom === 'number' ? menu.currentCSSZoom : 1;
    return z > 0 ? z : 1;
  }

  function isStroke(el) {
    return !!el && el.namespaceURI === SVG_NS && el.classList.contains('drawn-line');
  }

  function isRegisteredType(type) {
    const reg = window.NoteTypeRegistry;
    return !!(reg && typeof reg.isCustomType === 'function' && attempt('Reading the type registry', () => reg.isCustomType(type)));
  }

  function isBorderEditable(type) {
    if (typeof isBorderCapableNoteType === 'function') return !!isBorderCapableNoteType(type);
    return BORDER_TYPES.indexOf(type) !== -1;
  }

  function noteSubtype(el) {
    if (el.dataset.type) return el.dataset.type;
    if (el.classList.contains('sticky-note')) return 'sticky';
    if (el.querySelector('.code-editor')) return 'code';
    return 'regular';
  }

  function markDirty() {
    if (P.markNotesDirty) P.markNotesDirty();
    else state.isProjectDirty = true;
  }

  function collabLive() {
    return P.noteCollabLive ? P.noteCollabLive() : false;
  }

  function publishNote(id, update) {
    if (P.publishNoteUpdate) P.publishNoteUpdate(id, update);
  }

  function publishPath(id, update) {
    if (!collabLive() || !window.CollabHooks || typeof CollabHooks.pathUpdate !== 'function') return;
    attempt('Publishing a stroke change', () => CollabHooks.pathUpdate(id, update));
  }

  function pushProperty(id, property, before, after, label) {
    if (P.recordNoteCommand) return P.recordNoteCommand('MODIFY_PROPERTY', { id, property, before, after }, { label, icon: 'write' });
    markDirty();
    return false;
  }

  function target() {
    const t = state.ctxTarget;
    return t && t.el && t.el.isConnected ? t : null;
  }

  function targetNote() {
    const t = target();
    return t && t.type === 'note' ? t.el : null;
  }

  // ---- recorded style edits ---------------------------------------------------------------------

  // A colour picker moves many times; the edit is one step from the value before the first move
  // to the value it is committed at.
  const pendingStyle = new Map();

  function beginNoteStyle(el) {
    if (!pendingStyle.has(el)) pendingStyle.set(el, captureNoteStyleRecord(el));
  }

  function commitNoteStyle(el, label) {
    const before = pendingStyle.get(el);
    pendingStyle.delete(el);
    if (!before) return false;
    const after = captureNoteStyleRecord(el);
    if (JSON.stringify(before) === JSON.stringify(after)) return false;
    const rec = state.notes[el.id];
    if (rec) rec.bg = noteColourOf(el);
    markDirty();
    return pushProperty(el.id, 'note-style', before, after, label);
  }

  function styleEdit(label, fn) {
    const el = targetNote();
    if (!el) return false;
    beginNoteStyle(el);
    fn(el);
    return commitNoteStyle(el, label);
  }

  // ---- note colour ------------------------------------------------------------------------------

  function paintNoteColour(el, colour) {
    const type = noteSubtype(el);
    if (type === 'voice') {
      if (typeof setVoiceNoteColor === 'function') setVoiceNoteColor(el.id, colour);
      else {
        const c = el.querySelector('.voice-container');
        if (c) c.style.setProperty('--voice-bg', colour);
      }
    } else if (type === 'sticky') {
      el.style.backgroundColor = colour;
      el.style.setProperty('--sticky-fill-color', colour);
      el.style.setProperty('--note-chip-color', colour);
      el.classList.remove('clean-mode');
    } else {
      const header = el.querySelector('.note-header');
      if (header) header.style.backgroundColor = colour;
      const bodyColour = darkenColor(colour, -0.03, colour);
      const body = el.querySelector('.note-body');
      if (body) body.style.backgroundColor = bodyColour;
      el.style.backgroundColor = bodyColour;
      el.style.setProperty('--note-bg', bodyColour);
      el.style.setProperty('--note-chip-color', bodyColour);
      if (type === 'code') {
        const wrap = el.querySelector('.code-container');
        const gutter = el.querySelector('.code-gutter');
        if (wrap) wrap.style.backgroundColor = bodyColour;
        if (gutter) gutter.style.backgroundColor = darkenColor(bodyColour, -0.08, bodyColour);
      }
      el.classList.remove('clean-mode');
    }
    if (el.dataset.secondaryAuto === '1' && typeof computeAutoSecondaryColor === 'function') {
      const body = el.querySelector('.note-body');
      const auto = computeAutoSecondaryColor((body && body.style.backgroundColor) || colour);
      if (auto && body) {
        body.style.setProperty('--border-color', auto.border);
        body.style.setProperty('--text-secondary', auto.muted);
      }
    }
    const rec = state.notes[el.id];
    if (rec) rec.bg = colour;
    sendColourThrottled(el);
  }

  // At most one colour update per note every 334 ms; the latest pending change is what is sent.
  function sendColourThrottled(el) {
    if (!collabLive()) return;
    const id = el.id;
    let entry = colourSends.get(id);
    if (!entry) {
      entry = { last: 0, timer: 0, pending: false };
      colourSends.set(id, entry);
    }
    const send = () => {
      entry.last = Date.now();
      entry.pending = false;
      const note = document.getElementById(id);
      if (!note) return;
      const body = note.querySelector('.note-body');
      const update = { bg: hex(noteColourOf(note), noteColourOf(note)) };
      const bodyBg = body ? hex(body.style.backgroundColor) : '';
      if (bodyBg) update.bodyBg = bodyBg;
      publishNote(id, update);
    };
    const since = Date.now() - entry.last;
    if (since >= COLOUR_THROTTLE_MS && !entry.pending && !entry.timer) {
      send();
      return;
    }
    entry.pending = true;
    if (!entry.timer) {
      entry.timer = setTimeout(() => {
        entry.timer = 0;
        if (entry.pending) send();
      }, Math.max(0, COLOUR_THROTTLE_MS - since));
    }
  }

  /** The menu's note colour: painted at once; `commit` (the picker's change) records the step. */
  function updateNoteColor(colour, commit) {
    const el = targetNote();
    const c = hex(colour);
    if (!el || !c) return false;
    beginNoteStyle(el);
    paintNoteColour(el, c);
    if (commit === false) return true;
    return commitNoteStyle(el, 'Note Color');
  }

  function paintSecondary(el, colour) {
    const body = el.querySelector('.note-body');
    delete el.dataset.secondaryAuto;
    el.dataset.secondaryColor = colour;
    if (body) {
      body.style.setProperty('--border-color', colour + '30');
      body.style.setProperty('--text-secondary', colour);
      if (el.dataset.type === 'table' || el.dataset.type === 'spreadsheet') {
        body.style.setProperty('--ss-accent', colour);
        body.style.setProperty('--ss-border', colour + '40');
      }
    }
    if (state.notes[el.id]) state.notes[el.id].secondaryColor = colour;
  }

  function updateNoteSecondaryColor(colour, commit) {
    const el = targetNote();
    const c = hex(colour);
    if (!el || !c) return false;
    beginNoteStyle(el);
    paintSecondary(el, c);
    publishNote(el.id, { secondaryColor: c });
    if (commit === false) return true;
    return commitNoteStyle(el, 'Secondary Color');
  }

  function updateNoteTextColor(colour, commit) {
    const el = targetNote();
    const c = hex(colour);
    if (!el || !c) return false;
    beginNoteStyle(el);
    if (typeof applyNoteTextColor === 'function') applyNoteTextColor(el, c, { includeTitle: true });
    const rec = state.notes[el.id];
    if (rec) {
      rec.textColor = c;
      rec.titleColor = c;
    }
    publishNote(el.id, { textColor: c, titleColor: c });
    if (commit === false) return true;
    return commitNoteStyle(el, 'Text Color');
  }

  function plaintextEditor(el) {
    return el && el.dataset.type === 'plaintext' ? el.querySelector('.note-editor') : null;
  }

  function updatePlaintextColor(colour, commit) {
    const el = targetNote();
    const editor = plaintextEditor(el);
    const c = hex(colour);
    if (!editor || !c) return false;
    beginNoteStyle(el);
    editor.style.color = c;
    if (state.notes[el.id]) state.notes[el.id].textColor = c;
    publishNote(el.id, { textColor: c });
    if (commit === false) return true;
    return commitNoteStyle(el, 'Text Color');
  }

  function fontIndicator(el) {
    const editor = plaintextEditor(el);
    const ind = menu && menu.querySelector('.ctx-font-indicator');
    if (!editor || !ind) return;
    const family = (editor.style.fontFamily || '').split(',')[0].trim().replace(/^["']|["']$/g, '') || 'Default';
    ind.textContent = family + ' \u00b7 ' + (parseInt(editor.style.fontSize, 10) || 16) + 'px';
  }

  function updatePlaintextFontSize(size) {
    const n = Math.round(Number(size));
    const px = Number.isFinite(n) ? Math.min(120, Math.max(8, n)) : 16;
    const done = styleEdit('Font Size', (el) => {
      const editor = plaintextEditor(el);
      if (editor) editor.style.fontSize = px + 'px';
    });
    const el = targetNote();
    if (el) {
      publishNote(el.id, { fontSize: px + 'px' });
      fontIndicator(el);
      P.refreshGizmoFor && P.refreshGizmoFor(el);
    }
    return done;
  }

  function updatePlaintextFont(family) {
    const sec = window.NoteSecurity;
    const clean = family ? (sec ? sec.sanitizeFontFamily(family) : '') : '';
    const done = styleEdit('Font', (el) => {
      const editor = plaintextEditor(el);
      if (editor) editor.style.fontFamily = clean;
    });
    const el = targetNote();
    if (el) {
      publishNote(el.id, { fontFamily: clean });
      fontIndicator(el);
    }
    return done;
  }

  function updateNoteLang(language) {
    const lang = CODE_LANGUAGES.indexOf(language) !== -1 ? language : 'javascript';
    const done = styleEdit('Code Language', (el) => {
      if (typeof setCodeNoteLanguage === 'function') setCodeNoteLanguage(el, lang);
      else el.dataset.lang = lang;
      const code = el.querySelector('.code-editor');
      if (code && typeof handleCodeInput === 'function') attempt('Highlighting the code', () => handleCodeInput(code));
    });
    const el = targetNote();
    if (el) {
      if (state.notes[el.id]) state.notes[el.id].lang = lang;
      publishNote(el.id, { lang });
    }
    return done;
  }

  function noteText(el) {
    const t = el.querySelector('.code-editor, .sticky-text, .note-editor');
    return t ? t.textContent : '';
  }

  function toggleCleanMode() {
    const el = targetNote();
    if (!el) return false;
    const done = styleEdit('Clean Mode', (note) => note.classList.toggle('clean-mode'));
    if (state.notes[el.id]) state.notes[el.id].clean = el.classList.contains('clean-mode');
    publishNote(el.id, { clean: el.classList.contains('clean-mode') });
    closeContextMenu();
    return done;
  }

  // ---- shape and border -------------------------------------------------------------------------

  function updateStickyShape(shape) {
    const el = targetNote();
    if (!el || noteSubtype(el) !== 'sticky') return false;
    const sec = window.NoteSecurity;
    const clean = sec ? sec.sanitizeStickyShape(shape) : (STICKY_SHAPES.indexOf(shape) !== -1 ? shape : 'square');
    const before = el.dataset.shape || 'square';
    if (clean === before) return false;
    const applied = typeof applyStickyShape === 'function' ? applyStickyShape(el, clean) : clean;
    if (state.notes[el.id]) state.notes[el.id].shape = applied;
    pushProperty(el.id, 'sticky-shape', before, applied, 'Edit Shape');
    publishNote(el.id, { shape: applied });
    P.refreshGizmoFor && P.refreshGizmoFor(el);
    refreshBorderStyleOptions(el);
    return true;
  }

  const borderStart = new Map();

  function updateBorderMember(key, property, value, commitHistory) {
    const el = targetNote();
    if (!el || typeof applyNoteBorderStyle !== 'function') return false;
    const current = getNoteBorderStyle(el);
    if (!borderStart.has(property)) borderStart.set(property, { el, value: current[key] });
    const opts = {};
    opts[key] = value;
    const out = applyNoteBorderStyle(el, opts);
    const rec = state.notes[el.id];
    if (rec && out) {
      rec.borderColor = out.borderColor;
      rec.borderStyle = out.borderStyle;
      rec.borderWidth = out.borderWidth;
    }
    P.refreshGizmoFor && P.refreshGizmoFor(el);
    if (commitHistory === false) return true;
    const start = borderStart.get(property);
    borderStart.delete(property);
    const before = start && start.el === el ? start.value : current[key];
    const after = out ? out[key] : value;
    if (before === after) return false;
    markDirty();
    pushProperty(el.id, property, before, after, 'Edit Border');
    const update = {};
    update[key] = after;
    publishNote(el.id, update);
    return true;
  }

  function updateNoteBorderColor(colour, commitHistory) {
    return updateBorderMember('borderColor', 'border-color', hex(colour, '#2850b1'), commitHistory);
  }

  function updateNoteBorderStyle(style) {
    return updateBorderMember('borderStyle', 'border-style', style === 'dashed' ? 'dashed' : 'solid', true);
  }

  function updateNoteBorderWidth(width, commitHistory) {
    const n = Math.round(Number(width));
    return updateBorderMember('borderWidth', 'border-width', Number.isFinite(n) ? Math.min(24, Math.max(0, n)) : 0, commitHistory);
  }

  // ---- presets ----------------------------------------------------------------------------------

  function presets() {
    if (typeof getComposerPalettes !== 'function') return null;
    const list = attempt('Reading the colour presets', () => getComposerPalettes());
    return Array.isArray(list) && list.length ? list : null;
  }

  function applyCtxPreset(presetId) {
    const el = targetNote();
    const list = presets();
    const preset = list && list.find((p) => p && p.id === presetId);
    if (!el || !preset || !hex(preset.color)) return false;
    const type = noteSubtype(el);
    const registered = isRegisteredType(type);
    const run = () => {
      beginNoteStyle(el);
      paintNoteColour(el, hex(preset.color));
      if ((TEXT_COLOUR_TYPES.indexOf(type) !== -1 || registered) && hex(preset.textColor) && typeof applyNoteTextColor === 'function') {
        applyNoteTextColor(el, hex(preset.textColor), { includeTitle: true });
      }
      if ((type === 'checklist' || registered) && hex(preset.secondaryColor)) paintSecondary(el, hex(preset.secondaryColor));
      commitNoteStyle(el, 'Apply Preset');
      const border = typeof getNoteBorderStyle === 'function' ? getNoteBorderStyle(el) : null;
      if (border && border.borderWidth > 0 && hex(preset.borderColor)) updateNoteBorderColor(preset.borderColor, true);
    };
    if (typeof historyRunBatch === 'function') historyRunBatch({ label: 'Apply Preset', icon: 'write' }, run);
    else run();
    const update = { bg: noteColourOf(el) };
    if (typeof getNotePrimaryTextColor === 'function') update.textColor = getNotePrimaryTextColor(el);
    if (el.dataset.secondaryColor) update.secondaryColor = el.dataset.secondaryColor;
    publishNote(el.id, update);
    syncMenuFields(el);
    return true;
  }

  // ---- layers -----------------------------------------------------------------------------------

  function moveContextTargetToLayer(layerId) {
    const t = target();
    const lp = window.LayerPanel;
    if (!t || !lp || typeof lp.assignToLayer !== 'function') return false;
    const before = t.el.dataset.layer || '';
    if (before === layerId) {
      closeContextMenu();
      return false;
    }
    const ok = attempt('Moving to a layer', () => lp.assignToLayer(t.el, layerId));
    if (!ok) return false;
    pushProperty(t.el.id, 'item-layer', before, t.el.dataset.layer, 'Move to Layer');
    markDirty();
    if (t.type === 'line') {
      const order = Number(t.el.dataset.layerOrder);
      publishPath(t.el.id, Number.isFinite(order) ? { layer: t.el.dataset.layer, layerOrder: order } : { layer: t.el.dataset.layer });
    } else {
      const offset = Number(t.el.dataset.layerOffset);
      publishNote(t.el.id, Number.isFinite(offset) ? { layer: t.el.dataset.layer, layerOffset: offset } : { layer: t.el.dataset.layer });
    }
    closeContextMenu();
    return true;
  }

  // ---- strokes ----------------------------------------------------------------------------------

  const strokeStart = new Map();

  function strokesOfTarget() {
    const t = target();
    if (!t || t.type !== 'line') return [];
    if (state.selectedIds.indexOf(t.el.id) === -1) return [t.el];
    return state.selectedIds.map((id) => document.getElementById(id)).filter(isStroke);
  }

  function editStrokes(attribute, value, input, commit) {
    const strokes = strokesOfTarget();
    if (!strokes.length || typeof updateLineAttr !== 'function') return false;
    for (const s of strokes) if (!strokeStart.has(s)) strokeStart.set(s, captureStrokeStyleRecord(s));
    updateLineAttr(attribute, value, input);
    if (commit === false) return true;
    const steps = [];
    for (const s of strokes) {
      const before = strokeStart.get(s);
      strokeStart.delete(s);
      const after = captureStrokeStyleRecord(s);
      if (before && JSON.stringify(before) !== JSON.stringify(after)) steps.push([s.id, before, after]);
    }
    if (!steps.length) return false;
    const label = attribute === 'width' ? 'Stroke Width' : attribute === 'dash' ? 'Toggle Dashed' : 'Stroke Color';
    const run = () => steps.forEach(([id, b, a]) => pushProperty(id, 'stroke-style', b, a, label));
    if (steps.length > 1 && typeof historyRunBatch === 'function') historyRunBatch({ label, icon: 'write' }, run);
    else run();
    return true;
  }

  // ---- clipboard and delete ---------------------------------------------------------------------

  function selectTargetForClipboard() {
    const t = target();
    if (t && state.selectedIds.indexOf(t.el.id) === -1 && typeof selectNote === 'function') selectNote(t.el.id, false);
  }

  function copyTarget() {
    selectTargetForClipboard();
    if (typeof copySelectedItems === 'function') copySelectedItems();
    closeContextMenu();
  }

  function cutTarget() {
    selectTargetForClipboard();
    if (typeof cutSelectedItems === 'function') cutSelectedItems();
    closeContextMenu();
  }

  function pasteHere() {
    closeContextMenu();
    if (typeof pasteFromClipboard === 'function') pasteFromClipboard();
  }

  function deleteOne(el) {
    const id = el.id;
    if (el.classList.contains('note')) {
      const snap = typeof captureNoteData === 'function' ? attempt('Capturing a note', () => captureNoteData(el)) : null;
      if (window.Connections && typeof Connections.removeForNote === 'function') attempt('Removing connections', () => Connections.removeForNote(id));
      if (snap && typeof DeleteNoteCommand === 'function' && typeof historyPush === 'function') {
        const cmd = new DeleteNoteCommand(snap);
        cmd.execute();
        historyPush(cmd);
      } else if (typeof destroyNote === 'function') destroyNote(el);
      else el.remove();
      if (collabLive() && typeof CollabHooks.noteDelete === 'function') attempt('Publishing a deletion', () => CollabHooks.noteDelete(id));
    } else {
      const snap = typeof captureDrawingData === 'function' ? attempt('Capturing a stroke', () => captureDrawingData(el)) : null;
      if (snap && typeof DeleteDrawingCommand === 'function' && typeof historyPush === 'function') {
        const cmd = new DeleteDrawingCommand(snap);
        cmd.execute();
        historyPush(cmd);
      } else {
        el.remove();
        if (state.lines) delete state.lines[id];
      }
      if (collabLive() && typeof CollabHooks.pathDelete === 'function') attempt('Publishing a deletion', () => CollabHooks.pathDelete(id));
    }
  }

  /** Deletes the selection, or the menu's target when nothing is selected; one step. */
  function deleteTarget() {
    if (state.selectedIds && state.selectedIds.length && typeof deleteSelectedItems === 'function') {
      deleteSelectedItems();
    } else {
      const t = target();
      if (t) deleteOne(t.el);
      if (typeof deselectNote === 'function') attempt('Clearing the selection', () => deselectNote());
    }
    closeContextMenu();
  }

  // ---- building the menus -----------------------------------------------------------------------

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function item(label, action, options) {
    const b = el('button', 'ctx-item' + (options && options.danger ? ' ctx-danger' : ''), label);
    b.type = 'button';
    b.setAttribute('role', 'menuitem');
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      action(b);
    });
    return b;
  }

  function row(label, control, id) {
    const r = el('div', 'ctx-row');
    const l = el('label', 'ctx-label', label);
    l.htmlFor = id;
    control.id = id;
    r.appendChild(l);
    r.appendChild(control);
    return r;
  }

  function colourRow(label, id, value, onInput, onCommit) {
    const input = el('input', 'ctx-colour');
    input.type = 'color';
    input.value = hex(value, '#000000');
    input.addEventListener('input', () => onInput(input.value));
    input.addEventListener('change', () => onCommit(input.value));
    return row(label, input, id);
  }

  function stepperRow(label, id, value, min, max, step, onInput, onCommit) {
    const wrap = el('div', 'ctx-stepper');
    wrap.setAttribute('role', 'group');
    wrap.setAttribute('aria-label', label);
    const field = el('input', 'ctx-number');
    field.type = 'number';
    field.min = String(min);
    field.max = String(max);
    field.step = String(step);
    field.value = String(value);
    field.setAttribute('aria-label', label);
    field.addEventListener('input', () => onInput(field.value));
    field.addEventListener('change', () => onCommit(field.value));
    const minus = el('button', 'ctx-step', '\u2212');
    minus.type = 'button';
    minus.setAttribute('aria-label', 'Decrease ' + label.toLowerCase());
    minus.dataset.delta = '-1';
    const plus = el('button', 'ctx-step', '+');
    plus.type = 'button';
    plus.setAttribute('aria-label', 'Increase ' + label.toLowerCase());
    plus.dataset.delta = '1';
    for (const b of [minus, plus]) b.addEventListener('click', (e) => {
      e.stopPropagation();
      ctxStepValue(b, Number(b.dataset.delta));
    });
    wrap.appendChild(minus);
    wrap.appendChild(field);
    wrap.appendChild(plus);
    const r = el('div', 'ctx-row');
    const l = el('label', 'ctx-label', label);
    l.htmlFor = id;
    field.id = id;
    r.appendChild(l);
    r.appendChild(wrap);
    return r;
  }

  /** A stepper button: value + delta × step, clamped, then the field's own handlers run. */
  function ctxStepValue(button, delta) {
    const wrap = button && button.closest('.ctx-stepper');
    const field = wrap && wrap.querySelector('input');
    if (!field) return;
    const step = Number(field.step) || 1;
    const min = Number(field.min);
    const max = Number(field.max);
    let v = Number(field.value);
    if (!Number.isFinite(v)) v = 0;
    v += delta * step;
    if (Number.isFinite(min)) v = Math.max(min, v);
    if (Number.isFinite(max)) v = Math.min(max, v);
    field.value = String(v);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new Event('change', { bubbles: true }));
  }

  function selectRow(label, id, options, current, onChange) {
    const select = el('select', 'ctx-select');
    for (const [text, value, disabled] of options) {
      const o = el('option', '', text);
      o.value = value;
      if (disabled) o.disabled = true;
      if (value === current) o.selected = true;
      select.appendChild(o);
    }
    select.addEventListener('change', () => onChange(select.value));
    return row(label, select, id);
  }

  function layerRow(itemEl) {
    const lp = window.LayerPanel;
    if (!lp || typeof lp.getLayersSorted !== 'function') return null;
    const layers = attempt('Reading the layers', () => lp.getLayersSorted(true)) || [];
    if (!layers.length) return null;
    const active = typeof lp.getActiveLayer === 'function' ? lp.getActiveLayer() : null;
    const current = itemEl.dataset.layer || (active && active.id) || layers[0].id;
    return selectRow('Layer', 'ctx-layer', layers.map((l) => [l.name || l.id, l.id]), current, moveContextTargetToLayer);
  }

  function moreSection(items) {
    const toggle = item('More Options...', () => toggleCtxMore());
    toggle.classList.add('ctx-more-toggle');
    toggle.setAttribute('aria-expanded', 'false');
    const box = el('div', 'ctx-more');
    box.hidden = true;
    for (const i of items) if (i) box.appendChild(i);
    return [toggle, box];
  }

  function toggleCtxMore() {
    if (!menu) return;
    const box = menu.querySelector('.ctx-more');
    const toggle = menu.querySelector('.ctx-more-toggle');
    if (!box || !toggle) return;
    box.hidden = !box.hidden;
    toggle.textContent = box.hidden ? 'More Options...' : 'Less Options';
    toggle.setAttribute('aria-expanded', box.hidden ? 'false' : 'true');
    if (!box.hidden) {
      const first = box.querySelector('button, input, select');
      if (first) first.focus();
    }
  }

  function header(text) {
    const h = el('div', 'ctx-header', text);
    h.setAttribute('role', 'presentation');
    return h;
  }

  function buildMultiMenu() {
    const ids = state.selectedIds.slice();
    const nodes = [header(ids.length + ' items selected')];
    const items = ids.map((id) => document.getElementById(id)).filter(Boolean);
    const C = window.Connections;
    const allNotes = items.length >= 2 && items.every((i) => i.classList.contains('note'));
    if (allNotes && C && typeof C.connect === 'function') {
      if (typeof C.hasConnectionsBetween === 'function' && typeof C.disconnect === 'function' && attempt('Reading connections', () => C.hasConnectionsBetween(ids))) {
        nodes.push(item('Disconnect', () => { attempt('Disconnecting', () => C.disconnect(ids)); closeContextMenu(); }));
      }
      nodes.push(item('Connect', () => { attempt('Connecting', () => C.connect(ids)); closeContextMenu(); }));
    }
    nodes.push(item('Deselect All', () => {
      if (typeof deselectNote === 'function') deselectNote();
      if (window.AlignTools && typeof AlignTools.refresh === 'function') attempt('Refreshing the alignment toolbar', () => AlignTools.refresh());
      closeContextMenu();
    }));
    nodes.push(item('Copy', copyTarget));
    nodes.push(item('Cut', cutTarget));
    nodes.push(item('Paste', pasteHere));
    nodes.push(item('Delete All Selected', deleteTarget, { danger: true }));
    return nodes;
  }

  function strokeColour(s) {
    const fill = s.getAttribute('fill');
    const stroke = s.getAttribute('stroke');
    if (fill && fill !== 'none' && (!stroke || stroke === 'none')) return hex(fill, '#000000');
    return hex(stroke, '#000000');
  }

  function buildStrokeMenu(s) {
    const nodes = [header('Line')];
    nodes.push(colourRow('Color', 'ctx-line-color', strokeColour(s), (v) => editStrokes('color', v, null, false), (v) => editStrokes('color', v, null, true)));
    const w = Math.max(1, Math.round(Number(s.getAttribute('stroke-width')) || 1));
    nodes.push(stepperRow('Width', 'ctx-line-width', w, 1, 48, 1, () => {}, (v) => {
      const field = menu.querySelector('#ctx-line-width');
      editStrokes('width', Math.min(48, Math.max(1, Number(v) || 1)), field, true);
    }));
    const layer = layerRow(s);
    if (layer) nodes.push(layer);
    nodes.push(...moreSection([
      item('Toggle Dashed', () => editStrokes('dash', null, null, true)),
      item('Copy', copyTarget),
      item('Cut', cutTarget),
      item('Delete Line', deleteTarget, { danger: true }),
    ]));
    return nodes;
  }

  function capitalise(shape) {
    return shape.split('-').map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(' ');
  }

  function refreshBorderStyleOptions(noteEl) {
    if (!menu) return;
    const select = menu.querySelector('#ctx-border-style');
    if (!select) return;
    const noDash = noteSubtype(noteEl) === 'sticky' && NO_DASH_SHAPES.indexOf(noteEl.dataset.shape) !== -1;
    const dashed = select.querySelector('option[value="dashed"]');
    if (dashed) {
      dashed.disabled = noDash;
      dashed.textContent = noDash ? 'Dashed (N/A)' : 'Dashed';
    }
  }

  function noteColourForMenu(n) {
    const type = noteSubtype(n);
    if (type === 'voice') return noteColourOf(n) || '#007ACC';
    return noteColourOf(n) || '#007ACC';
  }

  function buildNoteMenu(n) {
    const type = noteSubtype(n);
    const registered = isRegisteredType(type);
    const nodes = [header(type === 'plaintext' ? 'Text' : 'Note')];
    if (type === 'plaintext') {
      const editor = plaintextEditor(n);
      nodes.push(colourRow('Text Color', 'ctx-text-color', (editor && hex(editor.style.color || getComputedStyle(editor).color)) || '#111111',
        (v) => updatePlaintextColor(v, false), (v) => updatePlaintextColor(v, true)));
      const size = (editor && parseInt(editor.style.fontSize, 10)) || 16;
      nodes.push(stepperRow('Font Size', 'ctx-font-size', size, 8, 120, 2, () => {}, (v) => updatePlaintextFontSize(v)));
      const first = ((editor && editor.style.fontFamily) || '').split(',')[0].trim().replace(/^["']|["']$/g, '').toLowerCase();
      const match = PLAINTEXT_FONTS.find(([, v]) => v && v.split(',')[0].trim().replace(/^["']|["']$/g, '').toLowerCase() === first);
      nodes.push(selectRow('Font', 'ctx-font', PLAINTEXT_FONTS.map(([l, v]) => [l, v]), match ? match[1] : '', updatePlaintextFont));
      const ind = el('div', 'ctx-font-indicator');
      ind.setAttribute('aria-live', 'polite');
      nodes.push(ind);
    }
    if (['plaintext', 'image', 'pdf'].indexOf(type) === -1) {
      const list = presets();
      if (list) {
        const r = el('div', 'ctx-row ctx-presets');
        r.appendChild(el('span', 'ctx-label', 'Presets'));
        const swatches = el('div', 'ctx-swatches');
        swatches.setAttribute('role', 'group');
        swatches.setAttribute('aria-label', 'Presets');
        for (const p of list) {
          const b = el('button', 'ctx-swatch');
          b.type = 'button';
          b.setAttribute('aria-label', 'Preset ' + (p.label || p.id));
          b.title = p.label || p.id;
          b.style.backgroundColor = hex(p.color, '#cccccc');
          b.style.borderColor = hex(p.borderColor, '#888888');
          b.addEventListener('click', (e) => {
            e.stopPropagation();
            applyCtxPreset(p.id);
          });
          swatches.appendChild(b);
        }
        r.appendChild(swatches);
        nodes.push(r);
      }
      nodes.push(colourRow('Note Color', 'ctx-note-color', noteColourForMenu(n), (v) => updateNoteColor(v, false), (v) => updateNoteColor(v, true)));
    }
    if (TEXT_COLOUR_TYPES.indexOf(type) !== -1 || registered) {
      nodes.push(colourRow('Text Color', 'ctx-note-text-color', (typeof getNotePrimaryTextColor === 'function' && getNotePrimaryTextColor(n)) || '#111111',
        (v) => updateNoteTextColor(v, false), (v) => updateNoteTextColor(v, true)));
    }
    if (type === 'checklist' || registered) {
      nodes.push(colourRow('Secondary Color', 'ctx-secondary-color', n.dataset.secondaryColor || '#6366f1',
        (v) => updateNoteSecondaryColor(v, false), (v) => updateNoteSecondaryColor(v, true)));
    }
    if (type === 'sticky') {
      nodes.push(selectRow('Shape', 'ctx-shape', STICKY_SHAPES.map((s) => [capitalise(s), s]), n.dataset.shape || 'square', updateStickyShape));
    }
    if (isBorderEditable(type) && typeof getNoteBorderStyle === 'function') {
      const b = getNoteBorderStyle(n);
      nodes.push(colourRow('Border Color', 'ctx-border-color', b.borderColor || noteColourOf(n) || '#2850b1',
        (v) => updateNoteBorderColor(v, false), (v) => updateNoteBorderColor(v, true)));
      nodes.push(selectRow('Border Style', 'ctx-border-style', [['Solid', 'solid'], ['Dashed', 'dashed']], b.borderStyle, updateNoteBorderStyle));
      nodes.push(stepperRow('Border Width', 'ctx-border-width', b.borderWidth, 0, 24, 1, (v) => updateNoteBorderWidth(v, false), (v) => updateNoteBorderWidth(v, true)));
    }
    if (type === 'code') {
      nodes.push(selectRow('Language', 'ctx-lang', CODE_LANGUAGES.map((l) => [l.toUpperCase(), l]), n.dataset.lang || 'javascript', updateNoteLang));
    }
    const layer = layerRow(n);
    if (layer) nodes.push(layer);
    const more = [];
    if (type !== 'image' && noteText(n).trim()) more.push(item('Toggle Clean/Transparent', toggleCleanMode));
    if (type === 'code') more.push(item('Download File', saveNoteAsFile));
    more.push(item('Copy', copyTarget), item('Cut', cutTarget), item('Delete Note', deleteTarget, { danger: true }));
    nodes.push(...moreSection(more));
    return nodes;
  }

  function syncMenuFields(n) {
    if (!menu || menu.hidden) return;
    const set = (id, v) => {
      const f = menu.querySelector('#' + id);
      if (f && v) f.value = hex(v, v);
    };
    set('ctx-note-color', noteColourOf(n));
    if (typeof getNotePrimaryTextColor === 'function') set('ctx-note-text-color', getNotePrimaryTextColor(n));
    set('ctx-secondary-color', n.dataset.secondaryColor);
    if (typeof getNoteBorderStyle === 'function') set('ctx-border-color', getNoteBorderStyle(n).borderColor);
  }

  /** Hands a code note's text to the web view as a plain-text download. */
  function saveNoteAsFile() {
    const n = targetNote();
    const code = n && n.querySelector('.code-editor');
    if (!code) return false;
    const rec = state.notes[n.id] || {};
    const title = (rec.title || (n.querySelector('.note-title') || {}).textContent || '').trim() || 'untitled';
    const ext = CODE_EXTENSIONS[n.dataset.lang] || 'txt';
    const text = code.dataset.content !== undefined ? code.dataset.content : code.textContent;
    const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = title.replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_') + '.' + ext;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
    closeContextMenu();
    return true;
  }

  // ---- showing, placing, keyboard ---------------------------------------------------------------

  function ensureMenu() {
    if (menu) return menu;
    menu = document.getElementById('context-menu');
    if (!menu) {
      menu = el('div', 'context-menu');
      menu.id = 'context-menu';
      menu.hidden = true;
      document.body.appendChild(menu);
    }
    menu.setAttribute('role', 'menu');
    menu.addEventListener('keydown', handleMenuKey);
    menu.addEventListener('contextmenu', (e) => {
      if (!e.target.closest('input[type="number"]')) e.preventDefault();
      e.stopPropagation();
    });
    menu.addEventListener('mousedown', (e) => e.stopPropagation());
    return menu;
  }

  function focusables() {
    return Array.from(menu.querySelectorAll('button, input, select')).filter((n) => !n.disabled && !n.closest('[hidden]'));
  }

  function handleMenuKey(e) {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeContextMenu({ returnFocus: true });
      return;
    }
    const list = focusables();
    const i = list.indexOf(document.activeElement);
    const inField = document.activeElement && document.activeElement.matches && document.activeElement.matches('input[type="number"], select');
    if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && !inField) {
      e.preventDefault();
      if (!list.length) return;
      const next = e.key === 'ArrowDown' ? (i + 1) % list.length : (i <= 0 ? list.length - 1 : i - 1);
      list[next].focus();
    } else if (e.key === 'Home' && !inField) {
      e.preventDefault();
      if (list[0]) list[0].focus();
    } else if (e.key === 'End' && !inField) {
      e.preventDefault();
      if (list.length) list[list.length - 1].focus();
    } else if (e.key === 'Tab') {
      // The menu keeps the focus while it is open.
      e.preventDefault();
      if (!list.length) return;
      const next = e.shiftKey ? (i <= 0 ? list.length - 1 : i - 1) : (i + 1) % list.length;
      list[next].focus();
    }
    e.stopPropagation();
  }

  function placeMenu(x, y, multi) {
    const scale = uiScale();
    menu.style.visibility = 'hidden';
    menu.hidden = false;
    menu.style.left = '0px';
    menu.style.top = '0px';
    const box = menu.getBoundingClientRect();
    let left;
    let top;
    if (multi) {
      left = Math.max(0, Math.min(x, window.innerWidth - MULTI_BOX.w));
      top = Math.max(0, Math.min(y, window.innerHeight - MULTI_BOX.h));
    } else {
      const m = 8;
      if (y + box.height + m <= window.innerHeight) top = y;
      else if (y - box.height >= m) top = y - box.height;
      else top = Math.max(m, Math.min(y - box.height / 2, window.innerHeight - m - box.height));
      left = x + box.width + m <= window.innerWidth ? x : Math.max(m, x - box.width);
    }
    menu.style.left = left / scale + 'px';
    menu.style.top = top / scale + 'px';
    menu.style.visibility = '';
  }

  function openMenu(kind, nodes, x, y, label) {
    ensureMenu();
    returnFocus = document.activeElement && document.activeElement !== document.body ? document.activeElement : null;
    menu.textContent = '';
    menu.dataset.kind = kind;
    menu.setAttribute('aria-label', label);
    for (const n of nodes) menu.appendChild(n);
    placeMenu(x, y, kind === 'multi');
    const first = focusables()[0];
    if (first) first.focus({ preventScroll: true });
  }

  function closeContextMenu(options) {
    pendingStyle.clear();
    borderStart.clear();
    strokeStart.clear();
    if (!menu || menu.hidden) return;
    const hadFocus = menu.contains(document.activeElement);
    menu.hidden = true;
    menu.textContent = '';
    const back = returnFocus;
    returnFocus = null;
    if ((options && options.returnFocus) || hadFocus) {
      if (back && back.isConnected && typeof back.focus === 'function') back.focus({ preventScroll: true });
      else if (hadFocus && document.activeElement && typeof document.activeElement.blur === 'function') document.activeElement.blur();
    }
  }

  // ---- the right click --------------------------------------------------------------------------

  function isFormField(node) {
    return !!node && typeof node.matches === 'function' &&
      (node.matches('textarea, select') || (node.matches('input') && !/^(button|submit|reset|checkbox|radio|color|range|file|image|hidden)$/i.test(node.type)));
  }

  // A text field is a form field, or an editable the user was already typing in when the right
  // button went down (its spelling and clipboard entries are wanted there).
  function isTextField(node) {
    if (isFormField(node)) return true;
    const editable = node && typeof node.closest === 'function' ? node.closest('[contenteditable]') : null;
    return !!(editable && editable.isContentEditable && focusedBeforePress &&
      (focusedBeforePress === editable || editable.contains(focusedBeforePress)));
  }

  function elementUnderPointer(x, y, fallback) {
    const list = typeof document.elementsFromPoint === 'function' ? document.elementsFromPoint(x, y) : [];
    for (const node of list) {
      if (IGNORED_UNDER_POINTER.some((id) => node.id === id || (node.closest && node.closest('#' + id)))) continue;
      return node;
    }
    return fallback;
  }

  // The menu key and Shift+F10 open a context menu without a pointer; the event they bring
  // still carries some pointer position, so the key itself is what tells them apart.
  let keyboardMenuKey = false;

  function pointOf(e) {
    const fromKeyboard = keyboardMenuKey;
    keyboardMenuKey = false;
    if (!fromKeyboard) return { x: e.clientX, y: e.clientY, keyboard: false };
    // The menu key and Shift+F10 report no pointer: use the selection or the focused element.
    const sel = window.getSelection();
    let rect = null;
    if (sel && sel.rangeCount && !sel.isCollapsed) rect = sel.getRangeAt(0).getBoundingClientRect();
    const focused = document.activeElement;
    if ((!rect || (!rect.width && !rect.height)) && focused && focused !== document.body && focused.getBoundingClientRect) rect = focused.getBoundingClientRect();
    return rect ? { x: rect.left + Math.min(rect.width, 40), y: rect.bottom, keyboard: true } : { x: 20, y: 20, keyboard: true };
  }

  function openComposer(x, y) {
    const viewport = getBoardElement('viewport');
    const p = typeof clientToCanvas === 'function' ? clientToCanvas(x, y) : { x: 0, y: 0 };
    state.tempCreatePos = { x: p.x, y: p.y };
    closeContextMenu();
    const modal = document.getElementById('modal-create');
    if (typeof resetNoteCreationForm !== 'function' && !modal) {
      if (typeof showToast === 'function') showToast('The note composer is not available in this build', 'info');
      return false;
    }
    if (typeof resetNoteCreationForm === 'function') attempt('Resetting the composer', () => resetNoteCreationForm());
    if (modal) {
      modal.classList.add('active');
      modal.style.display = 'flex';
      const field = modal.querySelector('input[type="text"], input:not([type])');
      if (field) field.focus();
    }
    return !!viewport;
  }

  function handleContextMenu(e) {
    const pt = pointOf(e);
    const t = pt.keyboard ? (document.activeElement || document.body) : e.target;
    if (t && t.closest && t.closest('#text-format-toolbar, #font-picker, #size-picker, .color-picker-popover')) return;
    const textField = isTextField(t) || (pt.keyboard && !!t.isContentEditable);
    if (state.isPanning || state.isDrawing || state.typeSettingsLongPress) {
      if (!textField) e.preventDefault();
      return;
    }
    const ctx = typeof resolveFormatContext === 'function' ? resolveFormatContext(window.getSelection()) : null;
    if (ctx && (!t || !t.closest || !t.closest('.note') || t.closest('.note') === ctx.note)) {
      e.preventDefault();
      state.ctxTarget = { type: 'note', subtype: noteSubtype(ctx.note), el: ctx.note };
      if (state.selectedIds.indexOf(ctx.noteId) === -1 && typeof selectNote === 'function') {
        // Selecting must not take the text selection away.
        const sel = window.getSelection();
        const range = sel.rangeCount ? sel.getRangeAt(0).cloneRange() : null;
        selectNote(ctx.noteId, false);
        if (range) {
          sel.removeAllRanges();
          sel.addRange(range);
        }
      }
      closeContextMenu();
      if (typeof showTextFormatToolbar === 'function') showTextFormatToolbar(ctx, pt.x, pt.y, { focus: pt.keyboard });
      return;
    }
    if (typeof hideTextFormatToolbar === 'function') hideTextFormatToolbar();
    if (textField) {
      closeContextMenu();
      return;
    }
    e.preventDefault();
    if (state.selectedIds && state.selectedIds.length > 1) {
      state.ctxTarget = null;
      openMenu('multi', buildMultiMenu(), pt.x, pt.y, 'Selection');
      return;
    }
    let under = pt.keyboard ? t : elementUnderPointer(pt.x, pt.y, t);
    // From the keyboard with nothing focused on the board: the one selected item is the target.
    if (pt.keyboard && (!under || under === document.body || under === document.documentElement) && state.selectedIds && state.selectedIds.length === 1) {
      const sole = document.getElementById(state.selectedIds[0]);
      if (sole) {
        under = sole;
        const r = sole.getBoundingClientRect();
        pt.x = r.left + Math.min(r.width / 2, 40);
        pt.y = r.top + Math.min(r.height / 2, 40);
      }
    }
    if (!under || !under.closest) return;
    if (under.closest(CHROME_SELECTOR)) {
      closeContextMenu();
      return;
    }
    const stroke = under.closest('.drawn-line');
    if (isStroke(stroke)) {
      state.ctxTarget = { type: 'line', el: stroke };
      openMenu('line', buildStrokeMenu(stroke), pt.x, pt.y, 'Line');
      return;
    }
    const note = under.closest('.note');
    if (note && note.id) {
      state.ctxTarget = { type: 'note', subtype: noteSubtype(note), el: note };
      openMenu('note', buildNoteMenu(note), pt.x, pt.y, 'Note');
      if (noteSubtype(note) === 'sticky') refreshBorderStyleOptions(note);
      if (noteSubtype(note) === 'plaintext') fontIndicator(note);
      return;
    }
    const viewport = getBoardElement('viewport');
    if (viewport && viewport.contains(under)) {
      closeContextMenu();
      openComposer(pt.x, pt.y);
    }
  }

  function installContextMenu() {
    ensureMenu();
    // Which element had the focus before a right press moved it.
    window.addEventListener('mousedown', (e) => {
      if (e.button === 2) focusedBeforePress = document.activeElement;
    }, true);
    document.addEventListener('mousedown', (e) => {
      if (menu && !menu.hidden && !(e.target.closest && e.target.closest('#context-menu, .color-picker-popover'))) closeContextMenu();
    }, true);
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && menu && !menu.hidden) {
        e.stopPropagation();
        closeContextMenu({ returnFocus: true });
      }
    }, true);
    window.addEventListener('blur', () => { focusedBeforePress = null; });
    window.addEventListener('keydown', (e) => {
      keyboardMenuKey = e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey);
    }, true);
    window.addEventListener('mousedown', () => { keyboardMenuKey = false; }, true);
  }

  state.ctxTarget = null;
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', installContextMenu);
  else installContextMenu();

  Object.assign(window, {
    handleContextMenu, closeContextMenu, deleteTarget, updateNoteColor, updateNoteSecondaryColor, updateNoteTextColor,
    updateStickyShape, updateNoteBorderColor, updateNoteBorderStyle, updateNoteBorderWidth, updatePlaintextColor,
    updatePlaintextFontSize, updatePlaintextFont, updateNoteLang, applyCtxPreset, moveContextTargetToLayer,
    toggleCleanMode, saveNoteAsFile, toggleCtxMore, ctxStepValue,
  });
})();
