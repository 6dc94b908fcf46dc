// What a user does to a note's text through the real keyboard and the real clipboard: pasting
// markup from elsewhere into every editable surface, and typing in the middle of a line while the
// commit and highlighting timers fire in between.
'use strict';
const { describe, test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { useBoard, pasteClipboard, waitFrames } = require('./harness');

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
  window.historyPush = (cmd) => window.__history.push({ type: cmd.type, data: cmd.data });
  window.Collaboration = { isActive: () => true };
  window.CollabHooks = {
    serializeNote: (el) => ({ id: el.id }),
    noteCreate: () => {},
    noteUpdate: (id, update) => window.__published.push([id, update]),
  };
  });
`;

// What a web page puts on the clipboard when its selection is copied: a remote picture, a link,
// and a span that would cover the whole window.
const REMOTE_IMAGE = 'https://pictures.example.invalid/pixel.png';
const HOSTILE_HTML = '<meta charset="utf-8"><!--StartFragment--><b>Bold</b> <img src="' + REMOTE_IMAGE + '">' +
  '<a href="https://links.example.invalid/">link</a>' +
  '<span style="position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:99999;background:red">cover</span><!--EndFragment-->';
const HOSTILE_TEXT = 'Bold link cover';

// Every request the page makes that leaves the board's own origin is answered with an error and
// remembered; the test then fails on the list.
async function recordOutsideRequests(page, origin) {
  const outside = [];
  await page.route((url) => !url.href.startsWith(origin), (route) => {
    outside.push(route.request().url());
    return route.abort();
  });
  return outside;
}

// Page time stands still from here on and moves only by runFor: the commit (1000 ms) and the
// re-highlight (600 ms) fire exactly when the test says so. The clock belongs to the browser
// context, so it is installed once and set flowing again after each test (resumeClock), or the
// next page could not even boot.
const clockInstalled = new WeakSet();
async function pauseClock(page) {
  const context = page.context();
  if (!clockInstalled.has(context)) {
    await context.clock.install();
    clockInstalled.add(context);
  }
  const now = await page.evaluate(() => Date.now());
  await context.clock.pauseAt(now + 1000);
}

async function resumeClock(context) {
  if (clockInstalled.has(context)) await context.clock.resume();
}

async function centreOn(page, x, y) {
  await page.evaluate(([cx, cy]) => {
    const v = document.getElementById('canvas-viewport');
    v.scrollLeft = cx * state.scale - v.clientWidth / 2;
    v.scrollTop = cy * state.scale - v.clientHeight / 2;
    if (typeof invalidateCanvasContentRect === 'function') invalidateCanvasContentRect();
  }, [x, y]);
}

// Puts the caret after the first `chars` characters of the surface's first line, with real keys.
async function caretAfter(page, chars) {
  await page.keyboard.press('Control+Home');
  for (let i = 0; i < chars; i++) await page.keyboard.press('ArrowRight');
}

// What the surface shows and holds right after the paste, before it loses the focus.
function inspectSurface(page, noteId, selector) {
  return page.evaluate(([id, sel]) => {
    const note = document.getElementById(id);
    const surface = note.querySelector(sel);
    const all = [surface, ...surface.querySelectorAll('*')];
    return {
      focused: document.activeElement === surface,
      text: surface.innerText.replace(/\u00a0/g, ' '),
      html: surface.innerHTML,
      positioned: all.filter((el) => ['fixed', 'absolute', 'sticky'].includes(getComputedStyle(el).position)).map((el) => el.outerHTML),
      images: note.querySelectorAll('img, picture, video, iframe, object, embed').length,
      links: note.querySelectorAll('a, [href], [src]').length,
      noteBox: (() => { const r = note.getBoundingClientRect(); return { w: Math.round(r.width), h: Math.round(r.height) }; })(),
      gutter: note.querySelector('.code-gutter') ? note.querySelector('.code-gutter').textContent : null,
    };
  }, [noteId, selector]);
}

describe('a real paste into each text surface', () => {
  const board = useBoard();

  // kind, creation record, surface, expected text after "paste in the middle, then type X".
  // Rich surfaces keep the pasted formatting (bold survives) but nothing that loads or moves;
  // the other surfaces take the clipboard's plain text.
  const SURFACES = [
    { kind: 'regular', extra: { content: 'Base end' }, surface: '.note-editor', rich: true },
    { kind: 'sticky', extra: { content: 'Base end', align: 'left' }, surface: '.sticky-text', rich: true },
    { kind: 'plaintext', extra: { content: 'Base end' }, surface: '.note-editor', rich: false },
    { kind: 'checklist', extra: { content: 'Base end\nsecond' }, surface: '.chk-item .chk-text', rich: true },
  ];

  for (const c of SURFACES) {
    test(c.kind + ': pasted markup arrives cleaned at the caret, nothing loads or covers the view, typing goes on after it', async () => {
      const page = await board.open({ initScript: NEIGHBOUR_STUBS });
      const outside = await recordOutsideRequests(page, board.origin);
      const id = await page.evaluate(([kind, extra]) => createNote(500000, 500000, 'Paste', kind, extra), [c.kind, c.extra]);
      await centreOn(page, 500100, 500080);
      await waitFrames(page, 2);
      await page.click('#' + id + ' ' + c.surface);
      await caretAfter(page, 4);
      await pasteClipboard(page, { html: HOSTILE_HTML, text: HOSTILE_TEXT });
      await page.keyboard.type('X');
      const now = await inspectSurface(page, id, c.surface);
      assert.equal(now.focused, true, 'the surface keeps the focus');
      assert.equal(now.text.split('\n')[0], 'Base' + (c.rich ? 'Bold linkcover' : HOSTILE_TEXT) + 'X end', now.html);
      assert.deepEqual(now.positioned, [], 'nothing positioned out of the note');
      assert.equal(now.images, 0, 'no picture of any kind');
      assert.equal(now.links, 0, 'no link and no source attribute');
      assert.deepEqual(outside, [], 'no request left the board');
      if (c.rich) assert.match(now.html, /<b>Bold<\/b>/, 'the pasted formatting is kept');
      else assert.doesNotMatch(now.html, /<b>|<span/, 'the pasted text is plain');
      assert.ok(now.noteBox.w < 1000 && now.noteBox.h < 1000, 'the note keeps its size: ' + JSON.stringify(now.noteBox));

      if (process.env.PINWHIRL_SHOTS) await page.screenshot({ path: path.join(process.env.PINWHIRL_SHOTS, 'pasted-' + c.kind + '.png') });

      // The cleaned text is what is recorded and sent, once the surface commits.
      await page.evaluate(() => document.activeElement.blur());
      await page.waitForFunction(() => window.__history.some((h) => h.type === 'MODIFY_PROPERTY'));
      const stored = await page.evaluate(() => ({
        history: window.__history.filter((h) => h.type === 'MODIFY_PROPERTY').map((h) => h.data.after),
        published: window.__published.map((p) => p[1].content),
      }));
      assert.ok(stored.history.length >= 1, 'the paste was recorded');
      for (const markup of stored.history.concat(stored.published)) {
        assert.doesNotMatch(markup, /<img|<a[\s>]|position|example\.invalid/);
      }
    });
  }

  test('code: the clipboard\'s text arrives once, as text, and the gutter counts its lines', async () => {
    const page = await board.open({ initScript: NEIGHBOUR_STUBS });
    const outside = await recordOutsideRequests(page, board.origin);
    const id = await page.evaluate(() => createNote(500000, 500000, 'code', 'code', { content: 'let a = 1;', lang: 'javascript' }));
    await centreOn(page, 500200, 500150);
    await waitFrames(page, 3);
    await page.click('#' + id + ' .code-editor');
    await caretAfter(page, 4);
    const text = 'b = 2;\nc = 3;\n';
    await pasteClipboard(page, { html: '<html><body><b>b = 2;</b><br>c = 3;<br><img src="' + REMOTE_IMAGE + '"></body></html>', text });
    await page.keyboard.type('X');
    const now = await inspectSurface(page, id, '.code-editor');
    const code = await page.evaluate((nid) => document.querySelector('#' + nid + ' .code-editor').dataset.content, id);
    assert.equal(code, 'let b = 2;\nc = 3;\nXa = 1;');
    assert.equal(now.gutter, '1\n2\n3');
    assert.equal(now.images, 0);
    assert.deepEqual(now.positioned, []);
    assert.deepEqual(outside, []);
  });

  test('title: a paste while renaming keeps basic formatting as title markup, nothing loads or covers the view', async () => {
    const page = await board.open({ initScript: NEIGHBOUR_STUBS });
    const outside = await recordOutsideRequests(page, board.origin);
    const id = await page.evaluate(() => createNote(500000, 500000, 'Old', 'regular', {}));
    await centreOn(page, 500100, 500080);
    await page.dblclick('#' + id + ' .note-title');
    await page.keyboard.press('End');
    await pasteClipboard(page, { html: HOSTILE_HTML, text: 'two\nlines' });
    const now = await inspectSurface(page, id, '.note-title');
    assert.equal(now.text, 'OldBold linkcover');
    assert.match(now.html, /<b>Bold<\/b>/, 'the pasted formatting is kept');
    assert.equal(now.images, 0);
    assert.equal(now.links, 0);
    assert.deepEqual(now.positioned, []);
    await page.keyboard.press('Enter');
    const title = await page.evaluate((nid) => [state.notes[nid].title, state.notes[nid].titleHtml], id);
    assert.equal(title[0], 'OldBold linkcover');
    assert.match(title[1], /^Old<b>Bold<\/b> ?link<span[^>]*>cover<\/span>$|^Old<b>Bold<\/b>/);
    assert.doesNotMatch(title[1], /<img|<a[\s>]|position|example\.invalid/);
    assert.deepEqual(outside, []);
  });
});

describe('typing in the middle of a line while the timers fire', () => {
  const board = useBoard();
  afterEach(() => resumeClock(board.context));

  // kind, creation record, surface, and how many frames the kind needs before it is filled.
  const KINDS = [
    { kind: 'regular', extra: { content: 'Hello world' }, surface: '.note-editor' },
    { kind: 'sticky', extra: { content: 'Hello world', align: 'left' }, surface: '.sticky-text' },
    { kind: 'plaintext', extra: { content: 'Hello world' }, surface: '.note-editor' },
    { kind: 'checklist', extra: { content: 'Hello world\nnext' }, surface: '.chk-item .chk-text' },
    { kind: 'code', extra: { content: 'const hello = "world";\nreturn hello;', lang: 'javascript' }, surface: '.code-editor' },
  ];

  for (const c of KINDS) {
    test(c.kind + ': the caret stays where the user typed across each commit', async () => {
      const page = await board.open({ initScript: NEIGHBOUR_STUBS });
      const id = await page.evaluate(([kind, extra]) => createNote(500000, 500000, 'Typing', kind, extra), [c.kind, c.extra]);
      await centreOn(page, 500200, 500150);
      await waitFrames(page, 3);
      await page.click('#' + id + ' ' + c.surface);
      await caretAfter(page, 5);
      await pauseClock(page);
      await page.keyboard.type(' one');
      await page.clock.runFor(1300); // highlighting (600 ms) and the commit (1000 ms) have run
      await page.keyboard.type(' two');
      await page.clock.runFor(1300);
      await page.keyboard.type('!');
      const text = await page.evaluate(([nid, sel]) => {
        const el = document.querySelector('#' + nid + ' ' + sel);
        return el.innerText.replace(/\u00a0/g, ' ');
      }, [id, c.surface]);
      const first = text.split('\n')[0];
      const expected = c.kind === 'code' ? 'const one two! hello = "world";' : 'Hello one two! world';
      assert.equal(first, expected);
      const recorded = await page.evaluate(() => window.__history.filter((h) => h.type === 'MODIFY_PROPERTY').length);
      assert.ok(recorded >= 2, 'each pause committed one step (' + recorded + ')');
    });
  }

  test('checklist: markup that reached an item by another route is cleaned before it is recorded or sent', async () => {
    // The test's own insertion loads the picture once, and puts its handler into the live item,
    // before anything cleans it.
    const page = await board.open({ initScript: NEIGHBOUR_STUBS,
      expectErrors: [/Failed to load resource/, /\[policy\] event handler attribute <img onerror> in the document/] });
    const outside = await recordOutsideRequests(page, board.origin);
    const id = await page.evaluate(() => createNote(500000, 500000, 'todo', 'checklist', { content: 'one\ntwo' }));
    await centreOn(page, 500100, 500080);
    await page.click('#' + id + ' .chk-item:nth-child(1) .chk-text');
    await page.evaluate(([nid, src]) => {
      // As an editing command or an older client would leave it.
      document.querySelector('#' + nid + ' .chk-item .chk-text').insertAdjacentHTML('beforeend',
        '<img src="' + src + '" onerror="window.__ran = 1"><a href="https://links.example.invalid/">link</a>');
    }, [id, REMOTE_IMAGE.replace('pixel', 'never')]);
    await page.route(REMOTE_IMAGE.replace('pixel', 'never'), (route) => route.abort());
    await pauseClock(page);
    await page.keyboard.press('End');
    await page.keyboard.type('!');
    await page.clock.runFor(1100);
    const r = await page.evaluate((nid) => ({
      live: document.querySelector('#' + nid + ' .chk-item .chk-text').innerHTML,
      history: window.__history.filter((h) => h.type === 'MODIFY_PROPERTY').map((h) => h.data.after),
      published: window.__published.map((p) => p[1].content),
    }), id);
    assert.equal(r.history.length, 1);
    for (const markup of [r.live, ...r.history, ...r.published]) assert.doesNotMatch(markup, /<img|<a[\s>]|onerror|example\.invalid/);
    assert.match(r.history[0], /<span class="chk-text"[^>]*>one(link)?!?(link)?<\/span>/);
    assert.equal(r.published.length, 1);
    assert.ok(outside.every((u) => !/links\./.test(u)));
  });

  test('rich text: after a paste, a commit that rewrites the markup keeps the caret (typing " one", wait, " two")', async () => {
    const page = await board.open({ initScript: NEIGHBOUR_STUBS });
    const id = await page.evaluate(() => createNote(500000, 500000, 'r', 'regular', { content: 'Base' }));
    await centreOn(page, 500100, 500080);
    await page.click('#' + id + ' .note-editor');
    await page.keyboard.press('End');
    await pasteClipboard(page, { html: '<span style="color:rgb(10,20,30);font-variant-ligatures:normal">Pasted</span>', text: 'Pasted' });
    await pauseClock(page);
    await page.keyboard.type(' one');
    await page.clock.runFor(1300);
    await page.keyboard.type(' two');
    await page.clock.runFor(1300);
    const text = await page.evaluate((nid) => document.querySelector('#' + nid + ' .note-editor').textContent.replace(/\u00a0/g, ' '), id);
    assert.equal(text, 'BasePasted one two');

    // The same when the rewrite happens in the middle, on the second line of a note.
    await page.evaluate((nid) => {
      const ed = document.querySelector('#' + nid + ' .note-editor');
      // Markup the commit will rewrite: a style written as the editing engine writes it.
      ed.innerHTML = 'first line<div><span style="color: rgb(10, 20, 30); font-variant-ligatures: normal;">second line</span></div>';
    }, id);
    await page.keyboard.press('Control+End');
    await page.keyboard.press('Home');
    for (let i = 0; i < 6; i++) await page.keyboard.press('ArrowRight');
    await page.keyboard.type('+');
    await page.clock.runFor(1300);
    await page.keyboard.type('-');
    const lines = await page.evaluate((nid) => document.querySelector('#' + nid + ' .note-editor').innerText.split('\n'), id);
    assert.deepEqual(lines, ['first line', 'second+- line']);
  });
});
