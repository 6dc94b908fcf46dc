// The new-project dialog: a name, a background colour with its preview, "Skip" and "Create".
// Creating offers to save the current board first, then starts a fresh board with the name and
// colour (Skip starts it plain). The template picker fills `new-project-templates` when present.

(function () {
  'use strict';

  const DEFAULT_COLOR = '#f4f4f5';
  const NAME_MAX = 80;
  const FOCUS_DELAY_MS = 260;
  let els = null;
  let returnFocus = null;
  let creating = false;

  const make = buildElement;

  // ---- colours ------------------------------------------------------------------------------

  /** "#rrggbb" for six hexadecimal digits with or without "#", else null. */
  function parseHex(value) {
    const m = /^#?([0-9a-f]{6})$/i.exec(String(value == null ? '' : value).trim());
    return m ? '#' + m[1].toLowerCase() : null;
  }

  function mix(hex, target, amount) {
    const n = parseInt(hex.slice(1), 16);
    const channel = (shift) => {
      const c = (n >> shift) & 255;
      return Math.round(c + (target - c) * amount);
    };
    return '#' + [16, 8, 0].map((s) => channel(s).toString(16).padStart(2, '0')).join('');
  }

  const secondaryOf = (hex) => mix(hex, 255, 0.25);
  const patternOf = (hex) => mix(hex, 0, 0.12);

  // ---- markup -------------------------------------------------------------------------------

  function build() {
    if (els) return els;
    const overlay = make('div', { id: 'new-project-modal', className: 'app-dialog-overlay modal-overlay new-project-overlay', 'aria-hidden': 'true' }, document.body);
    overlay.style.display = 'none';
    const card = make('div', { className: 'app-dialog-card new-project-card modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'new-project-title' }, overlay);
    make('h2', { id: 'new-project-title', className: 'app-dialog-title', text: 'New Project' }, card);
    const nameWrap = make('div', { className: 'app-dialog-field' }, card);
    make('label', { for: 'new-project-name', className: 'app-dialog-field-label', text: 'Name' }, nameWrap);
    const name = make('input', { id: 'new-project-name', className: 'app-dialog-input', type: 'text', maxlength: String(NAME_MAX), placeholder: 'Untitled Project', autocomplete: 'off' }, nameWrap);
    const colorWrap = make('div', { className: 'app-dialog-field' }, card);
    make('label', { for: 'new-project-color-hex', className: 'app-dialog-field-label', text: 'Background' }, colorWrap);
    const row = make('div', { className: 'new-project-color-row' }, colorWrap);
    const picker = make('input', { id: 'new-project-color', type: 'color', value: DEFAULT_COLOR, 'aria-label': 'Background colour' }, row);
    const hex = make('input', { id: 'new-project-color-hex', className: 'app-dialog-input', type: 'text', value: DEFAULT_COLOR, maxlength: '7', spellcheck: 'false', 'aria-label': 'Background colour as hexadecimal' }, row);
    const preview = make('div', { className: 'new-project-preview', 'aria-hidden': 'true' }, card);
    const swatches = ['background', 'secondary', 'pattern'].map((kind) => make('span', { className: 'new-project-swatch', 'data-kind': kind }, preview));
    make('div', { id: 'new-project-templates', className: 'new-project-templates' }, card);
    const actions = make('div', { className: 'app-dialog-actions' }, card);
    const skip = make('button', { type: 'button', className: 'app-dialog-btn app-dialog-btn-secondary', text: 'Skip' }, actions);
    const create = make('button', { type: 'button', id: 'new-project-create', className: 'app-dialog-btn app-dialog-btn-primary', text: 'Create Project' }, actions);

    picker.addEventListener('input', () => {
      hex.value = picker.value;
      paintPreview();
    });
    hex.addEventListener('input', () => {
      const value = parseHex(hex.value);
      if (value) picker.value = value;
      paintPreview();
    });
    skip.addEventListener('click', () => { handleNewProjectCreate(true); });
    create.addEventListener('click', () => { handleNewProjectCreate(false); });
    name.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        handleNewProjectCreate(false);
      }
    });
    let pressedOnBackdrop = false;
    overlay.addEventListener('mousedown', (e) => { pressedOnBackdrop = e.target === overlay; });
    overlay.addEventListener('click', (e) => {
      if (e.target === overlay && pressedOnBackdrop) closeNewProjectModal();
      pressedOnBackdrop = false;
    });
    els = { overlay, card, name, picker, hex, swatches };
    return els;
  }

  function currentColor() {
    return parseHex(els.hex.value) || parseHex(els.picker.value) || DEFAULT_COLOR;
  }

  function paintPreview() {
    const color = currentColor();
    const [bg, secondary, pattern] = els.swatches;
    bg.style.background = color;
    secondary.style.background = secondaryOf(color);
    pattern.style.background = patternOf(color);
  }

  function isOpen() {
    return !!els && els.overlay.style.display !== 'none';
  }

  function openNewProjectModal() {
    const e = build();
    if (window.AppDialogs && typeof AppDialogs.close === 'function') AppDialogs.close();
    returnFocus = document.activeElement;
    e.name.value = '';
    e.picker.value = DEFAULT_COLOR;
    e.hex.value = DEFAULT_COLOR;
    paintPreview();
    e.overlay.style.display = 'flex';
    e.overlay.setAttribute('aria-hidden', 'false');
    if (window.Templates && typeof window.renderNewProjectTemplates === 'function') window.renderNewProjectTemplates();
    setTimeout(() => { if (isOpen()) e.name.focus(); }, FOCUS_DELAY_MS);
  }

  function closeNewProjectModal() {
    if (!els) return;
    els.overlay.style.display = 'none';
    els.overlay.setAttribute('aria-hidden', 'true');
    const back = returnFocus;
    returnFocus = null;
    if (back && back.isConnected && typeof back.focus === 'function') back.focus();
  }

  async function askSaveFirst(live) {
    if (!window.AppDialogs || typeof AppDialogs.choose !== 'function') return 'cancel';
    const answer = await AppDialogs.choose({
      title: 'Unsaved Work',
      message: live ? 'Save this project first, or discard and start fresh?' : 'Save this project first, or start fresh?',
      actions: [
        { label: 'Cancel', action: 'cancel', cancel: true },
        { label: 'Save First', action: 'save', variant: 'secondary' },
        { label: 'Discard', action: 'discard', variant: 'danger' },
      ],
    });
    return answer && answer.action ? answer.action : 'cancel';
  }

  /** Creates the new project from the dialog; `skip` ignores its name and colour. */
  async function handleNewProjectCreate(skip) {
    if (creating) return false;
    creating = true;
    try {
      build();
      const lifecycle = window.BoardLifecycle;
      const name = els.name.value.replace(/\s+/g, ' ').trim().slice(0, NAME_MAX);
      const color = currentColor();
      if (lifecycle && (lifecycle.boardHasContent() || lifecycle.isLiveProject())) {
        const choice = await askSaveFirst(lifecycle.isLiveProject());
        if (choice === 'cancel') return false;
        if (choice === 'save' && !(await lifecycle.saveFirst())) return false;
      }
      if (lifecycle) await lifecycle.resetToNewBoard();
      if (!skip) {
        if (name && typeof window.setLocalProjectSessionMeta === 'function') window.setLocalProjectSessionMeta({ name: name });
        if (color !== DEFAULT_COLOR) {
          const layout = Object.assign({}, state.pageLayout, {
            useCustom: true,
            bgColor: color,
            bgColorSecondary: secondaryOf(color),
            gridColor: patternOf(color),
          });
          state.pageLayout = window.ProjectRecords ? ProjectRecords.normalizePageLayout(layout) : layout;
          if (typeof window.applyPageLayout === 'function') window.applyPageLayout();
          else if (typeof window.applyPageBackground === 'function') window.applyPageBackground();
        }
      }
      closeNewProjectModal();
      return true;
    } finally {
      creating = false;
    }
  }

  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !isOpen()) return;
    if (window.AppDialogs && typeof AppDialogs.isOpen === 'function' && AppDialogs.isOpen()) return;
    e.preventDefault();
    e.stopPropagation();
    closeNewProjectModal();
  }, true);

  Object.assign(window, { openNewProjectModal, handleNewProjectCreate, closeNewProjectModal });
  window.NewProjectDialog = Object.freeze({ parseHex, secondaryOf, patternOf, isOpen });
})();
