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
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Starts a static server for the board on `port` (0 = any free one). */
async function serveBoard(port = 0, options = {}) {
  // The served files do not change while tests run: the pages of one browser reuse the scripts
  // and styles of its first board without asking the server again (about 100 requests a load).
  const { server, origin } = await startStaticServer(port, { cacheSeconds: 3600, ...options });
  return {
    origin,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

// With `policy: true` the board is served under the web deployment's content policy, which
// refuses event-handler attributes and foreign <base> addresses. Chromium reports either as a
// policy violation even when it only sits in markup parsed by an inert parser (a sanitiser's
// DOMParser document), where it could never act, so those reports are no sign of a fault.
// What would be one, a handler attribute or a <base> element in the live document, is
// reported by this watch instead (with or without the policy), as a console error that fails
// the test unless it is expected.
const POLICY_NOISE = [
  /^Executing inline event handler violates the following Content Security Policy directive 'script-src-attr 'none''/,
  /^Setting the document's base URI to '.*' violates the following Content Security Policy directive: "base-uri 'self'"/,
];
const LIVE_MARKUP_WATCH = `(() => {
  const report = (what) => console.error('[policy] ' + what + ' in the document');
  const check = (el) => {
    if (el.localName === 'base') report('<base href="' + el.getAttribute('href') + '">');
    for (const a of Array.from(el.attributes || [])) if (/^on/i.test(a.name)) report('event handler attribute <' + el.localName + ' ' + a.name + '>');
  };
  const scan = (node) => {
    if (node.nodeType !== 1) return;
    check(node);
    for (const el of node.querySelectorAll('*')) check(el);
  };
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'attributes') {
        if (/^on/i.test(r.attributeName) && r.target.hasAttribute(r.attributeName)) {
          report('event handler attribute <' + r.target.localName + ' ' + r.attributeName + '>');
        }
      } else {
        r.addedNodes.forEach(scan);
      }
    }
  }).observe(document, { childList: true, subtree: true, attributes: true });
})();`;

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
    if (POLICY_NOISE.some((re) => re.test(text))) return;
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
 *   policy       true: the built-in server sends the web deployment's content policy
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
      // Pages of one test share the origin's storage: an earlier page's autosave tick would put
      // a slot there that the new page then offers to recover, with a dialog over the board.
      // The earlier pages' boards count as saved from here on.
      for (const earlier of pages) {
        if (earlier.isClosed()) continue;
        await earlier.evaluate(() => {
          if (typeof markProjectClean === 'function' && window.state && state.isProjectDirty) markProjectClean();
        }).catch(() => {});
      }
      const page = await browser.context.newPage();
      pages.push(page);
      const watcher = watchErrors(page, opts.expectErrors || []);
      watchers.push(watcher);
      page.boardErrors = watcher.seen;
      await resetStorage(page, origin, opts.storage || {});
      await page.addInitScript(LIVE_MARKUP_WATCH);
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

    /** A left-button mouse drag in `steps` moves, one frame after each and after the release. */
    async drag(page, from, to, steps = 4) {
      await page.mouse.move(from[0], from[1]);
      await page.mouse.down();
      for (let i = 1; i <= steps; i++) {
        await page.mouse.move(from[0] + ((to[0] - from[0]) * i) / steps, from[1] + ((to[1] - from[1]) * i) / steps);
        await waitFrames(page, 1);
      }
      await page.mouse.up();
      await waitFrames(page, 1);
    },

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
      server = await serveBoard(0, { policy: !!options.policy });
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

// Any origin's blank page, where storage can be emptied before the board loads. The route is
// lifted again before the board loads: while a page has routes, Chromium bypasses its HTTP
// cache, and every board would fetch and compile all of its scripts afresh.
const fulfilBlank = (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<!DOCTYPE html><title>blank</title><link rel="icon" href="data:,">' });
async function resetStorageOnce(page, origin, entries) {
  await page.route('**' + BLANK_PAGE, fulfilBlank);
  try {
    await page.goto(origin + BLANK_PAGE);
  } finally {
    await page.unroute('**' + BLANK_PAGE, fulfilBlank);
  }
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

// ---- painted pixels --------------------------------------------------------------------------
// What the user sees, read back from a screenshot: a region's pixels, its dominant colour, and
// whether a point shows a given colour. Screenshots are decoded in a blank page of the same
// browser, so the page under test (and its clock) is left alone.
//
//   const shot = await pixels.capture(page, { x, y, width, height });
//   pixels.dominant(shot)                      -> [r, g, b]
//   await pixels.isColourAt(page, x, y, '#fff176')
//   await pixels.isNoteColourAt(page, noteId, x, y)

const decoders = new WeakMap();

async function decoderPage(context) {
  let pending = decoders.get(context);
  if (!pending) {
    pending = context.newPage().then(async (p) => { await p.goto('about:blank'); return p; });
    decoders.set(context, pending);
  }
  return pending;
}

/** Screenshot of a page region (CSS pixels) as { width, height, rgba: Buffer, at(x, y) }. */
async function capture(page, clip) {
  const rounded = { x: Math.round(clip.x), y: Math.round(clip.y), width: Math.max(1, Math.round(clip.width)), height: Math.max(1, Math.round(clip.height)) };
  const png = await page.screenshot({ clip: rounded, animations: 'disabled', caret: 'hide', scale: 'css' });
  const decoder = await decoderPage(page.context());
  const raw = await decoder.evaluate(async (b64) => {
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const data = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let out = '';
    for (let i = 0; i < data.length; i += 0x8000) out += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    return { width: bitmap.width, height: bitmap.height, b64: btoa(out) };
  }, png.toString('base64'));
  const rgba = Buffer.from(raw.b64, 'base64');
  return {
    width: raw.width,
    height: raw.height,
    rgba,
    /** [r, g, b] at a position inside the region. */
    at(x, y) {
      const i = (Math.round(y) * raw.width + Math.round(x)) * 4;
      return [rgba[i], rgba[i + 1], rgba[i + 2]];
    },
  };
}

/** Parses "#rgb", "#rrggbb" or "rgb(r, g, b)" (or passes an [r, g, b] through). */
function toRgb(colour) {
  if (Array.isArray(colour)) return colour.slice(0, 3);
  const text = String(colour).trim().toLowerCase();
  let m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(text);
  if (m) return m.slice(1).map((d) => parseInt(d + d, 16));
  m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/.exec(text);
  if (m) return m.slice(1).map((d) => parseInt(d, 16));
  m = /^rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(text);
  if (m) return m.slice(1, 4).map(Number);
  throw new Error('not a colour: ' + colour);
}

/** Largest channel difference between two colours. */
function colourDistance(a, b) {
  const x = toRgb(a);
  const y = toRgb(b);
  return Math.max(Math.abs(x[0] - y[0]), Math.abs(x[1] - y[1]), Math.abs(x[2] - y[2]));
}

function sameColour(a, b, tolerance = 12) {
  return colourDistance(a, b) <= tolerance;
}

/** The most frequent colour of a capture (colours within 8 per channel count as one). */
function dominant(shot) {
  const buckets = new Map();
  let best = null;
  for (let i = 0; i < shot.rgba.length; i += 4) {
    const key = (shot.rgba[i] >> 3) << 10 | (shot.rgba[i + 1] >> 3) << 5 | (shot.rgba[i + 2] >> 3);
    let b = buckets.get(key);
    if (!b) { b = { n: 0, r: 0, g: 0, b: 0 }; buckets.set(key, b); }
    b.n++; b.r += shot.rgba[i]; b.g += shot.rgba[i + 1]; b.b += shot.rgba[i + 2];
    if (!best || b.n > best.n) best = b;
  }
  return [Math.round(best.r / best.n), Math.round(best.g / best.n), Math.round(best.b / best.n)];
}

/** Share (0–1) of a capture's pixels that show the colour. */
function shareOf(shot, colour, tolerance = 12) {
  const c = toRgb(colour);
  let n = 0;
  for (let i = 0; i < shot.rgba.length; i += 4) {
    if (Math.abs(shot.rgba[i] - c[0]) <= tolerance && Math.abs(shot.rgba[i + 1] - c[1]) <= tolerance && Math.abs(shot.rgba[i + 2] - c[2]) <= tolerance) n++;
  }
  return n / (shot.width * shot.height);
}

function luminance(colour) {
  const lin = toRgb(colour).map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
}

/** Contrast ratio (1–21) between two colours. */
function contrast(a, b) {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/**
 * How text in a region reads: the background is the dominant colour, the ink is the pixel
 * that contrasts most with it; `inkShare` is the share of pixels at least half that contrast.
 */
function legibility(shot) {
  const background = dominant(shot);
  let ink = background;
  let best = 1;
  for (let i = 0; i < shot.rgba.length; i += 4) {
    const px = [shot.rgba[i], shot.rgba[i + 1], shot.rgba[i + 2]];
    const c = contrast(px, background);
    if (c > best) { best = c; ink = px; }
  }
  let inked = 0;
  for (let i = 0; i < shot.rgba.length; i += 4) {
    if (contrast([shot.rgba[i], shot.rgba[i + 1], shot.rgba[i + 2]], background) >= 1 + (best - 1) / 2) inked++;
  }
  return { background, ink, contrast: best, inkShare: inked / (shot.width * shot.height) };
}

async function isColourAt(page, x, y, colour, tolerance = 12) {
  const shot = await capture(page, { x, y, width: 1, height: 1 });
  return sameColour(shot.at(0, 0), colour, tolerance);
}

/** Whether the point shows the note's own fill (its body colour, a sticky note's colour). */
async function isNoteColourAt(page, noteId, x, y, tolerance = 12) {
  const fill = await page.evaluate((id) => {
    const rec = window.state && state.notes[id];
    const el = document.getElementById(id);
    const sticky = el && el.style.getPropertyValue('--sticky-fill-color');
    return sticky || (rec && (rec.bodyBg || rec.bg)) || '';
  }, noteId);
  if (!fill) throw new Error('note ' + noteId + ' has no fill colour');
  return isColourAt(page, x, y, fill, tolerance);
}

const pixels = { capture, dominant, shareOf, legibility, contrast, colourDistance, sameColour, toRgb, isColourAt, isNoteColourAt };

module.exports = { useBoard, launchBrowser, serveBoard, waitFrames, waitForBoot, pasteClipboard, CHROMIUM_ARGS, pixels };
