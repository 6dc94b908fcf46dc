// Area selection and stroke hit testing under real pointer input: box and lasso membership by
// the drawn line, the layer rules, transformed strokes, the geometry cache, the hover outline
// and strokes with bad records.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

const C = 500000; // the board's centre, where every test works

// Strokes are made here the way the drawing module leaves them: a `drawn-line` path on its
// layer's surface, a `state.lines` record, and the transform written from that record.
const PAGE_HELPERS = () => {
  const SVG = 'http://www.w3.org/2000/svg';
  window.__writeTransform = (id) => {
    const el = document.getElementById(id);
    const rec = state.lines[id];
    const b = el.getBBox();
    const cx = b.x + b.width / 2;
    const cy = b.y + b.height / 2;
    const t = rec.translate;
    const s = rec.scale;
    rec.transform = 'translate(' + t.x + ', ' + t.y + ') translate(' + cx + ', ' + cy + ') rotate(' + rec.rotation +
      ') scale(' + s.x + ', ' + s.y + ') translate(' + -cx + ', ' + -cy + ')';
    el.setAttribute('transform', rec.transform);
  };
  window.__addStroke = (id, d, opts = {}) => {
    const layer = opts.layer || LayerPanel.getDefaultLayerId();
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
    if (!opts.raw) __writeTransform(id);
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
};

async function openBoard(board, opts = {}) {
  const page = await board.open({ initScript: PAGE_HELPERS, ...opts });
  await page.evaluate((c) => {
    state.tool = 'select';
    __centre(c, c);
  }, C);
  return page;
}

async function client(page, x, y) {
  return page.evaluate(([a, b]) => __toClient(a, b), [x, y]);
}

/** Drags a selection rectangle between two canvas points with the mouse; returns the selection. */
async function boxSelect(board, page, x0, y0, x1, y1) {
  const a = await client(page, x0, y0);
  const b = await client(page, x1, y1);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2);
  await board.frames(page, 1);
  await page.mouse.move(b.x, b.y);
  await board.frames(page, 1);
  await page.mouse.up();
  return page.evaluate(() => state.selectedIds.slice());
}

/** Draws a lasso through canvas points (one move per frame, as the routing delivers them). */
async function lassoSelect(board, page, points) {
  const first = await client(page, points[0][0], points[0][1]);
  await page.mouse.move(first.x, first.y);
  await page.mouse.down();
  for (const [x, y] of points.slice(1)) {
    const p = await client(page, x, y);
    await page.mouse.move(p.x, p.y);
    await board.frames(page, 1);
  }
  await page.mouse.up();
  return page.evaluate(() => state.selectedIds.slice());
}

describe('box selection of strokes', () => {
  const board = useBoard();

  test('strokes count by their drawn line, not by their bounds', async () => {
    const page = await openBoard(board);
    // Each case sits at its own spot; the box is always ±50 around that spot.
    const cases = [
      { id: 'line-dot', d: (x, y) => `M ${x} ${y} L ${x} ${y}`, selected: true, why: 'a dot inside the box' },
      {
        id: 'line-diagonal',
        d: (x, y) => `M ${x - 140} ${y + 100} L ${x + 140} ${y - 100}`,
        selected: true,
        why: 'a long diagonal through the box, both of its points outside',
      },
      {
        id: 'line-curve',
        d: (x, y) => `M ${x - 120} ${y + 40} Q ${x - 120} ${y - 120} ${x + 40} ${y - 120}`,
        selected: false,
        why: 'a curve whose bounds overlap the box but whose line stays outside',
      },
      {
        id: 'line-circle',
        d: (x, y) => `M ${x - 120} ${y} a 120 120 0 1 0 240 0 a 120 120 0 1 0 -240 0`,
        selected: false,
        why: 'a circle of arcs around the box',
      },
    ];
    const spot = (i) => C - 480 + i * 320;
    await page.evaluate(([list, c]) => {
      for (const k of list) __addStroke(k.id, k.d, { width: 4 });
    }, [cases.map((k, i) => ({ id: k.id, d: k.d(spot(i), C) })), C]);
    for (const [i, k] of cases.entries()) {
      const got = await boxSelect(board, page, spot(i) - 50, C - 50, spot(i) + 50, C + 50);
      assert.deepEqual(got, k.selected ? [k.id] : [], k.why);
    }
    // The same box dragged the other way round selects the same.
    const back = await boxSelect(board, page, spot(1) + 50, C + 50, spot(1) - 50, C - 50);
    assert.deepEqual(back, ['line-diagonal']);
  });

  test('notes by their box: an edge in common is not an overlap; one item gets the single selection', async () => {
    const page = await openBoard(board);
    const ids = await page.evaluate((c) => {
      const a = createNote(c - 300, c - 100, 'A', 'regular');
      const b = createNote(c + 200, c - 100, 'B', 'regular');
      const el = document.getElementById(a);
      return { a, b, aw: el.offsetWidth };
    }, C);
    // The box ends exactly at the left edge of B and takes in part of A.
    const got = await boxSelect(board, page, C - 300 + ids.aw - 20, C - 150, C + 200, C + 50);
    assert.deepEqual(got, [ids.a]);
    assert.equal(await board.state(page, 'selectedNoteId'), ids.a);
    // Notes come first, then strokes in document order (here not the order they were made in).
    await page.evaluate((c) => {
      const first = __addStroke('line-in', `M ${c} ${c} L ${c + 20} ${c}`);
      const second = __addStroke('line-in-2', `M ${c} ${c + 20} L ${c + 20} ${c + 20}`);
      first.parentNode.insertBefore(second, first);
    }, C);
    const both = await boxSelect(board, page, C - 300 + ids.aw - 20, C - 150, C + 100, C + 50);
    assert.deepEqual(both, [ids.a, 'line-in-2', 'line-in']);
    assert.equal(await board.state(page, 'selectedNoteId'), null);
    const marks = await page.evaluate(([a]) => [document.getElementById(a).classList.contains('selected'),
      document.getElementById('line-in').classList.contains('selected-line')], [ids.a]);
    assert.deepEqual(marks, [true, true]);
    // Moved back: the order follows.
    await page.evaluate(() => {
      const first = document.getElementById('line-in');
      first.parentNode.insertBefore(first, document.getElementById('line-in-2'));
    });
    assert.deepEqual(await boxSelect(board, page, C - 300 + ids.aw - 20, C - 150, C + 100, C + 50), [ids.a, 'line-in', 'line-in-2']);
  });
});

describe('presses on notes under the select tool', () => {
  const board = useBoard();

  // Two notes overlap: the upper one is made last. Returns their ids and the overlap's centre.
  async function stacked(page, upperKind) {
    const ids = await page.evaluate(([c, kind]) => {
      const under = createNote(c - 150, c - 100, 'Under', 'regular', { w: '240px', h: '200px', content: '<p>under</p>' });
      const over = createNote(c - 30, c - 40, 'Over', kind, { w: '200px', h: '200px' });
      deselectNote();
      return { under, over };
    }, [C, upperKind]);
    await board.frames(page, 2);
    return ids;
  }

  test('a click where notes overlap selects only the upper one', async () => {
    const page = await openBoard(board);
    // The lower part of a checklist's body is not editable: the press reaches the board's own
    // handling, and the release without movement is a click on the checklist.
    const ids = await stacked(page, 'checklist');
    const at = await client(page, C + 20, C + 80);
    const hit = await page.evaluate(([p, over]) => {
      const el = document.elementFromPoint(p.x, p.y);
      return { inUpper: !!el.closest('#' + over), editable: el.isContentEditable };
    }, [at, ids.over]);
    assert.deepEqual(hit, { inUpper: true, editable: false });
    await page.mouse.click(at.x, at.y);
    await board.frames(page, 2);
    assert.deepEqual(await board.state(page, 'selectedIds'), [ids.over]);
    assert.equal(await board.state(page, 'selectedNoteId'), ids.over);
    assert.equal(await page.locator('.note.selected').count(), 1);
  });

  test('dragging a sticky note by its top moves it alone, without an area selection', async () => {
    const page = await openBoard(board);
    const ids = await stacked(page, 'sticky');
    // 10 units below its top edge: the sticky's grab band, above the lower note too.
    const from = await client(page, C + 20, C - 30);
    const left = () => page.evaluate((id) => parseFloat(document.getElementById(id).style.left), ids.over);
    const before = await left();
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    let boxShown = false;
    for (let i = 1; i <= 6; i++) {
      await page.mouse.move(from.x + i * 15, from.y + i * 5);
      await board.frames(page, 1);
      boxShown = boxShown || await page.evaluate(() => getBoardElement('selectionBox').style.display === 'block');
    }
    await page.mouse.up();
    await board.frames(page, 2);
    assert.equal(boxShown, false, 'no rubber band during the drag');
    assert.ok(Math.abs((await left()) - before - 90 / (await board.state(page, 'scale'))) < 2);
    assert.deepEqual(await board.state(page, 'selectedIds'), [ids.over]);
  });
});

describe('lasso selection', () => {
  const board = useBoard();

  test('membership is decided on canvas points, at any zoom and scroll', async () => {
    const page = await openBoard(board);
    await page.evaluate((c) => {
      applyCanvasZoom(2);
      __centre(c + 37, c + 23);
      setSelectionMode('lasso');
      __addStroke('line-in', `M ${c} ${c} L ${c} ${c}`);
      // Inside the loop's bounding box, outside the loop itself.
      __addStroke('line-corner', `M ${c + 90} ${c - 90} L ${c + 90} ${c - 90}`);
      // Crossing one edge of the loop without a point inside.
      __addStroke('line-cross', `M ${c - 150} ${c + 50} L ${c - 50} ${c + 50}`);
    }, C);
    assert.equal(await board.state(page, 'scale'), 2);
    // A loop around the left and bottom; its last edge leaves the top right corner out.
    const got = await lassoSelect(board, page, [
      [C - 100, C - 100], [C - 100, C + 100], [C + 100, C + 100], [C + 40, C],
    ]);
    assert.deepEqual(got.sort(), ['line-cross', 'line-in']);
    assert.equal(await page.locator('.lasso-path').count(), 0, 'the outline is gone after the release');
  });

  test('a figure of eight takes the notes in either loop; two points select nothing', async () => {
    const page = await openBoard(board);
    const ids = await page.evaluate((c) => {
      setSelectionMode('lasso');
      const mk = (x, y, t) => {
        const id = createNote(x - 50, y - 30, t, 'regular');
        const el = document.getElementById(id);
        el.style.width = '100px';
        el.style.height = '60px';
        return id;
      };
      // Between the loops, inside the bounding box of the whole figure.
      return { left: mk(c - 150, c, 'L'), right: mk(c + 150, c, 'R'), out: mk(c, c - 100, 'O') };
    }, C);
    // Left loop then right loop, crossing at the centre.
    const eight = [[C, C], [C - 250, C - 120], [C - 250, C + 120], [C, C], [C + 250, C - 120], [C + 250, C + 120], [C + 5, C + 2]];
    const got = await lassoSelect(board, page, eight);
    assert.deepEqual(got.sort(), [ids.left, ids.right].sort());
    const none = await lassoSelect(board, page, [[C - 250, C - 120], [C + 250, C + 120]]);
    assert.deepEqual(none, []);
  });
});

describe('layer rules', () => {
  const board = useBoard();

  test('strokes and notes on hidden, locked or inactive layers are never taken', async () => {
    const page = await openBoard(board);
    await page.evaluate((c) => {
      state.layers = [
        { id: 'layer-1', name: 'Base', visible: true, opacity: 100, locked: false, order: 0 },
        { id: 'layer-hidden', name: 'Hidden', visible: false, opacity: 100, locked: false, order: 1 },
        { id: 'layer-locked', name: 'Locked', visible: true, opacity: 100, locked: true, order: 2 },
        { id: 'layer-top', name: 'Top', visible: true, opacity: 100, locked: false, order: 3 },
      ];
      state.activeLayerId = '__all__';
      LayerPanel.init();
      let x = c - 200;
      for (const layer of ['layer-1', 'layer-hidden', 'layer-locked', 'layer-top']) {
        __addStroke('line-' + layer, `M ${x} ${c} L ${x + 40} ${c + 40}`, { layer });
        const n = createNote(x, c + 80, layer, 'regular', { layer });
        document.getElementById(n).dataset.test = layer;
        x += 100;
      }
    }, C);
    const names = async (ids) => page.evaluate((list) => list.map((id) => {
      const el = document.getElementById(id);
      return (el.classList.contains('note') ? 'note:' : 'line:') + el.dataset.layer;
    }).sort(), ids);
    const all = await boxSelect(board, page, C - 260, C - 40, C + 260, C + 300);
    assert.deepEqual(await names(all), ['line:layer-1', 'line:layer-top', 'note:layer-1', 'note:layer-top']);
    await page.evaluate(() => LayerPanel.selectLayer('layer-top'));
    const onlyTop = await boxSelect(board, page, C - 260, C - 40, C + 260, C + 300);
    assert.deepEqual(await names(onlyTop), ['line:layer-top', 'note:layer-top']);
    // The lasso follows the same rules.
    await page.evaluate(() => {
      LayerPanel.selectLayer('__all__');
      setSelectionMode('lasso');
    });
    const lasso = await lassoSelect(board, page, [[C - 260, C - 40], [C + 260, C - 40], [C + 260, C + 300], [C - 260, C + 300]]);
    assert.deepEqual(await names(lasso), ['line:layer-1', 'line:layer-top', 'note:layer-1', 'note:layer-top']);
  });
});

describe('transformed strokes', () => {
  const board = useBoard();

  test('rotated and scaled strokes are hit where they are drawn, and follow a new transform', async () => {
    const page = await openBoard(board);
    // A horizontal line of 200 about its centre (C + 100, C), scaled ×2 along its length and
    // turned a quarter: drawn as a vertical line of 400 through (C + 100, C).
    await page.evaluate((c) => __addStroke('line-t', `M ${c} ${c} L ${c + 200} ${c}`, { rotation: 90, scale: { x: 2, y: 1 } }), C);
    const drawn = await client(page, C + 100, C + 170);
    const painted = await page.evaluate(([x, y]) => {
      const el = document.elementFromPoint(x, y);
      return el && el.id;
    }, [drawn.x, drawn.y]);
    assert.equal(painted, 'line-t', 'the browser paints the stroke at (C + 100, C + 170)');
    assert.deepEqual(await boxSelect(board, page, C + 80, C + 150, C + 120, C + 190), ['line-t']);
    // Where the untransformed line was, inside its old bounds: nothing.
    assert.deepEqual(await boxSelect(board, page, C + 150, C - 20, C + 190, C + 20), []);
    // Turned back and moved: the old spot is empty, the new one hit.
    await page.evaluate(() => {
      const rec = state.lines['line-t'];
      rec.rotation = 0;
      rec.scale = { x: 1, y: 1 };
      rec.translate = { x: 0, y: 300 };
      __writeTransform('line-t');
    });
    assert.deepEqual(await boxSelect(board, page, C + 80, C + 150, C + 120, C + 190), []);
    assert.deepEqual(await boxSelect(board, page, C + 150, C + 280, C + 190, C + 320), ['line-t']);
  });
});

describe('geometry cache', () => {
  const board = useBoard();

  test('is reused while the stroke is unchanged and dropped when it changes', async () => {
    const page = await openBoard(board);
    await page.evaluate((c) => {
      __addStroke('line-k', `M ${c} ${c} L ${c + 40} ${c}`);
      __addStroke('line-other', `M ${c - 300} ${c} L ${c - 260} ${c}`);
    }, C);
    const atHome = () => boxSelect(board, page, C - 20, C - 20, C + 60, C + 20);
    const atAway = () => boxSelect(board, page, C - 20, C + 180, C + 60, C + 220);
    assert.deepEqual(await atHome(), ['line-k']);
    const computed = () => page.evaluate(() => StrokeGeometry.stats().computed);
    const before = await computed();
    assert.deepEqual(await atHome(), ['line-k']);
    assert.equal(await computed(), before, 'a second selection computes nothing again');
    // An explicit invalidation drops the entry even when nothing else changed.
    await page.evaluate(() => invalidateGeometryCache(document.getElementById('line-k')));
    assert.deepEqual(await atHome(), ['line-k']);
    assert.equal(await computed(), before + 1, 'the invalidated stroke alone is computed again');

    // Each change moves the line 200 down; each is undone before the next.
    const changes = [
      'path text rewritten and the cache invalidated',
      'path text rewritten without an invalidation',
      'translation in the stroke state, transform written',
    ];
    for (const [i, why] of changes.entries()) {
      await page.evaluate(([kind, c]) => {
        const el = document.getElementById('line-k');
        if (kind === 2) {
          state.lines['line-k'].translate = { x: 0, y: 200 };
          __writeTransform('line-k');
          return;
        }
        el.setAttribute('d', `M ${c} ${c + 200} L ${c + 40} ${c + 200}`);
        if (kind === 0) invalidateGeometryCache(el);
      }, [i, C]);
      assert.deepEqual(await atAway(), ['line-k'], why + ': hit at the new place');
      assert.deepEqual(await atHome(), [], why + ': not at the old place');
      await page.evaluate((c) => {
        const el = document.getElementById('line-k');
        el.setAttribute('d', `M ${c} ${c} L ${c + 40} ${c}`);
        state.lines['line-k'].translate = { x: 0, y: 0 };
        __writeTransform('line-k');
        invalidateGeometryCache(el);
      }, C);
      assert.deepEqual(await atHome(), ['line-k'], why + ': back home');
    }
    const pts = await page.evaluate(() => getTransformedPathPoints(document.getElementById('line-k'), state.lines['line-k']));
    assert.deepEqual(pts, [{ x: C, y: C }, { x: C + 40, y: C }]);
  });
  test('while a gesture runs, moves keep each stroke where it is drawn and a new path or point list is measured afresh', async () => {
    const page = await openBoard(board);
    // Each step changes the stroke as a frame of a drag or a vertex edit (or a peer) would, then
    // reads its points and asks the index which strokes lie near two probes.
    const steps = await page.evaluate((c) => {
      const el = __addStroke('line-g', `M ${c} ${c} L ${c + 40} ${c}`);
      const rec = state.lines['line-g'];
      const near = (x, y) => StrokeGeometry.strokesInRect(x - 3, y - 3, 6, 6).map((s) => s.id).includes('line-g');
      const read = (what, hit, miss) => ({
        what,
        points: getTransformedPathPoints(el, rec).map((p) => [Math.round(p.x - c), Math.round(p.y - c)]),
        hit: near(c + hit[0], c + hit[1]),
        miss: near(c + miss[0], c + miss[1]),
      });
      const out = [];
      state.isDragging = true;
      try {
        out.push(read('at rest', [20, 0], [20, 200]));
        for (let dy = 50; dy <= 200; dy += 50) {
          rec.translate = { x: 0, y: dy };
          applyLineTransform('line-g', true);
        }
        out.push(read('moved down in four frames', [20, 200], [20, 0]));
        el.setAttribute('d', `M ${c} ${c + 100} L ${c + 40} ${c + 100}`);
        out.push(read('path text rewritten mid-gesture', [20, 300], [20, 200]));
        rec.translate = { x: 0, y: 0 };
        rec.rotation = 90;
        setLineEditablePoints(el, [{ x: c, y: c }, { x: c + 200, y: c }]);
        applyLineTransform('line-g', true);
        out.push(read('points set, turned about their centre', [100, 90], [150, 0]));
        setLineEditablePoints(el, [{ x: c, y: c }, { x: c + 400, y: c }]);
        applyLineTransform('line-g', true);
        out.push(read('longer point list, new centre', [200, 190], [100, 90]));
      } finally {
        state.isDragging = false;
      }
      return out;
    }, C);
    const ends = (s) => [s.points[0], s.points[s.points.length - 1]];
    assert.deepEqual(steps.map((s) => [s.what, s.hit, s.miss]), steps.map((s) => [s.what, true, false]));
    assert.deepEqual(ends(steps[0]), [[0, 0], [40, 0]]);
    assert.deepEqual(ends(steps[1]), [[0, 200], [40, 200]]);
    assert.deepEqual(ends(steps[2]), [[0, 300], [40, 300]]);
    assert.deepEqual(ends(steps[3]), [[100, -100], [100, 100]]);
    assert.deepEqual(ends(steps[4]), [[200, -200], [200, 200]]);
  });
});

describe('stroke glow filters (the desktop window\'s glow)', () => {
  const board = useBoard();

  test('follow the selection, the stroke\'s geometry and scale, and go with the selection or the stroke', async () => {
    const page = await openBoard(board);
    const steps = await page.evaluate(async (c) => {
      const settle = () => new Promise((r) => setTimeout(r, 0));
      StrokeGlowFilters.start();
      __addStroke('line-a', `M ${c} ${c} L ${c + 100} ${c}`); // flat: its box has no height
      __addStroke('line-b', `M ${c} ${c + 50} L ${c + 50} ${c + 100}`);
      const read = (what) => {
        const one = (id) => {
          const f = document.getElementById('stroke-glow-' + id);
          const el = document.getElementById(id);
          if (!f) return { filter: null, ref: el ? el.style.getPropertyValue('--stroke-glow-filter') : 'gone' };
          const n = (k) => Math.round(Number(f.getAttribute(k)) - (k === 'x' || k === 'y' ? c : 0));
          return { x: n('x'), y: n('y'), w: n('width'), h: n('height'), sigma: Number(f.children[0].getAttribute('stdDeviation')),
            ref: el.style.getPropertyValue('--stroke-glow-filter'), drawn: getComputedStyle(el).filter };
        };
        return { what, a: one('line-a'), b: one('line-b'), count: StrokeGlowFilters.filterCount() };
      };
      const out = [];
      out.push(read('nothing selected'));
      selectNote('line-a', false);
      selectNote('line-b', true);
      await settle();
      out.push(read('both selected'));
      document.getElementById('line-b').setAttribute('d', `M ${c + 500} ${c + 50} L ${c + 550} ${c + 100}`);
      state.lines['line-a'].scale = { x: 2, y: 2 };
      applyLineTransform('line-a');
      await settle();
      out.push(read('b redrawn far off, a scaled twice'));
      document.getElementById('line-a').classList.add('transforming');
      out.push({ what: 'a under a gesture', drawn: getComputedStyle(document.getElementById('line-a')).filter });
      document.getElementById('line-a').classList.remove('transforming');
      selectNote('line-a', false);
      await settle();
      out.push(read('only a selected'));
      document.getElementById('line-a').remove();
      await settle();
      out.push(read('a deleted'));
      return out;
    }, C);
    const [none, both, changed, gesture, onlyA, deleted] = steps;
    assert.deepEqual([none.count, none.a.filter, none.b.filter], [0, null, null]);
    // The region is the stroke's local box (a flat line's is as high as the line is wide, 4)
    // widened by twice the 4 px glow radius.
    assert.deepEqual({ x: both.a.x, y: both.a.y, w: both.a.w, h: both.a.h, sigma: both.a.sigma }, { x: -8, y: -10, w: 116, h: 20, sigma: 2 });
    assert.deepEqual({ x: both.b.x, y: both.b.y, w: both.b.w, h: both.b.h }, { x: -8, y: 42, w: 66, h: 66 });
    assert.equal(both.count, 2);
    assert.equal(both.a.ref, 'url(#stroke-glow-line-a)');
    assert.match(both.a.drawn, /url\(.*#stroke-glow-line-a/);
    assert.deepEqual({ x: changed.b.x, y: changed.b.y }, { x: 492, y: 42 }, 'the region follows new path text');
    assert.equal(changed.a.sigma, 1, 'the glow keeps its size on a stroke scaled twice');
    assert.equal(gesture.drawn, 'none', 'no glow under a gesture');
    assert.deepEqual([onlyA.count, onlyA.b.filter, onlyA.b.ref], [1, null, ''], 'a deselected stroke loses its filter');
    assert.deepEqual([deleted.count, deleted.a.filter], [0, null], 'a deleted stroke\'s filter goes with it');
  });
});

describe('hover outline', () => {
  const board = useBoard();

  test('one outline over the hovered stroke, 2 canvas units wider at any scale', async () => {
    const page = await openBoard(board);
    await page.evaluate((c) => {
      __addStroke('line-h', `M ${c - 25} ${c} L ${c + 25} ${c}`, { width: 2, scale: { x: 4, y: 4 }, rotation: 30 });
      __addStroke('line-g', `M ${c - 300} ${c + 200} L ${c - 200} ${c + 200}`, { width: 6 });
    }, C);
    const on = await client(page, C + 40 * Math.cos(Math.PI / 6), C + 40 * Math.sin(Math.PI / 6));
    await page.mouse.move(on.x, on.y);
    await page.waitForSelector('#hover-layer .hover-path-preview');
    const a = await page.evaluate(() => {
      const o = document.querySelectorAll('#hover-layer .hover-path-preview');
      const s = document.getElementById('line-h');
      return { n: o.length, d: o[0].getAttribute('d') === s.getAttribute('d'), t: o[0].getAttribute('transform') === s.getAttribute('transform'),
        w: Number(o[0].getAttribute('stroke-width')), events: getComputedStyle(o[0]).pointerEvents };
    });
    assert.deepEqual(a, { n: 1, d: true, t: true, w: 2.5, events: 'none' });
    const g = await client(page, C - 250, C + 200);
    await page.mouse.move(g.x, g.y);
    await page.waitForFunction(() => {
      const o = document.querySelectorAll('#hover-layer .hover-path-preview');
      return o.length === 1 && o[0].getAttribute('stroke-width') === '8';
    });
    // Removing the hovered stroke clears the outline; so does leaving it for the empty board.
    await page.evaluate(() => document.getElementById('line-g').remove());
    await page.waitForFunction(() => !document.querySelector('.hover-path-preview'));
    await page.mouse.move(on.x, on.y);
    await page.waitForSelector('.hover-path-preview');
    const empty = await client(page, C + 200, C - 200);
    await page.mouse.move(empty.x, empty.y);
    await page.waitForFunction(() => !document.querySelector('.hover-path-preview'));
    // Not under a drawing tool.
    await page.evaluate(() => { state.tool = 'pen'; });
    await page.mouse.move(on.x, on.y);
    await board.frames(page, 3);
    assert.equal(await page.locator('.hover-path-preview').count(), 0);
  });
});

describe('bad stroke records', () => {
  const board = useBoard();

  test('are repaired or skipped with a warning, and the good strokes are still selected', async () => {
    // The browser's own complaints about the path texts it cannot draw in full.
    const page = await openBoard(board, { expectErrors: [/<path> attribute d/] });
    const warnings = [];
    page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
    await page.evaluate((c) => {
      __addStroke('line-good', `M ${c} ${c} L ${c + 20} ${c}`);
      // Breaks off after its first segment: that segment is still drawn and hit.
      __addStroke('line-broken', `M ${c} ${c + 20} L ${c + 20} ${c + 20} L 5 oops 7`);
      __addStroke('line-garbage', 'not a path at all');
      __addStroke('line-empty', '');
      __addStroke('line-nan', `M ${c} ${c + 40} L ${c + 20} ${c + 40}`, { raw: true });
      state.lines['line-nan'].rotation = 'abc';
      state.lines['line-nan'].scale = { x: NaN, y: null };
      state.lines['line-nan'].translate = { x: Infinity };
      state.lines['line-nan'].points = [];
      __addStroke('line-nostate', `M ${c} ${c + 60} L ${c + 20} ${c + 60}`);
      delete state.lines['line-nostate'];
      __addStroke('line-huge', `M ${c} ${c + 80} L 1e999 ${c + 80}`);
    }, C);
    const got = await boxSelect(board, page, C - 30, C - 30, C + 60, C + 100);
    assert.deepEqual(got.sort(), ['line-broken', 'line-good', 'line-huge', 'line-nan', 'line-nostate']);
    assert.ok(warnings.some((w) => /\[Geometry\] Stroke line-garbage: path text does not parse/.test(w)), warnings.join('\n'));
    assert.ok(warnings.some((w) => /\[Geometry\] Stroke line-nan: transform has non-finite members/.test(w)), warnings.join('\n'));
    const direct = await page.evaluate(() => ({
      garbage: getTransformedPathPoints(document.getElementById('line-garbage'), state.lines['line-garbage']).length,
      empty: getTransformedLineBounds(document.getElementById('line-empty'), state.lines['line-empty']),
      nothing: lineIntersectsRect(null, null, 0, 0, 1, 1),
      nanRect: lineIntersectsRect(document.getElementById('line-good'), state.lines['line-good'], NaN, 0, 1e9, 1e9),
      poly2: lineIntersectsPolygon(document.getElementById('line-good'), null, [{ x: 0, y: 0 }, { x: 1e7, y: 1e7 }]),
    }));
    assert.deepEqual(direct, { garbage: 0, empty: null, nothing: false, nanRect: false, poly2: false });
  });
});
