'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const { makeHome, HostSession } = require('./host-harness');

let home;
let session;
let web; // stands in for the product web service
let webOrigin;
before(async () => {
  home = makeHome();
  fs.writeFileSync(path.join(home.dir, 'outside.txt'), 'not for the page');
  web = http.createServer((req, res) => {
    if (req.url === '/update/latest.json') {
      res.writeHead(200, { 'content-type': 'application/json', 'x-served-by': 'web' });
      res.end(JSON.stringify({ version: '1.4.1', method: req.method }));
    } else if (req.url === '/elsewhere') {
      res.writeHead(302, { location: 'https://example.com/' });
      res.end();
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => web.listen(0, '127.0.0.1', r));
  webOrigin = `http://127.0.0.1:${web.address().port}`;
  session = await HostSession.start(home, { env: { PINWHIRL_WEB_ORIGIN: webOrigin } });
});
after(async () => {
  await session.close();
  web.close();
  home.cleanup();
});

test('the page reads and writes inside the application-data folder', async () => {
  const r = await session.call(`
    const dir = await PinwhirlHost.path.appDataDir();
    const file = dir + '/overflow-autosave.json';
    await PinwhirlHost.fs.writeTextFile(file, '{"ok":true}');
    await PinwhirlHost.fs.writeFile(dir + '/bytes.bin', new Uint8Array([0, 255, 7]));
    const bytes = await PinwhirlHost.fs.readFile(dir + '/bytes.bin');
    return { dir, text: await PinwhirlHost.fs.readTextFile(file), bytes: Array.from(bytes) };`);
  assert.equal(r.ok, true, r.error);
  assert.equal(r.value.dir, home.appData);
  assert.equal(r.value.text, '{"ok":true}');
  assert.deepEqual(r.value.bytes, [0, 255, 7]);
  assert.equal(fs.readFileSync(path.join(home.appData, 'overflow-autosave.json'), 'utf8'), '{"ok":true}');
});

test('files outside the scope cannot be read or written', async () => {
  const outside = path.join(home.dir, 'outside.txt');
  for (const body of [
    `return PinwhirlHost.fs.readTextFile(${JSON.stringify(outside)})`,
    `return PinwhirlHost.fs.writeTextFile(${JSON.stringify(outside)}, 'overwritten')`,
    `return PinwhirlHost.fs.readTextFile((await PinwhirlHost.path.appDataDir()) + '/../../outside.txt')`,
    `return PinwhirlHost.fs.readTextFile('/etc/passwd')`,
  ]) {
    const r = await session.call(body);
    assert.equal(r.ok, false, body);
    assert.match(r.error, /path not allowed/);
  }
  assert.equal(fs.readFileSync(outside, 'utf8'), 'not for the page');
});

test('the opener refuses schemes other than web, mail and phone, and paths outside the updates folder', async () => {
  for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'ftp://example.com/x', 'pinwhirl://auth/callback']) {
    const r = await session.call(`return PinwhirlHost.opener.openUrl(${JSON.stringify(url)})`);
    assert.equal(r.ok, false, url);
    assert.match(r.error, /URL not allowed/);
  }
  for (const p of ['/usr/bin/xterm', path.join(home.appData, 'bytes.bin')]) {
    const r = await session.call(`return PinwhirlHost.opener.openPath(${JSON.stringify(p)})`);
    assert.equal(r.ok, false);
    assert.match(r.error, /path not allowed/);
  }
  // Inside the updates folder the scope lets the call through (this bare session may then
  // have no program to open it with, which is a different error).
  const installer = path.join(home.appData, 'updates', 'pinwhirl-1.4.1.deb');
  fs.mkdirSync(path.dirname(installer), { recursive: true });
  fs.writeFileSync(installer, 'package');
  const r = await session.call(`return PinwhirlHost.opener.openPath(${JSON.stringify(installer)})`);
  if (!r.ok) assert.doesNotMatch(r.error, /not allowed/);
});

test('the HTTP client only reaches the product web service', async () => {
  const r = await session.call('return PinwhirlHost.http.fetch("https://example.com/")');
  assert.equal(r.ok, false);
  assert.match(r.error, /URL not allowed/);
});

test('the HTTP client fetches from the product web service and does not follow redirects away', async () => {
  const r = await session.call(`
    const res = await PinwhirlHost.http.fetch(${JSON.stringify('ORIGIN/update/latest.json')});
    const moved = await PinwhirlHost.http.fetch(${JSON.stringify('ORIGIN/elsewhere')});
    return { status: res.status, body: res.json(), servedBy: res.headers['x-served-by'],
             movedStatus: moved.status, location: moved.headers.location };`.replaceAll('ORIGIN', webOrigin));
  assert.equal(r.ok, true, r.error);
  assert.deepEqual(r.value, {
    status: 200, body: { version: '1.4.1', method: 'GET' }, servedBy: 'web', movedStatus: 302, location: 'https://example.com/',
  });
});
