// The autosave: a dirty, unsaved board is written within one tick (the page clock is driven, no
// waiting), saved, clean, empty and live boards are not; after a reload the previous session is
// offered, recovered with its media from the blob store; an unresolved previous slot is kept
// when a newer one is promoted; a silent reload brings back only its own slot.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

const ACTIVE = 'pinwhirl-nonlive-autosave-v1';
const PREV = 'pinwhirl-nonlive-autosave-prev-v1';
const EARLIER = 'pinwhirl-nonlive-autosave-earlier-v1';

// Test fixture only: the project reader and writer are not on this board yet, so a minimal
// stand-in keeps notes (and counts strokes) through captureNoteData / createNote.
const PROJECT_STAND_IN = () => {
  document.addEventListener('DOMContentLoaded', () => {
    if (typeof window.serializeProjectData !== 'function') {
      window.serializeProjectData = () => ({
        notes: Array.from(document.querySelectorAll('#canvas-content .note')).map((el) => captureNoteData(el)),
        paths: Array.from(document.querySelectorAll('#drawing-layer .drawn-line')).map((el) => ({ id: el.id })),
        resources: JSON.parse(JSON.stringify(state.resources || {})),
      });
    }
    if (typeof window.restoreProjectState !== 'function') {
      window.restoreProjectState = (data) => {
        for (const n of data.notes || []) createNote(n.x, n.y, n.title, n.noteType, {}, n.id);
      };
    }
  });
};

const PIXEL_PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

async function openWithClock(board, opts = {}) {
  return board.open(Object.assign({ initScript: PROJECT_STAND_IN, beforeGoto: (p) => p.clock.install() }, opts));
}

// Two notes and one pen stroke: the stroke is a real drag, so the board is dirty by a recorded edit.
async function makeContent(board, page) {
  await page.evaluate(() => {
    createNote(5000, 5000, 'First', 'default');
    createNote(5400, 5000, 'Second', 'default');
  });
  await page.click('#tool-pen');
  await board.drag(page, [500, 400], [640, 470]);
  await page.click('#tool-move');
}

const slot = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);

describe('autosave', () => {
  const board = useBoard();

  test('a dirty unsaved board is written within one tick', async () => {
    const page = await openWithClock(board);
    await makeContent(board, page);
    assert.equal(await slot(page, ACTIVE), null, 'nothing before the tick');
    await page.clock.runFor(15000);
    // The tick's write has no wait of its own before the slot: it is there once the tick ran.
    await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
    const s = await slot(page, ACTIVE);
    assert.ok(s, 'the slot is written on the first tick');
    assert.equal(s.saved, false);
    assert.equal(s.localProjectName, 'Untitled Project');
    assert.equal(s.projectData.notes.length, 2);
    assert.ok(!('history' in s.projectData));
    assert.ok(Number.isFinite(Date.parse(s.cachedAt)));
  });

  const SKIPS = [
    ['a saved board', () => setLocalProjectSessionMeta({ saved: true })],
    ['a clean board', () => { state.isProjectDirty = false; }],
    ['an empty board', () => {
      document.querySelectorAll('#canvas-content .note, #drawing-layer .drawn-line').forEach((el) => el.remove());
    }],
    ['a live cloud project', () => { window.CloudState = { currentCloudProject: { id: 'p1', name: 'Team' } }; }],
  ];
  for (const [what, setUp] of SKIPS) {
    test(`${what} is not autosaved`, async () => {
      const page = await openWithClock(board);
      await makeContent(board, page);
      await page.evaluate(setUp);
      await page.clock.runFor(15000);
      // A write on the tick is synchronous up to the slot; the media store comes after it.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
      assert.equal(await slot(page, ACTIVE), null);
    });
  }

  test('after a reload the previous session is offered and recovered, with its image from the blob store', async () => {
    const page = await openWithClock(board);
    await makeContent(board, page);
    const imageId = await page.evaluate((png) => ResourceManager.registerResource(png, 'image'), PIXEL_PNG);
    assert.ok(imageId);
    await page.clock.runFor(15000);
    await page.waitForFunction((k) => localStorage.getItem(k), ACTIVE);
    // The media store write has finished when its record can be read back.
    await page.waitForFunction(async () => (await AutosaveBlobCache.readAllBlobs()).length === 1);
    await page.reload({ waitUntil: 'load' });
    await page.clock.runFor(1000);
    await page.waitForFunction(() => document.getElementById('app-dialog-title').textContent === 'Recover Unsaved Project');
    const shown = await page.evaluate(() => ({
      message: document.getElementById('app-dialog-message').textContent,
      chips: Array.from(document.querySelectorAll('.autosave-recovery-chip')).map((c) => c.textContent),
      name: document.querySelector('.autosave-recovery-name').textContent,
    }));
    assert.equal(shown.message, 'You have unsaved work from a previous session:');
    assert.equal(shown.name, 'Untitled board');
    assert.deepEqual(shown.chips, ['2 notes', '1 drawing', 'saved 1 min ago']);
    assert.equal(await slot(page, ACTIVE), null, 'the active slot became the previous one');
    await page.click('.app-dialog-choice:has-text("Recover")');
    await page.waitForFunction(() => document.querySelectorAll('#canvas-content .note').length === 2);
    const after = await page.evaluate((id) => ({
      dirty: state.isProjectDirty,
      image: !!ResourceManager.getRuntimeBlob(id) && ResourceManager.getRuntimeBlob(id).size > 0,
      toast: document.body.textContent.includes('Recovered cached project'),
    }), imageId);
    assert.deepEqual(after, { dirty: true, image: true, toast: true });
    const prev = await slot(page, PREV);
    assert.equal(prev.recovered, true);
    assert.ok(prev.recoveredAt);
    // Recovered once: no prompt on the next start, the menu still has it.
    await page.reload({ waitUntil: 'load' });
    await page.clock.runFor(2000);
    await page.waitForFunction(() => state.elements && state.elements.viewport);
    assert.equal(await page.evaluate(() => AppDialogs.isOpen()), false);
    const fromMenu = page.evaluate(() => openRecoveryDialog());
    await page.waitForFunction(() => AppDialogs.isOpen());
    assert.equal(await page.textContent('#app-dialog-message'), 'You have unsaved work from a previous session:');
    await page.click('.app-dialog-choice:has-text("Decide Later")');
    assert.equal(await fromMenu, null);
  });

  test('an unresolved previous slot is kept when a newer one is promoted, and both are offered', async () => {
    const older = JSON.stringify({ saved: false, cachedAt: new Date(Date.now() - 3 * 3600e3).toISOString(), localProjectName: 'Older', projectData: { notes: [{ id: 'n-old', x: 1, y: 1, title: 'Old', noteType: 'default' }], paths: [] } });
    const newer = JSON.stringify({ saved: false, cachedAt: new Date(Date.now() - 5 * 60e3).toISOString(), localProjectName: 'Newer', projectData: { notes: [], paths: [{ id: 'l1' }, { id: 'l2' }] } });
    const page = await openWithClock(board, { storage: { [PREV]: older, [ACTIVE]: newer } });
    await page.clock.runFor(1000);
    await page.waitForFunction(() => document.querySelectorAll('.autosave-recovery-tab').length === 2);
    assert.equal(await page.textContent('#app-dialog-message'), 'Two cached copies are available. Choose which to bring back:');
    const tabs = await page.$$eval('.autosave-recovery-tab', (els) => els.map((e) => e.textContent));
    assert.deepEqual(tabs, ['Previous session · 5 min ago', 'Earlier session · 3 h ago']);
    assert.equal(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), EARLIER)).localProjectName, 'Older');
    // Discarding the selected (newer) copy keeps the older one and the media store.
    await page.click('.app-dialog-choice:has-text("Discard")');
    assert.equal(await slot(page, PREV), null);
    assert.equal((await slot(page, EARLIER)).localProjectName, 'Older');
  });

  test('a silent reload brings back its own slot without a question, even from a saved board', async () => {
    const unrelated = JSON.stringify({ saved: false, cachedAt: new Date(Date.now() - 86400e3).toISOString(), localProjectName: 'Unrelated', projectData: { notes: [], paths: [] } });
    const page = await openWithClock(board, { storage: { [PREV]: unrelated } });
    await page.clock.runFor(1000);
    await page.waitForFunction(() => AppDialogs.isOpen());
    await page.click('.app-dialog-choice:has-text("Decide Later")');
    await page.evaluate(() => {
      createNote(5000, 5000, 'Kept', 'default');
      setLocalProjectSessionMeta({ name: 'Reloaded', saved: true });
    });
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.evaluate(() => { reloadBoardSilently(); })]);
    await page.clock.runFor(1000);
    await page.waitForFunction(() => document.querySelectorAll('#canvas-content .note').length === 1);
    assert.equal(await page.evaluate(() => AppDialogs.isOpen()), false);
    assert.equal(await page.evaluate(() => getLocalProjectSessionMeta().name), 'Reloaded');
    assert.equal((await slot(page, EARLIER)).localProjectName, 'Unrelated', 'the unrelated slot stays for the menu');
  });

  test('without the silent-reload mark an older slot is offered, not loaded', async () => {
    const unrelated = JSON.stringify({ saved: false, cachedAt: new Date(Date.now() - 86400e3).toISOString(), localProjectName: 'Unrelated', projectData: { notes: [{ id: 'n-u', x: 1, y: 1, title: 'U', noteType: 'default' }], paths: [] } });
    const page = await openWithClock(board, { storage: { [PREV]: unrelated }, initScript: `(${PROJECT_STAND_IN})(); sessionStorage.setItem('pinwhirl.silentBoardReload', '1');` });
    await page.clock.runFor(1000);
    await page.waitForFunction(() => AppDialogs.isOpen());
    assert.equal(await page.evaluate(() => document.querySelectorAll('#canvas-content .note').length), 0);
  });

  // A stand-in for the host's file services: files live in session storage, so they outlast a reload.
  const FAKE_HOST_FILES = () => {
    const read = () => JSON.parse(sessionStorage.getItem('__files') || '{}');
    const write = (files) => sessionStorage.setItem('__files', JSON.stringify(files));
    window.PinwhirlHost = {
      path: { appDataDir: () => Promise.resolve('/data') },
      fs: {
        writeTextFile: (p, t) => { const f = read(); f[p] = String(t); write(f); return Promise.resolve(); },
        exists: (p) => Promise.resolve(p in read()),
        readTextFile: (p) => (p in read() ? Promise.resolve(read()[p]) : Promise.reject(new Error('no such file'))),
      },
      window: {},
    };
  };

  test('in the desktop host the purge moves the autosave slots and the old cache to files, and the slot is still offered', async () => {
    const page = await openWithClock(board, { initScript: `(${FAKE_HOST_FILES})(); (${PROJECT_STAND_IN})();` });
    const previous = JSON.stringify({ saved: false, cachedAt: new Date().toISOString(), localProjectName: 'Spilled', projectData: { notes: [{ id: 'n-s', x: 1, y: 1, title: 'S', noteType: 'default' }], paths: [], pad: 'x'.repeat(50000) } });
    await page.evaluate(([key, text]) => {
      localStorage.setItem(key, text);
      localStorage.setItem('pinwhirl-autosave-cache', '{"old":true}');
      handleStorageOverflow();
    }, [PREV, previous]);
    await page.waitForFunction((key) => localStorage.getItem(key) === null && localStorage.getItem('pinwhirl-autosave-cache') === null, PREV);
    const files = await page.evaluate(() => JSON.parse(sessionStorage.getItem('__files')));
    assert.equal(files['/data/overflow-' + PREV + '.json'], previous);
    assert.equal(files['/data/overflow-autosave.json'], '{"old":true}');
    await page.reload({ waitUntil: 'load' });
    await page.clock.runFor(1000);
    await page.waitForFunction(() => document.querySelector('.autosave-recovery-name'));
    assert.equal(await page.textContent('.autosave-recovery-name'), 'Spilled');
    await page.click('.app-dialog-choice:has-text("Recover")');
    await page.waitForFunction(() => document.querySelectorAll('#canvas-content .note').length === 1);
  });

  test('a big board is written in slices with frames between them, the same data as one pass', async () => {
    const page = await board.open();
    await page.waitForFunction(() => !document.body.classList.contains('boot-loading-active'));
    const r = await page.evaluate(async () => {
      for (let i = 0; i < 600; i++) createNote(1000 + (i % 30) * 220, 1000 + Math.floor(i / 30) * 220, 'N' + i, i % 2 ? 'sticky' : 'default', { content: 'text ' + i });
      const oneGo = JSON.stringify(serializeProjectData({ skipHistory: true }));
      let frames = 0;
      let counting = true;
      const count = () => { frames++; if (counting) requestAnimationFrame(count); };
      requestAnimationFrame(count);
      // A note removed while the slices run is left out, without an error.
      const doomed = document.querySelectorAll('#canvas-content .note')[599];
      requestAnimationFrame(() => destroyNote(doomed));
      const sliced = await serializeProjectDataInSlices({ skipHistory: true }, 1);
      counting = false;
      const expected = JSON.parse(oneGo);
      expected.notes = expected.notes.filter((n) => n.id !== doomed.id);
      // The tick writes the same records, its text also built in chunks.
      await writeNonLiveAutosaveCache();
      const written = JSON.parse(localStorage.getItem(AutosaveSlots.ACTIVE_KEY));
      const now = serializeProjectData({ skipHistory: true });
      return {
        same: JSON.stringify(sliced) === JSON.stringify(expected),
        notes: sliced.notes.length,
        frames,
        slotSame: JSON.stringify(written.projectData) === JSON.stringify(now),
        slotName: written.localProjectName,
      };
    });
    assert.deepEqual({ same: r.same, notes: r.notes, slotSame: r.slotSame, slotName: r.slotName }, { same: true, notes: 599, slotSame: true, slotName: 'Untitled Project' });
    assert.ok(r.frames >= 2, 'frames were drawn while the slices ran: ' + r.frames);
  });
});
