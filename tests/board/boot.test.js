'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

function viewCentre(view) {
  return { x: (view.scrollLeft + view.width / 2) / view.scale, y: (view.scrollTop + view.height / 2) / view.scale };
}

function assertCentredOnBoardMiddle(view) {
  const c = viewCentre(view);
  assert.ok(Math.abs(c.x - 500000) <= 1 && Math.abs(c.y - 500000) <= 1, 'view centre ' + JSON.stringify(c));
}

describe('boot', () => {
  const board = useBoard();

  test('an empty board boots with the default state and is centred on the canvas middle', async () => {
    const page = await board.open();
    const facts = await page.evaluate(() => ({
      tool: state.tool,
      scale: state.scale,
      canvasSize: state.canvasSize,
      pageLayout: state.pageLayout,
      stateIsGlobal: window.state === state,
      isFilledAbsent: !('isFilled' in state),
      // Whatever the cache holds must be the live element of the document, never a stale copy.
      cacheStale: Object.entries(state.elements).filter(([, el]) => el && !(el.isConnected && el.id && document.getElementById(el.id) === el)).map(([k]) => k),
      cacheHoldsBoard: state.elements.viewport === document.getElementById('canvas-viewport') && state.elements.content === document.getElementById('canvas-content'),
      address: location.pathname,
      zoomField: document.getElementById('zoom-input').value,
      scaleDisplay: document.getElementById('scale-display').textContent,
    }));
    assert.equal(facts.tool, 'move');
    assert.equal(facts.scale, 1);
    assert.equal(facts.stateIsGlobal, true);
    assert.equal(facts.isFilledAbsent, true);
    assert.deepEqual(facts.canvasSize, { width: 1000000, height: 1000000 });
    assert.deepEqual(facts.pageLayout, {
      useCustom: false, bgColor: null, bgColorSecondary: null, gridColor: null, gridSize: 40,
      gridVisible: true, patternStyle: 'classic-grid', patternOpacity: 85,
    });
    assert.deepEqual(facts.cacheStale, []);
    assert.equal(facts.cacheHoldsBoard, true);
    assert.equal(facts.address, '/canvas/', 'the address loses "index.html"');
    assert.equal(facts.zoomField, '100');
    assert.equal(facts.scaleDisplay, '100%');
    assertCentredOnBoardMiddle(await board.view(page));
  });

  test('a failing load-time step is logged and the later steps still run', async () => {
    const page = await board.open({
      initScript: () => {
        // The settings and hot key modules exist: their stand-ins go in after every script has run.
        document.addEventListener('DOMContentLoaded', () => {
          window.loadLocalState = () => { throw new Error('settings unreadable'); };
          window.initHotkeys = () => { throw new Error('hotkeys broken'); };
        });
      },
      expectErrors: [/^\[Init\] Failed to load local state:/, /^\[Init\] Failed to init hotkeys:/],
    });
    assert.ok(page.boardErrors.some((t) => t.startsWith('[Init] Failed to load local state:')));
    assert.ok(page.boardErrors.some((t) => t.startsWith('[Init] Failed to init hotkeys:')));
    assert.equal(await page.evaluate(() => !!state.elements.viewport), true);
    assertCentredOnBoardMiddle(await board.view(page));
  });

  const centringCases = [
    { name: 'a restore holds the boot', setup: 'window.__bootRestoreHold = true;', centred: false },
    { name: 'a note element sits on the board', setup: "content.appendChild(note);", centred: false },
    { name: 'a runtime note record exists', setup: "state.notes['note-1'] = { rotation: 0 };", centred: false },
    { name: "only the composer's preview note exists", setup: 'document.body.appendChild(note);', centred: true },
  ];
  for (const c of centringCases) {
    test(`start-up centring when ${c.name}: ${c.centred ? 'centred' : 'left alone'}`, async () => {
      const setup = `
        document.addEventListener('readystatechange', () => {
          if (document.readyState !== 'interactive') return;
          const content = document.getElementById('canvas-content');
          const note = document.createElement('div');
          note.className = 'note';
          ${c.setup}
        });`;
      const page = await board.open({ initScript: setup, keepLoadingScreen: true });
      await page.evaluate(() => new Promise((r) => setTimeout(r, 400))); // past the 350 ms attempt
      const view = await board.view(page);
      if (c.centred) assertCentredOnBoardMiddle(view);
      else assert.deepEqual([view.scrollLeft, view.scrollTop], [0, 0]);
    });
  }
});

describe('theme bootstrap', () => {
  const board = useBoard();
  const settings = (obj) => JSON.stringify(obj);
  const cases = [
    { name: 'stored "neon"', storage: { 'pinwhirl.settings.v1': settings({ theme: 'neon' }) }, themeClass: 'neon-mode', boot: 'dark' },
    { name: 'stored "sepia"', storage: { 'pinwhirl.settings.v1': settings({ theme: 'sepia' }) }, themeClass: 'sepia-mode', boot: 'light' },
    { name: 'an unknown theme', storage: { 'pinwhirl.settings.v1': settings({ theme: 'purple-rain' }) }, themeClass: null, boot: 'light' },
    { name: 'an unknown theme, legacy key "midnight"', storage: { 'pinwhirl.settings.v1': settings({ theme: 'nope' }), quibbNotesConfigV4_0: settings({ theme: 'midnight' }) }, themeClass: 'midnight-mode', boot: 'dark' },
    { name: 'damaged settings', storage: { 'pinwhirl.settings.v1': '{"theme": "dark"' }, themeClass: null, boot: 'light' },
    { name: 'no settings, contrast requested', storage: {}, contrast: 'more', themeClass: 'high-contrast-mode', boot: 'dark' },
    { name: 'no settings, forced colours', storage: {}, forcedColors: 'active', themeClass: 'high-contrast-mode', boot: 'dark' },
    { name: 'settings without a theme, contrast requested', storage: { 'pinwhirl.settings.v1': settings({ tool: 'pen' }) }, contrast: 'more', themeClass: null, boot: 'light' },
    { name: 'stored "amoled", contrast requested', storage: { 'pinwhirl.settings.v1': settings({ theme: 'amoled' }) }, contrast: 'more', themeClass: 'amoled-mode', boot: 'dark' },
  ];
  for (const c of cases) {
    test(`${c.name} paints ${c.themeClass || 'light'}`, async () => {
      const page = await board.open({
        storage: c.storage,
        boot: false,
        beforeGoto: (p) => p.emulateMedia({ contrast: c.contrast || 'no-preference', forcedColors: c.forcedColors || 'none' }),
        // The root must carry the theme before the first style sheet is applied.
        initScript: () => {
          window.__firstStyleSheetSeen = null;
          new MutationObserver((records, obs) => {
            for (const r of records) for (const n of r.addedNodes) {
              if (n.tagName === 'LINK' && n.rel === 'stylesheet' && window.__firstStyleSheetSeen === null) {
                window.__firstStyleSheetSeen = { cls: document.documentElement.className, boot: document.documentElement.getAttribute('data-boot-theme') };
                obs.disconnect();
              }
            }
          }).observe(document, { childList: true, subtree: true });
        },
      });
      const seen = await page.evaluate(() => window.__firstStyleSheetSeen);
      const modeClasses = seen.cls.split(/\s+/).filter((k) => k.endsWith('-mode'));
      assert.deepEqual(modeClasses, c.themeClass ? [c.themeClass] : []);
      assert.equal(seen.boot, c.boot);
    });
  }
});

describe('loading screen', () => {
  const board = useBoard();
  // Page time stands still and moves only by runFor, so the timings below are exact.
  const pausedClock = async (page) => {
    await page.clock.install({ time: 1000000 });
    await page.clock.pauseAt(1000000 + 3600 * 1000);
  };
  const overlayState = (page) => page.evaluate(() => {
    const o = document.getElementById('boot-loading-overlay');
    return {
      present: !!o,
      complete: !!o && o.classList.contains('is-complete'),
      hidden: !!o && o.classList.contains('is-hidden'),
      bodyActive: document.body.classList.contains('boot-loading-active'),
      progress: o ? parseFloat(document.getElementById('boot-loading-progress').style.width) : null,
    };
  });

  test('a fast page keeps the screen until 2000 ms, then hides and removes it', async () => {
    const page = await board.open({ boot: false, keepLoadingScreen: true, beforeGoto: pausedClock });
    await page.waitForLoadState('load');
    await page.clock.runFor(1000); // frames after load ask to finish: deferred
    assert.deepEqual(await overlayState(page), { present: true, complete: false, hidden: false, bodyActive: true, progress: 100 });
    await page.clock.runFor(1000);
    assert.equal((await overlayState(page)).complete, true);
    assert.equal((await overlayState(page)).hidden, false);
    await page.clock.runFor(180);
    const hidden = await overlayState(page);
    assert.equal(hidden.hidden, true);
    assert.equal(hidden.bodyActive, false);
    await page.clock.runFor(260);
    assert.equal((await overlayState(page)).present, false);
  });

  test('a sub-resource that never arrives is released by the failsafe at 12000 ms', async () => {
    const warnings = [];
    const page = await board.open({
      boot: false,
      keepLoadingScreen: true,
      beforeGoto: async (p) => {
        p.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
        await p.route('**/assets/never-arrives.png', () => {});
        await pausedClock(p);
      },
      initScript: () => document.addEventListener('DOMContentLoaded', () => {
        const img = document.createElement('img');
        img.src = '/assets/never-arrives.png';
        document.body.appendChild(img);
      }),
    });
    await page.clock.runFor(11990);
    const held = await overlayState(page);
    assert.equal(held.complete, false);
    assert.ok(held.progress > 64 && held.progress <= 92, 'interactive progress stays under its cap: ' + held.progress);
    await page.clock.runFor(20);
    assert.equal((await overlayState(page)).complete, true);
    assert.ok(warnings.includes('[Boot] Failsafe release of loading overlay after timeout'), warnings.join('\n'));
  });

  test('progress is clamped, never goes back and ignores non-numbers', async () => {
    const page = await board.open({ boot: false, keepLoadingScreen: true, initScript: () => { window.__bootRestoreHold = true; } });
    const widths = await page.evaluate(() => {
      const bar = () => parseFloat(document.getElementById('boot-loading-progress').style.width);
      const out = [bar()];
      for (const v of [40, 30, 'x', 250]) { setBootLoadingProgress(v); out.push(bar()); }
      return out;
    });
    assert.equal(widths[0], 100); // the document has completed
    assert.deepEqual(widths.slice(1), [100, 100, 100, 100]);
  });
});
