// Note elements: createNote for every built-in kind, editing, restyling, dragging, deleting,
// and the record fields other modules read.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

// History and collaboration are other modules; these stand-ins record what notes hand them.
// They replace the real modules once every script has run (before any test creates a note).
const NEIGHBOUR_STUBS = `
  window.__history = [];
  window.__published = [];
  document.addEventListener('DOMContentLoaded', () => {
  class FakeCommand {
    constructor(type, data) { this.type = type; this.data = data; }
    execute() {}
    undo() {}
  }
  window.CreateNoteCommand = class extends FakeCommand { constructor(data) { super('CREATE_NOTE', data); } };
  window.ModifyPropertyCommand = class extends FakeCommand { constructor(data) { super('MODIFY_PROPERTY', data); } };
  window.TransformCommand = class extends FakeCommand { constructor(data) { super('TRANSFORM', data); } };
  window.historyPush = (cmd) => window.__history.push({ type: cmd.type, data: cmd.data });
  window.captureNoteData = (el, options) => ({ id: el.id, noteType: el.dataset.type, hints: options && options.styleHints,
    content: (el.querySelector('.code-editor') || el.querySelector('.note-editor') || {}).textContent || '' });
  window.Collaboration = { isActive: () => true };
  window.CollabHooks = {
    serializeNote: (el) => ({ id: el.id }),
    noteCreate: (id) => window.__published.push(['create', id]),
    noteUpdate: (id, update) => window.__published.push(['update', id, update]),
  };
  });
`;

const PNG_1PX = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

async function openBoard(board, opts = {}) {
  return board.open({ initScript: NEIGHBOUR_STUBS, ...opts });
}

// Client position of a point on the board, for real mouse input.
async function clientOf(page, selector, dx = 10, dy = 10) {
  const box = await page.locator(selector).first().boundingBox();
  return { x: box.x + dx, y: box.y + dy };
}

async function centreOn(page, x, y) {
  await page.evaluate(([cx, cy]) => {
    const v = document.getElementById('canvas-viewport');
    v.scrollLeft = cx * state.scale - v.clientWidth / 2;
    v.scrollTop = cy * state.scale - v.clientHeight / 2;
    if (typeof invalidateCanvasContentRect === 'function') invalidateCanvasContentRect();
  }, [x, y]);
}

describe('createNote: kinds, fields and teardown', () => {
  const board = useBoard();

  const KINDS = [
    // kind, width, height, body part, clean mode, header
    ['default', '200px', '', '.note-body > .note-editor', false, true],
    ['regular', '200px', '', '.note-body > .note-editor', false, true],
    ['plaintext', 'max-content', 'auto', '.note-body > .note-editor', false, true],
    ['sticky', '150px', '150px', '.note-body > .sticky-text', false, false],
    ['checklist', '200px', 'auto', '.note-body > .checklist-container > .chk-item', false, true],
    ['code', '400px', '300px', '.code-container > .code-gutter + .code-editor', false, true],
    ['image', '300px', 'auto', '.img-wrapper > img.note-image[draggable="false"][loading="lazy"]', true, true],
    ['gif', '300px', 'auto', '.gif-wrapper > img.note-image', true, true],
    ['pdf', '600px', 'auto', '.img-wrapper.pdf-page > img.note-image', true, true],
    ['video', '400px', '300px', '.video-wrapper > video[controls][preload="metadata"]', true, true],
    ['voice', '280px', '56px', '.voice-container > .voice-play-btn + svg.voice-waveform[viewBox="0 0 300 48"] + .voice-duration + .voice-transcript-btn', true, true],
  ];

  test('each built-in kind gets its element, body, size, record, history step and publication', async () => {
    const page = await openBoard(board, { expectErrors: [/404/, /Failed to load resource/] });
    const results = await page.evaluate((kinds) => kinds.map(([kind]) => {
      window.__history.length = 0;
      window.__published.length = 0;
      const id = createNote(500100, 500200, 'Note ' + kind, kind, {});
      const el = document.getElementById(id);
      return {
        kind, id,
        parent: el.parentElement.id,
        classes: Array.from(el.classList),
        type: el.dataset.type,
        left: el.style.left, top: el.style.top, z: el.style.zIndex,
        width: el.style.width, height: el.style.height,
        title: el.querySelector('.note-title') ? el.querySelector('.note-title').textContent : null,
        chip: el.style.getPropertyValue('--note-chip-color'),
        record: state.notes[id],
        history: window.__history.map((h) => h.type),
        published: window.__published.map((p) => p[0]),
      };
    }), KINDS);
    for (const [i, [kind, width, height, part, clean, header]] of KINDS.entries()) {
      const r = results[i];
      assert.match(r.id, /^note-\d+-\d{1,6}$/, kind);
      assert.equal(r.parent, 'canvas-content', kind);
      assert.equal(r.type, kind);
      // All on the bottom layer, one after another: stacking offsets 10, 11, 12 …
      assert.deepEqual([r.left, r.top, r.z], ['500100px', '500200px', String(10 + i)], kind);
      assert.deepEqual([r.width, r.height], [width, height], kind);
      assert.equal(r.classes.includes('clean-mode'), clean, kind);
      assert.equal(r.classes.includes('sticky-note'), kind === 'sticky', kind);
      assert.equal(r.title, header ? 'Note ' + kind : null, kind);
      assert.equal(await page.locator('#' + r.id + ' ' + part).count() > 0, true, kind + ' body ' + part);
      assert.match(r.chip, /^#[0-9a-f]{6}$/, kind);
      assert.deepEqual(Object.keys(r.record).sort(), ['bg', 'bodyBg', 'borderColor', 'borderStyle', 'borderWidth', 'rotation', 'textColor', 'title', 'titleColor', 'titleHtml'], kind);
      assert.equal(r.record.rotation, 0);
      assert.equal(r.record.title, 'Note ' + kind);
      assert.deepEqual(r.history, ['CREATE_NOTE'], kind);
      // Code and voice fill their content later, so they are published three frames on.
      assert.deepEqual(r.published, kind === 'code' || kind === 'voice' ? [] : ['create'], kind);
    }
    await board.frames(page, 4);
    const late = await page.evaluate(() => window.__published.map((p) => p[0]));
    assert.deepEqual(late, ['create', 'create']);

    // Teardown removes every note and its record.
    const left = await page.evaluate(() => {
      document.querySelectorAll('#canvas-content .note').forEach((n) => destroyNote(n));
      return { elements: document.querySelectorAll('.note').length, records: Object.keys(state.notes).length };
    });
    assert.deepEqual(left, { elements: 0, records: 0 });
  });

  test('an existing id is kept when free, replaced when taken, and never recorded or published', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(() => {
      const kept = createNote(10, 10, 'A', 'regular', {}, 'note-restored-1');
      const clash = document.createElement('div');
      clash.id = 'taken-id';
      document.body.appendChild(clash);
      const fresh = createNote(10, 10, 'B', 'regular', {}, 'taken-id');
      const again = createNote(10, 10, 'C', 'regular', {}, 'note-restored-1');
      const bad = createNote(10, 10, 'D', 'regular', {}, 'has space<');
      return { kept, fresh, again, bad, history: window.__history.length, published: window.__published.length,
        takenCount: document.querySelectorAll('[id="taken-id"]').length, restoredCount: document.querySelectorAll('[id="note-restored-1"]').length };
    });
    assert.equal(r.kept, 'note-restored-1');
    assert.match(r.fresh, /^note-\d+-\d+$/);
    assert.match(r.again, /^note-\d+-\d+$/);
    assert.match(r.bad, /^note-\d+-\d+$/);
    assert.equal(r.takenCount, 1);
    assert.equal(r.restoredCount, 1);
    assert.equal(r.history, 0);
    assert.equal(r.published, 0);
  });

  test('titles: markup is sanitised, plain title taken back out, blank allowed only when asked', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(() => {
      const a = createNote(0, 0, '', 'regular', {});
      const b = createNote(0, 0, '', 'regular', { allowBlankTitle: true });
      const c = createNote(0, 0, 'x', 'regular', { titleHtml: '<b onclick="alert(1)">Bold</b> <img src=x>t' });
      const d = createNote(0, 0, 'a < b', 'regular', {});
      const t = (id) => [document.querySelector('#' + id + ' .note-title').innerHTML, state.notes[id].title, state.notes[id].titleHtml];
      return [t(a), t(b), t(c), t(d)];
    });
    assert.deepEqual(r[0], ['Untitled', 'Untitled', 'Untitled']);
    assert.deepEqual(r[1], ['', '', '']);
    assert.deepEqual(r[2], ['<b>Bold</b> t', 'Bold t', '<b>Bold</b> t']);
    assert.deepEqual(r[3], ['a &lt; b', 'a < b', 'a &lt; b']);
  });

  test('text and titles set straight as text hold what the HTML parser would have made of them', async () => {
    const page = await openBoard(board);
    const CASES = ['plain words', 'two\nlines\tand a tab', 'a & b', 'x > y', 'x &gt; y', 'a\u00a0b', 'cr\r\nlf', 'nul\u0000here', '<p>para</p><p>two<br>lines</p>', '<div>a</div><p></p>', '<p><br></p>', '<p>a<br><br>b<br></p>', '<p>one</p> tail', '<p>a &amp; b</p>', '<p>x > y</p>', 'emoji \ud83d\ude00', ''];
    const rows = await page.evaluate((cases) => {
      const parsed = (html) => { const d = document.createElement('div'); d.innerHTML = html; return d; };
      // The whole node tree: kinds, names and every text node's data.
      const shape = (n) => (n.nodeType === 3 ? '#' + JSON.stringify(n.data) : n.nodeName + '(' + Array.from(n.childNodes).map(shape).join(',') + ')');
      const same = (a, b) => Array.from(a.childNodes).map(shape).join() === Array.from(b.childNodes).map(shape).join();
      const out = [];
      cases.forEach((text, i) => {
        for (const kind of ['sticky', 'regular', 'plaintext']) {
          // Twice each: the second note of a look is copied from the first.
          for (const copy of [false, true]) {
            const id = createNote(0, 0, 'T', kind, { content: text, titleHtml: text || 'x' }, kind + '-' + i + (copy ? '-copy' : ''));
            const el = document.getElementById(id);
            const body = el.querySelector('.sticky-text, .note-editor');
            const want = parsed(NoteSecurity.sanitizeRichHtml(text, kind === 'sticky' ? 'sticky' : kind));
            const title = el.querySelector('.note-title');
            const wantTitle = parsed(NoteSecurity.sanitizeTitleHtml(text || 'x', {}));
            out.push({ text, kind, copy, body: same(body, want), title: kind === 'sticky' || same(title, wantTitle), got: body.innerHTML });
          }
        }
      });
      return out;
    }, CASES);
    for (const r of rows) assert.deepEqual([r.body, r.title], [true, true], JSON.stringify(r));
    // An entity reads as its character, never as the entity's text.
    const amp = rows.find((r) => r.text === 'x &gt; y' && r.kind === 'sticky');
    assert.equal(amp.got, 'x &gt; y');
  });

  test('an image from a data address becomes a resource reference in the caller\'s record', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(async (png) => {
      const extra = { content: png };
      const v = document.getElementById('canvas-viewport');
      const id = createNote(v.scrollLeft / state.scale + 100, v.scrollTop / state.scale + 100, 'img', 'image', extra);
      const img = document.querySelector('#' + id + ' img');
      // In view, the image loads as soon as the visibility manager sees it.
      while (!img.classList.contains('loaded')) await new Promise((res) => requestAnimationFrame(res));
      const before = typeof ResourceManager === 'object' ? ResourceManager.getResource(img.dataset.resId).refs : null;
      destroyNote(document.getElementById(id));
      const after = typeof ResourceManager === 'object' ? ResourceManager.getResource(extra.content).refs : null;
      return { content: extra.content, resId: img.dataset.resId, shown: img.getAttribute('src'), before, after };
    }, PNG_1PX);
    assert.match(r.content, /^ref:res_blob_\d+_imagepng_\d+/);
    assert.equal(r.resId, r.content.slice(4));
    // The picture shown comes from the store's object address.
    assert.match(r.shown, /^blob:/);
    assert.deepEqual([r.before, r.after], [1, 0]);
  });

  test('a kind no loaded module knows shows its content as read-only text and logs once', async () => {
    const page = await openBoard(board, { expectErrors: [/Unknown note type "mindmap"/] });
    const r = await page.evaluate(() => {
      const a = createNote(0, 0, 'm', 'mindmap', { content: '  {"root": {"children": []}}' });
      const b = createNote(0, 0, 'm', 'mindmap', { content: '<i>kept</i>' });
      const shown = (id) => {
        const el = document.getElementById(id);
        return [el.dataset.type, el.querySelector('.unknown-kind-notice').textContent, el.querySelector('.unknown-kind-content').textContent,
          el.querySelectorAll('.note-body i, .note-editor, [contenteditable="true"]').length];
      };
      return [shown(a), shown(b)];
    });
    assert.deepEqual(r, [
      ['mindmap', 'This note needs a module that is not loaded', '  {"root": {"children": []}}', 0],
      ['mindmap', 'This note needs a module that is not loaded', '<i>kept</i>', 0],
    ]);
    assert.equal(page.boardErrors.filter((e) => /Unknown note type "mindmap" - legacy content ignored, rendering as plain note/.test(e)).length, 1);
  });

  test('borders and sticky shapes', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(() => {
      const n = document.getElementById(createNote(0, 0, 'b', 'regular', {}));
      const wide = applyNoteBorderStyle(n, { borderColor: 'blue', borderWidth: 30 });
      const zero = applyNoteBorderStyle(n, { borderColor: 'red', borderWidth: 0 });
      const zeroState = [n.dataset.borderColor, n.classList.contains('has-custom-border'), n.style.getPropertyValue('--note-border-width')];
      const hostile = applyNoteBorderStyle(n, { borderColor: 'url(http://evil.invalid/b)', borderWidth: 2 });
      const s = document.getElementById(createNote(0, 0, 's', 'sticky', { shape: 'heart', borderStyle: 'dashed', borderWidth: 5, borderColor: '#112233' }));
      const path = s.querySelector('.sticky-border-path');
      const heart = [s.style.getPropertyValue('--sticky-border-dash'), path.getAttribute('pathLength'), path.getAttribute('d').slice(0, 6), s.className];
      const square = applyStickyShape(s, 'triangle');
      const voice = document.getElementById(createNote(0, 0, 'v', 'voice', {}));
      const none = applyNoteBorderStyle(voice, { borderColor: 'red', borderWidth: 4 });
      return { wide, zero, zeroState, hostile, heart, square, squarePath: path.getAttribute('d'), squareClass: s.className, none, read: getNoteBorderStyle(n) };
    });
    assert.deepEqual(r.wide, { borderColor: 'blue', borderStyle: 'solid', borderWidth: 24 });
    assert.deepEqual(r.zero, { borderColor: 'red', borderStyle: 'solid', borderWidth: 0 });
    assert.deepEqual(r.zeroState, ['red', false, '0px']);
    assert.deepEqual(r.hostile, { borderColor: '#000000', borderStyle: 'solid', borderWidth: 2 });
    assert.deepEqual(r.read, r.hostile);
    assert.deepEqual(r.heart.slice(0, 3), ['12 9', '420', 'M50,92']);
    // The note lies far from the view, so the view culling may have marked it too; that mark is not the note's look.
    assert.deepEqual(r.heart[3].split(' ').filter((c) => c !== 'view-far').sort(), ['has-custom-border', 'note', 'sticky-heart', 'sticky-note']);
    assert.equal(r.square, 'square');
    assert.equal(r.squarePath, null);
    assert.match(r.squareClass, /sticky-square/);
    assert.doesNotMatch(r.squareClass, /sticky-heart/);
    assert.deepEqual(r.none, { borderColor: '', borderStyle: 'solid', borderWidth: 0 });
  });

  test('colours: defaults, sticky colours, outside colours checked, text colour on every surface', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(() => {
      const plain = document.getElementById(createNote(0, 0, 'p', 'regular', {}));
      const sticky = document.getElementById(createNote(0, 0, 's', 'sticky', {}));
      const given = document.getElementById(createNote(0, 0, 'g', 'code', { bg: '#102030', bodyBg: '#405060', textColor: '#ffffff', titleColor: 'url(x)' }));
      const check = document.getElementById(createNote(0, 0, 'c', 'checklist', { content: 'a\nb', bodyBg: '#222222' }));
      const applied = applyNoteTextColor(check, 'rgb(1, 2, 3)');
      const refused = applyNoteTextColor(check, 'not a colour');
      return {
        defaults: getThemeNoteStyleDefaults('regular'),
        plainRecord: state.notes[plain.id],
        sticky: [sticky.style.backgroundColor, sticky.style.getPropertyValue('--sticky-fill-color'), state.notes[sticky.id].textColor],
        code: [given.querySelector('.note-header').style.backgroundColor, given.style.backgroundColor, given.querySelector('.code-gutter').style.backgroundColor,
          state.notes[given.id].titleColor, given.querySelector('.note-title').style.color],
        checklist: [applied, refused, Array.from(check.querySelectorAll('.chk-text')).map((t) => t.style.color), getNotePrimaryTextColor(check),
          getNoteTitleColor(check), check.querySelector('.note-body').style.getPropertyValue('--border-color'), check.dataset.secondaryAuto],
        secondary: computeAutoSecondaryColor('#fafafa'),
        secondaryDark: computeAutoSecondaryColor('#101010'),
        secondaryBad: computeAutoSecondaryColor('nope'),
        // Without the colour presets the theme's note colours apply.
        fallback: (delete window.PinwhirlNoteDefaults, getThemeNoteStyleDefaults('regular')),
      };
    });
    // The default preset of the light theme (Sky), its header 3 % darker.
    assert.deepEqual(r.defaults, { bg: '#b6d2f7', bodyBg: '#bcd9ff', textColor: '#0c1f3d', titleColor: '#0c1f3d', secondaryColor: '#3b5bdb' });
    assert.deepEqual(r.fallback, { bg: '#fafafa', bodyBg: '#ffffff', textColor: '#18181b', titleColor: '#18181b', secondaryColor: null });
    assert.equal(r.plainRecord.bg, '#b6d2f7');
    assert.equal(r.plainRecord.bodyBg, '#bcd9ff');
    assert.deepEqual(r.sticky, ['rgb(255, 241, 118)', '#fff176', '#333300']);
    assert.deepEqual(r.code, ['rgb(16, 32, 48)', 'rgb(64, 80, 96)', 'rgb(59, 74, 88)', '#ffffff', 'rgb(255, 255, 255)']);
    assert.deepEqual(r.checklist, ['#010203', '', ['rgb(1, 2, 3)', 'rgb(1, 2, 3)'], '#010203', '#010203', 'rgba(255,255,255,0.12)', '1']);
    assert.deepEqual(r.secondary, { border: 'rgba(0,0,0,0.12)', muted: 'rgba(0,0,0,0.45)' });
    assert.deepEqual(r.secondaryDark, { border: 'rgba(255,255,255,0.12)', muted: 'rgba(255,255,255,0.45)' });
    assert.equal(r.secondaryBad, null);
  });

  test('text style from outside goes through the style filter; fonts are checked', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(() => {
      const style = (extra) => document.querySelector('#' + createNote(0, 0, 't', 'plaintext', extra) + ' .note-editor').getAttribute('style');
      return {
        hostile: style({ textStyle: 'background:url(http://evil.invalid/x); position:fixed; inset:0; z-index:99999; color:#123456', fontFamily: 'url(http://evil.invalid/f)', fontSize: '9999px' }),
        board: style({ textStyle: 'font-family:Inter, sans-serif;font-size:24px;color:#333333;font-weight:700;letter-spacing:2px;text-transform:uppercase;line-height:1.4;', fontFamily: 'Georgia, serif', fontSize: '5' }),
        none: style({}),
        regular: document.querySelector('#' + createNote(0, 0, 't', 'regular', { fontSize: '12.5px' }) + ' .note-editor').style.fontSize,
      };
    });
    assert.doesNotMatch(r.hostile, /url|position|z-index|inset|9999|font-family/);
    assert.match(r.hostile, /font-size: 16px/);
    for (const part of ['font-family: Georgia, serif', 'font-size: 24px', 'font-weight: 700', 'letter-spacing: 2px', 'text-transform: uppercase', 'line-height: 1.4']) {
      assert.ok(r.board.includes(part), part + ' in ' + r.board);
    }
    assert.match(r.none, /font-size: 16px/);
    assert.equal(r.regular, '12.5px');
  });
});

describe('note editing', () => {
  const board = useBoard();

  test('code: a Python comment with a quoted string survives highlighting and a keystroke', async () => {
    // The page clock runs freely until the typing starts; then the editing timers move only by hand.
    const page = await openBoard(board, { beforeGoto: (p) => p.clock.install() });
    const line = 'x = 1  # say "hi"';
    const id = await page.evaluate((text) => createNote(500000, 500000, 'py', 'code', { content: text, lang: 'python' }), line);
    await board.frames(page, 3);
    const highlighted = await page.evaluate((nid) => {
      const ed = document.querySelector('#' + nid + ' .code-editor');
      return { text: ed.textContent, cmt: ed.querySelector('.cmt') && ed.querySelector('.cmt').textContent, html: ed.innerHTML };
    }, id);
    assert.equal(highlighted.text, line);
    assert.equal(highlighted.cmt, '# say "hi"');
    assert.doesNotMatch(highlighted.html, /__STR|__CMT|"str">|"cmt">/);

    await centreOn(page, 500200, 500150);
    await page.click('#' + id + ' .code-editor');
    await page.keyboard.press('End');
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    try {
      const contentChanges = () => page.evaluate(() => window.__history.filter((h) => h.type === 'MODIFY_PROPERTY').length);
      await page.keyboard.type('!');
      // The re-highlight runs 600 ms after the last keystroke and rebuilds the spans.
      const markedSpanKept = () => page.evaluate((nid) => !!document.querySelector('#' + nid + ' .code-editor [data-before-rehighlight]'), id);
      await page.evaluate((nid) => { document.querySelector('#' + nid + ' .code-editor .cmt').dataset.beforeRehighlight = '1'; }, id);
      await page.clock.runFor(599);
      assert.equal(await markedSpanKept(), true, 'not re-highlighted before 600 ms');
      await page.clock.runFor(1);
      assert.equal(await markedSpanKept(), false, 're-highlighted at 600 ms');
      const afterKey = await page.evaluate((nid) => {
        const ed = document.querySelector('#' + nid + ' .code-editor');
        return { text: ed.textContent, data: ed.dataset.content, spans: ed.querySelectorAll('.cmt').length };
      }, id);
      assert.equal(afterKey.text, line + '!');
      assert.equal(afterKey.data, line + '!');
      assert.equal(afterKey.spans, 1);
      assert.equal(await contentChanges(), 0, 'no history step before 1000 ms');
      await page.clock.runFor(400); // one history step 1000 ms after the last keystroke
      assert.equal(await contentChanges(), 1);
      await page.keyboard.press('Backspace');
      await page.clock.runFor(999);
      assert.equal(await contentChanges(), 1, 'the second step waits its full 1000 ms');
      await page.clock.runFor(1);
      const back = await page.evaluate((nid) => ({
        text: document.querySelector('#' + nid + ' .code-editor').textContent,
        history: window.__history.filter((h) => h.type === 'MODIFY_PROPERTY').map((h) => h.data),
      }), id);
      assert.equal(back.text, line);
      assert.deepEqual(back.history.map((d) => [d.property, d.before, d.after]), [['content', line, line + '!'], ['content', line + '!', line]]);
    } finally {
      // The clock belongs to the whole browser context: later tests need time to flow again.
      await page.clock.resume();
    }
  });

  test('code: language switch re-highlights; Tab, Enter and old highlighter artefacts', async () => {
    const page = await openBoard(board);
    const id = await page.evaluate(() => createNote(500000, 500000, 'c', 'code', { content: 'SELECT name FROM "users" -- <b>&amp;', lang: 'javascript' }));
    await board.frames(page, 3);
    const js = await page.evaluate((nid) => Array.from(document.querySelectorAll('#' + nid + ' .code-editor .kw')).map((s) => s.textContent), id);
    const sql = await page.evaluate((nid) => {
      setCodeNoteLanguage(document.getElementById(nid), 'sql');
      const ed = document.querySelector('#' + nid + ' .code-editor');
      return { label: document.querySelector('#' + nid + ' .code-lang-label').textContent, lang: document.getElementById(nid).dataset.lang,
        kw: Array.from(ed.querySelectorAll('.kw')).map((s) => s.textContent), str: Array.from(ed.querySelectorAll('.str')).map((s) => s.textContent), text: ed.textContent };
    }, id);
    assert.deepEqual(js, []);
    assert.equal(sql.label, 'sql');
    assert.equal(sql.lang, 'sql');
    assert.deepEqual(sql.kw, ['SELECT', 'FROM']);
    assert.equal(sql.text, 'SELECT name FROM "users" -- <b>&');

    const legacy = await page.evaluate(() => {
      const nid = createNote(0, 0, 'old', 'code', { content: '"kw">function f() { return &quot;a&quot; &lt; b &amp;&amp; c; }' });
      return document.querySelector('#' + nid + ' .code-editor').textContent;
    });
    assert.equal(legacy, 'function f() { return "a" < b && c; }');

    const tab = await page.evaluate(() => createNote(500000, 500000, 't', 'code', { content: 'a' }));
    await board.frames(page, 3);
    await centreOn(page, 500200, 500150);
    await page.click('#' + tab + ' .code-editor');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.type('b');
    const typed = await page.evaluate((nid) => ({
      text: document.querySelector('#' + nid + ' .code-editor').textContent,
      gutter: document.querySelector('#' + nid + ' .code-gutter').textContent,
    }), tab);
    assert.equal(typed.text.replace(/\n$/, ''), 'a\n    b');
    assert.equal(typed.gutter, '1\n2');
  });

  test('checklist: keyboard editing, toggling, deleting the last item', async () => {
    const page = await openBoard(board);
    const id = await page.evaluate(() => createNote(500000, 500000, 'todo', 'checklist', { content: 'one\ntwo' }));
    await centreOn(page, 500100, 500080);
    const texts = () => page.evaluate((nid) => Array.from(document.querySelectorAll('#' + nid + ' .chk-text')).map((t) => t.textContent), id);
    const focused = () => page.evaluate(() => document.activeElement && document.activeElement.textContent);

    await page.click('#' + id + ' .chk-item:nth-child(1) .chk-text');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('new');
    assert.deepEqual(await texts(), ['one', 'new', 'two']);
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'two');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(), 'one');
    await page.keyboard.press('ArrowDown');
    for (let i = 0; i < 3; i++) await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace'); // empty item: removed, caret to the end of "one"
    assert.deepEqual(await texts(), ['one', 'two']);
    assert.equal(await focused(), 'one');
    await page.keyboard.type('!');
    assert.deepEqual(await texts(), ['one!', 'two']);

    await page.click('#' + id + ' .chk-item:nth-child(2) .chk-checkbox');
    const toggled = await page.evaluate((nid) => ({
      item: document.querySelector('#' + nid + ' .chk-item:nth-child(2)').outerHTML,
      fill: document.querySelector('#' + nid + ' .chk-progress-fill').style.width,
      last: window.__history[window.__history.length - 1].data.property,
    }), id);
    assert.match(toggled.item, /class="chk-item completed"/);
    assert.match(toggled.item, /checked="checked"/);
    assert.equal(toggled.fill, '50%');
    assert.equal(toggled.last, 'checklist-content');

    await page.click('#' + id + ' .chk-item:nth-child(2) .chk-delete-btn');
    await page.click('#' + id + ' .chk-item:nth-child(1) .chk-delete-btn');
    const last = await page.evaluate((nid) => Array.from(document.querySelectorAll('#' + nid + ' .chk-item')).map((i) => [i.className, i.querySelector('.chk-text').textContent, i.querySelector('.chk-checkbox').checked]), id);
    assert.deepEqual(last, [['chk-item', '', false]]);

    await page.click('#' + id + ' .chk-add-btn');
    const added = await page.evaluate((nid) => ({
      items: Array.from(document.querySelectorAll('#' + nid + ' .chk-text')).map((t) => t.textContent),
      selection: String(window.getSelection()),
      height: document.getElementById(nid).style.height,
    }), id);
    assert.deepEqual(added, { items: ['', 'New item'], selection: 'New item', height: 'auto' });
  });

  test('rich text: typing is sanitised and recorded on blur, and published', async () => {
    // The test itself puts the handler into the live note.
    const page = await openBoard(board, { expectErrors: [/\[policy\] event handler attribute <b onclick> in the document/] });
    const id = await page.evaluate(() => createNote(500000, 500000, 'r', 'regular', { content: 'start' }));
    await centreOn(page, 500100, 500080);
    await page.click('#' + id + ' .note-editor');
    await page.keyboard.press('End');
    await page.keyboard.type(' more');
    await page.evaluate((nid) => {
      // Markup pasted in by some other route still gets cleaned on the way out.
      document.querySelector('#' + nid + ' .note-editor').insertAdjacentHTML('beforeend', '<b onclick="x">b</b><span style="position: fixed; color: red">s</span>');
    }, id);
    await page.evaluate(() => document.activeElement.blur());
    const r = await page.evaluate((nid) => ({
      html: document.querySelector('#' + nid + ' .note-editor').innerHTML,
      history: window.__history.filter((h) => h.type === 'MODIFY_PROPERTY').map((h) => h.data),
      published: window.__published.filter((p) => p[0] === 'update'),
    }), id);
    const clean = 'start more<b>b</b><span style="color: red">s</span>';
    assert.equal(r.html, clean);
    assert.deepEqual(r.history.map((d) => [d.property, d.before, d.after]), [['content', 'start', clean]]);
    assert.deepEqual(r.published.map((p) => p[2]), [{ content: clean }]);
  });

  test('inline rename through a double click on the header', async () => {
    const page = await openBoard(board);
    const id = await page.evaluate(() => createNote(500000, 500000, 'Old <i>name</i>', 'regular', { titleHtml: 'Old <i>name</i>' }));
    await centreOn(page, 500100, 500080);
    await page.dblclick('#' + id + ' .note-title');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('New title');
    await page.keyboard.press('Enter');
    const r = await page.evaluate((nid) => ({
      editable: document.querySelector('#' + nid + ' .note-title').isContentEditable,
      record: [state.notes[nid].title, state.notes[nid].titleHtml],
      history: window.__history.filter((h) => h.type === 'MODIFY_PROPERTY').map((h) => [h.data.property, h.data.before, h.data.after]),
      published: window.__published.filter((p) => p[0] === 'update').map((p) => p[2]),
    }), id);
    assert.equal(r.editable, false);
    assert.deepEqual(r.record, ['New title', 'New title']);
    assert.deepEqual(r.history, [['title-html', 'Old <i>name</i>', 'New title']]);
    assert.deepEqual(r.published, [{ title: 'New title', titleHtml: 'New title' }]);
  });
});

describe('selection and dragging', () => {
  const board = useBoard();

  test('dragging by the header moves the selection, holds the motion flag and records one transform', async () => {
    const page = await openBoard(board);
    const [a, b] = await page.evaluate(() => [createNote(500000, 500000, 'a', 'regular', {}), createNote(500300, 500000, 'b', 'image', {})]);
    await centreOn(page, 500200, 500100);
    await page.evaluate(([x, y]) => { selectNote(x); selectNote(y, true); window.__history.length = 0; }, [a, b]);
    const start = await clientOf(page, '#' + a + ' .note-header', 40, 8);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move(start.x + 2, start.y);
    await board.frames(page, 2);
    const tiny = await page.evaluate((id) => [document.getElementById(id).style.left, state.isDragging], a);
    assert.deepEqual(tiny, ['500000px', false]);
    await page.mouse.move(start.x + 30, start.y + 10);
    await page.mouse.move(start.x + 60, start.y + 20);
    await board.frames(page, 2);
    const mid = await page.evaluate(() => [state.isDragging, document.body.classList.contains('perf-motion'), document.querySelectorAll('.note.dragging').length]);
    assert.deepEqual(mid, [true, true, 2]);
    await page.mouse.up();
    const r = await page.evaluate(([x, y]) => ({
      a: [document.getElementById(x).style.left, document.getElementById(x).style.top, state.notes[x].translateX],
      b: document.getElementById(y).style.left,
      motion: document.body.classList.contains('perf-motion'),
      dragging: document.querySelectorAll('.note.dragging').length,
      history: window.__history.map((h) => [h.type, h.data.before.items.length, h.data.after.items[0].x - h.data.before.items[0].x]),
      published: window.__published.filter((p) => p[0] === 'update').map((p) => p[1]),
    }), [a, b]);
    assert.deepEqual(r.a, ['500060px', '500020px', 500060]);
    assert.equal(r.b, '500360px');
    assert.equal(r.motion, false);
    assert.equal(r.dragging, 0);
    assert.deepEqual(r.history, [['TRANSFORM', 2, 60]]);
    assert.deepEqual(r.published.sort(), [a, b].sort());
  });

  test('a 2-pixel drag neither moves nor records', async () => {
    const page = await openBoard(board);
    const id = await page.evaluate(() => createNote(500000, 500000, 'a', 'regular', {}));
    await centreOn(page, 500100, 500050);
    await page.evaluate(() => { window.__history.length = 0; });
    const p = await clientOf(page, '#' + id + ' .note-header', 40, 8);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x + 2, p.y);
    await page.mouse.up();
    const r = await page.evaluate((nid) => [document.getElementById(nid).style.left, window.__history.length, state.selectedIds], id);
    assert.deepEqual(r, ['500000px', 0, [id]]);
  });

  test('selection rules: hidden layers, multi-select, deselect', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(() => {
      state.layers = [{ id: 'shown', visible: true }, { id: 'hidden', visible: false }];
      if (window.LayerPanel) LayerPanel.init();
      const h = createNote(0, 0, 'h', 'regular', {});
      document.getElementById(h).dataset.layer = 'hidden';
      const a = createNote(0, 0, 'a', 'regular', { layer: 'shown' });
      const b = createNote(0, 0, 'b', 'regular', {});
      const hidden = selectNote(h);
      selectNote(a);
      selectNote(b, true);
      const multi = [state.selectedIds.slice(), state.selectedNoteId, document.querySelectorAll('.note.selected').length];
      selectNote(a);
      const single = [state.selectedIds.slice(), document.querySelectorAll('.note.selected').length];
      deselectNote();
      return { hidden, hiddenSel: state.selectedIds.length, layerAttr: document.getElementById(a).dataset.layer, multi, single, after: [state.selectedIds.length, state.selectedNoteId, document.querySelectorAll('.selected').length], ids: [a, b] };
    });
    assert.equal(r.hidden, false);
    assert.equal(r.layerAttr, 'shown');
    assert.deepEqual(r.multi, [r.ids, r.ids[1], 2]);
    assert.deepEqual(r.single, [[r.ids[0]], 1]);
    assert.deepEqual(r.after, [0, null, 0]);
  });

  test('a press on an image body selects and drags it; a press in a text body only edits', async () => {
    const page = await openBoard(board);
    const [img, txt] = await page.evaluate((png) => [createNote(500000, 500000, 'i', 'image', { content: png, w: '200px', h: '120px' }), createNote(500300, 500000, 't', 'regular', { content: 'text' })], PNG_1PX);
    await centreOn(page, 500250, 500100);
    const p = await clientOf(page, '#' + img + ' .note-body', 50, 50);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x + 20, p.y + 20);
    await page.mouse.move(p.x + 40, p.y + 40);
    await page.mouse.up();
    const moved = await page.evaluate((id) => [document.getElementById(id).style.left, state.selectedIds.slice()], img);
    assert.deepEqual(moved, ['500040px', [img]]);
    await page.click('#' + txt + ' .note-editor');
    const r = await page.evaluate((id) => [state.selectedIds.slice(), document.activeElement.classList.contains('note-editor'), document.getElementById(id).style.left], txt);
    assert.deepEqual(r, [[img], true, '500300px']);
  });
});
