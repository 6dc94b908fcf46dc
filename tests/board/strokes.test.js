// Strokes and the eraser under real pointer input: pen dots and Shift lines, shape attributes,
// vertex-mode lines, arrow heads and dashes through undo and redo, placement on the layer without
// a board-wide re-sort, repair of damaged stroke records, and both eraser modes with their layer
// rules and one undo step per drag.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard, pixels } = require('./harness');

// Page helpers: canvas coordinates of a screen point, the strokes on the board, the undo stack.
const PAGE_HELPERS = () => {
  window.__canvasAt = (x, y) => clientToCanvas(x, y);
  window.__strokes = () => Array.from(document.querySelectorAll('#drawing-layer path.drawn-line')).map((p) => ({
    id: p.id,
    d: p.getAttribute('d'),
    stroke: p.getAttribute('stroke'),
    fill: p.getAttribute('fill'),
    width: p.getAttribute('stroke-width'),
    strokeOpacity: p.getAttribute('stroke-opacity'),
    fillOpacity: p.getAttribute('fill-opacity'),
    dash: p.getAttribute('stroke-dasharray'),
    arrow: p.dataset.arrow || null,
    layer: p.dataset.layer,
    order: p.dataset.layerOrder,
  }));
  window.__steps = () => HistoryManager.undoStack.map((c) => (c.type === 'BATCH' ? 'BATCH(' + c.commands.map((x) => x.type).join(',') + ')' : c.type));
};

async function openBoard(board, opts = {}) {
  return board.open({ initScript: PAGE_HELPERS, ...opts });
}

async function setState(page, fields) {
  await page.evaluate((f) => Object.assign(state, f), fields);
}

// A drag with real input: press, the moves one frame apart, release.
async function drag(board, page, points, { shift = false } = {}) {
  await page.mouse.move(points[0][0], points[0][1]);
  await page.mouse.down();
  if (shift) await page.keyboard.down('Shift');
  for (const [x, y] of points.slice(1)) {
    await page.mouse.move(x, y);
    await board.frames(page, 1);
  }
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
  await board.frames(page, 1);
}

function line(x0, y0, x1, y1, steps) {
  const out = [];
  for (let i = 0; i <= steps; i++) out.push([x0 + ((x1 - x0) * i) / steps, y0 + ((y1 - y0) * i) / steps]);
  return out;
}

const canvasAt = (page, x, y) => page.evaluate(([a, b]) => __canvasAt(a, b), [x, y]);

describe('drawing tools', () => {
  const board = useBoard();

  test('a click without movement leaves a painted dot that can be selected, undone and erased later', async () => {
    const page = await openBoard(board);
    await setState(page, { tool: 'pen', strokeWidth: 10, strokeColor: '#cc2200' });
    // The pointer arrives first, so the press and release carry no movement at all.
    await page.mouse.move(400, 300);
    await board.frames(page, 2);
    await page.mouse.down();
    await page.mouse.up();
    await board.frames(page, 2);
    const p = await canvasAt(page, 400, 300);
    const [dot] = await page.evaluate(() => __strokes());
    assert.equal(dot.d, `M ${p.x} ${p.y} L ${p.x} ${p.y}`);
    assert.deepEqual(await page.evaluate(() => __steps()), ['CREATE_DRAWING']);
    assert.ok(await pixels.isColourAt(page, 400, 300, '#cc2200', 30), 'the dot is painted');

    await setState(page, { tool: 'select' });
    await drag(board, page, line(360, 260, 440, 340, 4));
    assert.deepEqual(await board.state(page, 'selectedIds'), [dot.id], 'a box around the dot selects it');

    await page.evaluate(() => { deselectNote(); historyUndo(); });
    assert.deepEqual(await page.evaluate(() => __strokes()), []);
    assert.ok(!(await pixels.isColourAt(page, 400, 300, '#cc2200', 30)), 'undo takes the dot off the board');
    await page.evaluate(() => historyRedo());
    assert.deepEqual((await page.evaluate(() => __strokes())).map((s) => s.d), [dot.d]);

    await page.evaluate(() => deselectNote());
    await setState(page, { tool: 'eraser', eraserMode: 'partial' });
    await drag(board, page, [[400, 300], [402, 300]]);
    assert.deepEqual(await page.evaluate(() => __strokes()), [], 'the eraser removes the dot');
    assert.deepEqual((await page.evaluate(() => __steps())).slice(-1), ['DELETE_DRAWING']);
  });

  test('a selected stroke glows in the accent colour beside its ink; a deselected one does not', async () => {
    const page = await openBoard(board);
    await setState(page, { tool: 'line', strokeWidth: 2, strokeColor: '#202020' });
    await drag(board, page, line(300, 400, 600, 400, 6));
    // Blue share of the strip just below the ink (the board there is a warm grey).
    const glow = async () => {
      const shot = await pixels.capture(page, { x: 380, y: 402, width: 140, height: 3 });
      let blue = 0;
      for (let i = 0; i < shot.rgba.length; i += 4) if (shot.rgba[i + 2] - shot.rgba[i] > 25) blue++;
      return blue / (shot.rgba.length / 4);
    };
    assert.ok((await glow()) < 0.05, 'no glow before selection');
    await setState(page, { tool: 'select' });
    await drag(board, page, line(280, 380, 620, 420, 4));
    assert.equal((await board.state(page, 'selectedIds')).length, 1);
    await board.frames(page, 2);
    assert.ok((await glow()) > 0.5, 'the selected stroke glows');
    await page.evaluate(() => deselectNote());
    await board.frames(page, 2);
    assert.ok((await glow()) < 0.05, 'the glow goes with the selection');
  });

  test('the size field of the current tool\'s options sets the width of the next stroke', async () => {
    const page = await openBoard(board);
    await setState(page, { tool: 'line', strokeWidth: 2, isVertexMode: false });
    await page.evaluate(() => { document.getElementById('settings-line').hidden = false; });
    await page.fill('#line-width-num', '7');
    await drag(board, page, line(300, 300, 500, 340, 3));
    assert.equal((await page.evaluate(() => __strokes()))[0].width, '7');
  });

  test('Shift draws a straight line from the start to the pointer', async () => {
    const wave = [];
    for (let i = 0; i <= 12; i++) wave.push([300 + i * 25, 400 + Math.round(Math.sin(i / 2) * 60)]);
    const end = wave[wave.length - 1];
    for (const shift of [true, false]) {
      const page = await openBoard(board);
      await setState(page, { tool: 'pen', strokeWidth: 3 });
      await drag(board, page, wave, { shift });
      const a = await canvasAt(page, wave[0][0], wave[0][1]);
      const b = await canvasAt(page, end[0], end[1]);
      const [s] = await page.evaluate(() => __strokes());
      if (shift) assert.equal(s.d, `M ${a.x} ${a.y} L ${b.x} ${b.y}`);
      else assert.match(s.d, /^M [^QLC]+ L [^Q]+ Q /, 'without Shift the pen follows the pointer with curves');
    }
  });

  test('filled and outlined shapes carry their own colour, width and opacity attributes', async () => {
    const CASES = [
      { tool: 'square', filled: true, opacity: 0.5, expect: { stroke: 'none', fill: '#2255aa', width: '0', strokeOpacity: null, fillOpacity: '0.5' }, closes: /Z$/ },
      { tool: 'triangle', filled: true, opacity: 1, expect: { stroke: 'none', fill: '#2255aa', width: '0', strokeOpacity: null, fillOpacity: null }, closes: /Z$/ },
      { tool: 'circle', filled: false, opacity: 0.5, expect: { stroke: '#2255aa', fill: 'none', width: '3', strokeOpacity: '0.5', fillOpacity: null }, closes: / a .* a / },
      { tool: 'square', filled: false, opacity: 1, expect: { stroke: '#2255aa', fill: 'none', width: '3', strokeOpacity: null, fillOpacity: null }, closes: /Z$/ },
    ];
    const page = await openBoard(board);
    for (const c of CASES) {
      await page.evaluate(() => document.querySelectorAll('path.drawn-line').forEach((p) => p.remove()));
      await setState(page, { tool: c.tool, isFilled: c.filled, strokeOpacity: c.opacity, strokeWidth: 3, strokeColor: '#2255aa', isDashed: false });
      await drag(board, page, line(500, 300, 600, 380, 4));
      const [s] = await page.evaluate(() => __strokes());
      const got = { stroke: s.stroke, fill: s.fill, width: s.width, strokeOpacity: s.strokeOpacity, fillOpacity: s.fillOpacity };
      assert.deepEqual(got, c.expect, c.tool + (c.filled ? ' filled' : ' outlined') + ' at ' + c.opacity);
      assert.match(s.d, c.closes);
    }
    // The circle spans the box between press and release whichever way it is dragged.
    const shapes = [];
    for (const path of [line(500, 300, 600, 380, 3), line(600, 380, 500, 300, 3)]) {
      await page.evaluate(() => document.querySelectorAll('path.drawn-line').forEach((p) => p.remove()));
      await setState(page, { tool: 'circle', isFilled: false, strokeOpacity: 1 });
      await drag(board, page, path);
      shapes.push((await page.evaluate(() => __strokes()))[0].d);
    }
    assert.equal(shapes[0], shapes[1]);
  });

  test('vertex mode: a double click adds one vertex and a right click on the last vertex finishes without a duplicate', async () => {
    const page = await openBoard(board);
    await setState(page, { tool: 'line', isVertexMode: true, strokeWidth: 3, hasArrow: false });
    const spots = [[300, 300], [420, 260], [540, 340]];
    await page.mouse.click(...spots[0]);
    await page.mouse.dblclick(...spots[1]);
    await page.mouse.click(...spots[2]);
    await page.mouse.move(600, 420);
    await board.frames(page, 2);
    await page.mouse.click(...spots[2], { button: 'right' });
    await board.frames(page, 1);
    const expected = [];
    for (const s of spots) expected.push(await canvasAt(page, s[0], s[1]));
    const r = await page.evaluate(() => {
      const el = document.querySelector('path.drawn-line');
      return { points: state.lines[el.id].points, version: state.lines[el.id].pointsVersion, drawing: state.isDrawing, d: el.getAttribute('d'),
        menu: document.getElementById('context-menu').hidden, steps: __steps(), count: document.querySelectorAll('path.drawn-line').length };
    });
    assert.deepEqual(r.points, expected);
    assert.equal(r.version, 2);
    assert.equal(r.drawing, false);
    assert.equal(r.count, 1);
    assert.match(r.d, new RegExp(`^M ${expected[0].x} ${expected[0].y} C .* C .* ${expected[2].x} ${expected[2].y}$`), 'a spline through every vertex');
    assert.deepEqual(r.steps, ['CREATE_DRAWING']);
  });

  test('arrow heads and dashes survive undo and redo', async () => {
    const CASES = [
      { tool: 'line', path: line(300, 300, 560, 420, 4) },
      { tool: 'pen', path: [[300, 500], [360, 540], [420, 520], [500, 560], [560, 600]] },
    ];
    for (const c of CASES) {
      const page = await openBoard(board);
      await setState(page, { tool: c.tool, hasArrow: true, isDashed: true, strokeWidth: 2, isVertexMode: false });
      await drag(board, page, c.path);
      const [drawn] = await page.evaluate(() => __strokes());
      assert.equal(drawn.arrow, 'true', c.tool);
      assert.equal(drawn.dash, '8, 8', c.tool);
      assert.equal((drawn.d.match(/M/g) || []).length, 3, c.tool + ': body, then the two wings');
      // The head is 10 units long at width 2 (its minimum).
      const head = drawn.d.split(' M ')[1].split(' '); // "tip L wing"
      const tip = head.slice(0, 2).map(Number);
      const wing = head.slice(3, 5).map(Number);
      assert.ok(Math.abs(Math.hypot(tip[0] - wing[0], tip[1] - wing[1]) - 10) < 1e-9, c.tool + ': head length');
      await page.evaluate(() => historyUndo());
      assert.deepEqual(await page.evaluate(() => __strokes()), []);
      await page.evaluate(() => historyRedo());
      const [back] = await page.evaluate(() => __strokes());
      assert.deepEqual([back.d, back.arrow, back.dash], [drawn.d, 'true', '8, 8'], c.tool + ' after redo');
    }
  });

  test('local bounds: a straight horizontal line is as tall as its width, also while its layer is hidden', async () => {
    const page = await openBoard(board);
    await setState(page, { tool: 'line', strokeWidth: 6, isVertexMode: false, hasArrow: false });
    await drag(board, page, line(300, 300, 500, 300, 3));
    const a = await canvasAt(page, 300, 300);
    const b = await canvasAt(page, 500, 300);
    const bounds = () => page.evaluate(() => { const el = document.querySelector('path.drawn-line'); return getLineLocalBounds(el, state.lines[el.id]); });
    const shown = await bounds();
    assert.deepEqual(shown, { x: a.x, y: a.y - 3, width: b.x - a.x, height: 6, centerX: (a.x + b.x) / 2, centerY: a.y });
    await page.evaluate(() => LayerPanel.toggleVisibility('layer-1'));
    assert.deepEqual(await bounds(), shown);
  });

  test('a stroke that ends up last in its layer is committed without re-sorting the board, in full-sort order', async () => {
    const page = await openBoard(board);
    const top = await page.evaluate(() => LayerPanel.addLayer('Top'));
    await setState(page, { tool: 'pen', strokeWidth: 3 });
    const resorts = () => page.evaluate(() => LayerPanel.getStats().strokeResorts);
    const before = await resorts();
    for (let i = 0; i < 4; i++) await drag(board, page, line(300, 200 + i * 40, 500, 220 + i * 40, 3));
    await page.evaluate(() => { historyUndo(); historyRedo(); });
    assert.equal(await resorts(), before, 'pens appended last, undo and redo of the last one: no re-sort');
    await setState(page, { tool: 'square', isFilled: false });
    await drag(board, page, line(600, 200, 700, 300, 3));
    assert.equal(await resorts(), before + 1, 'a shape goes below the layer\'s strokes: one re-sort');
    await page.evaluate(() => LayerPanel.selectLayer('layer-1'));
    await setState(page, { tool: 'pen' });
    await drag(board, page, line(300, 500, 500, 520, 3));
    await drag(board, page, line(300, 560, 500, 580, 3));
    const incremental = await page.evaluate(() => __strokes().map((s) => [s.id, s.layer, s.order]));
    await page.evaluate(() => LayerPanel.recalculateAllZIndexes());
    const full = await page.evaluate(() => __strokes().map((s) => [s.id, s.layer, s.order]));
    assert.deepEqual(incremental, full);
    assert.deepEqual(full.map((s) => s[1]), ['layer-1', 'layer-1', top, top, top, top, top]);
    assert.deepEqual(full.map((s) => s[2]), ['0', '1', '0', '1', '2', '3', '4']);
  });

  test('context-menu edits change the target stroke, or every selected stroke when it is selected', async () => {
    const page = await openBoard(board);
    await setState(page, { tool: 'pen', strokeWidth: 2, strokeColor: '#333333', hasArrow: false });
    await drag(board, page, line(300, 300, 500, 320, 4));
    await setState(page, { tool: 'line', isVertexMode: true, hasArrow: true });
    await page.mouse.click(300, 420);
    await page.mouse.click(400, 380);
    await page.mouse.click(500, 440, { button: 'right' });
    await setState(page, { tool: 'square', isVertexMode: false, isFilled: true, hasArrow: false });
    await drag(board, page, line(600, 300, 700, 380, 3));
    // Lines and shapes go below the layer's other strokes: pick each by its kind.
    const drawn = await page.evaluate(() => __strokes());
    const pen = drawn.find((s) => s.arrow === null && s.fill === 'none');
    const vertex = drawn.find((s) => s.arrow === 'true');
    const shape = drawn.find((s) => s.fill !== 'none');
    const byKind = (list) => [pen, vertex, shape].map((k) => list.find((s) => s.id === k.id));
    const edit = (target, attr, value) => page.evaluate(([t, a, v]) => {
      state.ctxTarget = { type: 'line', el: document.getElementById(t) };
      return updateLineAttr(a, v);
    }, [target, attr, value]);
    await page.evaluate(([a, b]) => { selectNote(a, false); selectNote(b, true); }, [pen.id, vertex.id]);

    assert.equal(await edit(pen.id, 'color', '#00aa00'), 2);
    assert.equal(await edit(vertex.id, 'width', 6), 2);
    let now = byKind(await page.evaluate(() => __strokes()));
    assert.deepEqual(now.map((s) => [s.stroke, s.fill, s.width]), [['#00aa00', 'none', '6'], ['#00aa00', 'none', '6'], [shape.stroke, shape.fill, shape.width]]);
    assert.equal(now[0].d, pen.d, 'freehand ink keeps its geometry');
    assert.notEqual(now[1].d, vertex.d, 'the editable line is rebuilt: its arrow head grows with the width');

    assert.equal(await edit(shape.id, 'color', '#aa0000'), 1, 'a target outside the selection is edited alone');
    assert.equal(await edit(shape.id, 'dash'), 1);
    assert.equal(await edit(pen.id, 'width', 0), 2);
    now = byKind(await page.evaluate(() => __strokes()));
    assert.deepEqual(now.map((s) => [s.stroke, s.fill, s.width, s.dash]),
      [['#00aa00', 'none', '1', null], ['#00aa00', 'none', '1', null], ['none', '#aa0000', '0', '8, 8']]);
    assert.equal(await page.evaluate(() => HistoryManager.undoStack.length), 3, 'edits record no history');
  });

  test('geometry texts from outside: well-formed paths pass, broken ones are caught', async () => {
    const page = await openBoard(board);
    const CASES = [
      ['M 0 0', true], ['M0,0L10,10', true], ['m 1 2 l 3 4 z', true], [' M 1 2 ', true], ['M-1-2', true],
      ['M .5.5', true], ['M 1. 2.', true], ['M 1e5 +2E-3', true], ['M\u00a01\u20282', true],
      ['M 1 2 A 1 1 0 0 1 5 5', true], ['M 1 2 3 4', true], ['M 1 2 Z m 3 4', true],
      ['', false], ['   ', false], ['L 1 2', false], ['Z', false], ['M', false], ['M 1 2 3', false],
      ['M 1 2 L 3', false], ['M 1 2 Z 3', false], ['M 1e400 2', false], ['M 1 ' + '9'.repeat(400), false],
      ['M 1 2 L 3 4e', false], ['M 1 2 L NaN 3', false], ['M 1 2 x 3', false], ['M 1 - 2', false], ['M 1 2 é', false],
    ];
    const got = await page.evaluate((cases) => cases.map(([d]) => isValidPathText(d)), CASES);
    assert.deepEqual(got.map((v, i) => [CASES[i][0], v]), CASES);
  });

  test('damaged stroke records are repaired or skipped with a logged message, never thrown', async () => {
    const page = await openBoard(board);
    const warnings = [];
    page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
    const CASES = [
      { name: 'unparsable path with points', rec: { id: 'line-1-1', d: 'M 1 2 L oops', points: [{ x: 10, y: 10 }, { x: 40, y: 50 }] }, built: true, d: 'M 10 10 L 40 50' },
      { name: 'non-finite number in the path, no points', rec: { id: 'line-1-2', d: 'M 1 2 L NaN 3' }, built: false },
      { name: 'empty point list', rec: { id: 'line-1-3', d: 'M 1 2 L 3 4', points: [] }, built: true, d: 'M 1 2 L 3 4', points: false },
      { name: 'non-finite transform and width', rec: { id: 'line-1-4', d: 'M 1 2 L 3 4', width: 'wide', rotation: 'abc', scale: { x: null, y: 'x' }, translate: { x: Infinity } },
        built: true, d: 'M 1 2 L 3 4', width: '2', lines: { rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 } } },
    ];
    for (const c of CASES) {
      const r = await page.evaluate((rec) => {
        let threw = null;
        try { new CreateDrawingCommand(Object.assign({ stroke: '#000000', fill: 'none', width: 2 }, rec)).execute(); } catch (e) { threw = String(e); }
        const el = document.getElementById(rec.id);
        const line = state.lines[rec.id];
        return { threw, built: !!el, d: el && el.getAttribute('d'), width: el && el.getAttribute('stroke-width'),
          points: !!(line && line.points), lines: line && { rotation: line.rotation, scale: line.scale, translate: line.translate } };
      }, c.rec);
      assert.equal(r.threw, null, c.name);
      assert.equal(r.built, c.built, c.name);
      if (c.d) assert.equal(r.d, c.d, c.name);
      if (c.width) assert.equal(r.width, c.width, c.name);
      if (c.points === false) assert.equal(r.points, false, c.name);
      if (c.lines) assert.deepEqual(r.lines, c.lines, c.name);
      assert.ok(warnings.some((w) => w.includes(c.rec.id)), c.name + ': logged');
    }
  });
});

describe('eraser', () => {
  const board = useBoard();

  async function penStroke(page, path, fields = {}) {
    await setState(page, Object.assign({ tool: 'pen', strokeWidth: 4, strokeColor: '#333333', hasArrow: false, isDashed: false }, fields));
    await drag(board, page, path);
    const all = await page.evaluate(() => __strokes());
    return all[all.length - 1];
  }

  test('a partial erase across the middle splits a stroke into two pieces; undo restores it, redo the pieces', async () => {
    for (const zoom of [1, 0.5]) {
    const page = await openBoard(board);
    if (zoom !== 1) await page.evaluate((z) => applyCanvasZoom(z), zoom);
    const original = await penStroke(page, line(300, 300, 700, 300, 20), { strokeOpacity: 0.5, isDashed: true });
    await setState(page, { tool: 'eraser', eraserMode: 'partial', eraserWidth: 30 });
    await drag(board, page, line(500, 240, 500, 360, 12));
    const pieces = await page.evaluate(() => __strokes());
    assert.equal(pieces.length, 2);
    for (const p of pieces) {
      assert.match(p.id, /^line-\d+-\d+-\d+$/, 'piece ids carry a sequence number');
      assert.deepEqual([p.stroke, p.width, p.strokeOpacity, p.dash, p.layer], [original.stroke, original.width, '0.5', '8, 8', original.layer]);
    }
    // The gap is the brush (30 screen pixels, 30 ÷ zoom canvas units) plus the line's width (4)
    // wide, centred on the brush's path.
    const ends = await page.evaluate(() => __strokes().map((s) => s.d.split(' ').slice(-2).map(Number)));
    const starts = await page.evaluate(() => __strokes().map((s) => s.d.split(' ').slice(1, 3).map(Number)));
    const mid = await canvasAt(page, 500, 300);
    const half = (30 / zoom + 4) / 2;
    assert.ok(Math.abs(ends[0][0] - (mid.x - half)) < 0.5 && Math.abs(starts[1][0] - (mid.x + half)) < 0.5, JSON.stringify({ zoom, ends, starts, mid }));
    assert.deepEqual((await page.evaluate(() => __steps())).slice(-1), ['BATCH(DELETE_DRAWING,CREATE_DRAWING,CREATE_DRAWING)']);

    await page.evaluate(() => historyUndo());
    const restored = await page.evaluate(() => __strokes());
    assert.deepEqual(restored.map((s) => [s.id, s.d, s.width, s.strokeOpacity, s.dash]), [[original.id, original.d, original.width, '0.5', '8, 8']]);
    await page.evaluate(() => historyRedo());
    assert.deepEqual((await page.evaluate(() => __strokes())).map((s) => s.id), pieces.map((s) => s.id));
    }
  });

  test('a scaled stroke is cut where it is drawn; its pieces have no transform and the scaled width', async () => {
    const page = await openBoard(board);
    const original = await penStroke(page, line(450, 300, 550, 300, 10));
    // Three times as long about its centre: it now reaches from 350 to 650 on the screen.
    await page.evaluate((id) => new TransformCommand({ before: { items: [] },
      after: { items: [{ id, isNote: false, rotation: 0, scale: { x: 3, y: 3 }, translate: { x: 0, y: 0 } }] } }).execute(), original.id);
    const transform = await page.evaluate((id) => document.getElementById(id).getAttribute('transform'), original.id);
    await setState(page, { tool: 'eraser', eraserMode: 'partial', eraserWidth: 30 });
    await drag(board, page, line(600, 240, 600, 360, 12));
    const pieces = await page.evaluate(() => Array.from(document.querySelectorAll('path.drawn-line')).map((p) => ({
      width: p.getAttribute('stroke-width'), transform: p.getAttribute('transform'), scale: state.lines[p.id].scale,
      xs: p.getAttribute('d').split(' ').filter((t, i, all) => all[i - 1] === 'M' || all[i - 2] === 'L').map(Number) })));
    assert.equal(pieces.length, 2);
    for (const p of pieces) assert.deepEqual([p.width, p.transform, p.scale], ['12', null, { x: 1, y: 1 }]);
    const left = await canvasAt(page, 350, 300);
    assert.ok(Math.abs(pieces[0].xs[0] - left.x) < 0.5, 'the pieces are in canvas coordinates: ' + JSON.stringify(pieces[0].xs));
    await page.evaluate(() => historyUndo());
    const back = await page.evaluate((id) => { const el = document.getElementById(id); return [el.getAttribute('stroke-width'), el.getAttribute('transform'), state.lines[id].scale]; }, original.id);
    assert.deepEqual(back, ['4', transform, { x: 3, y: 3 }]);
  });

  test('erasing the tip of an arrow removes the head; erasing the start keeps it on the rest', async () => {
    const CASES = [{ at: 640, head: false }, { at: 300, head: true }];
    for (const c of CASES) {
      const page = await openBoard(board);
      await setState(page, { tool: 'line', hasArrow: true, isVertexMode: false, strokeWidth: 3 });
      await drag(board, page, line(300, 300, 640, 300, 4));
      await setState(page, { tool: 'eraser', eraserMode: 'partial', eraserWidth: 30 });
      await drag(board, page, line(c.at, 250, c.at, 350, 10));
      const left = await page.evaluate(() => __strokes());
      assert.equal(left.length, 1, 'at ' + c.at + ' ' + JSON.stringify(left.map((x) => x.d)));
      assert.equal(left[0].arrow, c.head ? 'true' : null, 'at ' + c.at);
      assert.equal((left[0].d.match(/M/g) || []).length, c.head ? 3 : 1, 'at ' + c.at);
    }
  });

  test('pieces of a stroke on a faded layer are as faded as the layer', async () => {
    const page = await openBoard(board);
    await page.evaluate(() => LayerPanel.setOpacity('layer-1', 40));
    await penStroke(page, line(300, 300, 700, 300, 10));
    await setState(page, { tool: 'eraser', eraserMode: 'partial' });
    await drag(board, page, line(500, 240, 500, 360, 12));
    const looks = await page.evaluate(() => Array.from(document.querySelectorAll('path.drawn-line')).map((p) => getComputedStyle(p).opacity));
    assert.deepEqual(looks, ['0.4', '0.4']);
  });

  test('one drag is one undo step, in either mode', async () => {
    for (const mode of ['partial', 'whole']) {
      const page = await openBoard(board);
      const a = await penStroke(page, line(300, 300, 700, 300, 10));
      const b = await penStroke(page, line(300, 400, 700, 400, 10));
      const c = await penStroke(page, line(300, 600, 700, 600, 10));
      const stepsBefore = (await page.evaluate(() => __steps())).length;
      await setState(page, { tool: 'eraser', eraserMode: mode });
      await drag(board, page, line(500, 250, 500, 450, 20));
      const after = await page.evaluate(() => __strokes());
      assert.ok(!after.some((s) => s.id === a.id || s.id === b.id), mode + ': both crossed strokes are gone');
      assert.equal(after.length, mode === 'partial' ? 5 : 1, mode);
      assert.equal((await page.evaluate(() => __steps())).length, stepsBefore + 1, mode);
      await page.evaluate(() => historyUndo());
      const back = await page.evaluate(() => __strokes());
      assert.deepEqual(back.map((s) => s.id).sort(), [a.id, b.id, c.id].sort(), mode + ': one undo brings both back');
      assert.deepEqual(back.find((s) => s.id === a.id).d, a.d);
      // A drag that touches nothing records nothing.
      await page.evaluate(() => historyRedo());
      const steps = (await page.evaluate(() => __steps())).length;
      await drag(board, page, line(900, 200, 950, 250, 5));
      assert.equal((await page.evaluate(() => __steps())).length, steps, mode + ': an empty drag adds no step');
    }
  });

  test('strokes on hidden or locked layers are never erased, and a locked stroke does not shield one beneath it', async () => {
    const CASES = [
      { rule: 'hidden', mode: 'partial' },
      { rule: 'hidden', mode: 'whole' },
      { rule: 'locked', mode: 'partial' },
      { rule: 'locked', mode: 'whole' },
    ];
    for (const c of CASES) {
      const page = await openBoard(board);
      const top = await page.evaluate(() => LayerPanel.addLayer('Top'));
      await page.evaluate(() => LayerPanel.selectLayer('layer-1'));
      const below = await penStroke(page, line(300, 300, 700, 300, 10), { strokeWidth: 20 });
      await page.evaluate((id) => LayerPanel.selectLayer(id), top);
      const kept = await penStroke(page, line(300, 300, 700, 300, 10), { strokeWidth: 20 });
      const steps = await page.evaluate(() => __steps().length);
      await page.evaluate(([rule, id]) => {
        if (rule === 'hidden') LayerPanel.toggleVisibility(id);
        else LayerPanel.applyRemoteLayers({ layers: state.layers.map((l) => (l.id === id ? Object.assign({}, l, { locked: true }) : l)) });
      }, [c.rule, top]);
      await setState(page, { tool: 'eraser', eraserMode: c.mode });
      await drag(board, page, line(500, 240, 500, 360, 12));
      const after = await page.evaluate(() => __strokes());
      const survivor = after.find((s) => s.id === kept.id);
      assert.ok(survivor, c.rule + ' ' + c.mode + ': the stroke is still there');
      assert.equal(survivor.d, kept.d, c.rule + ' ' + c.mode + ': untouched');
      assert.ok(!after.some((s) => s.id === below.id), c.rule + ' ' + c.mode + ': the stroke on the open layer beneath is erased');
      assert.equal(await page.evaluate(() => __steps().length), steps + 1);
    }
  });

  test('a stroke beneath a note is erased through the note, which stays', async () => {
    for (const mode of ['partial', 'whole']) {
      const page = await openBoard(board);
      const crossed = await penStroke(page, line(300, 300, 700, 300, 10), { strokeWidth: 6 });
      await page.evaluate(() => LayerPanel.selectLayer(LayerPanel.addLayer('Notes above')));
      const at = await canvasAt(page, 440, 240);
      const noteId = await page.evaluate(([x, y]) => createNote(x, y, 'over the ink', 'regular', { w: '120px', h: '120px' }), [at.x, at.y]);
      await board.frames(page, 2);
      const onTop = await page.evaluate(() => document.elementFromPoint(500, 300).closest('.note') !== null);
      assert.ok(onTop, 'the note covers the stroke where the brush passes: ' + JSON.stringify(await page.evaluate((id) => { const r = document.getElementById(id).getBoundingClientRect(); const t = document.elementFromPoint(500, 300); return [r.left, r.top, r.width, r.height, t.id, t.className.baseVal ?? t.className]; }, noteId)));
      await setState(page, { tool: 'eraser', eraserMode: mode, eraserWidth: 20 });
      await drag(board, page, line(500, 270, 500, 330, 6));
      const after = await page.evaluate(() => __strokes());
      assert.ok(!after.some((s) => s.id === crossed.id), mode + ': the stroke is cut');
      assert.equal(after.length, mode === 'partial' ? 2 : 0, mode);
      assert.ok(await page.evaluate((id) => !!document.getElementById(id) && !!state.notes[id], noteId), mode + ': the note stays');
    }
  });

  test('a click never selects a stroke or a note on a locked or hidden layer', async () => {
    for (const rule of ['locked', 'hidden', null]) {
      const page = await openBoard(board);
      const stroke = await penStroke(page, line(300, 300, 700, 300, 10), { strokeWidth: 12 });
      const note = await page.evaluate(() => {
        const p = clientToCanvas(400, 500);
        return createNote(Math.round(p.x), Math.round(p.y), 'Locked?', 'regular', { content: 'x' });
      });
      await page.evaluate((r) => {
        const id = state.layers[0].id;
        if (r === 'hidden') LayerPanel.toggleVisibility(id);
        else if (r === 'locked') LayerPanel.applyRemoteLayers({ layers: state.layers.map((l) => Object.assign({}, l, { locked: true })) });
      }, rule);
      const seen = [];
      for (const tool of ['select', 'move']) {
        await setState(page, { tool });
        await page.mouse.click(500, 300);
        await board.frames(page, 1);
        seen.push(await board.state(page, 'selectedIds'));
        await page.evaluate(() => deselectNote());
        const box = await page.locator('#' + note + ' .note-title, #' + note).first().boundingBox();
        if (box) await page.mouse.click(box.x + 8, box.y + 8);
        await board.frames(page, 1);
        seen.push(await board.state(page, 'selectedIds'));
        await page.evaluate(() => deselectNote());
      }
      if (rule) assert.deepEqual(seen, [[], [], [], []], rule + ': nothing selected');
      else assert.deepEqual(seen, [[stroke.id], [note], [stroke.id], [note]], 'on an open layer both are selected by a click');
    }
  });

  test('partial mode leaves shapes alone; whole mode deletes them', async () => {
    for (const mode of ['partial', 'whole']) {
      const page = await openBoard(board);
      await setState(page, { tool: 'square', isFilled: false, strokeWidth: 4 });
      await drag(board, page, line(400, 250, 600, 350, 4));
      const [shape] = await page.evaluate(() => __strokes());
      await setState(page, { tool: 'eraser', eraserMode: mode });
      await drag(board, page, line(380, 250, 620, 250, 12).concat(line(620, 250, 620, 350, 6)));
      const after = await page.evaluate(() => __strokes());
      if (mode === 'partial') assert.deepEqual(after.map((s) => s.d), [shape.d]);
      else assert.deepEqual(after, []);
    }
  });

  test('whole mode deletes a filled shape under an outer probe point while the pointer itself is outside it', async () => {
    const page = await openBoard(board);
    await setState(page, { tool: 'square', isFilled: true, strokeWidth: 4 });
    await drag(board, page, line(400, 250, 600, 350, 4));
    await setState(page, { tool: 'eraser', eraserMode: 'whole', eraserWidth: 30 });
    // 10 px right of the right edge: only the probe at the full radius to the left is inside.
    await drag(board, page, [[610, 300], [611, 300]]);
    assert.deepEqual(await page.evaluate(() => __strokes()), []);
    assert.deepEqual((await page.evaluate(() => __steps())).slice(-1), ['DELETE_DRAWING']);
  });

  test('the cursor ring follows the pointer at the brush size in screen pixels', async () => {
    const page = await openBoard(board);
    await setState(page, { tool: 'eraser', eraserWidth: 40 });
    await page.evaluate(() => applyCanvasZoom(2));
    await page.mouse.move(420, 330);
    await board.frames(page, 2);
    const ring = await page.evaluate(() => {
      const r = document.getElementById('eraser-cursor').getBoundingClientRect();
      return { display: getComputedStyle(document.getElementById('eraser-cursor')).display, cx: r.left + r.width / 2, cy: r.top + r.height / 2, w: r.width, h: r.height };
    });
    assert.deepEqual(ring, { display: 'block', cx: 420, cy: 330, w: 40, h: 40 });
    // The size field of the eraser's options (shown by the tool switch) sets it too.
    await page.evaluate(() => { document.getElementById('settings-eraser').hidden = false; });
    await page.fill('#eraser-width-num', '50');
    assert.equal(await board.state(page, 'eraserWidth'), 50);
    assert.equal(await page.evaluate(() => document.getElementById('eraser-cursor').getBoundingClientRect().width), 50);
    await setState(page, { tool: 'pen' });
    await page.mouse.move(430, 330);
    await board.frames(page, 2);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('eraser-cursor')).display), 'none');
  });
});
