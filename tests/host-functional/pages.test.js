'use strict';
// The support and legal pages, compiled in with the board, open in the window under the
// content policy without a console error, styled and with their icon.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { makeHome, HostSession, waitFor } = require('./host-harness');

let home;
let session;
before(async () => {
  home = makeHome();
  session = await HostSession.start(home);
});
after(async () => {
  await session.close();
  home.cleanup();
});

const PAGES = [
  { file: 'help.html', title: 'Pinwhirl Help', heading: 'Help' },
  { file: 'privacy.html', title: 'Pinwhirl Privacy Policy', heading: 'Privacy Policy' },
  { file: 'terms.html', title: 'Pinwhirl Terms of Service', heading: 'Terms of Service' },
];

for (const p of PAGES) {
  test(`${p.file} loads under the policy, styled, with its icon and no console error`, async () => {
    const url = `pinwhirl-asset://app/support/${p.file}`;
    const mark = session.outputMark();
    await session.navigate(url);
    await waitFor(() => session.run('return document.readyState === "complete" && location.href === arguments[0]', url),
      { what: p.file });
    const r = await session.call(`
      const icon = document.querySelector('.page-header img');
      await (icon.complete ? null : new Promise((res) => icon.addEventListener('load', res, { once: true })));
      const res = await fetch(location.href);
      const card = getComputedStyle(document.querySelector('.page-card'));
      return { title: document.title, heading: document.querySelector('h1').textContent,
               csp: res.headers.get('content-security-policy'), radius: card.borderTopLeftRadius,
               iconWidth: icon.naturalWidth, links: Array.from(document.querySelectorAll('.page-nav a')).map((a) => a.getAttribute('href')) };`);
    assert.equal(r.ok, true, r.error);
    assert.equal(r.value.title, p.title);
    assert.equal(r.value.heading, p.heading);
    assert.match(r.value.csp, /script-src-attr 'none'/);
    assert.equal(r.value.radius, '14px', 'the page style sheet applies');
    assert.ok(r.value.iconWidth > 0, 'the application icon is shown');
    assert.deepEqual(r.value.links, ['help.html', 'privacy.html', 'terms.html']);
    assert.deepEqual(session.consoleErrors(mark), []);
  });
}

test('the pages follow the board\'s stored theme', async () => {
  await session.navigate('pinwhirl-asset://app/support/help.html');
  await waitFor(() => session.run('return document.readyState === "complete" && location.pathname.endsWith("help.html")'), { what: 'help' });
  await session.run('localStorage.setItem("pinwhirl.settings.v1", JSON.stringify({ theme: "midnight" })); location.reload(); return 1');
  await waitFor(() => session.run('return document.readyState === "complete" && document.documentElement.classList.contains("midnight-mode")'),
    { what: 'the dark page' });
  assert.equal(await session.run('return getComputedStyle(document.querySelector(".page-card")).backgroundColor'), 'rgb(37, 38, 44)');
});
