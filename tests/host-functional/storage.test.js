'use strict';
// The web view's storage lives in the application data folder: a setting and an autosaved
// media record written in one run are there in the next.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makeHome, HostSession } = require('./host-harness');

test('local storage and the indexed database survive a restart', async () => {
  const home = makeHome();
  try {
    const first = await HostSession.start(home);
    try {
      const r = await first.call(`
        setTool('pen');
        const ok = await AutosaveBlobCache.writeBlobs([{ resourceId: 'res-kept', blob: new Blob(['kept bytes'], { type: 'text/plain' }) }]);
        return { ok, tool: JSON.parse(localStorage.getItem('pinwhirl.settings.v1')).tool };`);
      assert.equal(r.ok, true, r.error);
      assert.deepEqual(r.value, { ok: true, tool: 'pen' });
    } finally {
      await first.close();
    }
    assert.ok(fs.existsSync(path.join(home.appData, 'webview')), 'the site data folder is in the application data folder');

    const second = await HostSession.start(home);
    try {
      const r = await second.call(`
        const rows = await AutosaveBlobCache.readAllBlobs();
        return { tool: state.tool, rows: await Promise.all(rows.map(async (x) => x.resourceId + ':' + await x.blob.text())) };`);
      assert.equal(r.ok, true, r.error);
      assert.deepEqual(r.value, { tool: 'pen', rows: ['res-kept:kept bytes'] });
    } finally {
      await second.close();
    }
  } finally {
    home.cleanup();
  }
});
