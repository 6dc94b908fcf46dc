// The content policy the board runs under in the web deployment, and the pages served beside
// the board: support and legal pages, and the sign-in relay page.
'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');
const { useBoard, CHROMIUM_ARGS } = require('./harness');
const { startServer } = require('../server/helpers');

// The policy with the origin-specific WebSocket source taken out, so two origins compare.
function policyOf(res, origin) {
  return res.headers.get('content-security-policy').replace(origin.replace(/^http/, 'ws'), '<socket>');
}

describe('the content policy', () => {
  const board = useBoard({ policy: true });

  test('the test server sends the cloud server\'s policy for the board, handler attributes refused', async () => {
    const server = await startServer();
    try {
      const ours = policyOf(await fetch(board.origin + '/canvas/index.html'), board.origin);
      const deployed = policyOf(await fetch(server.url + '/canvas/index.html'), server.url);
      assert.equal(ours, deployed);
      assert.match(deployed, /script-src-attr 'none'/);
    } finally {
      await server.stop();
    }
  });

  test('the board boots and its controls work by real clicks; a planted handler attribute does not run', async () => {
    const page = await board.open({
      // A recorder in place of the real tool switch, installed after the modules have run.
      initScript: () => {
        window.__tools = [];
        document.addEventListener('DOMContentLoaded', () => { window.setTool = (t) => window.__tools.push(t); });
      },
      expectErrors: [/\[policy\] event handler attribute <button onclick> in the document/],
    });
    await page.click('#zoom-in-btn');
    await page.waitForFunction(() => state.scale === 1.1);
    await page.fill('#zoom-input', '250');
    await page.press('#zoom-input', 'Enter');
    await page.waitForFunction(() => state.scale === 2.5);
    await page.click('#reset-view-btn');
    await page.waitForFunction(() => state.scale === 1);
    // Start-up restores the stored tool through the same switch; only the clicks are counted.
    await page.evaluate(() => { window.__tools = []; });
    await page.click('#tool-note');
    await page.click('#tool-eraser');
    assert.deepEqual(await page.evaluate(() => window.__tools), ['note', 'eraser']);

    // The tool options' mode buttons (each group is shown by hand: the stand-in picks no tool).
    const modes = [];
    for (const id of ['#opt-lasso-select', '#opt-eraser-whole', '#opt-vertex-mode', '#opt-box-select', '#opt-eraser-partial']) {
      await page.evaluate((sel) => {
        const group = document.querySelector(sel).closest('.options-group');
        document.querySelectorAll('.options-group').forEach((g) => { g.hidden = g !== group; });
      }, id);
      await page.click(id);
      modes.push(await page.evaluate(() => [state.isLasso, state.eraserMode, state.isVertexMode]));
    }
    assert.deepEqual(modes, [[true, 'partial', false], [true, 'whole', false], [true, 'whole', true], [false, 'whole', true], [false, 'partial', true]]);

    await page.evaluate(() => {
      window.__ran = 0;
      const b = document.createElement('button');
      b.id = 'planted';
      b.textContent = 'planted';
      b.setAttribute('onclick', 'window.__ran = 1');
      b.style.cssText = 'position:fixed;left:300px;top:300px;z-index:99999';
      document.body.appendChild(b);
    });
    await page.click('#planted');
    assert.equal(await page.evaluate(() => window.__ran), 0);
  });
});

describe('support, legal and sign-in pages', () => {
  const board = useBoard({ policy: true });

  // Each page in a context of its own: nothing carries over from one relay case to the next.
  let browser;
  before(async () => {
    browser = await chromium.launch({ executablePath: process.env.PINWHIRL_CHROMIUM || '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  });
  after(() => browser && browser.close());

  async function openPage(file) {
    const page = await (await browser.newContext()).newPage();
    const errors = [];
    // Headless Chromium has no handler for the scheme, and after the first attempt it refuses
    // further launches without a user gesture; the request itself is what the tests read.
    const launchRefused = /^Not allowed to launch 'pinwhirl:\/\/[^']*' because a user gesture is required\.$/;
    page.on('console', (m) => { if (m.type() === 'error' && !launchRefused.test(m.text())) errors.push(m.text()); });
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('requestfailed', (r) => { if (!r.url().startsWith('pinwhirl:')) errors.push('failed ' + r.url()); });
    const navigations = [];
    page.on('request', (r) => { if (r.url().startsWith('pinwhirl:')) navigations.push(r.url()); });
    const response = await page.goto(`${board.origin}/support/${file}`);
    return { page, errors, response, navigations };
  }

  for (const [file, title] of [['help.html', 'Pinwhirl Help'], ['privacy.html', 'Pinwhirl Privacy Policy'], ['terms.html', 'Pinwhirl Terms of Service']]) {
    test(`${file} loads under the policy with its styles and icon, without an error`, async () => {
      const { page, errors, response } = await openPage(file);
      try {
        assert.match(response.headers()['content-security-policy'], /script-src-attr 'none'/);
        await page.waitForFunction(() => document.querySelector('.page-header img').complete);
        const r = await page.evaluate(() => ({
          title: document.title,
          radius: getComputedStyle(document.querySelector('.page-card')).borderTopLeftRadius,
          icon: document.querySelector('.page-header img').naturalWidth,
        }));
        assert.deepEqual(r, { title, radius: '14px', icon: 256 });
        assert.deepEqual(errors, []);
      } finally {
        await page.context().close();
      }
    });
  }

  // query of the relay page (and fragment) → the deep link it sends the browser to
  const RELAY_CASES = [
    ['?deep_link=' + encodeURIComponent('pinwhirl://auth/callback?keep=1') + '&code=abc&state=s1#access_token=t&refresh_token=r',
      'pinwhirl://auth/callback?keep=1&code=abc&state=s1#access_token=t&refresh_token=r'],
    ['?code=xyz', 'pinwhirl://auth/callback?code=xyz'],
    ['?deep_link=' + encodeURIComponent('https://elsewhere.example/cb') + '&code=1', 'pinwhirl://auth/callback?code=1'],
    ['?deep_link=not%20an%20address&code=2', 'pinwhirl://auth/callback?code=2'],
    ['?deep_link=' + encodeURIComponent('javascript:alert(1)') + '#error=access_denied', 'pinwhirl://auth/callback#error=access_denied'],
  ];
  for (const [query, target] of RELAY_CASES) {
    test(`the relay page sends ${query.slice(0, 40)}… on to ${target}`, async () => {
      const { page, errors, navigations } = await openPage('desktop-oauth-callback.html' + query);
      try {
        await page.waitForFunction(() => document.getElementById('relay-status').textContent === 'You can close this tab now.');
        assert.deepEqual(navigations, [target.split('#')[0]]); // requests carry no fragment
        // (While the browser tries the deep link, it shows "Loading …" as the title for a moment.)
        await page.waitForFunction(() => document.title === 'Pinwhirl Sign-In');
        assert.equal(await page.textContent('h1'), 'Signing you in...');
        assert.equal(await page.getAttribute('#relay-link', 'href'), target);
        assert.equal(await page.isVisible('#relay-hint'), true);
        assert.equal(await page.textContent('#relay-hint'),
          'If Pinwhirl did not open, click here. You can close this tab after returning.');
        assert.deepEqual(errors, []);
      } finally {
        await page.context().close();
      }
    });
  }
});
