// The local settings record: a reload keeps what the user set (tool, drawing settings, dock,
// theme, hot keys), the older key is migrated, a first run and a damaged record give the
// defaults, the purge keeps settings, autosave slots and queued collaboration changes, and the
// saved flag follows the edits.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

const SETTINGS_KEY = 'pinwhirl.settings.v1';
const LEGACY_KEY = 'quibbNotesConfigV4_0';
const stored = (page, key = SETTINGS_KEY) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);

describe('local settings', () => {
  const board = useBoard();

  test('a reload keeps the tool, drawing settings, dock, theme and interface flags', async () => {
    const page = await board.open();
    await page.click('#tool-line');
    await page.click('#line-dashed-toggle');
    await page.click('#opt-vertex-mode');
    await page.fill('#line-color', '#ff0000');
    await page.click('#tool-eraser');
    await page.click('#opt-eraser-whole');
    await page.fill('#eraser-width-num', '44');
    await page.dispatchEvent('#eraser-width-num', 'change');
    await page.click('#tool-line');
    await page.evaluate(() => {
      selectDockOrientation('horizontal');
      state.theme = 'midnight';
      toggleFeatureVisibility('zoom-controls', false);
      saveLocalState();
    });
    const before = await stored(page);
    assert.equal(before.tool, 'line');
    const dockBefore = await page.evaluate(() => JSON.stringify(document.getElementById('floating-dock').getBoundingClientRect()));
    await page.reload({ waitUntil: 'load' });
    await board.waitForBoot(page);
    const after = await page.evaluate(() => ({
      tool: state.tool, dashed: state.isDashed, vertex: state.isVertexMode, eraserMode: state.eraserMode,
      eraserWidth: state.eraserWidth, lineColour: document.getElementById('line-color').value,
      orientation: state.dockOrientation, dockBox: JSON.stringify(document.getElementById('floating-dock').getBoundingClientRect()),
      dockHorizontal: document.getElementById('floating-dock').classList.contains('dock-horizontal'),
      themeClass: document.documentElement.classList.contains('midnight-mode'),
      zoomControls: state.featureVisibility && state.featureVisibility['zoom-controls'],
      lineButtonPressed: document.getElementById('tool-line').getAttribute('aria-pressed'),
      dashedPressed: document.getElementById('line-dashed-toggle').getAttribute('aria-pressed'),
    }));
    assert.deepEqual(after, {
      tool: 'line', dashed: true, vertex: true, eraserMode: 'whole', eraserWidth: 44, lineColour: '#ff0000',
      orientation: 'horizontal', dockBox: dockBefore, dockHorizontal: true, themeClass: true,
      zoomControls: false, lineButtonPressed: 'true', dashedPressed: 'true',
    });
  });

  test('only the older key: it is read, normalised, written under the current key and left as it was', async () => {
    const legacy = JSON.stringify({
      theme: 'dark', tool: 'eraser', strokeWidth: 'abc', isDashed: 'true', eraserMode: 'WHOLE', scale: 3,
      uiScale: 1, hotkeys: { 'tool-pen': 'b' }, dockPlacement: { orientation: 'diagonal', anchor: 'top', xRatio: 7, yRatio: 'x' },
    });
    const page = await board.open({ storage: { [LEGACY_KEY]: legacy } });
    const current = await stored(page);
    assert.equal(current.version, 1);
    assert.equal(current.theme, 'dark');
    assert.equal(current.strokeWidth, 2, '"abc" gives the default width');
    assert.equal(current.isDashed, true, '"true" counts as true');
    assert.equal(current.eraserMode, 'partial', '"WHOLE" is not a mode');
    assert.equal(await page.evaluate(() => localStorage.getItem('quibbNotesConfigV4_0')), legacy, 'the old key is untouched');
    assert.equal(await board.state(page, 'scale'), 1, 'the saved zoom is not restored');
    assert.equal(await board.state(page, 'tool'), 'eraser');
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains('dark-mode')));
    // The shortcut the old record carried works.
    await page.mouse.click(600, 400);
    await page.keyboard.press('b');
    assert.equal(await board.state(page, 'tool'), 'pen');
  });

  test('first run: move tool, light theme, default dock, record written', async () => {
    const page = await board.open();
    const cfg = await stored(page);
    assert.equal(cfg.tool, 'move');
    assert.equal(cfg.theme, 'light');
    assert.equal(cfg.animationsEnabled, true);
    assert.deepEqual(cfg.dockPlacement, { version: 1, orientation: 'vertical', anchor: 'right', xRatio: 1, yRatio: 0.5 });
  });

  test('first run asks for more contrast: the high-contrast theme', async () => {
    const page = await board.open({ beforeGoto: (p) => p.emulateMedia({ forcedColors: 'active' }) });
    assert.equal((await stored(page)).theme, 'high-contrast');
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains('high-contrast-mode')));
  });

  for (const damaged of ['{not json', '[1,2]', '"text"', 'null']) {
    test(`a damaged record (${damaged}) gives the defaults and a fresh record, with no error`, async () => {
      const page = await board.open({ storage: { [SETTINGS_KEY]: damaged } });
      assert.equal(await board.state(page, 'tool'), 'move');
      const cfg = await stored(page);
      assert.equal(cfg.version, 1);
      assert.equal(cfg.theme, 'light');
      await page.click('#tool-pen');
      assert.equal((await stored(page)).tool, 'pen');
    });
  }

  test('the purge removes at most five large values and never settings, autosave slots or queued changes', async () => {
    const big = (n) => 'x'.repeat(n);
    const kept = {
      [LEGACY_KEY]: JSON.stringify({ pad: big(60000) }),
      'pinwhirl-nonlive-autosave-v1': JSON.stringify({ projectData: { notes: [] }, pad: big(90000) }),
      'pinwhirl-nonlive-autosave-prev-v1': JSON.stringify({ projectData: { notes: [] }, pad: big(80000) }),
      'pinwhirl-nonlive-autosave-earlier-v1': JSON.stringify({ projectData: { notes: [] }, pad: big(70000) }),
      'pinwhirl-collab-sync-queue:p1': big(85000),
      'app_hotkeys': '{}',
      'pinwhirl.gizmoSize': '120',
    };
    const others = {};
    for (let i = 0; i < 7; i++) others['media-cache-' + i] = big(20000 + i * 1000);
    others['small-entry'] = big(9000);
    // Seeded after the start, which would promote the active slot.
    const page = await board.open();
    await page.evaluate((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      // The settings record made large too, so that size alone would pick it.
      const cfg = JSON.parse(localStorage.getItem('pinwhirl.settings.v1'));
      cfg.featureVisibility = { pad: 'y'.repeat(100000) };
      localStorage.setItem('pinwhirl.settings.v1', JSON.stringify(cfg));
    }, Object.assign({}, kept, others));
    const removed = await page.evaluate(() => handleStorageOverflow());
    assert.equal(removed, 5);
    const left = await page.evaluate(() => Object.keys(localStorage));
    for (const key of Object.keys(kept).concat([SETTINGS_KEY, 'small-entry', 'media-cache-0', 'media-cache-1'])) {
      assert.ok(left.includes(key), key + ' survives');
    }
    for (let i = 2; i < 7; i++) assert.ok(!left.includes('media-cache-' + i), 'media-cache-' + i + ' is purged, largest first');
    await page.waitForFunction(() => /Freed storage space by clearing 5 cached items\./.test(document.body.textContent));
  });

  test('saved flag: clean marks it saved and drops the active slot; a recorded edit unmarks it', async () => {
    const page = await board.open();
    await page.evaluate(() => {
      localStorage.setItem('pinwhirl-nonlive-autosave-v1', '{"projectData":{"notes":[]}}');
      markProjectClean();
    });
    assert.deepEqual(await page.evaluate(() => [getLocalProjectSessionMeta().saved, state.isProjectDirty,
      localStorage.getItem('pinwhirl-nonlive-autosave-v1')]), [true, false, null]);
    await page.click('#tool-pen');
    await board.drag(page, [500, 400], [620, 460]);
    assert.deepEqual(await page.evaluate(() => [getLocalProjectSessionMeta().saved, state.isProjectDirty]), [false, true]);
  });

  test('the title chip shows the normalised local project name', async () => {
    const page = await board.open();
    await page.evaluate(() => setLocalProjectSessionMeta({ name: '  My \n  board  ' }));
    assert.equal(await page.textContent('#project-title-display .project-title-name'), 'My board');
    await page.evaluate(() => setLocalProjectSessionMeta({ name: '   ' }));
    assert.equal(await page.textContent('#project-title-display .project-title-name'), 'Untitled Project');
  });
});
