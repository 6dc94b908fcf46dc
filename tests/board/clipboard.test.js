// Copy, cut and paste under the real keys and the real system clipboard: every field survives,
// ids are fresh, repeated pastes step down and right, each paste and cut is one undo step, an
// image from another program becomes an image note, and a payload from another program or
// version is cleaned (or refused) before anything is built.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard, pasteClipboard } = require('./harness');

const PAGE_HELPERS = () => {
  window.__noteAt = (cx, cy, title, type, extra) => {
    const p = clientToCanvas(cx, cy);
    return createNote(p.x, p.y, title || 'Note', type || 'regular', extra || {});
  };
  window.__pos = (id) => {
    const el = document.getElementById(id);
    if (el.classList.contains('note')) return [parseFloat(el.style.left), parseFloat(el.style.top)];
    const t = state.lines[id].translate;
    return [t.x, t.y];
  };
  window.__itemIds = () => Array.from(document.querySelectorAll('#canvas-content .note, #drawing-layer path.drawn-line')).map((e) => e.id);
};

async function openBoard(board) {
  const page = await board.open({ initScript: PAGE_HELPERS });
  const origin = new URL(page.url()).origin;
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  return page;
}

async function drawStroke(board, page, from, to) {
  await page.keyboard.press('p');
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  for (let i = 1; i <= 4; i++) {
    await page.mouse.move(from[0] + ((to[0] - from[0]) * i) / 4, from[1] + ((to[1] - from[1]) * i) / 4);
    await board.frames(page, 1);
  }
  await page.mouse.up();
  await page.keyboard.press('v');
}

// Waits until the system clipboard holds the board's payload (the copy writes it asynchronously).
async function waitForPayload(page) {
  await page.waitForFunction(async () => {
    try { return (await navigator.clipboard.readText()).indexOf('pinwhirl-internal') !== -1; } catch (e) { return false; }
  });
}

const lastLabel = (page) => page.evaluate(() => { const s = HistoryManager.undoStack; return s.length ? s[s.length - 1].label : null; });

describe('clipboard: copy and paste', () => {
  const board = useBoard();

  test('copy and paste keep every field of notes and strokes and give fresh ids, 20 units down and right', async () => {
    const page = await openBoard(board);
    await page.evaluate(() => {
      __noteAt(300, 250, 'Plain <b>bold</b>', 'regular', { bg: '#336699', bodyBg: '#eeeeff', content: '<p>Hello <i>there</i></p>', w: '260px', h: '180px', borderColor: '#ff0000', borderStyle: 'dashed', borderWidth: 3 });
      __noteAt(620, 250, 'Sticky', 'sticky', { bg: '#ffee88', content: 'Remember', shape: 'circle' });
      __noteAt(300, 480, 'Code', 'code', { lang: 'python', content: 'print("hi")\n' });
      __noteAt(620, 480, 'List', 'checklist', { content: '<div class="chk-item"><input type="checkbox" checked><span class="chk-text">done</span></div>' });
    });
    await drawStroke(board, page, [900, 300], [1050, 420]);
    // Turned and stretched, so that the pasted copy is only drawn in the right place when its
    // transform is written from its own bounds.
    await page.evaluate(() => {
      const id = document.querySelector('#drawing-layer path.drawn-line').id;
      Object.assign(state.lines[id], { rotation: 30, scale: { x: 1.5, y: 0.8 } });
      applyLineTransform(id);
    });
    await page.mouse.click(1200, 720);
    await page.keyboard.press('Control+a');
    const originals = await page.evaluate(() => state.selectedIds.slice());
    assert.equal(originals.length, 5);
    await page.keyboard.press('Control+c');
    await waitForPayload(page);
    // First as the window that copied, then as another window would (its own clipboard empty,
    // the payload read from the system clipboard and cleaned).
    for (const [round, fromOutside] of [[1, false], [2, true]]) {
      if (fromOutside) await page.evaluate(() => { state.clipboard = { notes: [], drawings: [] }; });
      const known = await page.evaluate(() => __itemIds());
      await page.keyboard.press('Control+v');
      await page.waitForFunction((k) => __itemIds().length === k, known.length + 5);
      const r = await page.evaluate(([orig, before]) => {
        const fresh = __itemIds().filter((id) => before.indexOf(id) === -1);
        const snap = (id) => {
          const el = document.getElementById(id);
          return el.classList.contains('note') ? captureNoteData(el) : captureDrawingData(el);
        };
        const drawn = (ids) => ids.filter((id) => !document.getElementById(id).classList.contains('note')).map((id) => {
          const b = document.getElementById(id).getBoundingClientRect();
          return [b.left, b.top, b.width, b.height];
        });
        return {
          orig: orig.map(snap), fresh: fresh.map(snap), selected: state.selectedIds.slice().sort(), freshIds: fresh.slice().sort(),
          drawnOrig: drawn(orig), drawnFresh: drawn(fresh), scale: state.scale,
        };
      }, [originals, known]);
      assert.deepEqual(r.selected, r.freshIds, 'the pasted items are the selection');
      const strip = (x) => {
        const o = Object.assign({}, x);
        for (const k of ['id', 'x', 'y', 'translate', 'transform', 'layerOffset', 'layerOrder']) delete o[k];
        return o;
      };
      const step = 20 * round;
      for (const o of r.orig) {
        const match = r.fresh.find((f) => JSON.stringify(strip(f)) === JSON.stringify(strip(o)));
        assert.ok(match, 'a pasted copy of ' + o.id + ' with every field: ' + JSON.stringify(strip(o)) + '\nfresh: ' + JSON.stringify(r.fresh.map(strip)));
        assert.notEqual(match.id, o.id);
        assert.match(match.id, o.id.startsWith('note') ? /^note-\d+-[a-z0-9]{7}$/ : /^line-\d+-[a-z0-9]{7}$/);
        if (o.translate) assert.deepEqual([match.translate.x - o.translate.x, match.translate.y - o.translate.y], [step, step]);
        else assert.deepEqual([match.x - o.x, match.y - o.y], [step, step]);
        assert.equal(match.layer, o.layer);
      }
      // The copy is drawn exactly where the original is, moved by the paste's step.
      const [a, b] = [r.drawnOrig[0], r.drawnFresh[0]];
      const want = [a[0] + step * r.scale, a[1] + step * r.scale, a[2], a[3]];
      assert.ok(b.every((v, i) => Math.abs(v - want[i]) < 0.5), 'drawn at ' + b + ', expected ' + want);
    }
  });

  test('one copy pasted three times lands 20, 40 and 60 units away; a new copy starts at 20 again', async () => {
    const page = await openBoard(board);
    const id = await page.evaluate(() => __noteAt(400, 300, 'Step'));
    await page.click(`#${id} .note-header`);
    await page.keyboard.press('Control+c');
    await waitForPayload(page);
    const start = await page.evaluate((i) => __pos(i), id);
    const offsets = [];
    for (let n = 1; n <= 3; n++) {
      await page.keyboard.press('Control+v');
      await page.waitForFunction((k) => __itemIds().length === k, n + 1);
      const p = await page.evaluate(() => __pos(state.selectedNoteId));
      offsets.push([p[0] - start[0], p[1] - start[1]]);
    }
    assert.deepEqual(offsets, [[20, 20], [40, 40], [60, 60]]);
    await page.click(`#${id} .note-header`);
    await page.keyboard.press('Control+c');
    await page.keyboard.press('Control+v');
    await page.waitForFunction(() => __itemIds().length === 5);
    const p = await page.evaluate(() => __pos(state.selectedNoteId));
    assert.deepEqual([p[0] - start[0], p[1] - start[1]], [20, 20]);
  });

  test('five notes paste as one undo step "Paste 5 items"; cut, paste, undo, undo', async () => {
    const page = await openBoard(board);
    const ids = await page.evaluate(() => [0, 1, 2, 3, 4].map((i) => __noteAt(200 + i * 180, 300, 'N' + i)));
    await page.mouse.click(640, 760);
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Control+x');
    assert.deepEqual(await page.evaluate(() => __itemIds()), []);
    assert.equal(await lastLabel(page), 'Delete 5 items');
    const depth = await page.evaluate(() => HistoryManager.undoStack.length);
    await page.keyboard.press('Control+v');
    await page.waitForFunction(() => __itemIds().length === 5);
    assert.equal(await lastLabel(page), 'Paste 5 items');
    assert.equal(await page.evaluate(() => HistoryManager.undoStack.length), depth + 1);
    const pasted = await page.evaluate(() => __itemIds());
    assert.equal(pasted.filter((id) => ids.includes(id)).length, 0);
    await page.keyboard.press('Control+z');
    assert.deepEqual(await page.evaluate(() => __itemIds()), []);
    await page.keyboard.press('Control+z');
    assert.deepEqual((await page.evaluate(() => __itemIds())).sort(), ids.slice().sort());
  });

  test('Ctrl+C while typing in a selected note copies the note; with text highlighted it copies the text', async () => {
    const page = await openBoard(board);
    const id = await page.evaluate(() => __noteAt(400, 300, 'Typed', 'regular', { content: 'abc' }));
    await page.click(`#${id} .note-header`);
    await page.click(`#${id} .note-editor`);
    await page.keyboard.press('End');
    await page.keyboard.press('Control+c');
    assert.deepEqual(await page.evaluate(() => state.clipboard.notes.map((n) => n.title)), ['Typed']);
    await page.evaluate(() => { state.clipboard = { notes: [], drawings: [] }; });
    await page.keyboard.press('Shift+Home');
    await page.keyboard.press('Control+c');
    assert.deepEqual(await page.evaluate(() => state.clipboard.notes.length), 0);
  });
});

describe('clipboard: from other programs', () => {
  const board = useBoard();

  const IMAGES = [
    { size: [37, 23], want: ['37px', '23px'] },
    // Wider than a note may be: scaled down as a whole, never distorted.
    { size: [12000, 30], want: ['10000px', '25px'] },
  ];
  for (const c of IMAGES) {
    test(`a ${c.size.join(' × ')} PNG pasted from another program becomes an image note "Pasted PNG" at the pointer (${c.want.join(' × ')})`, async () => {
      const page = await openBoard(board);
      await page.evaluate(async ([w, h]) => {
        const canvas = new OffscreenCanvas(w, h);
        const ctx = canvas.getContext('2d');
        ctx.fillStyle = '#e03030';
        ctx.fillRect(0, 0, w, h);
        const blob = await canvas.convertToBlob({ type: 'image/png' });
        await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
      }, c.size);
      await page.mouse.move(500, 420);
      await board.frames(page, 2);
      const at = await page.evaluate(() => ({ x: state.cursorPos.x, y: state.cursorPos.y }));
      await page.keyboard.press('Control+v');
      await page.waitForFunction(() => document.querySelector('#canvas-content .note[data-type="image"]'));
      const r = await page.evaluate(() => {
        const el = document.querySelector('#canvas-content .note[data-type="image"]');
        return { title: el.querySelector('.note-title').textContent, x: parseFloat(el.style.left), y: parseFloat(el.style.top), w: el.style.width, h: el.style.height, content: captureNoteData(el).content };
      });
      assert.deepEqual({ title: r.title, x: r.x, y: r.y, w: r.w, h: r.h }, { title: 'Pasted PNG', x: at.x, y: at.y, w: c.want[0], h: c.want[1] });
      assert.match(r.content, /^ref:/);
    });
  }

  test('a hostile payload is cleaned: no script, no handlers, sizes clamped, colliding ids replaced', async () => {
    const page = await openBoard(board);
    const existing = await page.evaluate(() => __noteAt(400, 300, 'Mine'));
    await drawStroke(board, page, [700, 300], [800, 360]);
    const strokeId = await page.evaluate(() => document.querySelector('path.drawn-line').id);
    const evil = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
    const payload = {
      source: 'pinwhirl-internal',
      version: 1,
      data: {
        __token: '<b>tok</b>',
        notes: [
          { id: existing, x: 1e308, y: 'abc', w: '99999999px', h: { evil: 1 }, noteType: 'regular', title: evil, titleHtml: evil, content: evil + '<a href="javascript:window.__pwned=3">x</a>', bg: 'red;background:url(javascript:alert(1))', bodyBg: evil, textColor: 'expression(alert(1))', fontFamily: evil, fontSize: '99999px', textStyle: 'position:fixed;background:url(javascript:x)', layer: evil, layerOffset: 1e9, rotation: 'NaN', borderWidth: 1e9, borderStyle: evil, shape: evil, align: evil },
          { id: 'x"><img src=x onerror=alert(1)>', noteType: '<script>alert(1)</script>', content: evil },
          'not a note', 42, null, [evil],
        ],
        drawings: [
          { id: strokeId, d: 'M 500000 500000 L 500100 500100', stroke: 'javascript:alert(1)', fill: evil, width: 1e9, opacity: 7, translate: { x: 'x', y: Infinity }, scale: { x: 0, y: -1e12 }, points: 'nope', layer: evil },
          { id: 'bad', d: '<script>' },
          { d: 'nonsense', points: new Array(5).fill({ x: 'a' }) },
        ],
      },
    };
    await pasteClipboard(page, { text: JSON.stringify(payload) });
    await page.waitForFunction(() => __itemIds().length === 5);
    await board.frames(page, 3);
    const r = await page.evaluate(([mine, stroke]) => {
      const fresh = __itemIds().filter((id) => id !== mine && id !== stroke);
      return {
        pwned: window.__pwned,
        scripts: document.querySelectorAll('#canvas-content script').length,
        handlers: Array.from(document.querySelectorAll('#canvas-content *')).filter((el) => Array.from(el.attributes).some((a) => /^on/i.test(a.name) || /javascript:/i.test(a.value))).length,
        mineTitle: document.querySelector('#' + mine + ' .note-title').textContent,
        fresh: fresh.map((id) => {
          const el = document.getElementById(id);
          return el.classList.contains('note')
            ? { kind: 'note', type: el.dataset.type, x: parseFloat(el.style.left), y: parseFloat(el.style.top), w: el.style.width, offset: Number(el.dataset.layerOffset), layer: el.dataset.layer }
            : { kind: 'stroke', width: el.getAttribute('stroke-width'), stroke: el.getAttribute('stroke'), opacity: el.getAttribute('stroke-opacity'), t: state.lines[id].translate, s: state.lines[id].scale, layer: el.dataset.layer };
        }),
        layers: state.layers.map((l) => l.id),
      };
    }, [existing, strokeId]);
    assert.equal(r.pwned, undefined);
    assert.equal(r.scripts, 0);
    assert.equal(r.handlers, 0);
    assert.equal(r.mineTitle, 'Mine');
    const notes = r.fresh.filter((f) => f.kind === 'note');
    const strokes = r.fresh.filter((f) => f.kind === 'stroke');
    assert.equal(notes.length, 2);
    assert.equal(strokes.length, 1);
    for (const n of notes) {
      assert.ok(n.x >= 0 && n.x <= 1000020 && n.y >= 0 && n.y <= 1000020, 'position on the canvas');
      assert.notEqual(n.w, '99999999px');
      assert.ok(n.offset >= 0 && n.offset <= 99);
      assert.ok(r.layers.includes(n.layer));
    }
    assert.deepEqual(notes.map((n) => n.type).sort(), ['default', 'regular']);
    assert.deepEqual(strokes[0], { kind: 'stroke', width: '200', stroke: '#333333', opacity: null, t: { x: 20, y: 20 }, s: { x: 1, y: -1000 }, layer: strokes[0].layer });
    assert.ok(r.layers.includes(strokes[0].layer));
  });

  const REFUSED = [
    { name: 'a newer version', payload: { source: 'pinwhirl-internal', version: 2, data: { notes: [{ title: 'x' }] } }, says: /newer version/ },
    { name: 'lists that are not lists', payload: { source: 'pinwhirl-internal', version: 1, data: { notes: 'x', drawings: { a: 1 } } }, says: /could not be read/ },
    { name: 'only unusable items', payload: { source: 'pinwhirl-internal', version: 1, data: { notes: [1, 'a', null], drawings: [{ d: 'not a path' }] } }, says: /could not be read/ },
    { name: 'too many items', payload: { source: 'pinwhirl-internal', version: 1, data: { notes: new Array(5001).fill({ title: 'x' }) } }, says: /more than 5000 items/ },
    { name: 'data that is not a record', payload: { source: 'pinwhirl-internal', version: 1, data: 'x' }, says: /could not be read/ },
  ];
  for (const c of REFUSED) {
    test('a payload with ' + c.name + ' pastes nothing and says so', async () => {
      const page = await openBoard(board);
      await pasteClipboard(page, { text: JSON.stringify(c.payload) });
      await page.locator('#toast-host .toast').filter({ hasText: c.says }).first().waitFor();
      assert.deepEqual(await page.evaluate(() => __itemIds()), []);
      assert.equal(await page.evaluate(() => HistoryManager.undoStack.length), 0);
    });
  }

  test('other text pasted on the board is ignored', async () => {
    const page = await openBoard(board);
    await pasteClipboard(page, { text: '{"source":"elsewhere","data":{"notes":[{"title":"x"}]}}' });
    await pasteClipboard(page, { text: 'just words' });
    await board.frames(page, 3);
    assert.deepEqual(await page.evaluate(() => __itemIds()), []);
  });
});
