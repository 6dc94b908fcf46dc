'use strict';
// The board in the real window used as a user uses it: WebDriver key and pointer input into
// notes (WebKit's own editing paths, such as plain-text-only editing in code notes), and the
// native save dialog, whose pick widens the file scope.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { makeHome, HostSession, waitFor } = require('./host-harness');

let home;
let session;
before(async () => {
  home = makeHome();
  session = await HostSession.start(home);
  await waitFor(() => session.run('return !!(window.state && state.elements && state.elements.viewport) && typeof createNote === "function"'),
    { what: 'the board to boot' });
  // The loading screen takes presses for its first two seconds.
  await waitFor(() => session.run('return !document.getElementById("boot-loading-overlay")'), { what: 'the loading screen to go' });
});
after(async () => {
  await session.close();
  home.cleanup();
});

// Places a note of `kind` in the middle of the visible board. The note composer is not part of
// the board yet, so the note comes from createNote, the one creation path the composer calls.
async function noteInView(kind, extra) {
  const r = await session.call(`
    const v = document.getElementById('canvas-viewport').getBoundingClientRect();
    const p = clientToCanvas(v.left + v.width / 2 - 120, v.top + v.height / 2 - 80);
    return createNote(p.x, p.y, 'Typing', arguments[0], arguments[1]);`, kind, extra);
  assert.equal(r.ok, true, r.error);
  return r.value;
}

function surfaceState(id, selector) {
  return session.run(`
    const el = document.querySelector('#' + arguments[0] + ' ' + arguments[1]);
    return { text: el.innerText.replace(/\\u00a0/g, ' ').split('\\n')[0], caret: getCaretIndex(el),
             focused: document.activeElement === el, editable: el.contentEditable };`, id, selector);
}

const undoSteps = () => session.run('return HistoryManager.undoStack.length');

const KINDS = [
  { kind: 'regular', extra: { content: 'Hello world' }, surface: '.note-editor', editable: 'true', words: ['Hello', ' world'] },
  { kind: 'plaintext', extra: { content: 'Hello world' }, surface: '.note-editor', editable: 'true', words: ['Hello', ' world'] },
  { kind: 'code', extra: { content: 'const hello = 1;', lang: 'javascript' }, surface: '.code-editor', editable: 'plaintext-only', words: ['const', ' hello = 1;'] },
];

for (const c of KINDS) {
  test(`${c.kind} note: typed text lands at the caret, in the middle too, across the commit`, async () => {
    const id = await noteInView(c.kind, c.extra);
    await session.click(`#${id} ${c.surface}`);
    await session.press(['Control', 'End']);
    await session.type('!');
    let s = await surfaceState(id, c.surface);
    assert.equal(s.focused, true);
    assert.equal(s.editable, c.editable);
    const full = c.words.join('') + '!';
    assert.deepEqual({ text: s.text, caret: s.caret }, { text: full, caret: full.length });

    // Into the middle: after the first word.
    await session.press(['Control', 'Home']);
    await session.press('ArrowRight', c.words[0].length);
    await session.type(' one');
    s = await surfaceState(id, c.surface);
    assert.deepEqual({ text: s.text, caret: s.caret }, { text: `${c.words[0]} one${c.words[1]}!`, caret: c.words[0].length + 4 });

    // The edit is committed (and rewritten where the kind re-renders) while the caret stays.
    const steps = await undoSteps();
    await waitFor(async () => (await undoSteps()) > steps, { what: 'the edit to be committed' });
    await session.type(' two');
    s = await surfaceState(id, c.surface);
    assert.deepEqual({ text: s.text, caret: s.caret, focused: s.focused },
      { text: `${c.words[0]} one two${c.words[1]}!`, caret: c.words[0].length + 8, focused: true });
  });
}

// The X window of the native file chooser with this title, once it is mapped.
function dialogWindow(title) {
  return waitFor(() => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).toString().trim().split('\n')[0];
    } catch {
      return null; // xdotool exits 1 while nothing matches
    }
  }, { what: `the "${title}" dialog` });
}

function xdotool(...args) {
  execFileSync('xdotool', args);
}

async function openSaveDialog(folder) {
  await session.run(`window.__picked = 'pending';
    PinwhirlHost.dialog.save({ title: 'Save Project', defaultPath: arguments[0] + '/Untitled.pinwhirl',
      filters: [{ name: 'Pinwhirl Project', extensions: ['pinwhirl'] }] })
      .then((p) => { window.__picked = p; }, (e) => { window.__picked = 'error: ' + e.message; });
    return 1;`, folder);
  const win = await dialogWindow('Save Project');
  xdotool('windowactivate', '--sync', win);
  return win;
}

const picked = () => waitFor(async () => {
  const p = await session.run('return window.__picked');
  return p === 'pending' ? null : { value: p };
}, { what: 'the dialog to answer' }).then((r) => r.value);

const write = (file, bytes) => session.call('return PinwhirlHost.fs.writeFile(arguments[0], new Uint8Array(arguments[1]))', file, bytes);

test('a file picked in the save dialog can be written, and only that file', async () => {
  const folder = path.join(home.dir, 'projects');
  fs.mkdirSync(folder);
  const chosen = path.join(folder, 'chosen.pinwhirl');
  const before = await write(chosen, [1]);
  assert.equal(before.ok, false);
  assert.match(before.error, /path not allowed/);

  await openSaveDialog(folder);
  xdotool('key', '--clearmodifiers', 'ctrl+a');
  xdotool('type', '--delay', '20', 'chosen.pinwhirl');
  xdotool('key', '--clearmodifiers', 'Return');
  assert.equal(await picked(), chosen);

  const r = await write(chosen, [80, 75, 3, 4]);
  assert.equal(r.ok, true, r.error);
  assert.deepEqual([...fs.readFileSync(chosen)], [80, 75, 3, 4]);
  const sibling = await write(path.join(folder, 'other.pinwhirl'), [1]);
  assert.equal(sibling.ok, false);
  assert.match(sibling.error, /path not allowed/);
  assert.equal(fs.existsSync(path.join(folder, 'other.pinwhirl')), false);
});

test('a cancelled save dialog answers nothing and widens nothing', async () => {
  const folder = path.join(home.dir, 'cancelled');
  fs.mkdirSync(folder);
  await openSaveDialog(folder);
  xdotool('key', '--clearmodifiers', 'Escape');
  assert.equal(await picked(), null);
  const r = await write(path.join(folder, 'Untitled.pinwhirl'), [1]);
  assert.equal(r.ok, false);
  assert.match(r.error, /path not allowed/);
});

// A real right click (WebDriver's button 2): on empty board the page refuses the web view's own
// menu and opens the note composer; in a text field of the interface the system menu stays.
test('a right click on empty board opens the composer instead of the web view menu; a text field keeps its menu', async () => {
  await session.run(`window.__menu = [];
    window.addEventListener('contextmenu', (e) => window.__menu.push(e.defaultPrevented ? 'refused' : 'shown'));
    return 1`);
  const rightClick = (origin, x = 0, y = 0) => session.actions([{
    type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [
      { type: 'pointerMove', origin, x, y, duration: 0 },
      { type: 'pointerDown', button: 2 },
      { type: 'pointerUp', button: 2 },
    ],
  }]);
  await rightClick(await session.find('#canvas-viewport'), -150, 120);
  await waitFor(() => session.run('return typeof isNoteComposerOpen === "function" && isNoteComposerOpen()'), { what: 'the composer' });
  await session.press('Escape');
  await waitFor(() => session.run('return !isNoteComposerOpen()'), { what: 'the composer to close' });
  await rightClick(await session.find('#zoom-input'));
  // The system menu of the field opened: close it before going on.
  execFileSync('xdotool', ['key', 'Escape']);
  assert.deepEqual(await session.run('return window.__menu'), ['refused', 'shown']);
});
