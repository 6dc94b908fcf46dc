'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

// A stand-in for the host bridge. `failing` lists calls that reject ("window.close",
// "invoke:window_close", …); every call is recorded in window.__hostCalls in order.
function fakeHost(failing) {
  window.__hostCalls = [];
  let maximized = false;
  const record = (name, result) => {
    window.__hostCalls.push(name);
    return failing.includes(name) ? Promise.reject(new Error(name + ' refused')) : Promise.resolve(result);
  };
  // Replaces the settings module's save once the start-up (which saves too) has run.
  document.addEventListener('DOMContentLoaded', () => {
    window.addEventListener('load', () => {
      window.saveLocalState = () => { window.__hostCalls.push('saveLocalState'); };
    });
  });
  window.close = () => { window.__hostCalls.push('page-close'); };
  window.PinwhirlHost = {
    invoke: (name) => record('invoke:' + name),
    window: {
      minimize: () => record('window.minimize'),
      maximize: () => { maximized = true; return record('window.maximize'); },
      unmaximize: () => { maximized = false; return record('window.unmaximize'); },
      isMaximized: () => record('window.isMaximized', maximized),
      close: () => record('window.close'),
      startDragging: () => record('window.startDragging'),
    },
    dialog: { save: () => Promise.resolve(null), open: () => Promise.resolve(null) },
    fs: { writeFile: () => Promise.resolve() },
  };
}

// The page is given the origin http://127.0.0.1:<port> without binding that port (other
// programs on the machine may hold it): the browser's requests to it are answered from the
// test server by request interception.
async function borrowOrigin(board, port) {
  const origin = `http://127.0.0.1:${port}`;
  const pattern = origin + '/**';
  const handler = async (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === '/__pinwhirl_blank__') return route.fallback();
    const response = await route.fetch({ url: board.origin + url.pathname + url.search });
    return route.fulfill({ response });
  };
  await board.context.route(pattern, handler);
  return { origin, close: () => board.context.unroute(pattern, handler) };
}

describe('desktop detection on the development server ports', () => {
  const board = useBoard();
  const cases = [
    { port: 1420, desktop: true },
    { port: 1450, desktop: true },
    { port: 1451, desktop: false },
  ];
  for (const c of cases) {
    test(`port ${c.port} ${c.desktop ? 'counts' : 'does not count'} as desktop`, async () => {
      const server = await borrowOrigin(board, c.port);
      try {
        const logs = [];
        const page = await board.open({ origin: server.origin, beforeGoto: (p) => p.on('console', (m) => logs.push(m.text())) });
        assert.equal(await page.evaluate(() => location.port), String(c.port));
        const seen = await page.evaluate(() => ({
          bridge: DesktopBridge.isDesktop,
          bodyClass: document.body.classList.contains('desktop-app'),
          titlebar: getComputedStyle(document.getElementById('desktop-titlebar')).display,
        }));
        assert.deepEqual(seen, { bridge: c.desktop, bodyClass: c.desktop, titlebar: c.desktop ? 'flex' : 'none' });
        assert.equal(logs.includes('[Desktop] Running in browser mode'), !c.desktop);
      } finally {
        await server.close();
      }
    });
  }

  test('the host user agent token alone makes the page desktop', async () => {
    const page = await board.open({
      initScript: () => Object.defineProperty(navigator, 'userAgent', { get: () => 'Mozilla/5.0 AppleWebKit/605.1.15 Pinwhirl/1.4.0' }),
    });
    assert.equal(await page.evaluate(() => DesktopBridge.isDesktop), true);
  });
});

describe('title bar merge and window buttons', () => {
  const board = useBoard();

  test('the header merges into the title bar and the board moves below it', async () => {
    const page = await board.open({ initScript: `(${fakeHost})([])` });
    const layout = await page.evaluate(() => {
      const bar = document.getElementById('desktop-titlebar');
      const logo = document.getElementById('app-logo');
      return {
        slots: Array.from(bar.children).map((el) => el.id),
        left: document.getElementById('header-left').parentNode.id,
        center: document.getElementById('header-center').parentNode.id,
        right: document.getElementById('header-right').parentNode.id,
        headerShown: getComputedStyle(document.getElementById('app-header')).display !== 'none',
        bodyClasses: ['desktop-app', 'desktop-merged-topbar'].every((k) => document.body.classList.contains(k)),
        offset: document.documentElement.style.getPropertyValue('--titlebar-offset'),
        logo: [logo.style.pointerEvents, logo.getAttribute('draggable')],
        titlebarBottom: bar.getBoundingClientRect().bottom,
        viewport: (() => { const r = document.getElementById('canvas-viewport').getBoundingClientRect(); return { top: r.top, bottom: r.bottom }; })(),
        optionsTop: document.getElementById('options-bar').getBoundingClientRect().top,
        // What a user pressing just above and just below the title bar's lower edge would hit.
        aboveEdge: document.elementFromPoint(20, bar.getBoundingClientRect().bottom - 2).closest('#desktop-titlebar') !== null,
        boardBelow: document.getElementById('canvas-viewport').contains(document.elementFromPoint(20, document.getElementById('canvas-viewport').getBoundingClientRect().top + 2)),
        windowHeight: window.innerHeight,
      };
    });
    assert.deepEqual(layout.slots, ['desktop-merged-left', 'desktop-merged-center', 'desktop-merged-spacer', 'desktop-merged-right', 'titlebar-buttons']);
    assert.deepEqual([layout.left, layout.center, layout.right], ['desktop-merged-left', 'desktop-merged-center', 'desktop-merged-right']);
    assert.equal(layout.headerShown, false);
    assert.equal(layout.bodyClasses, true);
    assert.equal(layout.offset, '40px');
    assert.deepEqual(layout.logo, ['none', 'false']);
    // The title bar covers no part of the board or its options, and the board still fills the window below.
    assert.ok(layout.viewport.top >= layout.titlebarBottom, `board top ${layout.viewport.top} under the title bar (${layout.titlebarBottom})`);
    assert.ok(layout.optionsTop >= layout.titlebarBottom, `options bar top ${layout.optionsTop} under the title bar`);
    assert.equal(layout.viewport.bottom, layout.windowHeight);
    assert.equal(layout.aboveEdge, true);
    assert.equal(layout.boardBelow, true);
  });

  test('pressing the title bar strip drags the window; its buttons do not', async () => {
    const page = await board.open({ initScript: `(${fakeHost})([])` });
    const bar = await page.locator('#desktop-merged-spacer').boundingBox();
    await page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await page.click('#titlebar-minimize');
    const calls = await page.evaluate(() => window.__hostCalls);
    assert.deepEqual(calls, ['window.startDragging', 'window.minimize']);
  });

  const buttonCases = [
    { button: 'minimize', failing: [], calls: ['window.minimize'] },
    { button: 'minimize', failing: ['window.minimize'], calls: ['window.minimize', 'invoke:window_minimize'] },
    { button: 'maximize', failing: [], calls: ['window.isMaximized', 'window.maximize'] },
    { button: 'maximize', failing: [], twice: true, calls: ['window.isMaximized', 'window.maximize', 'window.isMaximized', 'window.unmaximize'] },
    { button: 'maximize', failing: ['window.isMaximized'], calls: ['window.isMaximized', 'invoke:window_toggle_maximize'] },
    { button: 'close', failing: [], calls: ['saveLocalState', 'window.close'] },
    { button: 'close', failing: ['window.close'], calls: ['saveLocalState', 'window.close', 'invoke:window_close'] },
    { button: 'close', failing: ['window.close', 'invoke:window_close'], calls: ['saveLocalState', 'window.close', 'invoke:window_close', 'page-close'] },
  ];
  for (const c of buttonCases) {
    const label = `${c.button}${c.twice ? ' twice' : ''}${c.failing.length ? ' when ' + c.failing.join(' and ') + ' fail' : ''}`;
    test(`window button ${label}`, async () => {
      const page = await board.open({ initScript: `(${fakeHost})(${JSON.stringify(c.failing)})` });
      await page.click('#titlebar-' + c.button);
      if (c.twice) {
        await page.waitForFunction((n) => window.__hostCalls.length >= n, 2);
        await page.click('#titlebar-' + c.button);
      }
      await page.waitForFunction((n) => window.__hostCalls.length >= n, c.calls.length);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 50))); // nothing further follows
      assert.deepEqual(await page.evaluate(() => window.__hostCalls), c.calls);
    });
  }

  test('the host command fallback reports failure when there is no invoker', async () => {
    const page = await board.open({ initScript: () => { window.PinwhirlHost = { window: {} }; } });
    assert.equal(await page.evaluate(() => DesktopBridge.invokeHostCommand('window_minimize')), false);
  });
});
