// The settings dialog of plug-in note types (`NoteTypeModal`): holding the right mouse button on
// a note of a type with settings opens the controls its module supplies (`getModalControls`),
// with a live copy of the note; "Apply Changes" hands the collected settings to the module's
// `applyModalChanges`.

(function () {
  'use strict';
  const ADVANCED_TYPES = ['table', 'kanban', 'chart', 'timeline', 'poll', 'diff', 'countdown', 'markdown', 'math'];
  const HOLD_MS = 650;
  const MOVE_TOLERANCE = 5;
  const MENU_GRACE_MS = 50;

  let ui = null;
  let target = null;
  let pending = {};
  let lastFocus = null;
  let hold = null;
  let suppressMenuUntil = 0;

  function definition(type) {
    const reg = window.NoteTypeRegistry;
    return reg && typeof reg.get === 'function' ? reg.get(type) : null;
  }

  function isAdvancedType(type) {
    const name = String(type || '').trim().toLowerCase();
    if (ADVANCED_TYPES.indexOf(name) === -1) return false;
    const def = definition(name);
    return !!def && typeof def.getModalControls === 'function';
  }

  function el(tag, className, attrs, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (attrs) for (const k of Object.keys(attrs)) node.setAttribute(k, attrs[k]);
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function build() {
    const overlay = el('div', 'modal-overlay note-type-modal-overlay', { id: 'note-type-modal', 'aria-hidden': 'true' });
    overlay.style.display = 'none';
    const card = el('div', 'modal note-type-modal', { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'note-type-modal-title', tabindex: '-1' });
    const head = el('div', 'composer-head');
    const title = el('h2', 'composer-heading', { id: 'note-type-modal-title' });
    const badge = el('span', 'composer-badge');
    const close = el('button', 'composer-close', { type: 'button', 'aria-label': 'Close', title: 'Close' }, '\u2715');
    head.appendChild(title);
    head.appendChild(badge);
    head.appendChild(close);
    const controls = el('div', 'note-type-modal-controls', { role: 'group', 'aria-label': 'Settings' });
    const preview = el('div', 'note-type-modal-preview', { 'aria-hidden': 'true' });
    const actions = el('div', 'composer-actions');
    const cancel = el('button', 'composer-btn', { type: 'button' }, 'Cancel');
    const apply = el('button', 'composer-btn composer-btn-primary', { type: 'button' }, 'Apply Changes');
    actions.appendChild(cancel);
    actions.appendChild(apply);
    card.appendChild(head);
    card.appendChild(controls);
    card.appendChild(preview);
    card.appendChild(actions);
    overlay.appendChild(card);
    document.body.appendChild(overlay);
    close.addEventListener('click', closeModal);
    cancel.addEventListener('click', closeModal);
    apply.addEventListener('click', applyModal);
    overlay.addEventListener('mousedown', (e) => { if (e.target === overlay) closeModal(); });
    overlay.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Escape') {
        e.preventDefault();
        closeModal();
      }
    });
    controls.addEventListener('input', report);
    controls.addEventListener('change', report);
    return { overlay, card, title, badge, controls, preview };
  }

  function report(e) {
    const c = e.target;
    if (!c || !/^(INPUT|SELECT|TEXTAREA)$/.test(c.tagName)) return;
    const key = c.dataset.key || c.name;
    if (!key) return;
    if (c.type === 'checkbox') pending[key] = !!c.checked;
    else if (c.type === 'number') {
      const n = parseFloat(c.value);
      pending[key] = Number.isFinite(n) ? n : 0;
    } else pending[key] = c.value;
    refreshPreview();
  }

  function refreshPreview() {
    if (!ui || !target) return;
    const copy = target.cloneNode(true);
    copy.removeAttribute('id');
    copy.querySelectorAll('[id]').forEach((n) => n.removeAttribute('id'));
    Object.assign(copy.style, { position: 'relative', left: '0', top: '0', transform: 'none', width: '100%', maxHeight: '400px', overflow: 'hidden' });
    ui.preview.textContent = '';
    ui.preview.appendChild(copy);
  }

  function open(noteEl) {
    if (!noteEl || !isAdvancedType(noteEl.dataset.type)) return false;
    if (!ui) ui = build();
    const def = definition(noteEl.dataset.type);
    let markup = '';
    try {
      markup = def.getModalControls(noteEl);
    } catch (e) {
      console.warn('[NoteTypeModal] getModalControls failed:', e);
      return false;
    }
    target = noteEl;
    pending = {};
    const label = String(def.label || def.name);
    ui.title.textContent = label + ' Settings';
    ui.badge.textContent = label;
    ui.controls.textContent = '';
    if (typeof markup === 'string') ui.controls.innerHTML = modalMarkup(markup);
    else if (markup && markup.nodeType) ui.controls.appendChild(markup);
    refreshPreview();
    if (typeof closeContextMenu === 'function') closeContextMenu();
    lastFocus = document.activeElement;
    ui.overlay.style.display = 'flex';
    ui.overlay.setAttribute('aria-hidden', 'false');
    const first = ui.controls.querySelector('input, select, textarea, button');
    (first || ui.card).focus();
    return true;
  }

  // Controls come from the type's own module; only handler attributes and scripts are taken out.
  function modalMarkup(markup) {
    const tpl = document.createElement('template');
    tpl.innerHTML = markup;
    tpl.content.querySelectorAll('script, iframe, object, embed, base').forEach((n) => n.remove());
    tpl.content.querySelectorAll('*').forEach((n) => {
      for (const a of Array.from(n.attributes)) if (/^on/i.test(a.name)) n.removeAttribute(a.name);
    });
    const box = document.createElement('div');
    box.appendChild(tpl.content);
    return box.innerHTML;
  }

  function applyModal() {
    if (!target) return closeModal();
    const def = definition(target.dataset.type);
    try {
      if (def && typeof def.applyModalChanges === 'function') def.applyModalChanges(target, Object.assign({}, pending));
    } catch (e) {
      console.warn('[NoteTypeModal] applyModalChanges failed:', e);
    }
    if (typeof markProjectDirty === 'function') {
      try { markProjectDirty(); } catch (e) { /* advisory */ }
    }
    const P = window.NoteParts;
    if (def && typeof def.serializeContent === 'function' && P && typeof P.publishNoteUpdate === 'function') {
      try { P.publishNoteUpdate(target.id, { content: def.serializeContent(target) }); } catch (e) { /* next update carries it */ }
    }
    return closeModal();
  }

  function closeModal() {
    if (!ui) return;
    ui.overlay.style.display = 'none';
    ui.overlay.setAttribute('aria-hidden', 'true');
    ui.controls.textContent = '';
    ui.preview.textContent = '';
    target = null;
    pending = {};
    const back = lastFocus;
    lastFocus = null;
    if (back && back.isConnected && typeof back.focus === 'function') back.focus();
  }

  // ---- the right-button hold ---------------------------------------------------------------

  function cancelHold() {
    if (hold) clearTimeout(hold.timer);
    hold = null;
  }

  function onMouseDown(e) {
    if (e.button !== 2) return;
    const note = closestElement(e.target, '.note');
    if (!note || !isAdvancedType(note.dataset.type)) return;
    cancelHold();
    const h = { x: e.clientX, y: e.clientY, note, opened: false };
    h.timer = setTimeout(() => {
      h.opened = open(note);
    }, HOLD_MS);
    hold = h;
  }

  function onMouseMove(e) {
    if (!hold || hold.opened) return;
    if (Math.abs(e.clientX - hold.x) > MOVE_TOLERANCE || Math.abs(e.clientY - hold.y) > MOVE_TOLERANCE) cancelHold();
  }

  function onMouseUp(e) {
    if (!hold || e.button !== 2) return;
    if (hold.opened) suppressMenuUntil = performance.now() + MENU_GRACE_MS;
    cancelHold();
  }

  function onContextMenu(e) {
    if (performance.now() <= suppressMenuUntil || (ui && ui.overlay.style.display !== 'none')) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  }

  window.addEventListener('mousedown', onMouseDown, true);
  window.addEventListener('mousemove', onMouseMove, true);
  window.addEventListener('mouseup', onMouseUp, true);
  window.addEventListener('contextmenu', onContextMenu, true);

  window.NoteTypeModal = Object.freeze({ open, apply: applyModal, close: closeModal, isAdvancedType });
})();
