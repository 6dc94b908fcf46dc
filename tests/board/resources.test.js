'use strict';
// Resource store: registration and ids, references, object addresses, thumbnail tiers, legacy
// inline data, cloud downloads, release. Everything runs through `ResourceManager` in the board.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useBoard } = require('./harness');

const FIXTURES = path.join(__dirname, '..', 'fixtures', 'resources');
const fixture = (name) => fs.readFileSync(path.join(FIXTURES, name)).toString('base64');
const GOOD_PNG = fixture('two-halves-200x100.png');
const DAMAGED_PNG = fixture('damaged-truncated.png');

// Page-side helpers, installed before the board's own scripts.
function pageHelpers() {
  window.__bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  window.__file = (b64, name, type) => new File([window.__bytes(b64)], name, { type });
  window.__until = (check, ms = 10000) => new Promise((resolve, reject) => {
    const started = performance.now();
    const poll = () => {
      let value;
      try { value = check(); } catch (err) { reject(err); return; }
      if (value) resolve(value);
      else if (performance.now() - started > ms) reject(new Error('timed out waiting for ' + check));
      else setTimeout(poll, 10);
    };
    poll();
  });
  // Width, height and type of the image behind an address, or the reason it is unusable.
  window.__probe = async (url) => {
    try {
      const blob = await (await fetch(url)).blob();
      const bmp = await createImageBitmap(blob);
      const out = { width: bmp.width, height: bmp.height, type: blob.type };
      bmp.close();
      return out;
    } catch (err) {
      return { error: String(err && err.name) };
    }
  };
  window.__fetchable = (url) => fetch(url).then(() => true, () => false);
}

function watchConsole(page, type) {
  const lines = [];
  page.on('console', (msg) => { if (msg.type() === type) lines.push(msg.text()); });
  return lines;
}
const watchWarnings = (page) => watchConsole(page, 'warning');

describe('resource store', () => {
  const board = useBoard();
  const open = (opts = {}) => board.open({ initScript: pageHelpers, ...opts });
  // Fetching a revoked address is how a test sees that it is gone; the browser logs each one.
  const REVOKED_FETCH = [/Failed to load resource: net::ERR_FILE_NOT_FOUND/];

  test('ids: every registration of content is a new resource, a "ref:" adds a reference', async () => {
    const page = await open();
    const warnings = watchWarnings(page);
    const r = await page.evaluate((b64) => {
      const file = __file(b64, 'a.png', 'image/png');
      const first = ResourceManager.registerResource(file);
      const second = ResourceManager.registerResource(file);
      const again = ResourceManager.registerResource('ref:' + first);
      const unknown = ResourceManager.registerResource('ref:res_blob_1_imagepng_1');
      // Same size, same type, same millisecond: the ids must still differ.
      const realNow = Date.now;
      const frozen = realNow() + 5000;
      Date.now = () => frozen;
      const sameA = ResourceManager.registerResource(new Blob(['abc'], { type: 'text/plain' }), 'model');
      const sameB = ResourceManager.registerResource(new Blob(['xyz'], { type: 'text/plain' }), 'model');
      Date.now = realNow;
      // Released, then the clock stands still again: the id is not handed out a second time.
      ResourceManager.releaseResource(sameB);
      Date.now = () => frozen;
      const sameC = ResourceManager.registerResource(new Blob(['xyz'], { type: 'text/plain' }), 'model');
      Date.now = realNow;
      return {
        first, second, again, unknown, sameA, sameB, sameC, frozen,
        refs: ResourceManager.getResource(first).refs,
        secondRefs: ResourceManager.getResource(second).refs,
        entry: ResourceManager.getResource('ref:' + first),
        size: file.size,
        count: Object.keys(state.resources).length,
      };
    }, GOOD_PNG);
    const idShape = new RegExp('^res_blob_' + r.size + '_imagepng_\\d{13}$');
    assert.match(r.first, idShape);
    assert.match(r.second, idShape);
    assert.notEqual(r.first, r.second);
    assert.equal(r.again, r.first);
    assert.equal(r.refs, 2);
    assert.equal(r.secondRefs, 1);
    assert.equal(r.unknown, null);
    assert.ok(warnings.some((w) => w === '[ResourceManager] Registering invalid ref: res_blob_1_imagepng_1'));
    assert.deepEqual([r.sameA, r.sameB, r.sameC], [0, 1, 2].map((n) => 'res_blob_3_textplain_' + (r.frozen + n)));
    assert.deepEqual(Object.keys(r.entry).sort(), ['created', 'id', 'mimeType', 'refs', 'type']);
    assert.equal(r.entry.type, 'image');
    assert.equal(r.entry.mimeType, 'image/png');
    assert.equal(r.count, 4);
  });

  test('content forms: file, raw bytes, data address; bad content is refused with a message', async () => {
    const page = await open();
    const warnings = watchWarnings(page);
    const r = await page.evaluate((b64) => {
      const reg = (content, type) => {
        const id = ResourceManager.registerResource(content, type);
        const e = id && ResourceManager.getResource(id);
        return e ? { type: e.type, mimeType: e.mimeType, id } : id;
      };
      return {
        bytes: reg(__bytes(b64).buffer),
        view: reg(__bytes(b64)),
        dataAddress: reg('data:image/png;base64,' + b64),
        percentData: reg('data:image/svg+xml,%3Csvg%20xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22%2F%3E'),
        pdfBytes: reg(new TextEncoder().encode('%PDF-1.4 tiny'), 'pdf'),
        webAddress: reg('https://example.com/picture.png'),
        emptyBytes: reg(new Uint8Array(0)),
        emptyFile: reg(new File([], 'empty.png', { type: 'image/png' })),
        badBase64: reg('data:image/png;base64,@@not base64@@'),
        noComma: reg('data:image/png;base64'),
        number: reg(42),
        nothing: reg(null),
        plainObject: reg({ data: 'x' }),
        unknownType: reg(new Blob(['abc'], { type: 'text/plain' }), 'spreadsheet'),
        count: Object.keys(state.resources).length,
      };
    }, GOOD_PNG);
    assert.equal(r.bytes.mimeType, 'image/png', 'raw bytes get their type from their signature');
    assert.equal(r.view.mimeType, 'image/png');
    assert.deepEqual([r.dataAddress.type, r.dataAddress.mimeType], ['image', 'image/png']);
    assert.equal(r.percentData.mimeType, 'image/svg+xml');
    assert.deepEqual([r.pdfBytes.type, r.pdfBytes.mimeType], ['pdf', 'application/pdf']);
    assert.equal(r.unknownType.type, 'image');
    for (const key of ['webAddress', 'emptyBytes', 'emptyFile', 'badBase64', 'noComma', 'number', 'nothing', 'plainObject']) {
      assert.equal(r[key], null, key);
    }
    assert.equal(r.count, 6);
    const expected = [
      '[ResourceManager] Refusing to register an empty resource',
      '[ResourceManager] Not a decodable data address; nothing registered',
      '[ResourceManager] Cannot register content of type number',
      '[ResourceManager] Cannot register content of type null',
      '[ResourceManager] Cannot register content of type Object',
      '[ResourceManager] Unknown resource type "spreadsheet"; treating it as "image"',
    ];
    for (const text of expected) assert.ok(warnings.includes(text), 'missing warning: ' + text);
  });

  test('resolveContent gives the data\'s object address for known refs, "" for unknown ones', async () => {
    const page = await open();
    const warnings = watchWarnings(page);
    const r = await page.evaluate(async (b64) => {
      const id = ResourceManager.registerResource(__file(b64, 'a.png', 'image/png'));
      const url = ResourceManager.resolveContent('ref:' + id);
      const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
      return {
        url,
        same: url === ResourceManager.getOrCreateObjectURL(id) && url === ResourceManager.getLOD(id, 'full'),
        roundTrip: bytes.length === __bytes(b64).length && bytes.every((v, i) => v === __bytes(b64)[i]),
        unknown: ResourceManager.resolveContent('ref:res_blob_9_imagepng_9'),
        plain: ResourceManager.resolveContent('https://example.com/a.png'),
        notText: ResourceManager.resolveContent(7),
        proto: ResourceManager.resolveContent('ref:__proto__'),
        lodUnknown: ResourceManager.getLOD('res_blob_9_imagepng_9', 'tiny'),
      };
    }, GOOD_PNG);
    assert.match(r.url, /^blob:/);
    assert.ok(r.same);
    assert.ok(r.roundTrip);
    assert.equal(r.unknown, '');
    assert.equal(r.plain, 'https://example.com/a.png');
    assert.equal(r.notText, 7);
    assert.equal(r.proto, '');
    assert.equal(r.lodUnknown, null);
    assert.deepEqual(warnings, [], 'resolving does not register anything');
  });

  test('an image gets "tiny" and "low" at once and "medium" only when asked for', async () => {
    const page = await open();
    const r = await page.evaluate(async (b64) => {
      const ready = [];
      window.VisibilityManager = { onResourceLODReady: (id) => ready.push(id) };
      const id = ResourceManager.registerResource(__file(b64, 'a.png', 'image/png'));
      const entry = ResourceManager.getResource(id);
      await __until(() => entry.lods && entry.lods.tiny && entry.lods.low);
      const eager = { tiny: await __probe(entry.lods.tiny), low: await __probe(entry.lods.low) };
      const hadMedium = 'medium' in entry.lods;
      const full = ResourceManager.getOrCreateObjectURL(id);
      const firstMedium = ResourceManager.getLOD(id, 'medium');
      await __until(() => entry.lods.medium);
      return {
        eager, hadMedium, volatile: entry.lodsVolatile, readyFor: ready,
        firstMediumIsFull: firstMedium === full,
        medium: await __probe(ResourceManager.getLOD(id, 'medium')),
        id,
      };
    }, GOOD_PNG);
    assert.deepEqual(r.eager.tiny, { width: 48, height: 24, type: 'image/png' });
    assert.deepEqual(r.eager.low, { width: 100, height: 50, type: 'image/png' });
    assert.equal(r.hadMedium, false);
    assert.equal(r.volatile, true);
    assert.ok(r.readyFor.includes(r.id), 'the visibility manager hears about new tiers');
    assert.ok(r.firstMediumIsFull, 'until "medium" exists the full image stands in');
    assert.deepEqual(r.medium, { width: 500, height: 250, type: 'image/png' });
  });

  test('tier fallbacks, opaque images, the drawing path, and types without tiers', async () => {
    const page = await open();
    const r = await page.evaluate(async (b64) => {
      const jpegCanvas = new OffscreenCanvas(300, 150);
      jpegCanvas.getContext('2d').fillRect(0, 0, 300, 150);
      const jpeg = await jpegCanvas.convertToBlob({ type: 'image/jpeg' });
      const jpegId = ResourceManager.registerResource(jpeg);
      const jpegEntry = ResourceManager.getResource(jpegId);
      await __until(() => jpegEntry.lods && jpegEntry.lods.low);
      const jpegLow = await __probe(jpegEntry.lods.low);

      // Only "low" exists: "tiny" borrows it at once.
      const lowOnly = { ...jpegEntry.lods };
      delete jpegEntry.lods.tiny;
      const tinyGivesLow = ResourceManager.getLOD(jpegId, 'tiny') === lowOnly.low;

      // Without asynchronous decoding the tiers are drawn on the page instead; an SVG without
      // intrinsic size is refused by the decoder anyway.
      const saved = window.createImageBitmap;
      window.createImageBitmap = undefined;
      const pngId = ResourceManager.registerResource(__file(b64, 'b.png', 'image/png'));
      const pngEntry = ResourceManager.getResource(pngId);
      await __until(() => pngEntry.lods && pngEntry.lods.tiny && pngEntry.lods.low);
      window.createImageBitmap = saved;
      const drawnTiny = await __probe(pngEntry.lods.tiny);
      const svgId = ResourceManager.registerResource(new Blob(['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10"><rect width="20" height="10" fill="red"/></svg>'], { type: 'image/svg+xml' }));
      const svgEntry = ResourceManager.getResource(svgId);
      await __until(() => svgEntry.lods && svgEntry.lods.low);
      const svgLow = await __probe(svgEntry.lods.low);

      const videoId = ResourceManager.registerResource(new Blob([new Uint8Array(64)], { type: 'video/webm' }), 'video');
      const videoTiny = ResourceManager.getLOD(videoId, 'tiny');
      const videoMedium = ResourceManager.getLOD(videoId, 'medium');
      await new Promise((resolve) => setTimeout(resolve, 100));
      return {
        jpegLow, tinyGivesLow, drawnTiny, svgLow,
        videoFallsBackToFull: videoTiny === ResourceManager.getOrCreateObjectURL(videoId) && videoMedium === videoTiny,
        videoLods: 'lods' in ResourceManager.getResource(videoId),
      };
    }, GOOD_PNG);
    assert.deepEqual(r.jpegLow, { width: 100, height: 50, type: 'image/jpeg' });
    assert.ok(r.tinyGivesLow);
    assert.deepEqual(r.drawnTiny, { width: 48, height: 24, type: 'image/png' });
    assert.equal(r.svgLow.width, 100);
    assert.equal(r.svgLow.type, 'image/jpeg');
    assert.ok(r.videoFallsBackToFull);
    assert.equal(r.videoLods, false, 'a video never gets tiers');
  });

  test('a damaged PNG or non-image data registers without tiers and is not retried', async () => {
    const page = await open();
    const warnings = watchWarnings(page);
    const r = await page.evaluate(async (b64) => {
      const damaged = ResourceManager.registerResource(__file(b64, 'broken.png', 'image/png'));
      const text = ResourceManager.registerResource(new File(['just words'], 'words.png', { type: 'image/png' }));
      const idle = () => ResourceManager.getStats().queued === 0;
      await __until(idle);
      const full = ResourceManager.getOrCreateObjectURL(damaged);
      const asked = ['tiny', 'low', 'medium', 'tiny'].map((q) => ResourceManager.getLOD(damaged, q));
      await new Promise((resolve) => setTimeout(resolve, 200));
      await __until(idle);
      return {
        damaged, text, asked, full,
        damagedEntry: ResourceManager.getResource(damaged),
        textEntry: ResourceManager.getResource(text),
      };
    }, DAMAGED_PNG);
    assert.ok(r.damaged && r.text, 'registration itself does not decode');
    assert.equal('lods' in r.damagedEntry, false);
    assert.equal('lods' in r.textEntry, false);
    assert.deepEqual(r.asked, [r.full, r.full, r.full, r.full], 'the caller still gets something displayable');
    const failures = (id) => warnings.filter((w) => w.startsWith('[ResourceManager] LOD Gen failed for ' + id));
    assert.equal(failures(r.damaged).length, 1, 'logged once, not retried on every lookup');
    assert.equal(failures(r.text).length, 1);
  });

  test('tier addresses from an earlier run are dropped and made again; data addresses stay', async () => {
    const page = await open();
    const r = await page.evaluate(async (b64) => {
      const id = 'res_blob_393_imagepng_1600000000000';
      state.resources = {
        [id]: {
          id, type: 'image', refs: 1, created: 1600000000000, mimeType: 'image/png', lodsVolatile: true,
          lods: { tiny: 'blob:http://127.0.0.1:1/dead-tiny', low: 'blob:http://127.0.0.1:1/dead-low' },
        },
        res_old: { id: 'res_old', type: 'image', refs: 1, created: 1, mimeType: 'image/png', lodsVolatile: true,
          lods: { tiny: 'data:image/png;base64,AAAA', low: 'blob:http://127.0.0.1:1/dead' } },
      };
      ResourceManager.init();
      ResourceManager.setRuntimeBlob(id, __bytes(b64));
      const entry = state.resources[id];
      const first = ResourceManager.getLOD(id, 'tiny');
      const afterLookup = JSON.parse(JSON.stringify(entry));
      await __until(() => entry.lods && entry.lods.tiny && entry.lods.low);
      const old = state.resources.res_old;
      const oldTiny = ResourceManager.getLOD('res_old', 'tiny');
      return {
        first, afterLookup, full: ResourceManager.getOrCreateObjectURL(id),
        tiny: await __probe(entry.lods.tiny),
        oldTiny, oldLods: old.lods, oldVolatile: 'lodsVolatile' in old,
      };
    }, GOOD_PNG);
    assert.equal(r.first, r.full, 'a dead tier is never handed out');
    assert.equal('lods' in r.afterLookup, false);
    assert.equal('lodsVolatile' in r.afterLookup, false);
    assert.deepEqual(r.tiny, { width: 48, height: 24, type: 'image/png' });
    assert.equal(r.oldTiny, 'data:image/png;base64,AAAA');
    assert.deepEqual(r.oldLods, { tiny: 'data:image/png;base64,AAAA' });
    assert.equal(r.oldVolatile, false);
  });

  test('legacy inline data is converted once per map, in the background or on demand', async () => {
    const page = await open();
    const warnings = watchWarnings(page);
    const r = await page.evaluate(async (b64) => {
      const decoded = [];
      const realDecode = ResourceManager.dataURLToBlob;
      ResourceManager.dataURLToBlob = (address) => { decoded.push(address.slice(0, 30)); return realDecode(address); };
      const legacy = (id, data) => ({ id, type: 'image', refs: 1, created: 1, data });
      state.resources = {
        bg: legacy('bg', 'data:image/png;base64,' + b64),
        onDemand: legacy('onDemand', 'data:image/png;base64,' + b64),
        broken: legacy('broken', 'data:image/png;base64,%%%'),
      };
      ResourceManager.init();
      ResourceManager.init();
      // Shown before the background got to it: converted now, and the background leaves it be.
      const demandUrl = ResourceManager.getOrCreateObjectURL('onDemand');
      const demandBlob = ResourceManager.getRuntimeBlob('onDemand');
      const demandHadData = 'data' in state.resources.onDemand;
      await __until(() => !('data' in state.resources.bg));
      await new Promise((resolve) => setTimeout(resolve, 50));
      ResourceManager.init();
      await new Promise((resolve) => setTimeout(resolve, 50));
      ResourceManager.dataURLToBlob = realDecode;
      return {
        decoded: decoded.length,
        demandUrl, demandHadData,
        demandKept: ResourceManager.getRuntimeBlob('onDemand') === demandBlob && ResourceManager.getOrCreateObjectURL('onDemand') === demandUrl,
        bg: await __probe(ResourceManager.getOrCreateObjectURL('bg')),
        bgEntry: state.resources.bg,
        brokenKeepsText: state.resources.broken.data === 'data:image/png;base64,%%%',
        brokenUrl: ResourceManager.getOrCreateObjectURL('broken'),
      };
    }, GOOD_PNG);
    assert.equal(r.decoded, 3, 'each inline entry decoded exactly once');
    assert.equal(r.demandHadData, false);
    assert.ok(r.demandKept);
    assert.deepEqual(r.bg, { width: 200, height: 100, type: 'image/png' });
    assert.equal('data' in r.bgEntry, false);
    assert.equal(r.bgEntry.mimeType, 'image/png');
    assert.ok(r.brokenKeepsText);
    assert.equal(r.brokenUrl, null);
    assert.ok(warnings.includes('[ResourceManager] Inline data of broken is not a usable data address; kept as it is'));
  });

  test('downloaded resources install under their id; bad downloads are refused', async () => {
    const page = await open();
    const logs = watchConsole(page, 'log');
    const r = await page.evaluate(async (b64) => {
      state.resources = { known: { id: 'known', type: 'image', refs: 3, created: 5, mimeType: 'image/png' } };
      ResourceManager.init();
      const fresh = ResourceManager.registerDownloadedResource('cloud1', new Blob([__bytes(b64)], { type: 'image/png' }));
      const known = ResourceManager.registerDownloadedResource('known', __bytes(b64).buffer);
      const gif = ResourceManager.registerDownloadedResource('anim', new Blob(['GIF89a...'], { type: 'image/gif' }), 'gif');
      const refused = {
        proto: ResourceManager.registerDownloadedResource('__proto__', new Blob(['x'])),
        empty: ResourceManager.registerDownloadedResource('e1', new Blob([])),
        noData: ResourceManager.registerDownloadedResource('e2', 'not bytes'),
        noId: ResourceManager.registerDownloadedResource('', new Blob(['x'])),
      };
      const entry = state.resources.cloud1;
      await __until(() => entry.lods && entry.lods.tiny && state.resources.known.lods && state.resources.known.lods.low);
      return {
        fresh, known, gif, refused,
        entry: { ...entry, lods: Object.keys(entry.lods).sort(), created: typeof entry.created },
        knownEntry: { refs: state.resources.known.refs, created: state.resources.known.created, fromCloud: state.resources.known.fromCloud },
        knownUrl: await __probe(ResourceManager.getOrCreateObjectURL('known')),
        gifLods: 'lods' in state.resources.anim,
        keys: Object.keys(state.resources).sort(),
        protoClean: Object.getPrototypeOf(state.resources) === Object.prototype,
      };
    }, GOOD_PNG);
    assert.deepEqual([r.fresh, r.known, r.gif], [true, true, true]);
    assert.deepEqual(r.refused, { proto: false, empty: false, noData: false, noId: false });
    assert.deepEqual(r.entry, { id: 'cloud1', type: 'image', refs: 1, created: 'number', mimeType: 'image/png', fromCloud: true, lods: ['low', 'tiny'], lodsVolatile: true });
    assert.deepEqual(r.knownEntry, { refs: 3, created: 5, fromCloud: undefined }, 'an existing entry is kept as it is');
    assert.deepEqual(r.knownUrl, { width: 200, height: 100, type: 'image/png' });
    assert.equal(r.gifLods, false);
    assert.deepEqual(r.keys, ['anim', 'cloud1', 'known']);
    assert.ok(r.protoClean);
    assert.ok(logs.includes('[ResourceManager] Registered downloaded resource: cloud1'));
  });

  test('release revokes the object address and every tier address and forgets the data', async () => {
    const page = await open({ expectErrors: REVOKED_FETCH });
    const r = await page.evaluate(async (b64) => {
      const png = () => __file(b64, 'a.png', 'image/png');
      const kept = ResourceManager.registerResource(png());
      const dropped = ResourceManager.registerResource(png());
      const both = [kept, dropped].map((id) => ResourceManager.getResource(id));
      await __until(() => both.every((e) => e.lods && e.lods.tiny && e.lods.low));
      ResourceManager.getLOD(dropped, 'medium');
      await __until(() => both[1].lods.medium);
      const droppedUrls = [ResourceManager.getOrCreateObjectURL(dropped), ...Object.values(both[1].lods)];
      const before = await Promise.all(droppedUrls.map(__fetchable));

      ResourceManager.decrementRef(dropped);
      ResourceManager.incrementRef(kept);
      ResourceManager.decrementRef(kept);
      const stillThere = ResourceManager.getRuntimeBlob(dropped) !== null; // a zero count alone frees nothing
      // Left behind by a board that was closed: data without an entry in the current map.
      ResourceManager.setRuntimeBlob('orphan', __bytes(b64));
      const orphanUrl = ResourceManager.getOrCreateObjectURL('orphan');
      const freed = ResourceManager.releaseUnreferenced().sort();

      // Released while its tiers are still being made: they must not outlive it.
      const hurried = ResourceManager.registerResource(png());
      ResourceManager.releaseResource(hurried);
      await __until(() => ResourceManager.getStats().queued === 0);
      await new Promise((resolve) => setTimeout(resolve, 100));

      return {
        kept, dropped, before, stillThere, freed,
        after: await Promise.all([...droppedUrls, orphanUrl].map(__fetchable)),
        keptUrl: await __fetchable(ResourceManager.getOrCreateObjectURL(kept)),
        droppedEntry: ResourceManager.getResource(dropped),
        droppedLod: ResourceManager.getLOD(dropped, 'tiny'),
        stats: ResourceManager.getStats(),
        releaseUnknown: ResourceManager.releaseResource('never-was'),
      };
    }, GOOD_PNG);
    assert.deepEqual(r.before, [true, true, true, true]);
    assert.ok(r.stillThere);
    assert.deepEqual(r.freed, [r.dropped, 'orphan'].sort());
    assert.deepEqual(r.after, [false, false, false, false, false], 'every released address is revoked');
    assert.equal(r.keptUrl, true);
    assert.equal(r.droppedEntry, null);
    assert.equal(r.droppedLod, null);
    assert.equal(r.releaseUnknown, false);
    assert.equal(r.stats.resources, 1);
    assert.equal(r.stats.runtimeBlobs, 1);
    assert.equal(r.stats.objectURLs, 1);
    assert.equal(r.stats.tierURLs, 2, 'only the kept image\'s two tiers remain');
  });

  test('replacing the data of a resource revokes its old address', async () => {
    const page = await open({ expectErrors: REVOKED_FETCH });
    const r = await page.evaluate(async (b64) => {
      const id = ResourceManager.registerResource(__file(b64, 'a.png', 'image/png'));
      const oldUrl = ResourceManager.getOrCreateObjectURL(id);
      // Data read back from an archive has no type: its address takes the entry's.
      ResourceManager.setRuntimeBlob(id, new Blob([__bytes(b64)]));
      const newUrl = ResourceManager.getOrCreateObjectURL(id);
      const blob = await (await fetch(newUrl)).blob();
      return { changed: oldUrl !== newUrl, oldAlive: await __fetchable(oldUrl), type: blob.type };
    }, GOOD_PNG);
    assert.deepEqual(r, { changed: true, oldAlive: false, type: 'image/png' });
  });
  // A picture from a shared board or a file is same-origin once it has an object address: opened
  // in a tab, whatever its address says it is decides whether it runs script with the board's
  // rights. Addresses carry only media types read from the data, and an SVG only a cleaned copy.
  test('addresses only for media read from the data: a scripted SVG data address and an entry typed text/html run nothing', async () => {
    const page = await open({ expectErrors: [/Refusing/, /ERR_FILE_NOT_FOUND/] });
    const warnings = watchWarnings(page);
    const svg = '<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="40" height="20" onload="window.__ran = 1">' +
      '<script>window.__ran = 2</script><rect width="40" height="20" fill="#ff0000"/>' +
      '<foreignObject width="40" height="20"><iframe xmlns="http://www.w3.org/1999/xhtml" src="javascript:parent.__ran = 3"></iframe></foreignObject>' +
      '<image href="https://tracker.example.invalid/t.png" width="1" height="1"/><a href="javascript:window.__ran = 4"><text y="10">x</text></a></svg>';
    const r = await page.evaluate(async ([svgText, b64]) => {
      const svgAddress = 'data:image/svg+xml,' + encodeURIComponent(svgText);
      const svgId = ResourceManager.registerResource(svgAddress);
      const svgUrl = ResourceManager.getOrCreateObjectURL(svgId);
      const svgBlob = await (await fetch(svgUrl)).blob();

      // The cleaned picture draws, and an image note of that address shows it.
      const picture = new Image();
      picture.src = svgUrl;
      const shown = await picture.decode().then(() => picture.naturalWidth, (err) => String(err));
      const view = document.getElementById('canvas-viewport');
      const noteId = createNote(view.scrollLeft / state.scale + 100, view.scrollTop / state.scale + 100, 'svg', 'image', { content: svgAddress });
      const noteImg = document.querySelector('#' + noteId + ' img');
      // In view, the picture loads as soon as the visibility manager sees the note.
      await __until(() => noteImg.classList.contains('loaded'));
      const noteShows = noteImg.src === ResourceManager.getOrCreateObjectURL(noteImg.dataset.resId);

      // Entries typed text/html by a project file, with markup or with real picture bytes.
      state.resources.evil = { id: 'evil', type: 'image', refs: 1, created: 1, mimeType: 'text/html' };
      const evilAccepted = ResourceManager.setRuntimeBlob('evil', new TextEncoder().encode('<script>window.__ran = 5</script>'));
      state.resources.evilBlob = { id: 'evilBlob', type: 'image', refs: 1, created: 1, mimeType: 'text/html' };
      const evilBlobAccepted = ResourceManager.setRuntimeBlob('evilBlob', new Blob(['<html><script>window.__ran = 6</script></html>']));
      const evilBlobUrl = ResourceManager.getOrCreateObjectURL('evilBlob');
      state.resources.legacy = { id: 'legacy', type: 'image', refs: 1, created: 1, data: 'data:text/html;base64,' + btoa('<script>window.__ran = 7</script>') };
      const legacyUrl = ResourceManager.getOrCreateObjectURL('legacy');
      state.resources.png = { id: 'png', type: 'image', refs: 1, created: 1, mimeType: 'text/html' };
      ResourceManager.setRuntimeBlob('png', __bytes(b64).buffer);
      const pngUrl = ResourceManager.getOrCreateObjectURL('png');
      const pngType = (await (await fetch(pngUrl)).blob()).type;

      // A dropped SVG file: no address until the store has read and cleaned it, then the copy's.
      const svgDrop = ResourceManager.registerResource(new File([svgText], 'p.svg', { type: 'image/svg+xml' }));
      const svgDropFirst = ResourceManager.getOrCreateObjectURL(svgDrop);
      await __until(() => ResourceManager.getOrCreateObjectURL(svgDrop));
      const svgDropText = await (await fetch(ResourceManager.getOrCreateObjectURL(svgDrop))).text();

      // A file that says it is a PNG but holds a document: its address goes once it is read.
      const liar = ResourceManager.registerResource(new File(['<!DOCTYPE html><script>window.__ran = 8</script>'], 'x.png', { type: 'image/png' }));
      const liarFirst = ResourceManager.getOrCreateObjectURL(liar);
      const liarFirstType = liarFirst ? (await (await fetch(liarFirst)).blob()).type : null;
      await __until(() => ResourceManager.getRuntimeBlob(liar) === null);
      return {
        svgId, svgUrl, svgType: svgBlob.type, svgText: await svgBlob.text(), shown, noteShows,
        htmlAddress: ResourceManager.registerResource('data:text/html,' + encodeURIComponent('<script>window.__ran = 9</script>')),
        svgFile: ResourceManager.registerResource(new File([svgText], 'p.svg', { type: 'text/html' })),
        evilAccepted, evilUrl: ResourceManager.getOrCreateObjectURL('evil'),
        svgDropFirst, svgDropText, evilBlobAccepted, liar, evilBlobUrl, evilBlobAfter: await __until(() => ResourceManager.getRuntimeBlob('evilBlob') === null).then(() => ResourceManager.getOrCreateObjectURL('evilBlob')),
        legacyUrl, pngType,
        liarFirstType, liarAfter: ResourceManager.getOrCreateObjectURL(liar),
        ran: window.__ran || 0,
      };
    }, [svg, GOOD_PNG]);
    assert.match(r.svgUrl, /^blob:/);
    assert.equal(r.svgType, 'image/svg+xml');
    assert.match(r.svgText, /<rect [^>]*fill="#ff0000"/, 'the picture itself is kept');
    assert.doesNotMatch(r.svgText, /script|onload|foreignObject|iframe|javascript|example\.invalid|<a[\s>]/i);
    assert.equal(r.shown, 40, r.svgText);
    assert.equal(r.noteShows, true);
    assert.equal(r.svgDropFirst, null);
    assert.match(r.svgDropText, /<rect /);
    assert.doesNotMatch(r.svgDropText, /script|onload|foreignObject|javascript|example\.invalid/i);
    assert.equal(r.htmlAddress, null);
    assert.equal(r.svgFile, null, 'a file declared as a document is refused');
    assert.equal(r.evilAccepted, false);
    assert.equal(r.evilUrl, null);
    assert.equal(r.evilBlobAccepted, false, 'data without a type of its own, for an entry typed as a document');
    assert.equal(r.evilBlobUrl, null);
    assert.equal(r.evilBlobAfter, null);
    assert.equal(r.legacyUrl, null);
    assert.equal(r.pngType, 'image/png', 'the type comes from the bytes, not from the entry');
    assert.equal(r.liarFirstType, 'image/png');
    assert.equal(r.liarAfter, null);
    assert.equal(r.ran, 0);
    assert.ok(warnings.includes('[ResourceManager] Refusing ' + r.liar + ': its data is a document, not a medium'));

    // Opened in a tab of its own, the picture's address shows a picture and runs nothing.
    const tab = await page.context().newPage();
    await tab.goto(r.svgUrl);
    const inTab = await tab.evaluate(() => ({ ran: window.__ran || 0, scripts: document.getElementsByTagName('script').length, root: document.documentElement.localName }));
    await tab.close();
    assert.deepEqual(inTab, { ran: 0, scripts: 0, root: 'svg' });
  });
});
