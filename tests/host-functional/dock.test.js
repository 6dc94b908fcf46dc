'use strict';
// The dock inside the real host: its tool icons come from the compiled-in assets under the
// host's content policy and are painted in the window (WebDriver screenshots do not return in
// this host, so the window is read from the X server), and a real click on a button chooses
// its tool.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { makeHome, HostSession, waitFor, readWindowPixels } = require('./host-harness');

const TOOLS = ['move', 'pen', 'line', 'square', 'circle', 'triangle', 'note', 'eraser', 'select'];

let home;
let session;
before(async () => {
  home = makeHome();
  session = await HostSession.start(home);
  await waitFor(() => session.run('return typeof state === "object" && state !== null && !!state.dockPlacement'), { what: 'the placed dock' });
  // The loading screen covers the window for its first moments.
  await waitFor(() => session.run('return !document.getElementById("boot-loading-overlay")'), { what: 'the loading screen to go' });
});
after(async () => {
  await session.close();
  home.cleanup();
});

test('every tool icon is served from the compiled-in assets and painted in the dock', async () => {
  const mark = session.outputMark();
  const served = await session.call(`
    const out = [];
    for (const icon of document.querySelectorAll('#floating-dock .dock-icon')) {
      const cs = getComputedStyle(icon);
      const url = /url\\("?([^")]+)"?\\)/.exec(cs.maskImage || cs.webkitMaskImage || '');
      if (!url) { out.push({ tool: icon.parentElement.dataset.tool, url: null }); continue; }
      const res = await fetch(url[1]);
      out.push({ tool: icon.parentElement.dataset.tool, url: url[1], status: res.status, type: res.headers.get('content-type') });
    }
    return out;`);
  assert.equal(served.ok, true, served.error);
  assert.deepEqual(served.value.map((s) => s.tool), TOOLS);
  for (const s of served.value) {
    assert.match(String(s.url), new RegExp('^pinwhirl-asset://.*/assets/tools/' + s.tool + '\\.svg$'), s.tool);
    assert.equal(s.status, 200, s.tool);
    assert.match(String(s.type), /^image\/svg\+xml/, s.tool);
  }

  // What the window shows: each icon has ink on its button.
  const looks = await readWindowPixels(session, `
    return Array.from(document.querySelectorAll('#floating-dock .dock-icon')).map((icon) => {
      const r = icon.getBoundingClientRect();
      const d = ctx.getImageData(Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)).data;
      const lum = (i) => 0.2126 * d[i] + 0.7152 * d[i + 1] + 0.0722 * d[i + 2];
      const corner = lum(0);
      let ink = 0;
      for (let i = 0; i < d.length; i += 4) if (Math.abs(lum(i) - corner) > 60) ink++;
      return { tool: icon.parentElement.dataset.tool, size: r.width, share: ink / (d.length / 4) };
    });`);
  assert.equal(looks.ok, true, looks.error);
  for (const look of looks.value) {
    assert.ok(look.size >= 16, look.tool + ' icon size');
    assert.ok(look.share >= 0.05, `${look.tool} icon painted: ${JSON.stringify(look)}`);
  }
  assert.deepEqual(session.consoleErrors(mark), []);
});

test('a real click on a dock button chooses its tool', async () => {
  await session.click('#tool-circle');
  await waitFor(() => session.run('return state.tool === "circle"'), { what: 'the circle tool' });
  assert.equal(await session.run('return document.querySelector("#floating-dock .dock-tool.active").dataset.tool'), 'circle');
  await session.click('#tool-move');
  await waitFor(() => session.run('return state.tool === "move"'), { what: 'the move tool' });
});
