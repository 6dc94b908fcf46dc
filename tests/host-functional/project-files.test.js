'use strict';
// Project files in the real window: saving through the project dialog, the native save dialog
// and the host's file write, then opening the file again; a write that fails on a full disk
// reports "Save Failed" and leaves the earlier file whole; closing with unsaved work asks;
// unsaved work survives the application being killed.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { makeHome, HostSession, waitFor, wm, hostProcessCount, HOST } = require('./host-harness');

const homes = [];
after(() => { for (const h of homes) h.cleanup(); });

function freshHome() {
  const home = makeHome();
  homes.push(home);
  return home;
}

async function boardSession(home) {
  const session = await HostSession.start(home);
  await waitFor(() => session.run('return !!(window.state && state.elements && state.elements.viewport) && typeof createNote === "function"'),
    { what: 'the board to boot' });
  await waitFor(() => session.run('return !document.getElementById("boot-loading-overlay")'), { what: 'the loading screen to go' });
  return session;
}

// Two notes in view, recorded in history like any edit, so the board is unsaved.
async function makeNotes(session, text = 'remember this') {
  const r = await session.call(`
    const v = document.getElementById('canvas-viewport').getBoundingClientRect();
    const p = clientToCanvas(v.left + 200, v.top + 200);
    createNote(p.x, p.y, 'First', 'default', { content: arguments[0] });
    createNote(p.x + 300, p.y, 'Second', 'code', { content: 'let x = 1;' });
    return { dirty: state.isProjectDirty, saved: getLocalProjectSessionMeta().saved };`, text);
  assert.equal(r.ok, true, r.error);
  assert.deepEqual(r.value, { dirty: true, saved: false });
}

function xdotool(...args) {
  execFileSync('xdotool', args);
}

function visibleWindow(title) {
  return waitFor(() => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).toString().trim().split('\n')[0];
    } catch {
      return null;
    }
  }, { what: `the "${title}" window` });
}

// Ctrl+S, "Save Locally", then the native dialog: the full path typed into its name field.
async function saveAs(session, file, { replace = false } = {}) {
  await session.press(['Control', 's']);
  await waitFor(() => session.run('return ProjectDialog.isOpen()'), { what: 'the project dialog' });
  await session.click('#project-io-primary');
  const win = await visibleWindow('Save Project');
  xdotool('windowactivate', '--sync', win);
  xdotool('key', '--clearmodifiers', 'ctrl+a');
  xdotool('type', '--delay', '15', file);
  xdotool('key', '--clearmodifiers', 'Return');
  if (replace) {
    // The chooser asks before replacing a file; its default answer replaces.
    await waitFor(() => {
      if (!isVisible('Save Project')) return true;
      xdotool('key', '--clearmodifiers', 'Return');
      return false;
    }, { what: 'the replace question', interval: 500 });
  }
}

function isVisible(title) {
  try {
    execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
    return true;
  } catch {
    return false;
  }
}

const appDialogTitle = (session) => session.run(`const o = document.getElementById('app-dialog-overlay');
  return o.style.display === 'flex' ? document.getElementById('app-dialog-title').textContent : null;`);

test('a board saved through the native dialog opens again as the same board', async () => {
  const home = freshHome();
  const folder = path.join(home.dir, 'projects');
  fs.mkdirSync(folder);
  const file = path.join(folder, 'Trip.pinwhirl');
  const session = await boardSession(home);
  try {
    await makeNotes(session);
    await saveAs(session, file);
    await waitFor(() => fs.existsSync(file), { what: 'the file' });
    await waitFor(() => session.run('return !ProjectDialog.isOpen()'), { what: 'the dialog to close' });
    const after = await session.run(`return { dirty: state.isProjectDirty, saved: getLocalProjectSessionMeta().saved,
      slot: localStorage.getItem('pinwhirl-nonlive-autosave-v1') }`);
    assert.deepEqual(after, { dirty: false, saved: true, slot: null });
    assert.equal(fs.readFileSync(file).subarray(0, 2).toString(), 'PK');

    // Empty the board, then open the file through the page's file input.
    const cleared = await session.call('clearCanvas({ skipDirtyMark: true }); markProjectClean(); return document.querySelectorAll("#canvas-content .note").length');
    assert.deepEqual(cleared, { ok: true, value: 0 });
    const input = await session.find('#file-upload');
    const id = Object.values(input)[0];
    await session.request('POST', `/element/${id}/value`, { text: file });
    await waitFor(() => session.run('return document.querySelectorAll("#canvas-content .note").length === 2'), { what: 'the board to open' });
    const notes = await session.run(`return Array.from(document.querySelectorAll('#canvas-content .note')).map((n) => [n.dataset.type, captureNoteData(n).content]).sort()`);
    assert.deepEqual(notes, [['code', 'let x = 1;'], ['default', 'remember this']]);
  } finally {
    await session.close();
  }
});

test('a write that fails on a full disk says "Save Failed", keeps the earlier file whole and the board unsaved', async (t) => {
  const home = freshHome();
  const disk = path.join(home.dir, 'small-disk');
  fs.mkdirSync(disk);
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', disk], { stdio: 'ignore' });
  } catch {
    t.skip('a small disk cannot be mounted here (mount needs root); the atomic write itself is covered by the host unit tests');
    return;
  }
  const session = await boardSession(home);
  try {
    const file = path.join(disk, 'Board.pinwhirl');
    await makeNotes(session, 'small');
    await saveAs(session, file);
    await waitFor(() => fs.existsSync(file) && fs.statSync(file).size > 0, { what: 'the first file' });
    await waitFor(() => session.run('return !ProjectDialog.isOpen()'), { what: 'the dialog to close' });
    const first = fs.readFileSync(file);

    // A note far bigger than what is left on the disk.
    const r = await session.call(`
      const v = document.getElementById('canvas-viewport').getBoundingClientRect();
      const p = clientToCanvas(v.left + 200, v.top + 420);
      let text = '';
      let seed = 7;
      while (text.length < 400000) { seed = (seed * 48271) % 2147483647; text += seed.toString(36); }
      createNote(p.x, p.y, 'Big', 'code', { content: text.slice(0, 400000) });
      return state.isProjectDirty;`);
    assert.deepEqual(r, { ok: true, value: true });
    await saveAs(session, file, { replace: true });
    await waitFor(async () => (await appDialogTitle(session)) === 'Save Failed', { what: 'the "Save Failed" dialog', timeout: 20000 });
    assert.match(await session.run('return document.getElementById("app-dialog-message").textContent'), /^Error saving file: /);
    assert.deepEqual(fs.readFileSync(file), first, 'the earlier file is untouched');
    assert.deepEqual(fs.readdirSync(disk), ['Board.pinwhirl'], 'no temporary file is left behind');
    await session.click('#app-dialog-actions button');
    // The project dialog stays open for another try; the board is still unsaved.
    const state = await session.run('return { open: ProjectDialog.isOpen(), dirty: state.isProjectDirty, status: document.getElementById("project-io-status").textContent }');
    assert.equal(state.open, true);
    assert.equal(state.dirty, true);
    assert.match(state.status, /\S/);
  } finally {
    await session.close();
    try { execFileSync('umount', [disk]); } catch { /* already gone */ }
  }
});

test('closing with unsaved work asks; Cancel keeps the window, Discard Changes closes it', async () => {
  const home = freshHome();
  const session = await boardSession(home);
  try {
    await makeNotes(session);
    wm('-c', 'Pinwhirl');
    await waitFor(async () => (await appDialogTitle(session)) === 'Unsaved Changes', { what: 'the question' });
    await session.output.waitForLine('[host] the page keeps the window open');
    // The autosave slot was written before the question.
    assert.equal(await session.run('return !!localStorage.getItem("pinwhirl-nonlive-autosave-v1")'), true);
    await session.run('document.querySelector("#app-dialog-actions button:first-child").click(); return 1');
    await waitFor(async () => (await appDialogTitle(session)) === null, { what: 'the question to close' });
    assert.equal(hostProcessCount(), 1);

    wm('-c', 'Pinwhirl');
    await waitFor(async () => (await appDialogTitle(session)) === 'Unsaved Changes', { what: 'the question again' });
    const buttons = await session.run('return Array.from(document.querySelectorAll("#app-dialog-actions button")).map((b) => b.textContent)');
    assert.deepEqual(buttons, ['Cancel', 'Discard Changes', 'Save']);
    // Clicked a moment later, so the window's end does not cut this call short.
    await session.run('const b = document.querySelector("#app-dialog-actions button:nth-child(2)"); setTimeout(() => b.click(), 100); return 1');
    await waitFor(() => hostProcessCount() === 0, { what: 'the host to exit' });
  } finally {
    await session.close();
  }
});

test('unsaved work comes back after the application is killed', async () => {
  const home = freshHome();
  const first = await boardSession(home);
  try {
    await makeNotes(first, 'killed mid-thought');
    // The autosave tick (every 15 s) writes the slot; local storage reaches the disk soon after.
    await waitFor(() => first.run('return !!localStorage.getItem("pinwhirl-nonlive-autosave-v1")'), { what: 'the autosave tick', timeout: 25000 });
    await new Promise((r) => setTimeout(r, 2000));
    execFileSync('pkill', ['-KILL', '-f', `^${HOST}`]);
    await waitFor(() => hostProcessCount() === 0, { what: 'the host to die' });
  } finally {
    await first.close();
  }
  const second = await boardSession(home);
  try {
    await waitFor(async () => (await appDialogTitle(second)) !== null, { what: 'the recovery offer', timeout: 20000 });
    const offer = await second.run('return document.getElementById("app-dialog-card").textContent');
    assert.match(offer, /Recover Unsaved Project/);
    assert.match(offer, /2 notes/);
    // The offer's card for the previous session brings it back.
    await second.click('#app-dialog-card .app-dialog-choice');
    await waitFor(() => second.run('return document.querySelectorAll("#canvas-content .note").length === 2'), { what: 'the board to come back' });
    const contents = await second.run(`return Array.from(document.querySelectorAll('#canvas-content .note')).map((n) => captureNoteData(n).content).sort()`);
    assert.deepEqual(contents, ['killed mid-thought', 'let x = 1;']);
  } finally {
    await second.close();
  }
});
