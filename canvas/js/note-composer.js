// The note composer: the "Create Note" dialog with the type list and the options of the chosen
// type on the left ("Configure") and, on the right ("Live Preview"), a preview note on the
// board's own background in which the user already types. "Create Note" makes the note at the
// board point where the composer was opened (`state.tempCreatePos`, board units).
// Also the default content of new plug-in notes (`NotePalette`).

(function () {
  'use strict';
  const TAG = '[note-composer]';
  const NO_SECONDARY = '#6366f1';
  const BLANK_TITLE_TYPES = ['regular', 'checklist', 'code'];
  const STICKY_SHAPES = [['square', 'Square'], ['rounded', 'Rounded'], ['circle', 'Circle'], ['diamond', 'Diamond'],
    ['heart', 'Heart'], ['hexagon', 'Hexagon'], ['speech-bubble', 'Speech Bubble']];
  const LANGUAGES = [['javascript', 'JavaScript'], ['html', 'HTML'], ['css', 'CSS'], ['python', 'Python'], ['sql', 'SQL'],
    ['c', 'C'], ['cpp', 'C++'], ['java', 'Java'], ['bash', 'Bash'], ['plaintext', 'Plain Text']];
  const CODE_FILE_ACCEPT = '.txt,.md,.json,.js,.ts,.tsx,.jsx,.html,.css,.py,.sql,.c,.cpp,.h,.hpp,.java,.sh,.xml,.yaml,.yml';
  const FONT_SIZES = [2, 4, 6, 8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 64, 72, 96, 128, 192, 256];
  const FALLBACK_FONTS = [['system-ui, sans-serif', 'System'], ['Georgia, serif', 'Serif'],
    ['ui-monospace, monospace', 'Monospace'], ['"Trebuchet MS", sans-serif', 'Humanist'], ['"Comic Sans MS", cursive', 'Casual']];
  const WEIGHTS = [['300', 'Light'], ['400', 'Regular'], ['600', 'Semi'], ['800', 'Bold']];
  const ALIGNS = [['left', 'Left'], ['center', 'Center'], ['right', 'Right']];
  const SPACINGS = [['-0.02em', 'Tight'], ['0', 'Normal'], ['0.12em', 'Wide']];
  const CASES = [['none', 'Aa'], ['uppercase', 'AA'], ['capitalize', 'Aa Bb']];
  const LEADINGS = [['1.05', 'Compact'], ['1.2', 'Normal'], ['1.5', 'Airy']];

  // The type list: built-in kinds first, then every registered plug-in type in its group.
  const GROUPS = ['Basics', 'Media', 'Advanced', 'Productivity', 'Local Only'];
  const BUILTIN_CHOICES = [
    { type: 'regular', label: 'Regular Note', group: 'Basics' },
    { type: 'checklist', label: 'Checklist', group: 'Basics' },
    { type: 'sticky', label: 'Sticky Note', group: 'Basics' },
    { type: 'plaintext', label: 'Plain Text', group: 'Basics' },
    { type: 'code', label: 'Code Snippet', group: 'Basics' },
    { type: 'image', label: 'Image', group: 'Media' },
    { type: 'voice', label: 'Voice Note', group: 'Media', offered: () => typeof window.toggleVoiceRecording === 'function' },
    { type: 'pdfdoc', label: 'PDF Document', group: 'Media', offered: () => !!window.pdfjsLib },
  ];
  const PLUGIN_CHOICES = {
    bookmark: ['Bookmark / Link', 'Media'], embed: ['Embed (YouTube, Figma...)', 'Media'], moodboard: ['Moodboard / Gallery', 'Media'],
    model3d: ['3D Model', 'Media'], markdown: ['Markdown', 'Advanced'], math: ['Math / LaTeX', 'Advanced'],
    table: ['Table / Spreadsheet', 'Advanced'], chart: ['Chart', 'Advanced'], diff: ['Diff / Compare', 'Advanced'],
    'color-palette': ['Color Palette', 'Advanced'], poll: ['Poll / Vote', 'Productivity'], planner: ['Planner / Calendar', 'Productivity'],
    kanban: ['Kanban Board', 'Productivity'], countdown: ['Countdown Timer', 'Productivity'], timeline: ['Timeline', 'Productivity'],
    flashcards: ['Flashcards', 'Productivity'], customhtml: ['Custom HTML', 'Local Only'],
  };
  const CATEGORY_GROUPS = { basics: 'Basics', media: 'Media', advanced: 'Advanced', productivity: 'Productivity' };
  // Types that are made elsewhere: frames around a selection, the PDF editor through "PDF Document".
  const NOT_COMPOSED = ['frame', 'pdf-editor'];

  // Option groups per type (plug-in types: see groupsFor).
  const TYPE_GROUPS = {
    regular: ['color', 'border', 'title', 'text'],
    checklist: ['color', 'border', 'title', 'text', 'secondary'],
    sticky: ['color', 'shape', 'border', 'text'],
    plaintext: ['typography', 'text'],
    code: ['color', 'border', 'title', 'language', 'file'],
    image: ['color', 'border'],
    voice: ['color', 'voice'],
    pdfdoc: ['title', 'placement'],
  };

  // ---- default content of plug-in notes -----------------------------------------------------

  function isoDate(d) {
    return d.toISOString().slice(0, 10);
  }

  function getDefaultContent(type) {
    const now = new Date();
    const json = (v) => JSON.stringify(v);
    switch (String(type || '').trim().toLowerCase()) {
      case 'markdown': return json({ md: '# New Document\n\nStart writing...\n\n- [ ] First task', mode: 'write' });
      case 'math': return json({ latex: 'E = mc^2', size: 1, mode: 'edit' });
      case 'countdown': return json({ mode: 'timer', label: 'Timer', targetIso: new Date(now.getTime() + 7 * 86400000).toISOString(),
        targetSetIso: now.toISOString(), durationMs: 1500000 });
      case 'color-palette': return json({ colors: ['#22223b', '#4a4e69', '#9a8c98', '#c9ada7', '#f2e9e4'].map((hex) => ({ hex })), format: 'hex' });
      case 'poll': return json({ question: 'What should we do?', options: [{ text: 'Option A', votes: 0 }, { text: 'Option B', votes: 0 }],
        voters: {}, locked: false, multi: false });
      case 'kanban': return json({ columns: [
        { title: 'To Do', color: '#6366f1', cards: [{ text: 'First task' }] },
        { title: 'In Progress', color: '#f59e0b', cards: [] },
        { title: 'Done', color: '#22c55e', cards: [] }] });
      case 'table': return json({ headers: ['A', 'B', 'C', 'D', 'E', 'F'], rows: Array.from({ length: 12 }, () => ['', '', '', '', '', '']) });
      case 'timeline': return json({ events: [{ date: isoDate(now), title: 'Today', desc: 'The story starts here', color: '#6366f1' }] });
      case 'diff': return json({ left: 'The quick brown fox\njumps over the dog', right: 'The quick brown fox\nleaps over the lazy dog',
        leftLabel: 'Original', rightLabel: 'Modified', view: 'side', mode: 'edit' });
      case 'bookmark': return json({ url: '', title: '', description: '', image: '', favicon: '', fetched: false });
      case 'embed': return json({ url: '', embedUrl: '', provider: '', aspect: '16/9' });
      case 'moodboard': return json({ images: [], cols: 3 });
      case 'chart': return json({ chartType: 'bar', labels: ['Q1', 'Q2', 'Q3', 'Q4'],
        datasets: [{ label: 'Revenue', data: [12, 19, 9, 24] }, { label: 'Costs', data: [8, 11, 7, 13] }], legend: true });
      case 'planner': return json({ cursor: { year: now.getUTCFullYear(), month: now.getUTCMonth() }, events: [] });
      case 'flashcards': return json({ cards: [
        { front: 'What is a flashcard?', back: 'A card with a question on the front and the answer on the back.', known: false },
        { front: 'Click the card to…', back: 'Flip it!', known: false }], current: 0 });
      case 'model3d': return '';
      case 'customhtml': return json({
        html: '<h1>Hello!</h1>\n<p>This is your own little page.</p>\n<button id="count">Clicked 0 times</button>',
        css: 'body { font-family: sans-serif; padding: 16px; }\nh1 { color: #6366f1; }',
        js: 'let n = 0;\ndocument.getElementById("count").addEventListener("click", (e) => {\n  n += 1;\n  e.target.textContent = "Clicked " + n + " times";\n});',
        view: 'split', tab: 'html' });
      default: return '{}';
    }
  }

  // ---- small helpers ----------------------------------------------------------------------------

  function el(tag, className, attrs, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (attrs) for (const k of Object.keys(attrs)) node.setAttribute(k, attrs[k]);
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function presets() {
    return window.PinwhirlNoteDefaults || null;
  }

  function hexOr(value, fallback) {
    return typeof value === 'string' && /^#[0-9a-f]{6}$/i.test(value) ? value.toLowerCase() : fallback;
  }

  function registry() {
    return window.NoteTypeRegistry || null;
  }

  function pluginDef(type) {
    const reg = registry();
    return reg && typeof reg.isCustomType === 'function' && reg.isCustomType(type) ? reg.get(type) : null;
  }

  function normalizeText(value) {
    const text = String(value === undefined || value === null ? '' : value)
      .replace(/\r/g, '').replace(/[\u200b\u200c\u200d\ufeff]/g, '').replace(/\u00a0/g, ' ');
    return text.trim() ? text : '';
  }

  function mix(hex, amount) {
    return typeof darkenColor === 'function' ? darkenColor(hex, -amount, hex) : hex;
  }

  function toast(message, kind) {
    if (typeof showToast === 'function') showToast(message, kind || 'error');
  }

  function alertBox(title, message) {
    if (window.AppDialogs && typeof AppDialogs.alert === 'function') AppDialogs.alert({ title, message });
    else toast(message, 'error');
  }

  function escapeText(text) {
    const d = document.createElement('div');
    d.textContent = text;
    return d.innerHTML;
  }

  function localDateTimeValue(date) {
    const p = (n) => String(n).padStart(2, '0');
    return date.getFullYear() + '-' + p(date.getMonth() + 1) + '-' + p(date.getDate()) + 'T' + p(date.getHours()) + ':' + p(date.getMinutes());
  }

  // ---- state ------------------------------------------------------------------------------------

  let ui = null;
  let activePresetId = null;
  let presetChosen = false; // a swatch was clicked: its four colours are the composer's
  let st = null;
  let previewContentCache = { type: '', content: '' };
  let previewNote = null;
  let titleTyped = false;

  function typeChoices() {
    const list = BUILTIN_CHOICES.filter((c) => !c.offered || c.offered()).map((c) => ({ type: c.type, label: c.label, group: c.group }));
    const reg = registry();
    const names = reg && typeof reg.getTypeNames === 'function' ? reg.getTypeNames() : [];
    for (const name of names) {
      const def = reg.get(name);
      if (!def || def.builtin === true || NOT_COMPOSED.indexOf(def.name) !== -1 || def.composer === false) continue;
      const known = PLUGIN_CHOICES[def.name];
      const label = known ? known[0] : String(def.label || def.name);
      const group = known ? known[1] : CATEGORY_GROUPS[def.category] || 'Basics';
      list.push({ type: def.name, label, group });
    }
    return list;
  }

  function isKnownType(type) {
    return typeChoices().some((c) => c.type === type);
  }

  function paletteNow() {
    const p = presets();
    if (!p) return { id: '', color: '#ffffff', textColor: '#1c1c22', secondaryColor: NO_SECONDARY, borderColor: '#8899bb' };
    return activePresetId ? p.resolvePalette(activePresetId) : p.getDefaultPalette();
  }

  function boardDark() {
    const p = presets();
    return !!(p && typeof p.boardIsDark === 'function' && p.boardIsDark());
  }

  function defaultsFor(type) {
    const palette = paletteNow();
    const fonts = fontList();
    const s = {
      type,
      title: '',
      content: '',
      color: palette.color,
      textColor: palette.textColor,
      borderColor: palette.borderColor,
      secondaryColor: presetChosen && palette.secondaryColor !== NO_SECONDARY ? palette.secondaryColor : '',
      stickyShape: 'square',
      borderStyle: 'solid',
      borderWidth: 5,
      borderTouched: false,
      lang: 'javascript',
      fontFamily: fonts[0][0],
      fontSize: type === 'plaintext' ? 32 : 16,
      weight: '400', italic: false, underline: false, align: 'left', spacing: '0', textCase: 'none', leading: '1.2',
      items: [{ text: '', done: false }],
      image: null,
      pdf: null,
      placement: 'editor',
      countdownLabel: 'Countdown',
      countdownTarget: '',
      countdownMode: 'countdown',
    };
    if (type === 'code' && !presetChosen) s.color = boardDark() ? '#1a1d26' : '#1d2230';
    if (type === 'image') s.borderWidth = 0;
    if (type === 'countdown') s.countdownTarget = localDateTimeValue(new Date(Date.now() + 7 * 86400000));
    return s;
  }

  function fontList() {
    const catalogue = typeof window.getFontCatalog === 'function' ? window.getFontCatalog() : null;
    if (Array.isArray(catalogue) && catalogue.length) {
      const fonts = catalogue.map((f) => (f && typeof f === 'object' ? [String(f.value || f.family || ''), String(f.label || f.family || '')] : null))
        .filter((f) => f && f[0]);
      if (fonts.length) return fonts;
    }
    return FALLBACK_FONTS;
  }

  function groupsFor(type) {
    if (TYPE_GROUPS[type]) return TYPE_GROUPS[type];
    const groups = ['color'];
    if (registry() && registry().isBorderCapable(type)) groups.push('border');
    groups.push('title', 'text', 'secondary');
    if (type === 'countdown') groups.push('countdown');
    return groups;
  }

  // ---- building the dialog ----------------------------------------------------------------------

  function field(labelText, control, id) {
    const wrap = el('div', 'composer-field');
    const label = el('label', null, { for: id }, labelText);
    control.id = id;
    wrap.appendChild(label);
    wrap.appendChild(control);
    return wrap;
  }

  function select(options, ariaLabel) {
    const s = el('select', 'composer-select', ariaLabel ? { 'aria-label': ariaLabel } : null);
    for (const [value, label] of options) s.appendChild(el('option', null, { value }, label));
    return s;
  }

  function segmented(name, options, ariaLabel) {
    const wrap = el('div', 'composer-segmented', { role: 'group', 'aria-label': ariaLabel });
    for (const [value, label] of options) {
      const b = el('button', 'composer-seg-btn', { type: 'button', 'data-value': value, 'aria-pressed': 'false', 'aria-label': ariaLabel + ': ' + label }, label);
      b.dataset.segment = name;
      wrap.appendChild(b);
    }
    return wrap;
  }

  function section(key, heading) {
    const s = el('fieldset', 'composer-group', { 'data-group': key });
    s.appendChild(el('legend', null, null, heading));
    return s;
  }

  function buildDialog() {
    const overlay = el('div', 'modal-overlay composer-overlay', { id: 'modal-create', 'aria-hidden': 'true' });
    overlay.style.display = 'none';
    const card = el('div', 'modal composer-card', { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'composer-heading', tabindex: '-1' });
    overlay.appendChild(card);

    const head = el('div', 'composer-head');
    head.appendChild(el('h2', 'composer-heading', { id: 'composer-heading' }, 'Create Note'));
    const badge = el('span', 'composer-badge', { id: 'composer-type-badge', 'aria-live': 'polite' }, 'Regular Note');
    head.appendChild(badge);
    const close = el('button', 'composer-close', { type: 'button', 'aria-label': 'Close', title: 'Close' }, '\u2715');
    head.appendChild(close);
    card.appendChild(head);

    const body = el('div', 'composer-body');
    card.appendChild(body);
    const config = el('div', 'composer-config', { role: 'region', 'aria-label': 'Configure' });
    config.appendChild(el('h3', 'composer-col-title', null, 'Configure'));
    body.appendChild(config);

    // Title comes first: every opener puts the caret here.
    const titleGroup = section('title', 'Title');
    const titleInput = el('input', 'composer-input', { type: 'text', placeholder: 'Title...', autocomplete: 'off', maxlength: '500' });
    titleGroup.appendChild(field('Note title', titleInput, 'composer-title-input'));
    config.appendChild(titleGroup);

    const typeGroup = el('div', 'composer-group composer-types');
    typeGroup.appendChild(el('div', 'composer-label', { id: 'composer-type-label' }, 'Note Type'));
    const typeList = el('div', 'composer-type-list', { id: 'composer-type-list', role: 'listbox', 'aria-labelledby': 'composer-type-label' });
    typeGroup.appendChild(typeList);
    config.appendChild(typeGroup);

    const colorGroup = section('color', 'Note Color');
    const swatches = el('div', 'composer-swatches', { role: 'group', 'aria-label': 'Colour presets' });
    colorGroup.appendChild(swatches);
    const colorInput = el('input', 'composer-color', { type: 'color' });
    colorGroup.appendChild(field('Note colour', colorInput, 'composer-note-color'));
    config.appendChild(colorGroup);

    const shapeGroup = section('shape', 'Sticky Shape');
    const shapeSelect = select(STICKY_SHAPES);
    shapeGroup.appendChild(field('Shape', shapeSelect, 'composer-sticky-shape'));
    config.appendChild(shapeGroup);

    const borderGroup = section('border', 'Border');
    const borderColor = el('input', 'composer-color', { type: 'color' });
    const borderStyle = select([['solid', 'Solid'], ['dashed', 'Dashed']]);
    const borderWidth = el('input', 'composer-number', { type: 'number', min: '0', max: '24', step: '1' });
    borderGroup.appendChild(field('Border colour', borderColor, 'composer-border-color'));
    borderGroup.appendChild(field('Border style', borderStyle, 'composer-border-style'));
    borderGroup.appendChild(field('Border width', borderWidth, 'composer-border-width'));
    config.appendChild(borderGroup);

    const typoGroup = section('typography', 'Typography');
    const fontSelect = select(fontList());
    const sizeSelect = select(FONT_SIZES.map((n) => [String(n), n + ' px']));
    typoGroup.appendChild(field('Font', fontSelect, 'composer-font'));
    typoGroup.appendChild(field('Size', sizeSelect, 'composer-font-size'));
    typoGroup.appendChild(segmented('weight', WEIGHTS, 'Weight'));
    const styleToggles = el('div', 'composer-segmented', { role: 'group', 'aria-label': 'Style' });
    const italic = el('button', 'composer-seg-btn', { type: 'button', 'aria-pressed': 'false', 'aria-label': 'Italic' }, 'I');
    const underline = el('button', 'composer-seg-btn', { type: 'button', 'aria-pressed': 'false', 'aria-label': 'Underline' }, 'U');
    styleToggles.appendChild(italic);
    styleToggles.appendChild(underline);
    typoGroup.appendChild(styleToggles);
    typoGroup.appendChild(segmented('align', ALIGNS, 'Align'));
    typoGroup.appendChild(segmented('spacing', SPACINGS, 'Spacing'));
    typoGroup.appendChild(segmented('textCase', CASES, 'Case'));
    typoGroup.appendChild(segmented('leading', LEADINGS, 'Leading'));
    config.appendChild(typoGroup);

    const textGroup = section('text', 'Text Color');
    const textColor = el('input', 'composer-color', { type: 'color' });
    textGroup.appendChild(field('Text colour', textColor, 'composer-text-color'));
    config.appendChild(textGroup);

    const secondaryGroup = section('secondary', 'Secondary Color');
    const secondary = el('input', 'composer-color', { type: 'color' });
    secondaryGroup.appendChild(field('Secondary colour', secondary, 'composer-secondary-color'));
    config.appendChild(secondaryGroup);

    const langGroup = section('language', 'Language');
    const langSelect = select(LANGUAGES);
    langGroup.appendChild(field('Code language', langSelect, 'composer-lang'));
    config.appendChild(langGroup);

    const fileGroup = section('file', 'Add File');
    const drop = el('div', 'composer-dropzone', { role: 'button', tabindex: '0', 'aria-label': 'Add a code file' },
      'Drop code file here or click to browse');
    const codeFile = el('input', null, { type: 'file', accept: CODE_FILE_ACCEPT, hidden: '', 'aria-label': 'Code file' });
    fileGroup.appendChild(drop);
    fileGroup.appendChild(codeFile);
    config.appendChild(fileGroup);

    const placementGroup = section('placement', 'Placement');
    for (const [value, label, hint] of [['editor', 'Editable', 'Full editor on the board — annotate, sign, fill forms.'],
      ['image', 'Static Image', 'First page rendered as a flat image note.']]) {
      const row = el('label', 'composer-radio');
      const radio = el('input', null, { type: 'radio', name: 'composer-placement', value });
      row.appendChild(radio);
      row.appendChild(el('span', null, null, label));
      row.appendChild(el('small', 'composer-hint', null, hint));
      placementGroup.appendChild(row);
    }
    config.appendChild(placementGroup);

    const countdownGroup = section('countdown', 'Countdown');
    const cdLabel = el('input', 'composer-input', { type: 'text', maxlength: '200' });
    const cdTarget = el('input', 'composer-input', { type: 'datetime-local' });
    const cdMode = select([['countdown', 'Countdown (to target)'], ['stopwatch', 'Stopwatch (count up)']]);
    countdownGroup.appendChild(field('Countdown Label', cdLabel, 'composer-countdown-label'));
    countdownGroup.appendChild(field('Target Date & Time', cdTarget, 'composer-countdown-target'));
    countdownGroup.appendChild(field('Mode', cdMode, 'composer-countdown-mode'));
    config.appendChild(countdownGroup);

    const voiceGroup = section('voice', 'Record Audio');
    const recordBtn = el('button', 'composer-record-btn', { type: 'button', 'aria-label': 'Record audio' }, 'Record');
    const recordStatus = el('div', 'composer-record-status', { id: 'voice-status', 'aria-live': 'polite' }, 'Press to record');
    voiceGroup.appendChild(recordBtn);
    voiceGroup.appendChild(recordStatus);
    config.appendChild(voiceGroup);

    const previewCol = el('div', 'composer-preview-col', { role: 'region', 'aria-label': 'Live Preview' });
    previewCol.appendChild(el('h3', 'composer-col-title', null, 'Live Preview'));
    const pane = el('div', 'composer-preview-pane', { id: 'composer-preview-pane' });
    const stage = el('div', 'composer-preview-stage');
    pane.appendChild(stage);
    previewCol.appendChild(pane);
    const mediaInput = el('input', null, { type: 'file', hidden: '', 'aria-label': 'Choose a file' });
    previewCol.appendChild(mediaInput);
    const mediaStatus = el('div', 'composer-media-status', { role: 'status' });
    previewCol.appendChild(mediaStatus);
    body.appendChild(previewCol);

    const actions = el('div', 'composer-actions');
    const cancel = el('button', 'composer-btn', { type: 'button' }, 'Cancel');
    const create = el('button', 'composer-btn composer-btn-primary', { type: 'button', id: 'composer-create-btn' }, 'Create Note');
    actions.appendChild(cancel);
    actions.appendChild(create);
    card.appendChild(actions);

    document.body.appendChild(overlay);
    return {
      overlay, card, badge, close, titleInput, typeList, swatches, colorInput, shapeSelect, borderColor, borderStyle, borderWidth,
      fontSelect, sizeSelect, italic, underline, textColor, secondary, langSelect, drop, codeFile, cdLabel, cdTarget, cdMode,
      recordBtn, recordStatus, pane, stage, mediaInput, mediaStatus, cancel, create, config,
    };
  }

  // ---- syncing ------------------------------------------------------------------------------------

  function renderTypeList() {
    const list = ui.typeList;
    list.textContent = '';
    const choices = typeChoices();
    for (const group of GROUPS) {
      const members = choices.filter((c) => c.group === group);
      if (!members.length) continue;
      const g = el('div', 'composer-type-group', { role: 'group', 'aria-label': group });
      g.appendChild(el('div', 'composer-type-group-label', { 'aria-hidden': 'true' }, group));
      for (const c of members) {
        const selected = c.type === st.type;
        const opt = el('div', 'composer-type-option', { role: 'option', id: 'composer-type-' + c.type, 'data-type': c.type,
          'aria-selected': String(selected), tabindex: selected ? '0' : '-1' }, c.label);
        g.appendChild(opt);
      }
      list.appendChild(g);
    }
  }

  function labelOf(type) {
    const c = typeChoices().find((x) => x.type === type);
    return c ? c.label : 'Regular Note';
  }

  function renderSwatches() {
    const p = presets();
    ui.swatches.textContent = '';
    if (!p) return;
    const list = p.getPalettes();
    const custom = p.getCustomPalette();
    if (custom) list.push(custom);
    for (const palette of list) {
      const b = el('button', 'composer-swatch', { type: 'button', 'data-preset': palette.id, 'aria-label': 'Preset ' + palette.label,
        title: palette.label, 'aria-pressed': String(palette.id === activePresetId) });
      b.style.backgroundColor = palette.color;
      b.style.borderColor = palette.borderColor;
      b.style.color = palette.textColor;
      b.textContent = 'Aa';
      ui.swatches.appendChild(b);
    }
  }

  function syncSegments() {
    ui.config.querySelectorAll('.composer-seg-btn[data-segment]').forEach((b) => {
      b.setAttribute('aria-pressed', String(st[b.dataset.segment] === b.dataset.value));
    });
    ui.italic.setAttribute('aria-pressed', String(st.italic));
    ui.underline.setAttribute('aria-pressed', String(st.underline));
  }

  function syncForm() {
    ui.titleInput.value = st.title;
    ui.colorInput.value = st.color;
    ui.shapeSelect.value = st.stickyShape;
    ui.borderColor.value = hexOr(st.borderColor, '#000000');
    ui.borderStyle.value = st.borderStyle;
    ui.borderWidth.value = String(st.borderWidth);
    ui.fontSelect.value = st.fontFamily;
    ui.sizeSelect.value = String(st.fontSize);
    ui.textColor.value = hexOr(st.textColor, '#000000');
    ui.secondary.value = st.secondaryColor || NO_SECONDARY;
    ui.langSelect.value = st.lang;
    ui.cdLabel.value = st.countdownLabel;
    ui.cdTarget.value = st.countdownTarget;
    ui.cdMode.value = st.countdownMode;
    ui.config.querySelectorAll('input[name="composer-placement"]').forEach((r) => { r.checked = r.value === st.placement; });
    syncSegments();
    ui.badge.textContent = labelOf(st.type);
    ui.mediaStatus.textContent = '';
    ui.mediaStatus.classList.remove('is-error');
  }

  function showGroups() {
    const groups = groupsFor(st.type);
    ui.config.querySelectorAll('.composer-group[data-group]').forEach((g) => {
      g.hidden = groups.indexOf(g.dataset.group) === -1;
    });
  }

  // ---- preview ------------------------------------------------------------------------------------

  function editable(className, label, placeholder, plainOnly) {
    const node = el('div', className, { role: 'textbox', 'aria-label': label, 'data-placeholder': placeholder, spellcheck: 'true' });
    node.setAttribute('contenteditable', plainOnly ? 'plaintext-only' : 'true');
    if (plainOnly && node.contentEditable !== 'plaintext-only') node.setAttribute('contenteditable', 'true');
    return node;
  }

  function cleanPastedMarkup(html) {
    const sec = window.NoteSecurity;
    const clean = sec ? sec.sanitizeRichHtml(html, 'regular') : escapeText(html);
    const box = document.createElement('div');
    box.innerHTML = clean;
    box.querySelectorAll('[style]').forEach((n) => {
      n.style.removeProperty('color');
      n.style.removeProperty('background-color');
      n.style.removeProperty('background');
      if (!n.getAttribute('style')) n.removeAttribute('style');
    });
    box.querySelectorAll('font[color]').forEach((n) => n.removeAttribute('color'));
    return box.innerHTML;
  }

  function bindPaste(node, plain) {
    node.addEventListener('paste', (e) => {
      const data = e.clipboardData;
      if (!data) return;
      e.preventDefault();
      const html = plain ? '' : data.getData('text/html');
      if (html) document.execCommand('insertHTML', false, cleanPastedMarkup(html));
      else document.execCommand('insertText', false, data.getData('text/plain'));
    });
  }

  function previewFrame(className) {
    const note = el('div', 'composer-preview-note ' + (className || ''));
    note.style.setProperty('--note-bg', st.color);
    return note;
  }

  function previewTitle(note) {
    const header = el('div', 'composer-preview-header');
    header.style.backgroundColor = mix(st.color, 0.03);
    const title = editable('composer-preview-title', 'Preview title', 'Title...', true);
    title.textContent = st.title;
    title.style.color = st.textColor;
    title.addEventListener('input', () => {
      st.title = title.textContent;
      titleTyped = true;
      ui.titleInput.value = st.title;
    });
    title.addEventListener('keydown', (e) => { if (e.key === 'Enter') e.preventDefault(); });
    header.appendChild(title);
    note.appendChild(header);
    return header;
  }

  function applyBorder(note) {
    if (st.borderWidth > 0) note.style.border = st.borderWidth + 'px ' + st.borderStyle + ' ' + hexOr(st.borderColor, '#000000');
  }

  function renderChecklistItems(list) {
    list.textContent = '';
    st.items.forEach((item, index) => {
      const row = el('div', 'composer-chk-item');
      const box = el('input', null, { type: 'checkbox', 'aria-label': 'Completed' });
      box.checked = item.done;
      box.addEventListener('change', () => { item.done = box.checked; });
      const text = editable('composer-chk-text', 'Item text', 'Item text...', true);
      text.textContent = item.text;
      text.style.color = st.textColor;
      text.addEventListener('input', () => { item.text = text.textContent; });
      text.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter') return;
        e.preventDefault();
        st.items.splice(index + 1, 0, { text: '', done: false });
        renderChecklistItems(list);
        const next = list.querySelectorAll('.composer-chk-text')[index + 1];
        if (next) next.focus();
      });
      const del = el('button', 'composer-chk-del', { type: 'button', 'aria-label': 'Delete item' }, '\u2715');
      del.addEventListener('click', () => {
        if (st.items.length === 1) st.items[0] = { text: '', done: false };
        else st.items.splice(index, 1);
        renderChecklistItems(list);
      });
      row.appendChild(box);
      row.appendChild(text);
      row.appendChild(del);
      list.appendChild(row);
    });
  }

  function plaintextStyle() {
    return 'font-family:' + st.fontFamily + ';font-size:' + st.fontSize + 'px;color:' + st.textColor + ';font-weight:' + st.weight +
      ';font-style:' + (st.italic ? 'italic' : 'normal') + ';text-decoration:' + (st.underline ? 'underline' : 'none') +
      ';text-align:' + st.align + ';letter-spacing:' + st.spacing + ';text-transform:' + st.textCase + ';line-height:' + st.leading + ';';
  }

  function mediaTarget(kind) {
    const isPdf = kind === 'pdf';
    const target = el('div', 'composer-media-target', { role: 'button', tabindex: '0',
      'aria-label': isPdf ? 'Choose a PDF' : 'Choose an image' });
    const picked = isPdf ? st.pdf : st.image;
    if (picked) {
      const img = el('img', 'composer-media-img', { alt: picked.name || '' });
      img.src = isPdf ? (picked.firstPage || '') : picked.dataUrl;
      target.appendChild(img);
      if (isPdf) {
        target.appendChild(el('div', 'composer-media-meta', null, picked.name + ' · ' + picked.pages + (picked.pages === 1 ? ' page' : ' pages') +
          ' · ' + (st.placement === 'image' ? 'Static Image' : 'Editable')));
      }
      target.appendChild(el('span', 'composer-media-chip', null, 'Click to replace'));
    } else {
      target.appendChild(el('div', 'composer-media-title', null, isPdf ? 'Click to add a PDF' : 'Click to add an image'));
      target.appendChild(el('div', 'composer-hint', null, 'or drop a file here \u2014 ' + (isPdf ? 'place it as an editable PDF or a static image' : 'PNG, JPG, GIF, WEBP')));
    }
    const choose = () => {
      ui.mediaInput.accept = isPdf ? 'application/pdf,.pdf' : 'image/*';
      ui.mediaInput.value = '';
      ui.mediaInput.click();
    };
    target.addEventListener('click', choose);
    target.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        choose();
      }
    });
    return target;
  }

  function renderPluginPreview(def) {
    const note = previewFrame('composer-preview-plugin');
    const width = parseFloat(def.defaultWidth) || 300;
    note.style.width = width + 'px';
    note.style.maxHeight = '400px';
    note.style.backgroundColor = st.color;
    note.dataset.type = def.name;
    applyBorder(note);
    const header = previewTitle(note);
    const title = header.querySelector('.composer-preview-title');
    if (!st.title) {
      st.title = def.label || def.name;
      title.textContent = st.title;
      ui.titleInput.value = st.title;
    }
    const content = previewContentCache.type === def.name && previewContentCache.content ? previewContentCache.content : getDefaultContent(def.name);
    const body = el('div', 'note-body plugin-body composer-plugin-body');
    body.style.maxHeight = '340px';
    body.style.overflow = 'auto';
    body.style.color = st.textColor;
    body.style.setProperty('--text-primary', st.textColor);
    if (st.secondaryColor) {
      body.style.setProperty('--text-secondary', st.secondaryColor);
      body.style.setProperty('--border-color', st.secondaryColor + '30');
      body.style.setProperty('--accent-color', st.secondaryColor);
    }
    const extra = { content, bg: st.color };
    let built = false;
    if (typeof def.createBody === 'function') {
      try {
        const markup = def.createBody(extra);
        if (typeof markup === 'string' && markup) {
          body.innerHTML = markup;
          built = true;
        } else if (markup && markup.nodeType) {
          body.appendChild(markup);
          built = true;
        }
      } catch (e) {
        console.warn(TAG + ' createBody preview failed:', e);
      }
    }
    if (!built) {
      body.appendChild(el('div', 'composer-plugin-icon', { 'aria-hidden': 'true' }, String(def.icon || '')));
      body.appendChild(el('div', 'composer-plugin-label', null, String(def.label || def.name)));
      if (def.description) body.appendChild(el('div', 'composer-hint', null, String(def.description)));
      body.appendChild(el('div', 'composer-hint', null, 'Click "Create Note" to add to canvas'));
    }
    note.appendChild(body);
    if (built && typeof def.initAfterMount === 'function') {
      requestAnimationFrame(() => {
        if (!note.isConnected) return;
        try { def.initAfterMount(note, extra); } catch (e) { /* the preview stays as built */ }
      });
    }
    return note;
  }

  // Remembers what the user did in a plug-in preview, so that re-rendering for a style change
  // keeps it.
  function capturePluginPreview() {
    if (!previewNote || !previewNote.isConnected) return;
    const def = pluginDef(previewNote.dataset.type);
    if (!def || typeof def.serializeContent !== 'function') return;
    try {
      const content = def.serializeContent(previewNote);
      if (typeof content === 'string' && content && content !== '{}') previewContentCache = { type: def.name, content };
    } catch (e) { /* keep what was cached */ }
  }

  function renderPreview() {
    capturePluginPreview();
    const stage = ui.stage;
    stage.textContent = '';
    stage.style.transform = '';
    let note;
    const type = st.type;
    const def = pluginDef(type);
    if (def) {
      note = renderPluginPreview(def);
    } else if (type === 'image' || type === 'pdfdoc') {
      note = mediaTarget(type === 'pdfdoc' ? 'pdf' : 'image');
      if (type === 'image' && st.image) {
        note.style.backgroundColor = st.color;
        applyBorder(note);
      }
    } else if (type === 'plaintext') {
      note = el('div', 'composer-preview-plaintext');
      note.appendChild(el('span', 'composer-badge', null, 'Plain text'));
      const text = editable('composer-preview-content', 'Preview text', 'Type here...', false);
      text.setAttribute('style', plaintextStyle());
      text.innerHTML = st.content;
      text.addEventListener('input', () => { st.content = text.innerHTML; });
      bindPaste(text, false);
      note.appendChild(text);
      note.appendChild(el('div', 'composer-hint', null, 'Floats freely on the canvas \u2014 click on the canvas to place it'));
    } else if (type === 'sticky') {
      if (typeof NoteParts === 'object' && typeof NoteParts.ensureStickyShapeDefs === 'function') NoteParts.ensureStickyShapeDefs();
      note = previewFrame('composer-preview-sticky composer-sticky-' + st.stickyShape);
      note.style.backgroundColor = st.color;
      applyBorder(note);
      const text = editable('composer-preview-content', 'Preview text', 'Write sticky note...', false);
      text.innerHTML = st.content;
      text.style.color = st.textColor;
      text.addEventListener('input', () => { st.content = text.innerHTML; });
      bindPaste(text, false);
      note.appendChild(text);
    } else if (type === 'code') {
      note = previewFrame('composer-preview-code');
      note.style.backgroundColor = st.color;
      applyBorder(note);
      const header = previewTitle(note);
      header.appendChild(el('span', 'composer-code-lang', null, st.lang));
      const code = editable('composer-preview-content composer-preview-codearea', 'Preview code', '// Paste or drop code file here', true);
      code.textContent = st.content;
      const ink = typeof NoteParts === 'object' && NoteParts.readableTextOn ? NoteParts.readableTextOn(st.color) : '#ffffff';
      code.style.color = ink;
      note.style.color = ink;
      header.querySelector('.composer-preview-title').style.color = ink;
      code.addEventListener('input', () => { st.content = code.textContent; });
      bindPaste(code, true);
      note.appendChild(code);
    } else if (type === 'voice') {
      note = previewFrame('composer-preview-voice');
      note.style.backgroundColor = st.color;
      note.style.color = typeof NoteParts === 'object' && NoteParts.readableTextOn ? NoteParts.readableTextOn(st.color) : '#ffffff';
      note.appendChild(el('span', 'composer-voice-play', { 'aria-hidden': 'true' }, '\u25B6'));
      const bars = el('div', 'composer-voice-bars', { 'aria-hidden': 'true' });
      for (let i = 0; i < 50; i++) {
        const bar = el('span');
        bar.style.height = (20 + 60 * Math.abs(Math.sin(i * 0.7))) + '%';
        bars.appendChild(bar);
      }
      note.appendChild(bars);
      if (window.recordedVoiceTranscript) note.appendChild(el('div', 'composer-voice-transcript', null, String(window.recordedVoiceTranscript)));
    } else {
      note = previewFrame('composer-preview-regular');
      note.style.backgroundColor = st.color;
      applyBorder(note);
      previewTitle(note);
      if (type === 'checklist') {
        const list = el('div', 'composer-chk-list');
        renderChecklistItems(list);
        note.appendChild(list);
        const add = el('button', 'composer-chk-add', { type: 'button' }, '+ Add Item');
        add.style.color = st.textColor;
        add.addEventListener('click', () => {
          st.items.push({ text: '', done: false });
          renderChecklistItems(list);
          const all = list.querySelectorAll('.composer-chk-text');
          if (all.length) all[all.length - 1].focus();
        });
        note.appendChild(add);
      } else {
        const body = editable('composer-preview-content', 'Preview content', 'Write note details...', false);
        body.innerHTML = st.content;
        body.style.color = st.textColor;
        body.addEventListener('input', () => { st.content = body.innerHTML; });
        bindPaste(body, false);
        note.appendChild(body);
      }
    }
    previewNote = note;
    stage.appendChild(note);
    requestAnimationFrame(() => requestAnimationFrame(fitPreview));
  }

  function fitPreview() {
    if (!previewNote || !previewNote.isConnected) return;
    const pane = ui.pane;
    const border = st.borderWidth > 0 ? st.borderWidth * 2 : 0;
    const w = previewNote.offsetWidth + border;
    const h = previewNote.offsetHeight + border;
    const room = { w: pane.clientWidth - 64, h: pane.clientHeight - 64 };
    if (!w || !h || room.w <= 0 || room.h <= 0) return;
    let scale = Math.min(1, room.w / w, room.h / h);
    scale = Math.max(0.4, scale);
    ui.stage.style.transform = scale >= 0.99 ? '' : 'scale(' + scale.toFixed(3) + ')';
  }

  function applyProjectBgToPreview() {
    try {
      const layout = (window.state && state.pageLayout) || {};
      const colour = (window.state && state.sharedBackgroundColor) || (layout.useCustom ? layout.bgColor : '') ||
        getComputedStyle(document.getElementById('canvas-content') || document.body).backgroundColor;
      ui.pane.style.backgroundColor = colour;
    } catch (e) {
      console.warn(TAG + ' applyProjectBgToPreview failed:', e);
    }
  }

  // ---- dialog scaling ------------------------------------------------------------------------

  // The card is laid out at one size and shrinks as a whole in smaller windows (never grows),
  // keeping a margin to the window's edges.
  const CARD_W = 1000;
  const CARD_H = 680;
  const MARGIN = 48;

  function scaleDialog() {
    if (!ui) return;
    const scale = Math.min(1, (window.innerWidth - MARGIN) / CARD_W, (window.innerHeight - MARGIN) / CARD_H);
    ui.card.style.setProperty('--composer-scale', String(Math.max(0.4, scale)));
  }

  // ---- open, reset, close ---------------------------------------------------------------------

  function stopRecording() {
    if (window.isVoiceRecording === true && typeof window.toggleVoiceRecording === 'function') {
      try {
        window.toggleVoiceRecording();
      } catch (e) {
        console.warn(TAG + ' Failed to stop active recording during reset:', e);
      }
    }
  }

  function resetNoteCreationForm() {
    if (!ui) return;
    const p = presets();
    activePresetId = p ? p.getDefaultPaletteId() : null;
    presetChosen = false;
    titleTyped = false;
    stopRecording();
    if ('recordedVoiceDataUrl' in window) window.recordedVoiceDataUrl = null;
    previewContentCache = { type: '', content: '' };
    st = defaultsFor('regular');
    renderTypeList();
    syncForm();
    showGroups();
    applyProjectBgToPreview();
    renderSwatches();
    scaleDialog();
    renderPreview();
    ui.stage.classList.remove('composer-enter');
    void ui.stage.offsetWidth;
    ui.stage.classList.add('composer-enter');
  }

  function toggleExtraInputs(type) {
    const next = typeof type === 'string' ? type : st.type;
    // A title the user typed outlives a change of type (the arrow keys pass through types without one).
    const keepTitle = titleTyped ? st.title : '';
    capturePluginPreview();
    st = defaultsFor(isKnownType(next) ? next : 'regular');
    st.title = keepTitle;
    renderTypeList();
    syncForm();
    showGroups();
    renderPreview();
  }

  let lastFocus = null;

  function isOpen() {
    return !!ui && ui.overlay.style.display !== 'none';
  }

  function openNoteComposerAt(point) {
    if (!ui) return;
    const x = point && Number.isFinite(Number(point.x)) ? Number(point.x) : 0;
    const y = point && Number.isFinite(Number(point.y)) ? Number(point.y) : 0;
    state.tempCreatePos = { x, y };
    lastFocus = document.activeElement;
    window.resetNoteCreationForm();
    show();
  }

  function show() {
    ui.overlay.style.display = 'flex';
    ui.overlay.classList.add('active');
    ui.overlay.setAttribute('aria-hidden', 'false');
    ui.titleInput.focus();
  }

  function closeNoteComposer() {
    if (!ui) return;
    ui.overlay.style.display = 'none';
    ui.overlay.classList.remove('active');
    ui.overlay.setAttribute('aria-hidden', 'true');
    const back = lastFocus;
    lastFocus = null;
    if (back && back.isConnected && back !== document.body && typeof back.focus === 'function') back.focus();
  }

  // ---- reading files --------------------------------------------------------------------------

  function readAs(file, how) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error);
      if (how === 'text') reader.readAsText(file);
      else reader.readAsDataURL(file);
    });
  }

  function languageOfFile(name) {
    const ext = String(name).toLowerCase().split('.').pop();
    const map = { py: 'python', html: 'html', css: 'css', sql: 'sql', c: 'c', cpp: 'cpp', cc: 'cpp', hpp: 'cpp', java: 'java',
      sh: 'bash', bash: 'bash', js: 'javascript', ts: 'javascript', tsx: 'javascript', jsx: 'javascript' };
    return map[ext] || 'plaintext';
  }

  async function takeCodeFile(file) {
    if (!file) return;
    try {
      st.content = await readAs(file, 'text');
    } catch (e) {
      toast('Could not read that file.');
      return;
    }
    if (!st.title.trim()) st.title = file.name.replace(/\.[^.]*$/, '');
    st.lang = languageOfFile(file.name);
    syncForm();
    renderPreview();
  }

  async function takeImageFile(file) {
    if (!file) return;
    if (!/^image\//.test(file.type || '')) {
      ui.mediaStatus.textContent = 'Only image files are allowed.';
      ui.mediaStatus.classList.add('is-error');
      return;
    }
    const dataUrl = await readAs(file, 'dataurl');
    st.image = { dataUrl, name: file.name };
    ui.mediaStatus.textContent = '';
    ui.mediaStatus.classList.remove('is-error');
    renderPreview();
  }

  async function takePdfFile(file) {
    if (!file) return;
    if (file.type !== 'application/pdf' && !/\.pdf$/i.test(file.name || '')) {
      toast('Only PDF files are allowed here.');
      return;
    }
    try {
      const dataUrl = await readAs(file, 'dataurl');
      const lib = window.pdfjsLib;
      const bytes = new Uint8Array(await file.arrayBuffer());
      const doc = await lib.getDocument({ data: bytes }).promise;
      const page = await doc.getPage(1);
      const base = page.getViewport({ scale: 1 });
      const viewport = page.getViewport({ scale: Math.min(2.5, 1100 / base.width) });
      const canvas = document.createElement('canvas');
      canvas.width = Math.ceil(viewport.width);
      canvas.height = Math.ceil(viewport.height);
      await page.render({ canvasContext: canvas.getContext('2d'), viewport, intent: 'print' }).promise;
      st.pdf = { dataUrl, name: file.name, pages: doc.numPages, firstPage: canvas.toDataURL('image/png') };
      if (!st.title.trim()) {
        st.title = file.name.replace(/\.pdf$/i, '');
        ui.titleInput.value = st.title;
      }
      renderPreview();
    } catch (e) {
      console.warn(TAG + ' Reading a PDF failed:', e);
      toast('Could not read that PDF file.');
    }
  }

  function takeMediaFile(file) {
    if (st.type === 'pdfdoc') return takePdfFile(file);
    if (st.type === 'image') return takeImageFile(file);
    return undefined;
  }

  // ---- creating -----------------------------------------------------------------------------

  function readPreviewBack() {
    if (!previewNote) return;
    const title = previewNote.querySelector('.composer-preview-title');
    if (title) st.title = title.textContent;
    const content = previewNote.querySelector('.composer-preview-content');
    if (content) st.content = content.classList.contains('composer-preview-codearea') ? content.textContent : content.innerHTML;
  }

  function checklistMarkup() {
    return st.items.map((item) => '<div class="chk-item' + (item.done ? ' completed' : '') + '"><input type="checkbox"' +
      (item.done ? ' checked' : '') + '><span class="chk-text">' + escapeText(normalizeText(item.text)) + '</span></div>').join('');
  }

  function secondaryChosen() {
    return !!st.secondaryColor && st.secondaryColor.toLowerCase() !== NO_SECONDARY;
  }

  async function confirmCreateNote() {
    if (!ui || !st) return null;
    readPreviewBack();
    const type = st.type;
    const title = normalizeText(st.title).trim();
    const content = type === 'code' ? normalizeText(st.content) : normalizeText(st.content);
    const pos = state.tempCreatePos || {};
    const x = Number.isFinite(Number(pos.x)) ? Number(pos.x) : 0;
    const y = Number.isFinite(Number(pos.y)) ? Number(pos.y) : 0;
    const def = pluginDef(type);
    const borderCapable = typeof isBorderCapableNoteType === 'function' ? isBorderCapableNoteType(type) : false;
    let noteType = type;
    let noteTitle = title;
    const extra = { bg: st.color, bodyBg: type === 'sticky' ? st.color : mix(st.color, 0.03) };
    if (borderCapable) Object.assign(extra, { borderColor: st.borderColor || st.color, borderStyle: st.borderStyle, borderWidth: st.borderWidth });
    if (['regular', 'checklist', 'sticky'].indexOf(type) !== -1 || def) Object.assign(extra, { textColor: st.textColor, titleColor: st.textColor });
    // Code notes get their own dark colour by default, under which the preset's text (meant for
    // the preset's note colour) would not read: their text is black or white by the note colour.
    if (type === 'code' && typeof NoteParts === 'object' && NoteParts.readableTextOn) {
      const ink = NoteParts.readableTextOn(st.color);
      Object.assign(extra, { textColor: ink, titleColor: ink });
    }
    if (BLANK_TITLE_TYPES.indexOf(type) !== -1) extra.allowBlankTitle = true;

    if (type === 'plaintext') {
      if (!content) {
        resetNoteCreationForm();
        closeNoteComposer();
        toast('Empty plain text note was skipped.', 'error');
        return null;
      }
      for (const k of ['bg', 'bodyBg', 'borderColor', 'borderStyle', 'borderWidth']) delete extra[k];
      Object.assign(extra, { content, fontFamily: st.fontFamily, fontSize: st.fontSize + 'px', textColor: st.textColor, textStyle: plaintextStyle() });
      noteTitle = '';
    } else if (type === 'sticky') {
      Object.assign(extra, { content, shape: st.stickyShape });
      noteTitle = '';
    } else if (type === 'checklist') {
      extra.content = checklistMarkup();
      extra.allowEmptyChecklist = true;
      if (secondaryChosen()) extra.secondaryColor = st.secondaryColor;
    } else if (type === 'code') {
      Object.assign(extra, { content, lang: st.lang });
    } else if (type === 'image') {
      if (!st.image) {
        alertBox('Image Note', 'Drop or select an image before creating the note.');
        return null;
      }
      extra.content = st.image.dataUrl;
      noteTitle = '';
    } else if (type === 'pdfdoc') {
      if (!st.pdf) {
        alertBox('PDF Note', 'Drop or select a PDF before creating the note.');
        return null;
      }
      for (const k of ['bg', 'bodyBg', 'textColor', 'titleColor']) delete extra[k];
      noteTitle = title || st.pdf.name.replace(/\.pdf$/i, '') || 'Document';
      if (st.placement === 'image' || !pluginDef('pdf-editor')) {
        noteType = 'pdf';
        extra.content = st.pdf.firstPage || st.pdf.dataUrl;
      } else {
        noteType = 'pdf-editor';
        let ref = '';
        try {
          const id = window.ResourceManager && ResourceManager.registerResource(st.pdf.dataUrl, 'pdf');
          if (id) ref = 'ref:' + id;
        } catch (e) { ref = ''; }
        const pages = st.pdf.pages || 1;
        extra.content = JSON.stringify({ pdfRef: ref, currentPage: 1, totalPages: pages, pageRotations: {}, deletedPages: [],
          pageOrder: Array.from({ length: pages }, (_, i) => i + 1), annotations: {}, formFields: {}, signatures: [] });
        extra.allowBlankTitle = true;
      }
    } else if (type === 'voice') {
      if (window.isVoiceRecording === true && typeof window.toggleVoiceRecording === 'function') {
        try { window.toggleVoiceRecording(); } catch (e) { console.warn(TAG + ' Stopping the recording failed:', e); }
        await new Promise((r) => setTimeout(r, 300));
      }
      const audio = window.recordedVoiceDataUrl;
      if (!audio) {
        alertBox('Voice Note', 'No audio recorded. Please record audio before creating a voice note.');
        return null;
      }
      extra.content = audio;
      extra.transcript = String(window.recordedVoiceTranscript || '').slice(0, 10000);
      noteTitle = '';
    } else if (def) {
      extra.allowBlankTitle = true;
      let body = '';
      if (previewNote && typeof def.serializeContent === 'function') {
        try {
          const out = def.serializeContent(previewNote);
          if (typeof out === 'string' && out && out !== '{}') body = out;
        } catch (e) {
          console.warn(TAG + ' Failed to serialize preview content:', e);
          body = getDefaultContent(type);
        }
      }
      if (secondaryChosen()) {
        extra.secondaryColor = st.secondaryColor;
        if (def.contentFormat === 'json') {
          let obj = null;
          try { obj = JSON.parse(body); } catch (e) { obj = null; }
          if (!obj || typeof obj !== 'object' || Array.isArray(obj)) obj = {};
          obj.accentColor = st.secondaryColor;
          body = JSON.stringify(obj);
        }
      }
      if (type === 'countdown') {
        const label = st.countdownLabel.trim() || 'Countdown';
        const target = st.countdownTarget ? new Date(st.countdownTarget) : new Date(Date.now() + 7 * 86400000);
        body = JSON.stringify({ label, target: (isNaN(target) ? new Date(Date.now() + 7 * 86400000) : target).toISOString(),
          startedAt: new Date().toISOString(), mode: st.countdownMode, labels: { days: 'days', hours: 'hrs', minutes: 'min', seconds: 'sec' } });
        noteTitle = label;
      } else if (!body && def.contentFormat === 'json') {
        body = getDefaultContent(type);
      }
      extra.content = body;
    } else {
      extra.content = content;
    }

    let id = null;
    try {
      id = createNote(x, y, noteTitle, noteType, extra);
    } catch (e) {
      console.error(TAG + ' Creating the note failed:', e);
      toast('The note could not be created.');
      return null;
    }
    if (type === 'plaintext' && id) {
      const editor = document.querySelector('#' + CSS.escape(id) + ' .note-editor');
      if (editor) {
        editor.style.color = st.textColor;
        editor.style.fontFamily = st.fontFamily;
        editor.style.fontSize = st.fontSize + 'px';
      }
      if (state.notes[id]) state.notes[id].textColor = st.textColor;
    }
    resetNoteCreationForm();
    closeNoteComposer();
    return id;
  }

  // ---- events -------------------------------------------------------------------------------

  function selectType(type, focus) {
    if (type === st.type) return;
    toggleExtraInputs(type);
    if (focus) {
      const opt = document.getElementById('composer-type-' + type);
      if (opt) opt.focus();
    }
  }

  function onTypeKey(e) {
    const opts = Array.from(ui.typeList.querySelectorAll('[role="option"]'));
    const at = opts.indexOf(document.activeElement);
    if (at === -1) return;
    let next = -1;
    if (e.key === 'ArrowDown' || e.key === 'ArrowRight') next = Math.min(opts.length - 1, at + 1);
    else if (e.key === 'ArrowUp' || e.key === 'ArrowLeft') next = Math.max(0, at - 1);
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = opts.length - 1;
    else if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      e.stopPropagation();
      // The chosen type is taken: on to its options.
      if (ui.titleInput.closest('[hidden]')) focusFirstOption();
      else ui.titleInput.focus();
      return;
    }
    if (next === -1) return;
    e.preventDefault();
    selectType(opts[next].dataset.type, true);
  }

  function focusFirstOption() {
    const first = ui.config.querySelector('.composer-group:not([hidden]) input, .composer-group:not([hidden]) select, .composer-group:not([hidden]) button');
    if (first) first.focus();
  }

  function focusables() {
    return Array.from(ui.card.querySelectorAll('button, input, select, textarea, [tabindex="0"], [contenteditable="true"], [contenteditable="plaintext-only"]'))
      .filter((n) => !n.disabled && !n.hidden && n.type !== 'file' && n.getClientRects().length > 0);
  }

  function onDialogKey(e) {
    if (!isOpen()) return;
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      closeNoteComposer();
      return;
    }
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      confirmCreateNote();
      return;
    }
    if (e.key === 'Enter' && e.target === ui.titleInput) {
      e.preventDefault();
      confirmCreateNote();
      return;
    }
    if (e.key === 'Tab') {
      const list = focusables();
      if (!list.length) return;
      const first = list[0];
      const last = list[list.length - 1];
      if (e.shiftKey && (document.activeElement === first || !ui.card.contains(document.activeElement))) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    }
  }

  function editedColour(key, value) {
    st[key] = value;
    activePresetId = null;
    presetChosen = false;
    ui.swatches.querySelectorAll('.composer-swatch').forEach((b) => b.setAttribute('aria-pressed', 'false'));
    renderPreview();
  }

  function applyPreset(id) {
    const p = presets();
    if (!p) return;
    const palette = p.resolvePalette(id);
    activePresetId = palette.id;
    presetChosen = true;
    st.color = palette.color;
    st.textColor = palette.textColor;
    st.borderColor = palette.borderColor;
    st.secondaryColor = palette.secondaryColor && palette.secondaryColor.toLowerCase() !== NO_SECONDARY ? palette.secondaryColor : '';
    syncForm();
    renderSwatches();
    renderPreview();
  }

  function bind() {
    ui.close.addEventListener('click', closeNoteComposer);
    ui.cancel.addEventListener('click', closeNoteComposer);
    ui.create.addEventListener('click', () => { confirmCreateNote(); });
    ui.overlay.addEventListener('mousedown', (e) => { if (e.target === ui.overlay) closeNoteComposer(); });
    ui.overlay.addEventListener('keydown', onDialogKey);
    ui.overlay.addEventListener('contextmenu', (e) => e.stopPropagation());
    ui.typeList.addEventListener('click', (e) => {
      const opt = closestElement(e.target, '[role="option"]');
      if (opt) selectType(opt.dataset.type, true);
    });
    ui.typeList.addEventListener('keydown', onTypeKey);
    ui.titleInput.addEventListener('input', () => {
      st.title = ui.titleInput.value;
      titleTyped = true;
      const t = previewNote && previewNote.querySelector('.composer-preview-title');
      if (t) t.textContent = st.title;
    });
    ui.swatches.addEventListener('click', (e) => {
      const b = closestElement(e.target, '.composer-swatch');
      if (b) applyPreset(b.dataset.preset);
    });
    ui.colorInput.addEventListener('input', () => editedColour('color', ui.colorInput.value));
    ui.textColor.addEventListener('input', () => editedColour('textColor', ui.textColor.value));
    ui.borderColor.addEventListener('input', () => editedColour('borderColor', ui.borderColor.value));
    ui.secondary.addEventListener('input', () => editedColour('secondaryColor', ui.secondary.value));
    ui.shapeSelect.addEventListener('change', () => { st.stickyShape = ui.shapeSelect.value; renderPreview(); });
    ui.borderStyle.addEventListener('change', () => { st.borderStyle = ui.borderStyle.value === 'dashed' ? 'dashed' : 'solid'; renderPreview(); });
    ui.borderWidth.addEventListener('input', () => {
      const n = Math.round(Number(ui.borderWidth.value));
      st.borderWidth = Number.isFinite(n) ? Math.max(0, Math.min(24, n)) : 0;
      st.borderTouched = true;
      renderPreview();
    });
    ui.fontSelect.addEventListener('change', () => { st.fontFamily = ui.fontSelect.value; renderPreview(); });
    ui.sizeSelect.addEventListener('change', () => { st.fontSize = Number(ui.sizeSelect.value) || 16; renderPreview(); });
    ui.config.addEventListener('click', (e) => {
      const b = closestElement(e.target, '.composer-seg-btn');
      if (!b) return;
      if (b === ui.italic) st.italic = !st.italic;
      else if (b === ui.underline) st.underline = !st.underline;
      else if (b.dataset.segment) st[b.dataset.segment] = b.dataset.value;
      syncSegments();
      renderPreview();
    });
    ui.langSelect.addEventListener('change', () => { st.lang = ui.langSelect.value; renderPreview(); });
    ui.cdLabel.addEventListener('input', () => { st.countdownLabel = ui.cdLabel.value.slice(0, 200); });
    ui.cdTarget.addEventListener('change', () => { st.countdownTarget = ui.cdTarget.value; });
    ui.cdMode.addEventListener('change', () => { st.countdownMode = ui.cdMode.value; });
    ui.config.addEventListener('change', (e) => {
      if (e.target && e.target.name === 'composer-placement') {
        st.placement = e.target.value === 'image' ? 'image' : 'editor';
        renderPreview();
      }
    });
    const browseCode = () => { ui.codeFile.value = ''; ui.codeFile.click(); };
    ui.drop.addEventListener('click', browseCode);
    ui.drop.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); browseCode(); } });
    ui.codeFile.addEventListener('change', () => takeCodeFile(ui.codeFile.files && ui.codeFile.files[0]));
    for (const zone of [ui.drop, ui.pane]) {
      zone.addEventListener('dragover', (e) => { e.preventDefault(); e.stopPropagation(); });
      zone.addEventListener('drop', (e) => {
        e.preventDefault();
        e.stopPropagation();
        const file = e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0];
        if (zone === ui.drop) takeCodeFile(file);
        else takeMediaFile(file);
      });
    }
    ui.mediaInput.addEventListener('change', () => takeMediaFile(ui.mediaInput.files && ui.mediaInput.files[0]));
    ui.recordBtn.addEventListener('click', () => {
      if (typeof window.toggleVoiceRecording !== 'function') return;
      try {
        window.toggleVoiceRecording();
      } catch (e) {
        console.warn(TAG + ' Recording failed:', e);
      }
      renderPreview();
    });
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => fitPreview()).observe(ui.pane);
    window.addEventListener('resize', () => {
      if (!isOpen()) return;
      scaleDialog();
      fitPreview();
    });
  }

  function init() {
    if (ui || !document.body) return;
    ui = buildDialog();
    bind();
    resetNoteCreationForm();
  }

  window.NotePalette = Object.freeze({ getDefaultContent });
  window.resetNoteCreationForm = resetNoteCreationForm;
  window.confirmCreateNote = confirmCreateNote;
  window.toggleExtraInputs = toggleExtraInputs;
  window.openNoteComposerAt = openNoteComposerAt;
  window.closeNoteComposer = closeNoteComposer;
  window.isNoteComposerOpen = isOpen;

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();
})();
