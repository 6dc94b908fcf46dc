// The project dialog, saving and opening project files in the browser, new boards, clearing,
// and the new-project dialog: through the File menu, the keys and the dialogs' own buttons.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { useBoard } = require('./harness');

const ACTIVE = 'pinwhirl-nonlive-autosave-v1';
const PIXEL_PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

const dialogOpen = (page) => page.evaluate(() => ProjectDialog.isOpen());
const appDialog = (page) => page.evaluate(() => {
  const o = document.getElementById('app-dialog-overlay');
  if (o.style.display !== 'flex') return null;
  return { title: document.getElementById('app-dialog-title').textContent, message: document.getElementById('app-dialog-message').textContent };
});
async function clickAppButton(page, label) {
  await page.waitForFunction(() => document.getElementById('app-dialog-overlay').style.display === 'flex');
  await page.locator('#app-dialog-overlay button', { hasText: label }).first().click();
}

// A board with one sticky note and one image note (so the media store holds a resource),
// dirty by a real pen stroke.
async function makeBoard(board, page) {
  await page.waitForFunction(() => !document.body.classList.contains('boot-loading-active'));
  await page.evaluate((png) => {
    const vp = document.getElementById('canvas-viewport');
    const x = (vp.scrollLeft + 200) / state.scale;
    const y = (vp.scrollTop + 200) / state.scale;
    createNote(x, y, 'Kept', 'sticky', { content: 'hello' });
    createNote(x + 260, y, 'Pic', 'image', { content: png });
  }, PIXEL_PNG);
  await page.click('#tool-pen');
  await board.drag(page, [500, 450], [640, 520]);
  await page.click('#tool-move');
}

async function saveThroughDialog(page, name) {
  await page.keyboard.press('Control+s');
  await page.waitForSelector('#project-io-name', { state: 'visible' });
  await page.fill('#project-io-name', name);
  const [download] = await Promise.all([page.waitForEvent('download'), page.press('#project-io-name', 'Enter')]);
  return download;
}

describe('project dialog and browser save', () => {
  const board = useBoard();

  test('the file name follows the name rule', async () => {
    const page = await board.open();
    await makeBoard(board, page);
    const cases = [
      ['Plan: phase 2?', 'Plan phase 2.pinwhirl'],
      ['Board.PINWHIRL', 'Board.pinwhirl'],
      ['', 'project.pinwhirl'],
      ['a<b>|c*"d"\\e/f\u0007', 'a b c d e f.pinwhirl'],
    ];
    for (const [typed, expected] of cases) {
      const download = await saveThroughDialog(page, typed);
      assert.equal(download.suggestedFilename(), expected, JSON.stringify(typed));
      await page.waitForFunction(() => !ProjectDialog.isOpen());
    }
  });

  test('a browser save writes a project that opens to the same board, and keeps the board unsaved with its autosave', async () => {
    const page = await board.open({ beforeGoto: (p) => p.clock.install() });
    await makeBoard(board, page);
    await page.clock.runFor(15000);
    await page.waitForFunction((k) => localStorage.getItem(k) !== null, ACTIVE);
    const download = await saveThroughDialog(page, 'Trip');
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'pinwhirl-save-')), download.suggestedFilename());
    await download.saveAs(file);
    await page.waitForFunction(() => !ProjectDialog.isOpen());
    const after = await page.evaluate((k) => ({ dirty: state.isProjectDirty, meta: getLocalProjectSessionMeta(), slot: localStorage.getItem(k) !== null }), ACTIVE);
    // A download cannot say whether the file arrived: the board stays unsaved and keeps its copy.
    assert.deepEqual(after, { dirty: true, meta: { name: 'Trip', saved: false }, slot: true });

    // Opening it through File › Open in a fresh page gives the same notes and stroke.
    const other = await board.open();
    await other.waitForFunction(() => !document.body.classList.contains('boot-loading-active'));
    await other.click('#file-menu-btn');
    await other.click('#file-open');
    const [chooser] = await Promise.all([other.waitForEvent('filechooser'), other.click('#project-io-primary')]);
    await chooser.setFiles(file);
    await other.waitForFunction(() => document.querySelectorAll('#canvas-content .note').length === 2);
    await other.waitForFunction(() => /^blob:/.test(document.querySelector('#canvas-content .note img').getAttribute('src') || ''), null, { timeout: 5000 })
      .catch(() => {});
    const summary = await other.evaluate(() => ({
      titles: Array.from(document.querySelectorAll('#canvas-content .note')).map((n) => captureNoteData(n).title || captureNoteData(n).content).sort(),
      strokes: Object.keys(state.lines).length,
      imageShown: /^blob:/.test(document.querySelector('#canvas-content .note img').getAttribute('src')),
      meta: getLocalProjectSessionMeta(),
      dirty: state.isProjectDirty,
    }));
    assert.deepEqual(summary, { titles: ['Pic', 'hello'], strokes: 1, imageShown: true, meta: { name: 'Trip', saved: true }, dirty: false });
  });

  test('opening a local file over unsaved work asks first; a refusal keeps the dialog open and answers cancelled', async () => {
    const page = await board.open();
    await makeBoard(board, page);
    await page.evaluate(() => { window.__answer = openProjectIOModal('open'); });
    await page.click('#project-io-primary');
    assert.deepEqual(await appDialog(page), { title: 'Open Local Project', message: 'Opening a local project will replace your current canvas. Continue?' });
    await clickAppButton(page, 'Cancel');
    assert.deepEqual(await page.evaluate(() => window.__answer), { mode: 'open', source: 'local', cancelled: true });
    assert.equal(await dialogOpen(page), true);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#canvas-content .note').length), 2);
  });

  test('a new request answers the pending one as cancelled; Escape and the backdrop close as cancelled', async () => {
    const page = await board.open();
    await page.waitForFunction(() => !document.body.classList.contains('boot-loading-active'));
    await page.evaluate(() => {
      window.__first = null;
      openProjectIOModal('open').then((r) => { window.__first = r; });
    });
    await page.evaluate(() => { openProjectIOModal('save'); });
    await page.waitForFunction(() => window.__first !== null);
    assert.deepEqual(await page.evaluate(() => window.__first), { mode: 'open', source: 'local', cancelled: true });
    assert.equal(await page.evaluate(() => document.getElementById('project-io-title').textContent), 'Save Project');
    await page.evaluate(() => { window.__second = null; openProjectIOModal('save').then((r) => { window.__second = r; }); });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__second !== null);
    assert.deepEqual(await page.evaluate(() => window.__second), { mode: 'save', source: 'local', cancelled: true });
    await page.evaluate(() => { window.__third = null; openProjectIOModal('save').then((r) => { window.__third = r; }); });
    await page.mouse.click(20, 400);
    await page.waitForFunction(() => window.__third !== null);
    assert.equal(await page.evaluate(() => window.__third.cancelled), true);
  });

  test('the cloud tab says what is missing and lists the three sections', async () => {
    const page = await board.open({ initScript: () => { window.getUser = () => null; } });
    await page.waitForFunction(() => !document.body.classList.contains('boot-loading-active'));
    await page.keyboard.press('Control+Shift+O');
    await page.waitForSelector('#project-io-cloud-browser', { state: 'visible' });
    assert.match(await page.textContent('#project-io-cloud-browser'), /Sign in to browse cloud projects/);
    assert.equal(await page.isDisabled('#project-io-primary'), true);

    await page.evaluate(() => { window.getUser = () => ({ id: 'u1' }); setProjectIOSource('cloud'); });
    assert.match(await page.textContent('#project-io-cloud-browser'), /Cloud browser unavailable/);

    await page.evaluate(() => {
      const now = Date.now();
      window.listCloudProjectsDetailed = async () => ({
        owned: [{ id: 'p1', name: 'Road map', visibility: 'team', last_modified_at: new Date(now - 5 * 60000).toISOString() }],
        shared: [],
        followed: [{ id: 'p2', name: '', visibility: 'public', last_modified_at: 'garbage' }],
      });
      window.__opened = [];
      window.openProjectLive = async (id) => { window.__opened.push(id); return { success: true }; };
      window.__answer = openProjectIOModal('open', { preferredSource: 'cloud' });
    });
    await page.waitForSelector('.project-io-card-item');
    const text = await page.textContent('#project-io-cloud-browser');
    for (const part of ['Owned', 'Road map', 'Invite only', 'Updated 5m ago', 'Shared With Me', 'No shared projects yet.', 'Followed Public', 'Untitled', 'Public', 'Updated Unknown']) {
      assert.ok(text.includes(part), part + ' in ' + text);
    }
    await page.click('#project-io-primary', { force: true });
    await page.click('.project-io-card-item >> text=Select');
    assert.equal(await page.textContent('.project-io-card-item.selected button'), 'Selected');
    await page.click('#project-io-primary');
    assert.deepEqual(await page.evaluate(() => window.__answer), { mode: 'open', source: 'cloud', success: true, projectId: 'p1' });
    assert.deepEqual(await page.evaluate(() => window.__opened), ['p1']);
  });

  test('saving to the cloud without the cloud service reports it and answers with the error', async () => {
    const page = await board.open();
    await page.waitForFunction(() => !document.body.classList.contains('boot-loading-active'));
    await page.evaluate(() => { window.__answer = openProjectIOModal('save', { preferredSource: 'cloud' }); });
    assert.equal(await page.textContent('#project-io-primary'), 'Save to Cloud');
    await page.click('#project-io-primary');
    const answer = await page.evaluate(() => window.__answer);
    assert.equal(answer.mode, 'save');
    assert.match(answer.error, /not available/);
    assert.match(await page.textContent('#project-io-status'), /not available/);
    assert.equal(await page.evaluate(() => document.getElementById('project-io-status').classList.contains('is-error')), true);
    assert.equal(await dialogOpen(page), true);
  });

  test('age texts of cloud projects', async () => {
    const page = await board.open({ boot: false });
    await page.waitForFunction(() => window.ProjectDialog);
    const now = Date.parse('2026-06-15T12:00:00Z');
    const ages = await page.evaluate((n) => [20e3, 59 * 60e3, 60 * 60e3, 23 * 3600e3, 24 * 3600e3, 6 * 86400e3]
      .map((ms) => ProjectDialog.ageText(new Date(n - ms).toISOString(), n)).concat([ProjectDialog.ageText(null, n), ProjectDialog.ageText('soon', n)]), now);
    assert.deepEqual(ages, ['Just now', '59m ago', '1h ago', '23h ago', '1d ago', '6d ago', 'Unknown', 'Unknown']);
  });
});

describe('new boards and clearing', () => {
  const board = useBoard();

  const boardFacts = (page) => page.evaluate(() => ({
    notes: document.querySelectorAll('#canvas-content .note').length,
    strokes: Object.keys(state.lines).length,
    resources: Object.keys(state.resources).length,
    layers: state.layers.map((l) => l.name),
    dirty: state.isProjectDirty,
    meta: getLocalProjectSessionMeta(),
    undo: HistoryManager.undoStack.length,
  }));

  test('File › New asks, confirms and starts an empty board without the old media, layers or history', async () => {
    const page = await board.open();
    await makeBoard(board, page);
    await page.evaluate(() => LayerPanel.addLayer('Sketch'));
    await page.click('#file-menu-btn');
    await page.click('#file-new');
    assert.equal((await appDialog(page)).title, 'New Project');
    await clickAppButton(page, 'Start New');
    assert.deepEqual(await appDialog(page), { title: 'Confirm New Page', message: 'Start a new blank page now?' });
    await clickAppButton(page, 'Start New');
    await page.waitForFunction(() => document.querySelectorAll('#canvas-content .note').length === 0);
    assert.deepEqual(await boardFacts(page), { notes: 0, strokes: 0, resources: 0, layers: ['Layer 1'], dirty: false, meta: { name: 'Untitled Project', saved: true }, undo: 0 });
    // A later edit makes it unsaved again, so the autosave picks it up.
    await page.click('#tool-pen');
    await board.drag(page, [500, 450], [600, 480]);
    assert.deepEqual((await boardFacts(page)).meta, { name: 'Untitled Project', saved: false });
    assert.equal(await page.evaluate(() => state.isProjectDirty), true);
  });

  test('File › New on an empty board and Ctrl+N in the browser do nothing; Cancel keeps the board', async () => {
    const page = await board.open();
    await page.waitForFunction(() => !document.body.classList.contains('boot-loading-active'));
    assert.equal(await page.evaluate(() => createNewCanvas()), false);
    assert.equal(await appDialog(page), null);
    await makeBoard(board, page);
    await page.keyboard.press('Control+n');
    await board.frames(page, 2);
    assert.equal(await appDialog(page), null);
    await page.evaluate(() => { window.__r = createNewCanvas(); });
    await clickAppButton(page, 'Cancel');
    assert.equal(await page.evaluate(() => window.__r), false);
    assert.equal((await boardFacts(page)).notes, 2);
  });

  test('Save in the new-board question continues only after a save that worked', async () => {
    const page = await board.open({ initScript: () => {
      document.addEventListener('DOMContentLoaded', () => {
        window.__saveResults = [{ cancelled: true }, { success: true, written: true }];
        window.handleFileSaveAs = async () => window.__saveResults.shift();
      });
    } });
    await makeBoard(board, page);
    await page.evaluate(() => { window.__r = createNewCanvas(); });
    await clickAppButton(page, 'Save');
    await page.waitForSelector('#project-io-primary', { state: 'visible' });
    await page.click('#project-io-primary');
    assert.equal(await page.evaluate(() => window.__r), false);
    assert.equal((await boardFacts(page)).notes, 2);
    await page.evaluate(() => { window.__r = createNewCanvas(); });
    await clickAppButton(page, 'Save');
    await page.waitForSelector('#project-io-primary', { state: 'visible' });
    await page.click('#project-io-primary');
    await clickAppButton(page, 'Start New');
    assert.equal(await page.evaluate(() => window.__r), true);
    assert.equal((await boardFacts(page)).notes, 0);
  });

  test('Clear Canvas empties the board, its media and history, and leaves it clean', async () => {
    const page = await board.open();
    await makeBoard(board, page);
    await page.click('#file-menu-btn');
    await page.click('#file-clear');
    assert.deepEqual(await appDialog(page), { title: 'Clear Canvas', message: 'This will remove all notes and drawings from the current canvas.' });
    await clickAppButton(page, 'Clear Canvas');
    await page.waitForFunction(() => document.querySelectorAll('#canvas-content .note').length === 0);
    const facts = await boardFacts(page);
    assert.deepEqual({ strokes: facts.strokes, resources: facts.resources, dirty: facts.dirty, undo: facts.undo }, { strokes: 0, resources: 0, dirty: false, undo: 0 });
    const saved = await page.evaluate(() => serializeProjectData());
    assert.deepEqual([saved.notes.length, saved.paths.length, Object.keys(saved.resources || {}).length], [0, 0, 0]);
  });

  test('Clear Canvas over more than 120 items empties the board across frames behind the cover, then resets layers and history', async () => {
    const page = await board.open();
    await page.waitForFunction(() => !document.body.classList.contains('boot-loading-active'));
    await page.evaluate(async () => {
      const notes = [];
      for (let i = 0; i < 150; i++) notes.push({ id: 'big' + i, x: 500000 + (i % 15) * 60, y: 500000 + Math.floor(i / 15) * 60, type: 'regular', title: 'N' + i, content: 'x' });
      await restoreProjectState({ notes, paths: [{ id: 'big-path', d: 'M 500000 500000 L 500100 500100', stroke: '#333333', fill: 'none', width: '3' }] });
      LayerPanel.addLayer('Sketch');
      createNote(500200, 500200, 'Recorded', 'regular', { content: 'y' });
      // A slow teardown (2 ms per note) makes the slicing visible.
      const realDestroy = window.destroyNote;
      window.destroyNote = (...args) => { const t = performance.now(); while (performance.now() - t < 2); return realDestroy(...args); };
      window.__frames = [];
      const tick = () => {
        window.__frames.push({ notes: document.querySelectorAll('#canvas-content .note').length, covered: !!document.querySelector('.restore-cover:not(.is-leaving)') });
        if (window.__frames.length < 2000) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    assert.ok((await boardFacts(page)).undo > 0);
    await page.click('#file-menu-btn');
    await page.click('#file-clear');
    await clickAppButton(page, 'Clear Canvas');
    await page.waitForFunction(() => document.querySelectorAll('#canvas-content .note').length === 0 && !document.querySelector('.restore-cover:not(.is-leaving)'));
    const partial = await page.evaluate(() => window.__frames.filter((f) => f.notes > 0 && f.notes < 151));
    assert.ok(partial.length >= 3, `frames painted while the board was partly torn down: ${partial.length}`);
    assert.ok(partial.every((f) => f.covered), 'the cover stands over the half-emptied board');
    await page.waitForFunction(() => state.layers.length === 1);
    const facts = await boardFacts(page);
    assert.deepEqual({ notes: facts.notes, strokes: facts.strokes, layers: facts.layers, dirty: facts.dirty, undo: facts.undo }, { notes: 0, strokes: 0, layers: ['Layer 1'], dirty: false, undo: 0 });
  });

  test('the new-project dialog names the project and colours its page', async () => {
    const page = await board.open();
    await makeBoard(board, page);
    await page.click('#file-menu-btn');
    await page.click('#file-new-project');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'new-project-name');
    await page.keyboard.type('Garden  plan ');
    await page.fill('#new-project-color-hex', '336699');
    assert.equal(await page.inputValue('#new-project-color'), '#336699');
    await page.click('#new-project-create');
    assert.equal((await appDialog(page)).title, 'Unsaved Work');
    await clickAppButton(page, 'Discard');
    await page.waitForFunction(() => !NewProjectDialog.isOpen());
    const facts = await page.evaluate(() => ({ chip: document.getElementById('project-title-display').textContent, layout: state.pageLayout, notes: document.querySelectorAll('#canvas-content .note').length }));
    assert.equal(facts.notes, 0);
    assert.match(facts.chip, /Garden plan/);
    assert.deepEqual([facts.layout.useCustom, facts.layout.bgColor, facts.layout.bgColorSecondary, facts.layout.gridColor], [true, '#336699', '#668cb3', '#2d5a87']);

    // Skip starts a plain board with the default name.
    await page.evaluate(() => openNewProjectModal());
    await page.fill('#new-project-name', 'Ignored');
    await page.locator('#new-project-modal button', { hasText: 'Skip' }).click();
    await page.waitForFunction(() => !NewProjectDialog.isOpen());
    const plain = await page.evaluate(() => ({ meta: getLocalProjectSessionMeta(), custom: state.pageLayout.useCustom }));
    assert.deepEqual(plain, { meta: { name: 'Untitled Project', saved: true }, custom: false });
  });
});
