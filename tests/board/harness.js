// Browser test harness for the board: one headless Chromium per test file (fresh profile
// folder), a fresh page per test, the board served from this checkout on 127.0.0.1.
//
//   const { describe, test } = require('node:test');
//   const { useBoard } = require('./harness');
//   describe('zoom', () => {
//     const board = useBoard();
//     test('wheel zooms', async () => {
//       const page = await board.open();
//       await page.mouse.move(400, 300);
//       await page.mouse.wheel(0, -100);
//       await board.frames(page, 2);
//       assert.equal(await board.state(page, 'scale'), 1.1);
//     });
//   });
//
// A test fails on any uncaught page error or console error that it did not list in
// `expectErrors` (regular expressions matched against the message text).
'use strict';
const { before, after, afterEach } = require('node:test');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { startStaticServer } = require('../../tools/static-server');

const CHROMIUM = process.env.PINWHIRL_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const BOARD_PATH = '/canvas/index.html';
const DEFAULT_VIEWPORT = { width: 1280, height: 800 };

async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pinwhirl-board-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: DEFAULT_VIEWPORT,
  });
  // Any origin's blank page, where storage can be emptied before the board loads.
  await context.route('**' + BLANK_PAGE, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<!DOCTYPE html><title>blank</title>' }));
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Starts a static server for the board on `port` (0 = any free one). */
async function serveBoard(port = 0) {
  const { server, origin } = await startStaticServer(port);
  return {
    origin,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

// Watches a page for errors; `check()` throws when one was not expected.
function watchErrors(page, expected) {
  const seen = [];
  const unexpected = [];
  const isExpected = (text) => expected.some((re) => re.test(text));
  page.on('pageerror', (err) => {
    const text = 'Uncaught ' + (err && err.stack ? err.stack : String(err));
    seen.push(text);
    if (!isExpected(text)) unexpected.push(text);
  });
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const text = msg.text();
    seen.push(text);
    if (!isExpected(text)) unexpected.push(text);
  });
  return {
    seen,
    check() {
      if (unexpected.length) throw new Error('Unexpected page errors:\n  ' + unexpected.join('\n  '));
    },
  };
}

async function waitFrames(page, count = 1) {
  await page.evaluate((n) => new Promise((resolve) => {
    const step = (left) => (left <= 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
    step(n);
  }), count);
}

// Boot is done when the load-time initialisation has filled the element cache and its last
// scheduled start-up step (the centring and onboarding 350 ms after load) has run; input sent
// earlier could be undone by that late centring.
var SETTLE_AFTER_LOAD_MS = 400;
async function waitForBoot(page) {
  await page.waitForFunction(() => document.readyState === 'complete' &&
    typeof window.state === 'object' && state.elements && state.elements.viewport);
  await page.evaluate((settle) => new Promise((resolve) => {
    const nav = performance.getEntriesByType('navigation')[0];
    const loadedAt = nav && nav.loadEventEnd ? nav.loadEventEnd : performance.now();
    setTimeout(resolve, Math.max(0, loadedAt + settle - performance.now()));
  }), SETTLE_AFTER_LOAD_MS);
  await waitFrames(page, 2);
}

/**
 * Registers before/after hooks for the enclosing describe (or file) and returns the board
 * helpers. Options:
 *   origin       an already running server to test instead of the built-in static server
 *   startServer  async () => ({ origin, close }) started before and closed after the file's
 *                tests (for example the cloud server serving the board)
 */
function useBoard(options = {}) {
  let browser = null;
  let server = null;
  const pages = [];
  const watchers = [];
  const board = {
    origin: options.origin || null,
    get context() { return browser.context; },

    /**
     * Opens the board in a fresh page with empty storage.
     *   storage      local storage entries to seed ({ key: string value })
     *   initScript   a function or source run in the page before any of its own scripts
     *   query        query string (without "?")
     *   origin       another origin serving the board (the desktop-detection tests)
     *   expectErrors regular expressions for console errors this test provokes
     *   boot         false: return as soon as the document is parsed
     *   keepLoadingScreen  true: leave the loading screen in place (it otherwise stops
     *                input for 2 s, which only the loading-screen tests want)
     *   beforeGoto   async (page) => {} for emulation or routing before navigation
     */
    async open(opts = {}) {
      const origin = opts.origin || board.origin;
      const page = await browser.context.newPage();
      pages.push(page);
      const watcher = watchErrors(page, opts.expectErrors || []);
      watchers.push(watcher);
      page.boardErrors = watcher.seen;
      await resetStorage(page, origin, opts.storage || {});
      if (opts.initScript) await page.addInitScript(opts.initScript);
      if (opts.beforeGoto) await opts.beforeGoto(page);
      const url = origin + BOARD_PATH + (opts.query ? '?' + opts.query : '');
      await page.goto(url, { waitUntil: opts.boot === false ? 'domcontentloaded' : 'load' });
      if (opts.boot === false) return page;
      await waitForBoot(page);
      if (!opts.keepLoadingScreen) {
        await page.addStyleTag({ content: '#boot-loading-overlay { display: none !important; }' });
      }
      return page;
    },

    frames: waitFrames,
    waitForBoot,

    /** Reads a value from `state` by dotted path, e.g. 'scale' or 'panStart.x'. */
    async state(page, dotted) {
      return page.evaluate((p) => p.split('.').reduce((o, k) => (o == null ? o : o[k]), window.state), dotted);
    },

    /** Scroll offsets and client size of the board viewport. */
    async view(page) {
      return page.evaluate(() => {
        const v = document.getElementById('canvas-viewport');
        const r = v.getBoundingClientRect();
        return { scrollLeft: v.scrollLeft, scrollTop: v.scrollTop, width: v.clientWidth, height: v.clientHeight, left: r.left, top: r.top, scale: state.scale };
      });
    },
  };

  before(async () => {
    if (options.startServer) {
      server = await options.startServer();
      board.origin = server.origin;
    } else if (!board.origin) {
      server = await serveBoard(0);
      board.origin = server.origin;
    }
    browser = await launchBrowser();
  });

  afterEach(async () => {
    const open = pages.splice(0);
    const checks = watchers.splice(0);
    await Promise.all(open.map((p) => p.close().catch(() => {})));
    for (const w of checks) w.check();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.close();
  });

  return board;
}

// Local storage survives between pages of one profile, so each test starts from a blank
// origin page that empties it (and seeds what the test asks for) before the board loads.
const BLANK_PAGE = '/__pinwhirl_blank__';
async function resetStorage(page, origin, entries) {
  // On a heavily loaded machine Chromium occasionally swaps the blank page's frame while
  // the evaluation starts ("Frame not found"); the reset is idempotent, so try again.
  for (let attempt = 1; ; attempt++) {
    try {
      await resetStorageOnce(page, origin, entries);
      return;
    } catch (err) {
      if (attempt >= 3 || !/Frame not found|Execution context was destroyed|Target closed/i.test(String(err && err.message))) throw err;
    }
  }
}

async function resetStorageOnce(page, origin, entries) {
  await page.goto(origin + BLANK_PAGE);
  await page.evaluate(async (seed) => {
    localStorage.clear();
    sessionStorage.clear();
    if (indexedDB.databases) {
      const dbs = await indexedDB.databases();
      await Promise.all(dbs.map((db) => new Promise((resolve) => {
        const req = indexedDB.deleteDatabase(db.name);
        req.onsuccess = req.onerror = req.onblocked = () => resolve();
      })));
    }
    for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value);
  }, entries);
}

/**
 * A real paste: puts `html` (text/html) and `text` (text/plain) on the system clipboard through
 * the page's clipboard interface and presses Ctrl+V, so the focused element gets the browser's
 * own paste event, default action included. Headless Chromium needs the clipboard permissions,
 * which are granted to the page's origin here.
 */
async function pasteClipboard(page, { html = '', text = '' } = {}) {
  const origin = new URL(page.url()).origin;
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  await page.evaluate(async ([h, t]) => {
    const items = {};
    if (h) items['text/html'] = new Blob([h], { type: 'text/html' });
    items['text/plain'] = new Blob([t], { type: 'text/plain' });
    await navigator.clipboard.write([new ClipboardItem(items)]);
  }, [html, text]);
  await page.keyboard.press('Control+V');
}

module.exports = { useBoard, launchBrowser, serveBoard, waitFrames, waitForBoot, pasteClipboard, CHROMIUM_ARGS };
