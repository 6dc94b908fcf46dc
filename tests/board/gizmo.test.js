// The selection gizmo under real pointer input: note resizing from every corner (the opposite
// corner stays, the 50 px floor, aspect lock and free transform, content with a minimum size,
// plain-text font scaling), stroke resizing in the stroke's own rotated frame, rotation with the
// 45° snap and hit testing afterwards, group rotation and resizing, one undo step per gesture,
// vertex drags, and handles that keep their on-screen size at every zoom.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

const C = 500000; // the board's centre, where every test works

const PAGE_HELPERS = () => {
  const SVG = 'http://www.w3.org/2000/svg';
  window.__addStroke = (id, d, opts = {}) => {
    const layer = LayerPanel.getDefaultLayerId();
    const el = document.createElementNS(SVG, 'path');
    el.id = id;
    el.setAttribute('d', d);
    el.setAttribute('stroke', '#cc0000');
    el.setAttribute('fill', 'none');
    el.setAttribute('stroke-width', String(opts.width || 4));
    el.setAttribute('stroke-linecap', 'round');
    el.setAttribute('class', 'drawn-line');
    LayerPanel.getDrawingSurface(layer).appendChild(el);
    state.lines[id] = {
      rotation: opts.rotation || 0,
      scale: opts.scale || { x: 1, y: 1 },
      translate: opts.translate || { x: 0, y: 0 },
      transform: '',
    };
    LayerPanel.assignToLayer(id, layer, { markDirty: false });
    attachLinePressHandler(el);
    applyLineTransform(id);
    return el;
  };
  window.__centre = (x, y) => {
    const v = document.getElementById('canvas-viewport');
    v.scrollLeft = x * state.scale - v.clientWidth / 2;
    v.scrollTop = y * state.scale - v.clientHeight / 2;
    if (typeof invalidateCanvasContentRect === 'function') invalidateCanvasContentRect();
  };
  window.__toClient = (x, y) => {
    const r = document.getElementById('canvas-content').getBoundingClientRect();
    return { x: r.left + x * state.scale, y: r.top + y * state.scale };
  };
  window.__handle = (name) => {
    const h = document.querySelector('#selection-gizmo [data-handle="' + name + '"]');
    const r = h.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, width: r.width, height: r.height };
  };
  // Everything a transform may change, per item.
  window.__snap = (ids) => ids.map((id) => {
    const el = document.getElementById(id);
    if (el.classList.contains('note')) {
      return { id, x: el.style.left, y: el.style.top, w: el.style.width, h: el.style.height, rotation: state.notes[id].rotation || 0, css: el.style.transform };
    }
    const rec = state.lines[id];
    return { id, translate: rec.translate, scale: rec.scale, rotation: rec.rotation, transform: rec.transform, attr: el.getAttribute('transform') };
  });
  window.__steps = () => HistoryManager.undoStack.map((c) => c.type);
  // The drawn box of an item in canvas units.
  window.__drawnBox = (id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    const o = document.getElementById('canvas-content').getBoundingClientRect();
    const s = state.scale;
    return { x: (r.left - o.left) / s, y: (r.top - o.top) / s, right: (r.right - o.left) / s, bottom: (r.bottom - o.top) / s };
  };
};

async function openBoard(board, opts = {}) {
  const page = await board.open({ initScript: PAGE_HELPERS, ...opts });
  await page.evaluate((c) => __centre(c, c), C);
  return page;
}

const handleAt = (page, name) => page.evaluate((n) => __handle(n), name);
const snap = (page, ids) => page.evaluate((list) => __snap(list), ids);
const steps = (page) => page.evaluate(() => __steps());

/** Press at a point, move by (dx, dy) in a few frames with keys held, release. */
async function dragBy(board, page, at, dx, dy, { keys = [], steps: n = 4 } = {}) {
  // Mouse events carry whole pixels.
  const from = { x: Math.round(at.x), y: Math.round(at.y) };
  await page.mouse.move(from.x, from.y);
  await board.frames(page, 1);
  await page.mouse.down();
  for (const k of keys) await page.keyboard.down(k);
  for (let i = 1; i <= n; i++) {
    await page.mouse.move(from.x + (dx * i) / n, from.y + (dy * i) / n);
    await board.frames(page, 1);
  }
  await page.mouse.up();
  for (const k of keys.slice().reverse()) await page.keyboard.up(k);
  await board.frames(page, 1);
}

/** The gesture added exactly one TRANSFORM step whose undo restores `before` exactly. */
async function assertOneUndoableStep(page, ids, before, stepsBefore, kind = 'TRANSFORM') {
  const now = await steps(page);
  assert.deepEqual(now, stepsBefore.concat([kind]), 'one gesture is one step');
  await page.evaluate(() => historyUndo());
  assert.deepEqual(await snap(page, ids), before, 'undo restores every item exactly');
  await page.evaluate(() => historyRedo());
}

async function newNote(page, x, y, kind = 'regular', extra = { w: '200px', h: '150px' }) {
  return page.evaluate(([a, b, k, e]) => {
    const id = createNote(a, b, 'N', k, e);
    HistoryManager.clear();
    return id;
  }, [x, y, kind, extra]);
}

describe('one note', () => {
  const board = useBoard();

  test('each corner resizes with the opposite corner in place; the 50 px floor stops the far edge', async () => {
    const page = await openBoard(board);
    // Note 200 × 150 at (C, C); the pointer moves (dx, dy) screen pixels at zoom 1.
    const CASES = [
      { handle: 'br', dx: 60, dy: 40, want: { x: C, y: C, w: 260, h: 190 } },
      { handle: 'bl', dx: 60, dy: 40, want: { x: C + 60, y: C, w: 140, h: 190 } },
      { handle: 'tr', dx: -30, dy: -50, want: { x: C, y: C - 50, w: 170, h: 200 } },
      { handle: 'tl', dx: -30, dy: 20, want: { x: C - 30, y: C + 20, w: 230, h: 130 } },
      // Dragged past the opposite edges: 50 × 50, with the right and bottom edges where they were.
      { handle: 'tl', dx: 400, dy: 300, want: { x: C + 150, y: C + 100, w: 50, h: 50 } },
      { handle: 'br', dx: -400, dy: -300, want: { x: C, y: C, w: 50, h: 50 } },
      // Shift keeps the proportions (the larger relative change wins), Alt with Shift does not.
      { handle: 'br', dx: 100, dy: 10, keys: ['Shift'], want: { x: C, y: C, w: 300, h: 225 } },
      { handle: 'tl', dx: 10, dy: -75, keys: ['Shift'], want: { x: C - 100, y: C - 75, w: 300, h: 225 } },
      { handle: 'br', dx: 100, dy: 10, keys: ['Alt', 'Shift'], want: { x: C, y: C, w: 300, h: 160 } },
    ];
    for (const k of CASES) {
      const id = await newNote(page, C, C);
      await page.evaluate((n) => selectNote(n, false), id);
      const before = await snap(page, [id]);
      await dragBy(board, page, await handleAt(page, k.handle), k.dx, k.dy, { keys: k.keys || [] });
      const got = await page.evaluate((n) => {
        const el = document.getElementById(n);
        const g = document.getElementById('selection-gizmo');
        return { x: parseFloat(el.style.left), y: parseFloat(el.style.top), w: el.offsetWidth, h: el.offsetHeight,
          gizmo: [g.style.left, g.style.top, g.style.width, g.style.height].map(parseFloat) };
      }, id);
      const label = k.handle + ' ' + k.dx + ',' + k.dy + ' ' + (k.keys || []).join('+');
      assert.deepEqual({ x: got.x, y: got.y, w: got.w, h: got.h }, k.want, label);
      assert.deepEqual(got.gizmo, [k.want.x, k.want.y, k.want.w, k.want.h], 'the gizmo frames the note: ' + label);
      await assertOneUndoableStep(page, [id], before, []);
      await page.evaluate((n) => { deselectNote(); destroyNote(n); HistoryManager.clear(); }, id);
    }
  });

  test('content with a minimum width keeps its rendered width and the gizmo stays on its edge', async () => {
    const page = await openBoard(board);
    const id = await newNote(page, C, C);
    await page.evaluate((n) => {
      document.getElementById(n).style.minWidth = '180px';
      selectNote(n, false);
    }, id);
    await dragBy(board, page, await handleAt(page, 'bl'), 150, 0);
    const got = await page.evaluate((n) => {
      const el = document.getElementById(n);
      const g = document.getElementById('selection-gizmo');
      return { x: parseFloat(el.style.left), w: el.offsetWidth, gx: parseFloat(g.style.left), gw: parseFloat(g.style.width) };
    }, id);
    // The right edge (C + 200) stays; the left edge stops at the rendered width.
    assert.deepEqual(got, { x: C + 20, w: 180, gx: C + 20, gw: 180 });
  });

  test('a plain-text note resized to twice its size doubles its font size', async () => {
    const page = await openBoard(board);
    const id = await newNote(page, C, C, 'plaintext', { content: 'Hello there', w: '160px', h: '60px', fontSize: '16px' });
    await page.evaluate((n) => selectNote(n, false), id);
    assert.equal(await page.locator('#selection-gizmo .gizmo-plaintext-drag-chip .grip-dot').count(), 3, 'the grab chip');
    await dragBy(board, page, await handleAt(page, 'br'), 160, 60);
    const got = await page.evaluate((n) => {
      const el = document.getElementById(n);
      return { w: el.style.width, h: el.style.height, font: getComputedStyle(el.querySelector('.note-editor')).fontSize };
    }, id);
    assert.deepEqual(got, { w: '320px', h: '120px', font: '32px' });
  });

  test('pressing and releasing a corner without moving adds no step', async () => {
    const page = await openBoard(board);
    const id = await newNote(page, C, C);
    await page.evaluate((c) => __addStroke('line-a', `M ${c - 300} ${c} L ${c - 100} ${c + 50}`), C);
    for (const target of [id, 'line-a']) {
      await page.evaluate((n) => { HistoryManager.clear(); selectNote(n, false); }, target);
      const before = await snap(page, [target]);
      for (const handle of ['br', 'rot']) {
        const h = await handleAt(page, handle);
        await page.mouse.move(h.x, h.y);
        await page.mouse.down();
        await board.frames(page, 1);
        await page.mouse.up();
        await board.frames(page, 1);
      }
      assert.deepEqual(await steps(page), [], 'no step for ' + target);
      assert.deepEqual(await snap(page, [target]), before);
      assert.equal(await board.state(page, 'isResizing'), false);
    }
  });
});

describe('one stroke', () => {
  const board = useBoard();

  test('rotation is absolute, Shift snaps to 45°, and hit testing follows the drawn line', async () => {
    const page = await openBoard(board);
    await page.evaluate((c) => {
      __addStroke('line-h', `M ${c - 150} ${c} L ${c + 150} ${c}`);
      HistoryManager.clear();
      state.tool = 'select';
      selectNote('line-h', false);
    }, C);
    const before = await snap(page, ['line-h']);
    const centre = await page.evaluate((c) => __toClient(c, c), C);
    const rot = await handleAt(page, 'rot');
    // To the right of the centre, a little low: 90° + a few degrees, snapped to 90°.
    await dragBy(board, page, rot, centre.x + 200 - rot.x, centre.y + 12 - rot.y, { keys: ['Shift'] });
    const [after] = await snap(page, ['line-h']);
    assert.equal(after.rotation, 90);
    const drawn = await page.evaluate(() => __drawnBox('line-h'));
    assert.ok(drawn.right - drawn.x < 20 && drawn.bottom - drawn.y > 290, 'drawn upright ' + JSON.stringify(drawn));
    await assertOneUndoableStep(page, ['line-h'], before, []);

    // The line is now vertical through the centre: a box on its upper part finds it, a box
    // where its left end used to be does not.
    const box = async (x0, y0, x1, y1) => {
      await page.evaluate(() => deselectNote());
      const a = await page.evaluate(([x, y]) => __toClient(x, y), [x0, y0]);
      const b = await page.evaluate(([x, y]) => __toClient(x, y), [x1, y1]);
      await dragBy(board, page, a, b.x - a.x, b.y - a.y, { steps: 2 });
      return board.state(page, 'selectedIds');
    };
    assert.deepEqual(await box(C - 20, C - 140, C + 20, C - 100), ['line-h']);
    assert.deepEqual(await box(C - 160, C - 20, C - 110, C + 20), []);
  });

  test('a corner drag changes the scale in the stroke’s own frame, about its centre', async () => {
    const page = await openBoard(board);
    // A 200 × 100 rectangle outline (local bounds 200 × 100 once widened by nothing).
    const CASES = [
      // Unrotated: right handle adds dx / width, bottom handle dy / height.
      { rotation: 0, scale: { x: 1, y: 1 }, handle: 'br', dx: 100, dy: 50, want: { x: 1.5, y: 1.5 } },
      { rotation: 0, scale: { x: 1, y: 1 }, handle: 'tl', dx: 50, dy: -25, want: { x: 0.75, y: 1.25 } },
      // Rotated 90°: a screen move down is a move along the stroke's own x axis.
      { rotation: 90, scale: { x: 1, y: 1 }, handle: 'br', dx: 0, dy: 100, want: { x: 1.5, y: 1 } },
      // Shift keeps the stroke's proportions, also when it was scaled unevenly before.
      { rotation: 0, scale: { x: 2, y: 1 }, handle: 'br', dx: 200, dy: 10, keys: ['Shift'], want: { x: 3, y: 1.5 } },
      // Through zero: the factor stops at 0.01 with its sign.
      { rotation: 0, scale: { x: 1, y: 1 }, handle: 'br', dx: -201, dy: 0, want: { x: -0.01, y: 1 } },
      // Further through zero: flipped.
      { rotation: 0, scale: { x: 1, y: 1 }, handle: 'br', dx: -500, dy: 0, want: { x: -1.5, y: 1 } },
    ];
    for (const [i, k] of CASES.entries()) {
      const id = 'line-r' + i;
      await page.evaluate(([c, n, r, s]) => {
        __addStroke(n, `M ${c - 100} ${c - 50} L ${c + 100} ${c - 50} L ${c + 100} ${c + 50} L ${c - 100} ${c + 50} Z`, { rotation: r, scale: s, width: 2 });
        HistoryManager.clear();
        selectNote(n, false);
      }, [C, id, k.rotation, k.scale]);
      const before = await snap(page, [id]);
      const centreBefore = await page.evaluate((n) => { const b = __drawnBox(n); return { x: (b.x + b.right) / 2, y: (b.y + b.bottom) / 2 }; }, id);
      await dragBy(board, page, await handleAt(page, k.handle), k.dx, k.dy, { keys: k.keys || [] });
      const [after] = await snap(page, [id]);
      const label = JSON.stringify(k);
      assert.ok(Math.abs(after.scale.x - k.want.x) < 1e-9 && Math.abs(after.scale.y - k.want.y) < 1e-9, label + ' got ' + JSON.stringify(after.scale));
      assert.deepEqual(after.translate, before[0].translate, 'a one-stroke resize does not move it');
      const centreAfter = await page.evaluate((n) => { const b = __drawnBox(n); return { x: (b.x + b.right) / 2, y: (b.y + b.bottom) / 2 }; }, id);
      assert.ok(Math.hypot(centreAfter.x - centreBefore.x, centreAfter.y - centreBefore.y) < 1, 'grows on both sides of its centre: ' + label);
      await assertOneUndoableStep(page, [id], before, []);
      await page.evaluate((n) => { deselectNote(); document.getElementById(n).remove(); delete state.lines[n]; }, id);
    }
  });
});

describe('a group', () => {
  const board = useBoard();

  test('rotated with a snap, then resized from its top-left corner: every member follows', async () => {
    const page = await openBoard(board);
    const note = await newNote(page, C - 200, C - 100);
    await page.evaluate(([c, n]) => {
      __addStroke('line-g', `M ${c + 50} ${c} L ${c + 250} ${c + 100}`, { width: 2, rotation: 10 });
      // The items start turned (30°, 10°): a group rotation adds to each item's own rotation.
      document.getElementById(n).style.transform = 'rotate(30deg)';
      state.notes[n].rotation = 30;
      HistoryManager.clear();
      selectNote(n, false);
      selectNote('line-g', true);
    }, [C, note]);
    const ids = [note, 'line-g'];
    assert.equal(await board.state(page, 'multiSelectMode'), true);
    const start = await snap(page, ids);

    // Rotation: the pointer goes a quarter turn round the group centre; Shift snaps to 90°.
    const g = await page.evaluate(() => { const b = getMultiSelectBounds(); return { c: __toClient(b.centerX, b.centerY), b }; });
    const rot = await handleAt(page, 'rot');
    const r = Math.hypot(rot.x - g.c.x, rot.y - g.c.y);
    await dragBy(board, page, rot, g.c.x + r - rot.x, g.c.y + 6 - rot.y, { keys: ['Shift'] });
    const turned = await snap(page, ids);
    assert.equal(turned[0].rotation, 120);
    assert.equal(turned[1].rotation, 100);
    // Each member's centre went a quarter turn about the group centre.
    const centres = await page.evaluate((list) => list.map((id) => { const b = __drawnBox(id); return { x: (b.x + b.right) / 2, y: (b.y + b.bottom) / 2 }; }), ids);
    const noteCentre0 = { x: C - 200 + 100, y: C - 100 + 75 };
    const lineCentre0 = { x: C + 150, y: C + 50 };
    for (const [i, c0] of [noteCentre0, lineCentre0].entries()) {
      const want = { x: g.b.centerX - (c0.y - g.b.centerY), y: g.b.centerY + (c0.x - g.b.centerX) };
      assert.ok(Math.hypot(centres[i].x - want.x, centres[i].y - want.y) < 1, 'member ' + i + ' ' + JSON.stringify([centres[i], want]));
    }
    await assertOneUndoableStep(page, ids, start, []);

    // Resize by the bottom-right handle: factors 1 + d / size, pivot the group's top-left corner.
    const before = await snap(page, ids);
    const b0 = await page.evaluate(() => getMultiSelectBounds());
    const boxes0 = await page.evaluate((list) => list.map((id) => __drawnBox(id)), ids);
    const br = await handleAt(page, 'br');
    const dx = Math.round(b0.width / 2);
    const dy = Math.round(b0.height / 4);
    await dragBy(board, page, br, dx, dy);
    const sx = 1 + dx / b0.width;
    const sy = 1 + dy / b0.height;
    const after = await snap(page, ids);
    // Style lengths keep six significant digits: whole units out here at 500 000.
    const close = (a, b, what, tolerance = 1e-6) => assert.ok(Math.abs(a - b) <= tolerance, what + ': ' + a + ' vs ' + b);
    const n0 = before[0];
    close(parseFloat(after[0].x), b0.x + (parseFloat(n0.x) - b0.x) * sx, 'note left', 0.5);
    close(parseFloat(after[0].y), b0.y + (parseFloat(n0.y) - b0.y) * sy, 'note top', 0.5);
    close(parseFloat(after[0].w), 200 * sx, 'note width', 0.001);
    close(parseFloat(after[0].h), 150 * sy, 'note height', 0.001);
    assert.equal(after[0].rotation, 120);
    close(after[1].scale.x, sx, 'stroke scale x');
    close(after[1].scale.y, sy, 'stroke scale y');
    assert.equal(after[1].rotation, 100);
    // The stroke is drawn where its centre scaled from the pivot lands.
    const boxes1 = await page.evaluate((list) => list.map((id) => __drawnBox(id)), ids);
    const mid = (b) => ({ x: (b.x + b.right) / 2, y: (b.y + b.bottom) / 2 });
    const want = { x: b0.x + (mid(boxes0[1]).x - b0.x) * sx, y: b0.y + (mid(boxes0[1]).y - b0.y) * sy };
    assert.ok(Math.hypot(mid(boxes1[1]).x - want.x, mid(boxes1[1]).y - want.y) < 1, 'the stroke is drawn at its scaled centre');
    await assertOneUndoableStep(page, ids, before, ['TRANSFORM']);
  });

  test('the group moves by its frame; the handles keep their on-screen size at every zoom', async () => {
    const page = await openBoard(board);
    const note = await newNote(page, C - 200, C - 100);
    await page.evaluate(([c, n]) => {
      __addStroke('line-z', `M ${c + 50} ${c} L ${c + 250} ${c + 100}`, { width: 2 });
      HistoryManager.clear();
      selectNote(n, false);
      selectNote('line-z', true);
    }, [C, note]);
    const ids = [note, 'line-z'];
    // The pivot of a group resize is its top-left corner whichever handle is dragged: the left
    // handle dragged left widens the group to the right.
    const b0 = await page.evaluate(() => getMultiSelectBounds());
    await dragBy(board, page, await handleAt(page, 'tl'), -Math.round(b0.width / 2), 0);
    const b1 = await page.evaluate(() => getMultiSelectBounds());
    assert.ok(Math.abs(b1.x - b0.x) < 0.5 && Math.abs(b1.y - b0.y) < 0.5, 'the top-left corner stays ' + JSON.stringify([b0, b1]));
    assert.ok(Math.abs(b1.width - 1.5 * b0.width) < 2, 'one and a half times as wide ' + JSON.stringify([b0, b1]));
    await page.evaluate(() => { historyUndo(); HistoryManager.clear(); });
    const before = await snap(page, ids);
    // A press on the frame (between the two items, on no item) drags the whole selection.
    const p = await page.evaluate((c) => __toClient(c + 20, c + 80), C);
    await dragBy(board, page, p, 40, 30);
    const moved = await snap(page, ids);
    assert.deepEqual([parseFloat(moved[0].x), parseFloat(moved[0].y)], [C - 160, C - 70]);
    assert.deepEqual(moved[1].translate, { x: 40, y: 30 });
    await assertOneUndoableStep(page, ids, before, []);

    const sizes = [];
    for (const wheel of [0, -300, 600]) {
      if (wheel) {
        await page.mouse.move(640, 400);
        await page.mouse.wheel(0, wheel);
        await page.waitForFunction((s) => state.scale !== s, sizes.length ? sizes[sizes.length - 1].scale : 1);
        await board.frames(page, 3);
      }
      const r = await page.evaluate(() => ({ scale: state.scale, corner: __handle('tl'), rot: __handle('rot') }));
      sizes.push({ scale: r.scale, corner: Math.round(r.corner.width * 10) / 10, rot: Math.round(r.rot.width * 10) / 10 });
    }
    assert.notEqual(sizes[1].scale, 1);
    assert.notEqual(sizes[2].scale, sizes[1].scale);
    for (const s of sizes) assert.deepEqual({ corner: s.corner, rot: s.rot }, { corner: 24, rot: 28 }, 'at zoom ' + s.scale);
    // The size preference scales them all.
    await page.evaluate(() => setGizmoSizePercent(150));
    assert.equal(Math.round((await handleAt(page, 'tl')).width), 36);
    assert.equal(await page.evaluate(() => localStorage.getItem('pinwhirl.gizmoSize')), '150');
  });

  test('a group box-selected with the select tool shows its frame when the move tool is picked, and the frame drags it', async () => {
    const page = await openBoard(board);
    const note = await newNote(page, C - 200, C - 100);
    await page.evaluate((c) => {
      __addStroke('line-b', `M ${c + 50} ${c} L ${c + 250} ${c + 100}`, { width: 2 });
      HistoryManager.clear();
      setTool('select');
    }, C);
    const from = await page.evaluate((c) => __toClient(c - 240, c - 140), C);
    const to = await page.evaluate((c) => __toClient(c + 280, c + 140), C);
    await page.mouse.move(Math.round(from.x), Math.round(from.y));
    await page.mouse.down();
    await page.mouse.move(Math.round(to.x), Math.round(to.y), { steps: 4 });
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => state.selectedIds.slice().sort()), [note, 'line-b'].sort());
    await page.keyboard.press('v');
    await board.frames(page, 1);
    const frame = await page.evaluate(() => {
      const g = document.getElementById('selection-gizmo');
      const r = g.getBoundingClientRect();
      return { shown: getComputedStyle(g).display !== 'none' && r.width > 0, x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    assert.equal(frame.shown, true, 'the group frame is shown under the move tool');
    await dragBy(board, page, frame, 40, 30);
    const moved = await snap(page, [note, 'line-b']);
    assert.deepEqual([parseFloat(moved[0].x), parseFloat(moved[0].y)], [C - 160, C - 70]);
    assert.deepEqual(moved[1].translate, { x: 40, y: 30 });
    assert.deepEqual(await steps(page), ['TRANSFORM']);
  });

  test('while a group is dragged its frame stays round its items at every frame, and ends there', async () => {
    const page = await openBoard(board);
    const a = await newNote(page, C - 200, C - 100);
    const b = await newNote(page, C + 120, C + 60, 'sticky', { w: '160px', h: '160px' });
    await page.evaluate(([c, n1, n2]) => {
      __addStroke('line-f', `M ${c - 40} ${c + 150} L ${c + 60} ${c + 240}`, { width: 4, rotation: 25 });
      HistoryManager.clear();
      selectNote(n1, false);
      selectNote(n2, true);
      selectNote('line-f', true);
    }, [C, a, b]);
    // The frame as drawn (its style, in canvas units) against the group measured afresh.
    const frameAndGroup = () => page.evaluate(() => {
      const g = document.getElementById('selection-gizmo');
      const b = getMultiSelectBounds();
      const bar = document.getElementById('align-toolbar');
      return {
        frame: [g.style.left, g.style.top, g.style.width, g.style.height].map(parseFloat),
        group: [b.x, b.y, b.width, b.height],
        // The alignment toolbar stands above the frame, and stays out of the way of a gesture.
        bar: !bar || bar.hidden ? null : bar.getBoundingClientRect().bottom <= g.getBoundingClientRect().top,
      };
    });
    const near = (r, what) => r.frame.forEach((v, i) => assert.ok(Math.abs(v - r.group[i]) < 0.01, what + ' ' + JSON.stringify(r)));
    near(await frameAndGroup(), 'before the drag');
    const from = await page.evaluate((c) => __toClient(c - 100, c - 25), C);
    await page.mouse.move(Math.round(from.x), Math.round(from.y));
    await board.frames(page, 1);
    await page.mouse.down();
    for (const [dx, dy] of [[30, 10], [90, -40], [-60, 120], [15, 75]]) {
      await page.mouse.move(Math.round(from.x) + dx, Math.round(from.y) + dy);
      await board.frames(page, 1);
      const r = await frameAndGroup();
      near(r, 'moved by ' + dx + ', ' + dy);
      assert.equal(r.bar, null, 'no alignment toolbar during the drag');
    }
    await page.mouse.up();
    await board.frames(page, 1);
    const end = await frameAndGroup();
    near(end, 'after the release');
    assert.equal(end.bar, true, 'the alignment toolbar is back above the frame');
    const start = await page.evaluate((n) => parseFloat(document.getElementById(n).style.left), a);
    assert.equal(start, C - 200 + 15, 'the drag moved the items');
  });
});

describe('the gizmo during a gesture', () => {
  const board = useBoard();

  test('the frame follows notes of automatic height selected before they were laid out', async () => {
    const page = await openBoard(board);
    const heights = await page.evaluate(async (c) => {
      const ids = [createNote(c - 200, c - 75, 'N', 'regular', { w: '150px', h: 'auto' }), createNote(c + 50, c - 75, 'N', 'regular', { w: '150px', h: 'auto' })];
      selectNote(ids[0], false);
      selectNote(ids[1], true);
      for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(() => r()));
      const r = ids.map((id) => document.getElementById(id).getBoundingClientRect());
      return [Math.round(document.getElementById('selection-gizmo').getBoundingClientRect().height), Math.round(Math.max(...r.map((q) => q.bottom)) - Math.min(...r.map((q) => q.top)))];
    }, C);
    assert.ok(heights[1] > 0 && heights[1] < 200, `the notes are laid out: ${heights[1]} px`);
    assert.ok(Math.abs(heights[0] - heights[1]) <= 2, `frame ${heights[0]} px round notes ${heights[1]} px`);
  });

  test('a zoom or a scroll in the middle of a group drag: the frame still surrounds the group', async () => {
    const page = await openBoard(board);
    // Notes of automatic height are framed by measuring them on screen against the board's origin.
    const a = await newNote(page, C - 200, C - 75, 'regular', { w: '150px', h: 'auto' });
    const b = await newNote(page, C + 50, C - 75, 'regular', { w: '150px', h: 'auto' });
    await page.evaluate(([x, y]) => { selectNote(x, false); selectNote(y, true); }, [a, b]);
    // Notes made a moment ago may be laid out only in the next frame; the frame follows them then.
    await board.frames(page, 2);
    // The frame's offset from the box around both notes as drawn, in screen pixels.
    const offset = () => page.evaluate((ids) => {
      const g = document.getElementById('selection-gizmo').getBoundingClientRect();
      const r = ids.map((id) => document.getElementById(id).getBoundingClientRect());
      const left = Math.min(...r.map((q) => q.left));
      const top = Math.min(...r.map((q) => q.top));
      const right = Math.max(...r.map((q) => q.right));
      const bottom = Math.max(...r.map((q) => q.bottom));
      return [Math.round((g.left + g.right - left - right) / 2), Math.round((g.top + g.bottom - top - bottom) / 2)];
    }, [a, b]);
    assert.deepEqual(await offset(), [0, 0], 'before');
    // The frame between the notes takes the press and drags both.
    const start = await page.evaluate((c) => __toClient(c, c - 60), C);
    await page.mouse.move(Math.round(start.x), Math.round(start.y));
    await page.mouse.down();
    for (let i = 1; i <= 3; i++) {
      await page.mouse.move(Math.round(start.x) + 10 * i, Math.round(start.y) + 5 * i);
      await board.frames(page, 1);
    }
    assert.equal(await page.evaluate(() => state.isDragging), true);
    assert.deepEqual(await offset(), [0, 0], 'while dragging');
    // The wheel zooms the board under the held notes.
    await page.mouse.wheel(0, -200);
    await page.waitForFunction(() => state.scale !== 1);
    await page.mouse.move(Math.round(start.x) + 40, Math.round(start.y) + 20);
    await board.frames(page, 2);
    assert.deepEqual(await offset(), [0, 0], 'after a zoom');
    // Something scrolls the view while the notes are held.
    await page.evaluate(() => { document.getElementById('canvas-viewport').scrollLeft += 150; });
    await board.frames(page, 1);
    await page.mouse.move(Math.round(start.x) + 44, Math.round(start.y) + 22);
    await board.frames(page, 2);
    assert.deepEqual(await offset(), [0, 0], 'after a scroll');
    await page.mouse.up();
    await board.frames(page, 1);
  });

  test('the glow of a few strokes fades out under a gesture, that of many goes at once, and both come back on release', async () => {
    const page = await openBoard(board);
    const cases = [
      { count: 3, gesture: 'move', fades: true },
      { count: 3, gesture: 'rotate', fades: true },
      { count: 60, gesture: 'move', fades: false },
      { count: 60, gesture: 'rotate', fades: false },
      // A single stroke after a gesture of many fades again.
      { count: 1, gesture: 'rotate', fades: true },
    ];
    for (const c of cases) {
      const ids = await page.evaluate(([centre, n]) => {
        for (const el of Array.from(document.querySelectorAll('.drawn-line'))) el.remove();
        const made = [];
        for (let i = 0; i < n; i++) {
          const x = centre - 150 + (i % 10) * 30;
          const y = centre - 60 + Math.floor(i / 10) * 20;
          made.push(__addStroke('line-glow-' + i, `M ${x} ${y} L ${x + 20} ${y + 10}`).id);
        }
        made.forEach((id, i) => selectNote(id, i > 0));
        window.__filterRuns = 0;
        if (!window.__filterCounted) {
          window.__filterCounted = true;
          document.getElementById('drawing-layer').addEventListener('transitionrun', (e) => { if (e.propertyName === 'filter') window.__filterRuns++; });
        }
        return made;
      }, [C, c.count]);
      await board.frames(page, 2);
      const at = c.gesture === 'rotate' ? await handleAt(page, 'rot') : await page.evaluate((id) => {
        const r = document.getElementById('selection-gizmo').getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.bottom - 2 };
      }, ids[0]);
      await page.mouse.move(Math.round(at.x), Math.round(at.y));
      await page.mouse.down();
      await page.mouse.move(Math.round(at.x) + 30, Math.round(at.y) + 20);
      await board.frames(page, 1);
      const during = await page.evaluate((list) => ({
        transforming: list.filter((id) => document.getElementById(id).classList.contains('transforming')).length,
        runs: window.__filterRuns,
        unglowed: list.filter((id) => getComputedStyle(document.getElementById(id)).filter === 'none').length,
      }), ids);
      await page.mouse.up();
      await board.frames(page, 2);
      const after = await page.evaluate((list) => list.filter((id) => /drop-shadow/.test(getComputedStyle(document.getElementById(id)).filter)).length, ids);
      const what = `${c.count} strokes, ${c.gesture}`;
      assert.equal(during.transforming, c.count, what + ': all under the gesture');
      if (c.fades) assert.equal(during.runs, c.count, what + ': each glow fades');
      else assert.deepEqual([during.runs, during.unglowed], [0, c.count], what + ': no glow fades, every glow is gone at once');
      assert.equal(after, c.count, what + ': every glow is back after the release');
      await page.evaluate(() => { deselectNote(); HistoryManager.clear(); });
    }
  });
});

describe('vertex handles', () => {
  const board = useBoard();

  async function drawVertexLine(page, spots) {
    await page.evaluate(() => Object.assign(state, { tool: 'line', isVertexMode: true, strokeWidth: 3, hasArrow: false }));
    await page.mouse.click(...spots[0]);
    for (const s of spots.slice(1, -1)) await page.mouse.dblclick(...s);
    await page.mouse.click(...spots[spots.length - 1]);
    await page.mouse.click(...spots[spots.length - 1], { button: 'right' });
    await board.frames(page, 1);
    return page.evaluate(() => {
      const el = document.querySelector('path.drawn-line');
      HistoryManager.clear();
      state.tool = 'move';
      return el.id;
    });
  }

  const CASES = [
    { name: 'plain', record: null },
    { name: 'rotated and scaled', record: { rotation: 35, scale: { x: 1.6, y: -0.7 }, translate: { x: 30, y: -20 } } },
  ];
  for (const k of CASES) {
    test('a vertex drag on a ' + k.name + ' line leaves the vertex under the pointer; one undo step restores it', async () => {
      const page = await openBoard(board);
      const id = await drawVertexLine(page, [[420, 420], [560, 330], [700, 470], [820, 380]]);
      if (k.record) {
        await page.evaluate(([n, r]) => { Object.assign(state.lines[n], r); applyLineTransform(n); }, [id, k.record]);
      }
      const before = await page.evaluate((n) => ({ points: state.lines[n].points, d: document.getElementById(n).getAttribute('d') }), id);
      // Click on the line where it is drawn to select it.
      const onLine = await page.evaluate((n) => {
        const el = document.getElementById(n);
        const m = el.getScreenCTM();
        const p = el.getPointAtLength(el.getTotalLength() * 0.3);
        return { x: m.a * p.x + m.c * p.y + m.e, y: m.b * p.x + m.d * p.y + m.f };
      }, id);
      await page.mouse.click(onLine.x, onLine.y);
      await board.frames(page, 1);
      assert.deepEqual(await board.state(page, 'selectedIds'), [id]);
      assert.equal(await page.locator('.vertex-handle-layer .vertex-handle').count(), 4);
      const h = await page.evaluate(() => {
        const r = document.querySelectorAll('.vertex-handle')[2].getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      await dragBy(board, page, h, -60, 50);
      const got = await page.evaluate((n) => {
        const r = document.querySelectorAll('.vertex-handle')[2].getBoundingClientRect();
        const el = document.getElementById(n);
        const rec = state.lines[n];
        const m = el.getScreenCTM();
        const p = rec.points[2];
        return { handle: { x: r.left + r.width / 2, y: r.top + r.height / 2 }, drawn: { x: m.a * p.x + m.c * p.y + m.e, y: m.b * p.x + m.d * p.y + m.f },
          points: rec.points, steps: __steps() };
      }, id);
      const target = { x: Math.round(h.x) - 60, y: Math.round(h.y) + 50 };
      assert.ok(Math.hypot(got.drawn.x - target.x, got.drawn.y - target.y) < 0.5, 'the vertex is drawn under the pointer ' + JSON.stringify([got.drawn, target]));
      assert.ok(Math.hypot(got.handle.x - target.x, got.handle.y - target.y) < 0.5, 'its handle too');
      assert.deepEqual(got.points.filter((p, i) => i !== 2), before.points.filter((p, i) => i !== 2), 'the other vertices stay');
      assert.deepEqual(got.steps, ['LINE_VERTEX_EDIT']);
      await page.evaluate(() => historyUndo());
      const undone = await page.evaluate((n) => ({ points: state.lines[n].points, d: document.getElementById(n).getAttribute('d') }), id);
      assert.deepEqual(undone, before);
    });
  }
});
