// The note type registry and the plug-in contract: registration rules and look-ups, a test type
// taken through creation, mounting, size classes, snapshots, content checks, borders and
// teardown, and notes of a kind no loaded module knows, which keep their content untouched.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

const C = 500000;

// Console lines are recorded from the start, so the registry's load-time message can be read.
const PAGE_HELPERS = () => {
  window.__console = [];
  for (const level of ['log', 'warn', 'error']) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      window.__console.push([level, args.map((a) => (a instanceof Error ? 'Error: ' + a.message : String(a))).join(' ')]);
      original(...args);
    };
  }
  window.__centre = (x, y) => {
    const v = document.getElementById('canvas-viewport');
    v.scrollLeft = x * state.scale - v.clientWidth / 2;
    v.scrollTop = y * state.scale - v.clientHeight / 2;
    if (typeof invalidateCanvasContentRect === 'function') invalidateCanvasContentRect();
  };
  window.__frames = (n) => new Promise((resolve) => {
    const step = (left) => (left <= 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
    step(n);
  });
};

async function openBoard(board, opts = {}) {
  const page = await board.open({ initScript: PAGE_HELPERS, ...opts });
  await page.evaluate((c) => __centre(c, c), C);
  return page;
}

describe('registry', () => {
  const board = useBoard();

  test('built-in stubs, categories and the load message', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(() => ({
      stubs: NoteTypeRegistry.BUILTIN_TYPES.map((t) => [t.name, t.label, t.category, t.icon, t.description, t.borderCapable, t.builtin, t.defaultWidth, t.defaultHeight]),
      categories: Object.keys(NoteTypeRegistry.CATEGORY_META).map((k) => [k, NoteTypeRegistry.CATEGORY_META[k].label]),
      loaded: __console.filter(([, text]) => text.indexOf('[NoteTypeRegistry]') === 0),
      stubsCustom: NoteTypeRegistry.BUILTIN_TYPES.map((t) => NoteTypeRegistry.isCustomType(t.name)),
    }));
    assert.deepEqual(r.stubs, [
      ['regular', 'Text Note', 'basics', 'note', 'Rich text note with title', true, true, '200px', 'auto'],
      ['checklist', 'Checklist', 'basics', 'checklist', 'Todo list with checkboxes', true, true, '200px', 'auto'],
      ['sticky', 'Sticky Note', 'basics', 'sticky', 'Colorful shaped note', true, true, '150px', '150px'],
      ['plaintext', 'Plain Text', 'basics', 'plaintext', 'Clean text with custom font', false, true, '260px', '90px'],
      ['code', 'Code Snippet', 'basics', 'code', 'Syntax-highlighted code', true, true, '400px', '300px'],
      ['image', 'Image', 'media', 'image', 'Image from file or clipboard', true, true, '300px', 'auto'],
      ['voice', 'Voice Note', 'media', 'voice', 'Audio recording with waveform', false, true, '320px', '64px'],
    ]);
    assert.deepEqual(r.categories, [['basics', 'Basics'], ['media', 'Media'], ['advanced', 'Advanced'], ['productivity', 'Productivity']]);
    assert.deepEqual(r.loaded, [['log', '[NoteTypeRegistry] Initialized with 7 builtin types']]);
    assert.deepEqual(r.stubsCustom, [false, false, false, false, false, false, false]);
  });

  test('registration and look-up rules', async () => {
    const page = await openBoard(board, { expectErrors: [/\[NoteTypeRegistry\] Cannot register type without a name/] });
    const r = await page.evaluate(() => {
      const R = NoteTypeRegistry;
      const out = {};
      const mark = __console.length;
      out.padded = R.register({ name: '  Gantt ', label: 'Gantt', category: 'productivity', description: 'Bars over time' });
      out.found = R.get('Gantt ') && R.get('Gantt ').name;
      out.stored = R.getTypeNames().indexOf('gantt') !== -1 && R.getTypeNames().indexOf('  Gantt ') === -1;
      R.register({ name: 'twice', label: 'First' });
      R.register({ name: 'TWICE', label: 'Second' });
      out.twice = R.get('twice').label;
      out.refused = [R.register(null), R.register({}), R.register({ name: '   ' }), R.register({ name: 42 })];
      out.messages = __console.slice(mark).filter(([level]) => level !== 'log');
      // A definition is stored as a copy: changing the caller's object changes nothing.
      const def = { name: 'copied', label: 'Before' };
      R.register(def);
      def.label = 'After';
      out.copied = R.get('copied').label;
      out.lookups = [R.get(''), R.get(undefined), R.get('absent'), R.isRegistered('REGULAR '), R.isRegistered('absent'),
        R.isCustomType('regular'), R.isCustomType('frame'), R.isCustomType('Gantt'), R.isCustomType('absent')];
      // Stand-ins for the types of later modules, as they declare themselves.
      R.register({ name: 'pdf-editor', label: 'PDF Editor', category: 'advanced', borderCapable: false });
      R.register({ name: 'customhtml', label: 'Custom HTML', category: 'local', borderCapable: true });
      R.register({ name: 'planner', label: 'Calendar', category: 'productivity', borderCapable: true, description: 'Month view' });
      out.border = ['voice', 'pdf-editor', 'frame', 'customhtml', 'absent', 'regular', 'plaintext'].map((n) => R.isBorderCapable(n));
      out.categories = R.getCategoryList().map((c) => [c.category, c.label, c.types.map((t) => t.name)]);
      const all = R.getAll();
      all.regular = null;
      out.allKeys = Object.keys(R.getAll()).join() === R.getTypeNames().join() && R.get('regular') !== null;
      const names = (list) => list.map((t) => t.name);
      out.search = {
        blank: names(R.search('   ')).join() === R.getTypeNames().join(),
        notString: names(R.search(null)).join() === R.getTypeNames().join(),
        cal: names(R.search('CAL')),
        byName: names(R.search('PDF-ED')),
        byDescription: names(R.search('waveform')),
        none: names(R.search('zzz')),
      };
      return out;
    });
    assert.equal(r.padded, true);
    assert.equal(r.found, 'gantt');
    assert.equal(r.stored, true);
    assert.equal(r.twice, 'Second');
    assert.deepEqual(r.refused, [false, false, false, false]);
    assert.deepEqual(r.messages, [
      ['warn', '[NoteTypeRegistry] Type "twice" already registered, overwriting'],
      ['error', '[NoteTypeRegistry] Cannot register type without a name'],
      ['error', '[NoteTypeRegistry] Cannot register type without a name'],
      ['error', '[NoteTypeRegistry] Cannot register type without a name'],
      ['error', '[NoteTypeRegistry] Cannot register type without a name'],
    ]);
    assert.equal(r.copied, 'Before');
    assert.deepEqual(r.lookups, [null, null, null, true, false, false, true, true, false]);
    assert.deepEqual(r.border, [false, false, true, true, false, true, false]);
    // The frame follows the five basic stubs; "twice" and "copied" have no category (Basics);
    // the custom HTML type's own category keeps it out; Advanced holds the PDF editor.
    assert.deepEqual(r.categories, [
      ['basics', 'Basics', ['regular', 'checklist', 'sticky', 'plaintext', 'code', 'frame', 'twice', 'copied']],
      ['media', 'Media', ['image', 'voice']],
      ['advanced', 'Advanced', ['pdf-editor']],
      ['productivity', 'Productivity', ['gantt', 'planner']],
    ]);
    assert.equal(r.allKeys, true);
    assert.deepEqual(r.search, { blank: true, notString: true, cal: ['planner'], byName: ['pdf-editor'], byDescription: ['voice'], none: [] });
  });

  test('a category without types is left out', async () => {
    const page = await openBoard(board);
    const cats = await page.evaluate(() => NoteTypeRegistry.getCategoryList().map((c) => c.category));
    assert.deepEqual(cats, ['basics', 'media']);
  });
});

// A plug-in type that records what the note machinery asks of it. Its content is JSON kept in a
// data attribute of its body wrapper, as every plug-in keeps it; its check keeps only a number.
const PROBE_TYPE = () => {
  window.__calls = [];
  const wrapperOf = (el) => el.querySelector('.probe-wrap');
  NoteTypeRegistry.register({
    name: 'Probe',
    label: 'Probe',
    category: 'advanced',
    borderCapable: true,
    defaultWidth: '320px',
    defaultHeight: '180px',
    contentFormat: 'json',
    createBody(extra) {
      __calls.push(['createBody', extra.content]);
      const wrap = document.createElement('div');
      wrap.className = 'probe-wrap';
      wrap.dataset.content = extra.content || '{}';
      wrap.textContent = 'probe';
      return wrap.outerHTML;
    },
    initAfterMount(el, extra) {
      const body = el.querySelector('.note-body');
      __calls.push(['initAfterMount', el.isConnected, extra.content, body.style.overflow, body.style.height]);
    },
    serializeContent(el) {
      const wrap = wrapperOf(el);
      return (wrap && wrap.dataset.content) || '{}';
    },
    sanitizeContent(content) {
      __calls.push(['sanitizeContent', content]);
      try {
        const n = Number(JSON.parse(content).n);
        return JSON.stringify({ n: Number.isFinite(n) ? n : 0 });
      } catch (e) {
        return '{}';
      }
    },
    applyContent(el, content) {
      __calls.push(['applyContent', content]);
      wrapperOf(el).dataset.content = content;
    },
    onResize(el, width, height) {
      __calls.push(['onResize', width, height]);
    },
    onDestroy(el) {
      __calls.push(['onDestroy', el.id]);
      throw new Error('probe teardown failed');
    },
  });
};

describe('plug-in contract', () => {
  const board = useBoard();

  test('creation: body, size, border class, snapshot before mounting, then mounting on the next frame', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(async (PROBE) => {
      eval('(' + PROBE + ')')();
      HistoryManager.clear();
      const id = createNote(500000, 500000, 'P', 'probe', { content: '{"n":1}' });
      const el = document.getElementById(id);
      const sync = {
        type: el.dataset.type,
        wrap: !!el.querySelector('.note-body.plugin-body > .probe-wrap'),
        size: [el.style.width, el.style.height],
        borderClass: el.classList.contains('border-capable'),
        calls: __calls.map((c) => c[0]),
        step: HistoryManager.undoStack.map((c) => [c.type, c.data.noteType, c.data.content]),
      };
      await __frames(3);
      const given = document.getElementById(createNote(500000, 500000, 'Q', 'probe', { w: '260px', h: '90px' }));
      return { sync, later: __calls.filter((c) => c[0] === 'initAfterMount'), givenSize: [given.style.width, given.style.height],
        textVar: el.querySelector('.note-body').style.getPropertyValue('--text-primary'), snapshot: captureNoteData(el).content };
    }, PROBE_TYPE.toString());
    assert.deepEqual(r.sync, {
      type: 'probe',
      wrap: true,
      size: ['320px', '180px'],
      borderClass: true,
      calls: ['createBody'],
      step: [['CREATE_NOTE', 'probe', '{"n":1}']],
    });
    assert.deepEqual(r.later, [['initAfterMount', true, '{"n":1}', 'auto', '100%']]);
    assert.deepEqual(r.givenSize, ['260px', '90px']);
    assert.match(r.textVar, /^#[0-9a-f]{6}$/);
    assert.equal(r.snapshot, '{"n":1}');
  });

  test('a type without hooks gets the editable rich-text body and the fallback size', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(async () => {
      NoteTypeRegistry.register({ name: 'bare', label: 'Bare' });
      const el = document.getElementById(createNote(500000, 500000, 'B', 'bare', { content: '<b>kept</b><img src="x"><script>1</script>' }));
      const body = el.querySelector('.custom-type-body');
      return { html: body.innerHTML, editable: body.getAttribute('contenteditable'), size: [el.style.width, el.style.height],
        borderClass: el.classList.contains('border-capable') };
    });
    assert.deepEqual(r, { html: '<b>kept</b>', editable: 'true', size: ['300px', 'auto'], borderClass: false });
  });

  test('size classes and onResize: never for the first observation, never for an unchanged rounded size', async () => {
    const page = await openBoard(board);
    await page.evaluate((PROBE) => eval('(' + PROBE + ')')(), PROBE_TYPE.toString());
    const id = await page.evaluate(() => createNote(500000, 500000, 'P', 'probe', {}));
    const classes = () => page.evaluate((n) => ['nt-narrow', 'nt-medium', 'nt-wide'].filter((c) => document.getElementById(n).classList.contains(c)), id);
    const resizes = () => page.evaluate(() => __calls.filter((c) => c[0] === 'onResize').map((c) => [c[1], c[2]]));
    await page.waitForFunction((n) => document.getElementById(n).classList.contains('nt-medium'), id);
    assert.deepEqual(await classes(), ['nt-medium']);
    // Each change in turn, waiting for the observer to report it. The class boundaries: below
    // 250 narrow, 250 to 450 medium, above 450 wide.
    const STEPS = [
      ['451px', ['nt-wide'], [451, 180]],
      ['450px', ['nt-medium'], [450, 180]],
      ['249px', ['nt-narrow'], [249, 180]],
      ['250px', ['nt-medium'], [250, 180]],
    ];
    const seen = [];
    for (const [width, cls, call] of STEPS) {
      await page.evaluate(([n, w]) => { document.getElementById(n).style.width = w; }, [id, width]);
      seen.push(call);
      await page.waitForFunction((count) => __calls.filter((c) => c[0] === 'onResize').length >= count, seen.length);
      assert.deepEqual(await classes(), cls, width);
    }
    // A move and a sub-pixel change report nothing; the next real change is the next call.
    await page.evaluate(async (n) => {
      const el = document.getElementById(n);
      el.style.left = '500100px';
      await __frames(2);
      el.style.width = '250.3px';
      await __frames(2);
      el.style.width = '300px';
    }, id);
    seen.push([300, 180]);
    await page.waitForFunction((count) => __calls.filter((c) => c[0] === 'onResize').length >= count, seen.length);
    assert.deepEqual(await resizes(), seen);
  });

  test('content from a stored step passes the type\'s check; undo brings the checked content back', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(async (PROBE) => {
      eval('(' + PROBE + ')')();
      HistoryManager.clear();
      const id = createNote(500000, 500000, 'P', 'probe', { content: '{"n":"12","extra":"<img src=x>"}' });
      const before = captureNoteData(id).content;
      // Round trip through the stored form, as a saved project carries it, then undo and redo.
      historyDeserialize(JSON.parse(JSON.stringify(historySerialize())));
      historyUndo();
      const gone = !document.getElementById(id);
      historyRedo();
      const back = captureNoteData(id);
      // A content change replayed from history goes through the check too, both ways.
      historyPush(new ModifyPropertyCommand({ id, property: 'content', before: back.content, after: '{"n":"3","y":2}' }));
      historyUndo();
      const undone = captureNoteData(id).content;
      historyRedo();
      return { before, gone, after: back.content, undone, applied: captureNoteData(id).content,
        checks: __calls.filter((c) => c[0] === 'sanitizeContent').map((c) => c[1]) };
    }, PROBE_TYPE.toString());
    assert.equal(r.before, '{"n":"12","extra":"<img src=x>"}');
    assert.equal(r.gone, true);
    assert.equal(r.after, '{"n":12}');
    assert.equal(r.undone, '{"n":12}');
    assert.equal(r.applied, '{"n":3}');
    assert.deepEqual(r.checks, ['{"n":"12","extra":"<img src=x>"}', '{"n":12}', '{"n":"3","y":2}']);
  });

  test('outside content goes through sanitizeContent; a type without the check keeps the string', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate((PROBE) => {
      eval('(' + PROBE + ')')();
      NoteTypeRegistry.register({ name: 'nocheck', label: 'No check' });
      return [NoteSecurity.sanitizeContentForType('PROBE', '{"n":"5","x":1}'), NoteSecurity.sanitizeContentForType('probe', 'not json'),
        NoteSecurity.sanitizeContentForType('nocheck', '<b>as is</b>')];
    }, PROBE_TYPE.toString());
    assert.deepEqual(r, ['{"n":5}', '{}', '<b>as is</b>']);
  });

  test('borders: kept for border-capable types, always none for the others', async () => {
    const page = await openBoard(board, { expectErrors: [/Unknown note type "mystery"/] });
    const r = await page.evaluate((PROBE) => {
      eval('(' + PROBE + ')')();
      NoteTypeRegistry.register({ name: 'borderless', label: 'Borderless', borderCapable: false });
      const border = { borderColor: '#ff0000', borderStyle: 'dashed', borderWidth: 3 };
      return ['probe', 'borderless', 'mystery'].map((type) => {
        const el = document.getElementById(createNote(500000, 500000, 'B', type, border));
        const snap = captureNoteData(el);
        return [type, snap.borderColor, snap.borderStyle, snap.borderWidth, isBorderCapableNoteType(type)];
      });
    }, PROBE_TYPE.toString());
    assert.deepEqual(r, [
      ['probe', '#ff0000', 'dashed', 3, true],
      ['borderless', '', 'solid', 0, false],
      ['mystery', '', 'solid', 0, false],
    ]);
  });

  test('a failing onDestroy is logged and the note is deleted all the same', async () => {
    const page = await openBoard(board);
    await page.evaluate((PROBE) => eval('(' + PROBE + ')')(), PROBE_TYPE.toString());
    const id = await page.evaluate(() => createNote(500000, 500000, 'Doomed', 'probe', {}));
    const header = await page.locator('#' + id + ' .note-header').boundingBox();
    await page.mouse.click(header.x + 20, header.y + header.height / 2);
    assert.deepEqual(await board.state(page, 'selectedIds'), [id]);
    await page.keyboard.press('Delete');
    const r = await page.evaluate((n) => ({
      element: !!document.getElementById(n),
      record: !!state.notes[n],
      selected: state.selectedIds.slice(),
      destroyed: __calls.filter((c) => c[0] === 'onDestroy').map((c) => c[1]),
      warned: __console.filter(([level, text]) => level === 'warn' && text.indexOf('[Notes] onDestroy hook failed for') === 0).map(([, t]) => t),
    }), id);
    assert.deepEqual(r, {
      element: false,
      record: false,
      selected: [],
      destroyed: [id],
      warned: ['[Notes] onDestroy hook failed for ' + id + ' Error: probe teardown failed'],
    });
  });
});

describe('a kind no loaded module knows', () => {
  const board = useBoard();
  const CONTENT = '{"nodes":[{"id":1,"text":"<img src=x onerror=\\"window.__ran=1\\"><b>bold</b>"}],"  spaced  ":"\\u00e9\\t"}';

  test('keeps its type and its content byte for byte through snapshot, delete, undo and redo', async () => {
    const page = await openBoard(board, { expectErrors: [/Unknown note type "mystery"/] });
    const id = await page.evaluate((content) => {
      HistoryManager.clear();
      return createNote(500000, 500000, 'Old', 'mystery', { content });
    }, CONTENT);
    const snapshot = () => page.evaluate((n) => {
      const el = document.getElementById(n);
      if (!el) return null;
      const snap = captureNoteData(el);
      return { type: el.dataset.type, noteType: snap.noteType, content: snap.content };
    }, id);
    assert.deepEqual(await snapshot(), { type: 'mystery', noteType: 'mystery', content: CONTENT });
    const shown = await page.evaluate((n) => {
      const body = document.querySelector('#' + n + ' .note-body');
      return { text: body.textContent, elements: body.querySelectorAll('img, b').length, editable: body.querySelectorAll('[contenteditable]').length };
    }, id);
    assert.deepEqual(shown, { text: 'This note needs a module that is not loaded' + CONTENT, elements: 0, editable: 0 });

    const header = await page.locator('#' + id + ' .note-header').boundingBox();
    await page.mouse.click(header.x + 20, header.y + header.height / 2);
    await page.keyboard.press('Delete');
    assert.equal(await snapshot(), null);
    await page.keyboard.press('Control+Z');
    assert.deepEqual(await snapshot(), { type: 'mystery', noteType: 'mystery', content: CONTENT });
    await page.keyboard.press('Control+Y');
    assert.equal(await snapshot(), null);
    await page.keyboard.press('Control+Z');
    assert.deepEqual(await snapshot(), { type: 'mystery', noteType: 'mystery', content: CONTENT });
    assert.equal(await page.evaluate(() => window.__ran), undefined);
  });

  test('content from outside is kept as a plain string, within the content bound', async () => {
    const page = await openBoard(board, { expectErrors: [/Unknown note type "mystery"/] });
    const r = await page.evaluate((content) => {
      const S = NoteSecurity;
      const big = 'x'.repeat(16 * 1024 * 1024);
      // A restore: outside content is checked for its kind, then the note is built with its id.
      const restored = createNote(500000, 500000, 'R', 'Mystery', { content: S.sanitizeContentForType('Mystery', content) }, 'note-restored');
      return {
        kept: S.sanitizeContentForType('mystery', content) === content,
        notString: S.sanitizeContentForType('mystery', { a: 1 }),
        atBound: S.sanitizeContentForType('mystery', big).length,
        overBound: S.sanitizeContentForType('mystery', big + 'x'),
        restored: captureNoteData(restored).content === content,
        type: document.getElementById(restored).dataset.type,
        rich: S.sanitizeContentForType('regular', content) === content,
      };
    }, CONTENT);
    assert.deepEqual(r, { kept: true, notString: '', atBound: 16 * 1024 * 1024, overBound: '', restored: true, type: 'mystery', rich: false });
  });
});
