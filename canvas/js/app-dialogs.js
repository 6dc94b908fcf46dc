// Dialog service: every question or notice the board puts to the user goes through one in-page
// overlay instead of the web view's native boxes, one dialog at a time, each caller receiving a
// promise. Without the overlay element the service is not installed and callers use their own
// fallback (they test `window.AppDialogs` first).
(function () {
  'use strict';

  const overlay = document.getElementById('app-dialog-overlay');
  if (!overlay) return;

  const card = document.getElementById('app-dialog-card');
  const titleEl = document.getElementById('app-dialog-title');
  const messageEl = document.getElementById('app-dialog-message');
  const bodyEl = document.getElementById('app-dialog-body');
  const errorEl = document.getElementById('app-dialog-error');
  const actionsEl = document.getElementById('app-dialog-actions');
  if (!card || !titleEl || !messageEl || !bodyEl || !errorEl || !actionsEl) {
    console.warn('[Dialogs] Dialog overlay is incomplete; native fallbacks stay in use');
    return;
  }

  const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), ' +
    'a[href], [tabindex]:not([tabindex="-1"])';
  const CANCEL_RESULT = Object.freeze({ confirmed: false, values: null, action: 'cancel' });

  // The open dialog: its result receiver, its Escape and Tab handler, and where focus was before.
  let current = null;
  let pressStartedOnOverlay = false;

  function isShown() {
    return overlay.style.display !== 'none' && overlay.style.display !== '';
  }

  function close(dialog, result) {
    if (!dialog || current !== dialog) return;
    current = null;
    overlay.style.display = 'none';
    overlay.setAttribute('aria-hidden', 'true');
    document.removeEventListener('keydown', dialog.onKeydown, true);
    const back = dialog.returnFocus;
    if (back && typeof back.focus === 'function' && document.contains(back)) {
      try { back.focus({ preventScroll: true }); } catch (err) { /* element went away */ }
    }
    dialog.resolve(result);
  }

  function dismiss() {
    if (current) close(current, CANCEL_RESULT);
  }

  // Caller markup for choice-card icons is only used once a sanitiser has cleaned it.
  function iconNode(markup) {
    if (typeof markup !== 'string' || !markup.trim()) return null;
    // The sanitiser library publishes itself as a function carrying its methods.
    const purify = window.DOMPurify;
    if (!purify || (typeof purify !== 'function' && typeof purify !== 'object') || typeof purify.sanitize !== 'function') return null;
    const holder = document.createElement('span');
    holder.className = 'app-dialog-choice-icon';
    holder.setAttribute('aria-hidden', 'true');
    holder.innerHTML = purify.sanitize(markup, { USE_PROFILES: { svg: true, svgFilters: true, html: true } });
    return holder;
  }

  function buildArt(address) {
    // The document's policy forbids embedded objects, so the vector illustration goes in as
    // an image; it is decoration and hidden from assistive technology.
    const img = document.createElement('img');
    img.className = 'app-dialog-art';
    img.src = String(address);
    img.alt = '';
    img.setAttribute('aria-hidden', 'true');
    img.draggable = false;
    return img;
  }

  function buildCard(choice, dialog) {
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'app-dialog-choice';
    const icon = iconNode(choice.icon);
    if (icon) btn.appendChild(icon);
    const text = document.createElement('span');
    text.className = 'app-dialog-choice-text';
    const label = document.createElement('span');
    label.className = 'app-dialog-choice-label';
    label.textContent = choice.label == null ? '' : String(choice.label);
    text.appendChild(label);
    if (choice.description) {
      const desc = document.createElement('span');
      desc.className = 'app-dialog-choice-description';
      desc.textContent = String(choice.description);
      text.appendChild(desc);
    }
    btn.appendChild(text);
    btn.addEventListener('click', () => close(dialog, { confirmed: true, values: null, action: choice.action }));
    return btn;
  }

  function buildField(field, index) {
    const wrap = document.createElement('label');
    wrap.className = 'app-dialog-field';
    if (field.label) {
      const caption = document.createElement('span');
      caption.className = 'app-dialog-field-label';
      caption.textContent = String(field.label);
      wrap.appendChild(caption);
    }
    const input = document.createElement(field.multiline ? 'textarea' : 'input');
    if (!field.multiline) input.type = field.type || 'text';
    else input.rows = 4;
    input.className = 'app-dialog-input';
    input.id = 'app-dialog-field-' + index;
    input.dataset.fieldId = String(field.id);
    input.autocomplete = 'off';
    if (field.placeholder) input.placeholder = String(field.placeholder);
    const max = Number(field.maxLength);
    if (Number.isFinite(max) && max > 0) input.maxLength = Math.floor(max);
    if (field.required) input.required = true;
    if (field.value !== undefined && field.value !== null) input.value = String(field.value);
    wrap.appendChild(input);
    return { wrap, input };
  }

  function collectValues(inputs) {
    const values = {};
    for (const input of inputs) values[input.dataset.fieldId] = input.value;
    return values;
  }

  function showError(text) {
    errorEl.textContent = text;
    errorEl.style.display = text ? '' : 'none';
  }

  async function submit(dialog, button, inputs) {
    if (current !== dialog) return;
    if (!button.confirm) {
      close(dialog, { confirmed: false, values: null, action: button.action || 'cancel' });
      return;
    }
    const values = collectValues(inputs);
    const missing = inputs.find((input) => input.required && !input.value.trim());
    if (missing) {
      showError('Please fill in this field.');
      missing.focus();
      return;
    }
    if (typeof dialog.validate === 'function') {
      let verdict;
      try {
        verdict = await dialog.validate(values);
      } catch (err) {
        console.warn('[Dialogs] Validation failed:', err);
        verdict = err && err.message ? err.message : 'Something went wrong. Please try again.';
      }
      if (current !== dialog) return; // dismissed or replaced while validating
      if (typeof verdict === 'string' && verdict.trim()) {
        showError(verdict.trim());
        return;
      }
    }
    close(dialog, { confirmed: true, values, action: button.action || 'confirm' });
  }

  // Tab and Shift+Tab wrap around inside the card, so the board behind cannot take focus.
  function keepFocusInside(e) {
    const items = [...card.querySelectorAll(FOCUSABLE)].filter((el) => el.offsetParent !== null || el === document.activeElement);
    if (items.length === 0) {
      e.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (!card.contains(active)) {
      e.preventDefault();
      (e.shiftKey ? last : first).focus();
    } else if (e.shiftKey && active === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && active === last) {
      e.preventDefault();
      first.focus();
    }
  }

  /**
   * Opens a dialog (see the description fields: title, message, wide, art, contentNode, cards,
   * fields, validate, buttons) and resolves with { confirmed, values, action } when it closes.
   */
  function open(desc = {}) {
    // No caller may wait forever: the dialog being replaced answers "cancel" first.
    dismiss();
    return new Promise((resolve) => {
      const dialog = { resolve, validate: desc.validate, onKeydown: null, returnFocus: document.activeElement };
      current = dialog;

      card.classList.toggle('app-dialog-card-wide', Boolean(desc.wide));
      titleEl.textContent = desc.title == null ? '' : String(desc.title);
      messageEl.textContent = desc.message == null ? '' : String(desc.message);
      messageEl.style.display = messageEl.textContent ? '' : 'none';
      bodyEl.replaceChildren();
      actionsEl.replaceChildren();
      showError('');

      if (desc.art) bodyEl.appendChild(buildArt(desc.art));
      if (desc.contentNode instanceof Node) bodyEl.appendChild(desc.contentNode);
      const cards = Array.isArray(desc.cards) ? desc.cards : [];
      if (cards.length) {
        const list = document.createElement('div');
        list.className = 'app-dialog-choices';
        for (const choice of cards) list.appendChild(buildCard(choice, dialog));
        bodyEl.appendChild(list);
      }
      const inputs = [];
      (Array.isArray(desc.fields) ? desc.fields : []).forEach((field, i) => {
        if (!field || field.id === undefined || field.id === null) return;
        const { wrap, input } = buildField(field, i);
        inputs.push(input);
        bodyEl.appendChild(wrap);
      });
      bodyEl.style.display = bodyEl.childNodes.length ? '' : 'none';

      const buttons = (Array.isArray(desc.buttons) ? desc.buttons : []).map((spec) => ({
        label: spec && spec.label != null ? String(spec.label) : 'OK',
        confirm: Boolean(spec && spec.confirm),
        variant: spec && spec.variant,
        action: spec && spec.action,
      }));
      let confirmButton = null;
      let confirmElement = null;
      for (const button of buttons) {
        const el = document.createElement('button');
        el.type = 'button';
        const variant = button.variant === 'danger' || button.variant === 'secondary' ? button.variant : 'primary';
        el.className = 'app-dialog-btn app-dialog-btn-' + variant;
        el.textContent = button.label;
        el.addEventListener('click', () => submit(dialog, button, inputs));
        actionsEl.appendChild(el);
        if (button.confirm && !confirmButton) {
          confirmButton = button;
          confirmElement = el;
        }
      }
      actionsEl.style.display = buttons.length ? '' : 'none';

      if (confirmButton) {
        for (const input of inputs) {
          if (input.tagName === 'TEXTAREA') continue; // multi-line fields keep Enter for new lines
          input.addEventListener('keydown', (e) => {
            if (e.key !== 'Enter' || e.isComposing) return;
            e.preventDefault();
            submit(dialog, confirmButton, inputs);
          });
        }
      }

      dialog.onKeydown = (e) => {
        if (current !== dialog || !isShown()) return;
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          close(dialog, CANCEL_RESULT);
        } else if (e.key === 'Tab') {
          keepFocusInside(e);
        }
      };
      document.addEventListener('keydown', dialog.onKeydown, true);

      overlay.style.display = 'flex';
      overlay.setAttribute('aria-hidden', 'false');
      setTimeout(() => {
        if (current !== dialog) return;
        const target = inputs[0] || confirmElement || card.querySelector(FOCUSABLE);
        if (!target) return;
        target.focus();
        if (target === inputs[0] && typeof target.select === 'function') target.select();
      }, 0);
    });
  }

  overlay.addEventListener('mousedown', (e) => {
    pressStartedOnOverlay = e.target === overlay;
  });
  // Only a click that began and ended outside the card dismisses: a text selection dragged out
  // of a field must not throw the typed text away.
  overlay.addEventListener('click', (e) => {
    const outside = e.target === overlay && pressStartedOnOverlay;
    pressStartedOnOverlay = false;
    if (outside) dismiss();
  });

  function pick(value, fallback) {
    return value === undefined || value === null || value === '' ? fallback : value;
  }

  async function alert(opts = {}) {
    await open({
      title: pick(opts.title, 'Notice'),
      message: opts.message,
      buttons: [{ label: pick(opts.confirmText, 'OK'), confirm: true, variant: opts.danger ? 'danger' : 'primary' }],
    });
    return true;
  }

  async function confirm(opts = {}) {
    const result = await open({
      title: pick(opts.title, 'Confirm'),
      message: opts.message,
      buttons: [
        { label: pick(opts.cancelText, 'Cancel'), variant: 'secondary', action: 'cancel' },
        { label: pick(opts.confirmText, 'Confirm'), confirm: true, variant: opts.danger ? 'danger' : 'primary' },
      ],
    });
    return result.confirmed === true;
  }

  async function prompt(opts = {}) {
    const fieldId = pick(opts.fieldId, 'value');
    const result = await open({
      title: pick(opts.title, 'Input'),
      message: opts.message,
      art: opts.art,
      fields: [{
        id: fieldId,
        label: opts.label,
        type: pick(opts.type, 'text'),
        placeholder: opts.placeholder,
        maxLength: pick(opts.maxLength, 240),
        value: opts.initialValue,
        required: opts.required,
      }],
      validate: typeof opts.validate === 'function' ? (values) => opts.validate(values[fieldId], values) : undefined,
      buttons: [
        { label: pick(opts.cancelText, 'Cancel'), variant: 'secondary', action: 'cancel' },
        { label: pick(opts.confirmText, 'Save'), confirm: true, variant: opts.danger ? 'danger' : 'primary' },
      ],
    });
    return result.confirmed && result.values ? result.values[fieldId] : null;
  }

  async function form(opts = {}) {
    const result = await open({
      title: pick(opts.title, 'Form'),
      message: opts.message,
      fields: Array.isArray(opts.fields) ? opts.fields : [],
      validate: opts.validate,
      buttons: [
        { label: pick(opts.cancelText, 'Cancel'), variant: 'secondary', action: 'cancel' },
        { label: pick(opts.confirmText, 'Submit'), confirm: true, variant: opts.danger ? 'danger' : 'primary' },
      ],
    });
    return result.confirmed ? result.values : null;
  }

  async function choose(opts = {}) {
    const actions = (Array.isArray(opts.actions) ? opts.actions : []).filter((a) => a && typeof a === 'object');
    if (actions.length === 0) return { action: null };
    const cards = [];
    const buttons = [];
    actions.forEach((item, i) => {
      const action = pick(item.action, 'action-' + i);
      if (!item.cancel && (item.description || item.icon)) {
        cards.push({ label: item.label, description: item.description, icon: item.icon, action });
      } else {
        buttons.push({
          label: item.label,
          confirm: !item.cancel,
          variant: item.variant || (item.cancel ? 'secondary' : 'primary'),
          action,
        });
      }
    });
    const result = await open({
      title: pick(opts.title, 'Choose'),
      message: opts.message,
      art: opts.art,
      wide: opts.wide,
      contentNode: opts.contentNode,
      cards,
      buttons,
    });
    return { action: result.confirmed ? result.action : null };
  }

  window.AppDialogs = {
    open,
    alert,
    confirm,
    prompt,
    form,
    choose,
    close: dismiss,
    isOpen: () => current !== null,
  };
  window.closeAppDialog = dismiss;
})();
