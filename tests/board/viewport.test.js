'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} vs ${b} (±${tol})`);

// The canvas point shown at a screen position (viewport-relative offsets ox, oy).
const canvasPointAt = (view, ox, oy) => ({ x: (view.scrollLeft + ox) / view.scale, y: (view.scrollTop + oy) / view.scale });

describe('zoom', () => {
  const board = useBoard();

  async function wheelAt(page, x, y, deltaY, { ctrl = false } = {}) {
    const before = await board.state(page, 'scale');
    await page.mouse.move(x, y);
    if (ctrl) await page.keyboard.down('Control');
    await page.mouse.wheel(0, deltaY);
    if (ctrl) await page.keyboard.up('Control');
    await board.frames(page, 2);
    return before;
  }

  test('a wheel zoom keeps the canvas point under the pointer', async () => {
    const page = await board.open();
    for (const [ox, oy, dy] of [[300, 200, -100], [900, 500, -100], [120, 600, 100]]) {
      const v0 = await board.view(page);
      const under = canvasPointAt(v0, ox, oy);
      await wheelAt(page, v0.left + ox, v0.top + oy, dy);
      const v1 = await board.view(page);
      assert.notEqual(v1.scale, v0.scale);
      const after = canvasPointAt(v1, ox, oy);
      near(after.x, under.x, 1 / v1.scale + 1e-6, 'x under pointer');
      near(after.y, under.y, 1 / v1.scale + 1e-6, 'y under pointer');
    }
  });

  test('one wheel step in and one out leaves 0.99 of the start scale', async () => {
    const page = await board.open();
    const v = await board.view(page);
    await wheelAt(page, v.left + 400, v.top + 300, -100);
    assert.equal(await board.state(page, 'scale'), 1.1);
    await wheelAt(page, v.left + 400, v.top + 300, 100);
    near(await board.state(page, 'scale'), 0.99, 1e-12, 'scale');
    assert.equal(await page.textContent('#scale-display'), '99%');
  });

  const clampCases = [
    { limit: 5, deltaY: -100 },
    { limit: 0.25, deltaY: 100 },
  ];
  for (const c of clampCases) {
    test(`at scale ${c.limit} a further wheel step keeps the scale and the view`, async () => {
      const page = await board.open();
      await page.evaluate((s) => { applyCanvasZoom(s); centerCanvasView(); }, c.limit);
      await board.frames(page, 1);
      const v0 = await board.view(page);
      await wheelAt(page, v0.left + 250, v0.top + 150, c.deltaY);
      const v1 = await board.view(page);
      assert.equal(v1.scale, c.limit);
      near(v1.scrollLeft, v0.scrollLeft, 0.5, 'scrollLeft');
      near(v1.scrollTop, v0.scrollTop, 0.5, 'scrollTop');
    });
  }

  test('applyCanvasZoom clamps targets and ignores ones that are not numbers', async () => {
    const page = await board.open();
    const results = await page.evaluate(() => [12, 0.01, -3, NaN, Infinity, 'abc', null, undefined, 2].map((t) => applyCanvasZoom(t)));
    assert.deepEqual(results, [5, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 2]);
  });

  test('the zoom field: text becomes 100 %, 1000 becomes 500 %', async () => {
    const page = await board.open();
    await page.evaluate(() => applyCanvasZoom(2));
    await page.evaluate(() => updateZoomFromInput('not a number'));
    await board.frames(page, 2);
    assert.equal(await page.inputValue('#zoom-input'), '100');
    assert.equal(await board.state(page, 'scale'), 1);

    await page.fill('#zoom-input', '1000');
    await page.press('#zoom-input', 'Enter');
    await board.frames(page, 2);
    assert.equal(await page.inputValue('#zoom-input'), '500');
    assert.equal(await page.inputValue('#zoom-slider'), '500');
    assert.equal(await board.state(page, 'scale'), 5);
    assert.equal(await page.textContent('#scale-display'), '500%');
  });

  test('the zoom buttons step by 10 points and stop at 25 %', async () => {
    const page = await board.open();
    await page.click('#zoom-in-btn');
    await board.frames(page, 2);
    assert.equal(await board.state(page, 'scale'), 1.1);
    await page.evaluate(() => applyCanvasZoom(0.25));
    await page.click('#zoom-out-btn');
    await board.frames(page, 2);
    assert.equal(await board.state(page, 'scale'), 0.25);
    assert.equal(await page.textContent('#scale-display'), '25%');
  });

  test('zoom requests within one frame apply only the latest', async () => {
    const page = await board.open();
    const applied = await page.evaluate(() => new Promise((resolve) => {
      const seen = [];
      const real = window.applyCanvasZoom;
      window.applyCanvasZoom = (t, o) => { seen.push(t); return real(t, o); };
      requestCanvasZoom(2);
      requestCanvasZoom(3);
      updateZoomFromSlider(150);
      requestAnimationFrame(() => requestAnimationFrame(() => { window.applyCanvasZoom = real; resolve(seen); }));
    }));
    assert.deepEqual(applied, [1.5]);
  });

  test('Reset View returns to scale 1 centred on the board middle', async () => {
    const page = await board.open();
    await page.evaluate(() => { applyCanvasZoom(3); document.getElementById('canvas-viewport').scrollLeft += 5000; });
    await page.click('#reset-view-btn');
    const v = await board.view(page);
    assert.equal(v.scale, 1);
    const c = canvasPointAt(v, v.width / 2, v.height / 2);
    near(c.x, 500000, 1, 'centre x');
    near(c.y, 500000, 1, 'centre y');
  });

  test('centring before the viewport has a size does nothing at once and centres on the retry', async () => {
    const page = await board.open();
    const immediate = await page.evaluate(() => {
      const v = document.getElementById('canvas-viewport');
      v.scrollLeft = 0;
      v.scrollTop = 0;
      v.style.display = 'none';
      centerCanvasView();
      v.style.display = '';
      return [v.scrollLeft, v.scrollTop];
    });
    assert.deepEqual(immediate, [0, 0]);
    await board.frames(page, 2);
    const v = await board.view(page);
    const c = canvasPointAt(v, v.width / 2, v.height / 2);
    near(c.x, 500000, 1, 'centre x');
    near(c.y, 500000, 1, 'centre y');
    assert.deepEqual(await board.state(page, 'scrollStart'), { x: v.scrollLeft, y: v.scrollTop });
  });

  test('centring puts the board middle at the viewport centre at both ends of the zoom range', async () => {
    const page = await board.open();
    for (const scale of [0.25, 5]) {
      await page.evaluate((s) => { applyCanvasZoom(s); centerCanvasView(); }, scale);
      const v = await board.view(page);
      const c = canvasPointAt(v, v.width / 2, v.height / 2);
      near(c.x, 500000, 1, `centre x at ${scale}`);
      near(c.y, 500000, 1, `centre y at ${scale}`);
    }
  });

  test('zooms in one frame refresh the overlays once and update the level of detail each time', async () => {
    const page = await board.open();
    const counts = await page.evaluate(() => new Promise((resolve) => {
      const seen = { gizmo: 0, connections: 0, underlay: 0, lod: [] };
      window.updateGizmo = () => seen.gizmo++;
      window.Connections = { updateAll: () => seen.connections++ };
      window.repositionPageBgUnderlay = () => seen.underlay++;
      window.updateLOD = (content, scale) => seen.lod.push([content.id, scale]);
      state.selectedIds = ['note-1'];
      applyCanvasZoom(2); applyCanvasZoom(3); applyCanvasZoom(4);
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(seen)));
    }));
    assert.deepEqual(counts, { gizmo: 1, connections: 1, underlay: 1, lod: [['canvas-content', 2], ['canvas-content', 3], ['canvas-content', 4]] });
  });

  test('setCanvasSize sizes the canvas and every full-size layer; bad sizes fall back to 1,000,000', async () => {
    const page = await board.open();
    const sizes = await page.evaluate(() => {
      const ns = 'http://www.w3.org/2000/svg';
      const sub = document.createElementNS(ns, 'svg');
      sub.setAttribute('class', 'drawing-sublayer');
      document.getElementById('drawing-layer').appendChild(sub);
      const conn = document.createElementNS(ns, 'svg');
      conn.id = 'connection-layer';
      document.getElementById('canvas-content').appendChild(conn);
      const read = () => ({
        state: state.canvasSize,
        content: [document.getElementById('canvas-content').style.width, document.getElementById('canvas-content').style.height],
        attrs: ['drawing-layer', 'hover-layer', 'connection-layer'].map((id) => document.getElementById(id).getAttribute('width'))
          .concat(sub.getAttribute('height')),
        fields: [document.getElementById('canvas-width').value, document.getElementById('canvas-height').value],
      });
      setCanvasSize(2000.4, '3000');
      const first = read();
      setCanvasSize('huge', -5);
      return [first, read()];
    });
    assert.deepEqual(sizes[0], { state: { width: 2000, height: 3000 }, content: ['2000px', '3000px'], attrs: ['2000', '2000', '2000', '3000'], fields: ['2000', '3000'] });
    assert.deepEqual(sizes[1].state, { width: 1000000, height: 1000000 });
    assert.deepEqual(sizes[1].fields, ['1000000', '1000000']);
  });

  test('the resolution zoom follows the window height, clamped and rounded', async () => {
    const page = await board.open();
    const results = [];
    for (const height of [800, 300, 1080]) {
      await page.setViewportSize({ width: 1280, height });
      results.push(await page.evaluate(() => calculateResolutionCanvasZoom()));
    }
    assert.deepEqual(results, [0.74, 0.4, 1]);
  });

  test('PerfMotion keeps the motion class while held or pulsing', async () => {
    const page = await board.open();
    const steps = await page.evaluate(async () => {
      const on = () => document.body.classList.contains('perf-motion');
      await new Promise((r) => setTimeout(r, 300)); // let boot-time pulses run out
      const out = [on()];
      PerfMotion.begin(); PerfMotion.begin(); PerfMotion.end(); out.push(on());
      PerfMotion.end(); out.push(on());
      PerfMotion.end(); PerfMotion.begin(); out.push(on()); // never below zero holds
      PerfMotion.end(); out.push(on());
      PerfMotion.pulse(30); out.push(on());
      await new Promise((r) => setTimeout(r, 80));
      out.push(on());
      return out;
    });
    assert.deepEqual(steps, [false, true, false, true, false, true, false]);
  });
});

describe('panning', () => {
  const board = useBoard();

  test('dragging empty board with the move tool pans by the pointer movement', async () => {
    const page = await board.open();
    const v0 = await board.view(page);
    await page.mouse.move(v0.left + 500, v0.top + 400);
    await page.mouse.down();
    assert.equal(await board.state(page, 'isPanning'), true);
    assert.equal(await page.evaluate(() => document.body.classList.contains('perf-motion')), true);
    await page.mouse.move(v0.left + 380, v0.top + 330, { steps: 4 });
    await board.frames(page, 2);
    const v1 = await board.view(page);
    assert.deepEqual([v1.scrollLeft - v0.scrollLeft, v1.scrollTop - v0.scrollTop], [120, 70]);
    await page.mouse.up();
    assert.equal(await board.state(page, 'isPanning'), false);
    assert.equal(await page.evaluate(() => document.getElementById('canvas-viewport').classList.contains('is-panning')), false);
  });

  test('a pan move measures no layout', async () => {
    const page = await board.open();
    const v0 = await board.view(page);
    await page.mouse.move(v0.left + 500, v0.top + 400);
    await page.mouse.down({ button: 'middle' });
    await page.evaluate(() => {
      window.__measures = 0;
      for (const proto of [Element.prototype, Range.prototype]) {
        for (const name of ['getBoundingClientRect', 'getClientRects']) {
          const real = proto[name];
          proto[name] = function (...args) { window.__measures++; return real.apply(this, args); };
        }
      }
    });
    await page.mouse.move(v0.left + 420, v0.top + 350, { steps: 5 });
    await board.frames(page, 2);
    assert.equal(await page.evaluate(() => window.__measures), 0);
    await page.mouse.up({ button: 'middle' });
  });

  test('a wheel zoom during a middle-button pan continues the pan without a jump', async () => {
    const page = await board.open();
    await page.evaluate(() => { state.tool = 'pen'; }); // the middle button pans under any tool
    const v0 = await board.view(page);
    await page.mouse.move(v0.left + 600, v0.top + 400);
    await page.mouse.down({ button: 'middle' });
    await page.mouse.move(v0.left + 550, v0.top + 380);
    await board.frames(page, 2);

    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    await board.frames(page, 2);
    const zoomed = await board.view(page);
    assert.equal(zoomed.scale, 1.1);

    await page.mouse.move(v0.left + 540, v0.top + 375);
    await board.frames(page, 2);
    const after = await board.view(page);
    assert.deepEqual([after.scrollLeft - zoomed.scrollLeft, after.scrollTop - zoomed.scrollTop], [10, 5]);
    await page.mouse.up({ button: 'middle' });
  });

  test('the content box is measured once and reused until scale or scroll change', async () => {
    const page = await board.open();
    const counts = await page.evaluate(() => {
      const content = document.getElementById('canvas-content');
      let n = 0;
      const real = content.getBoundingClientRect.bind(content);
      content.getBoundingClientRect = () => { n++; return real(); };
      invalidateCanvasContentRect();
      const out = [];
      getCanvasContentRect(); getCanvasContentRect(); out.push(n);
      document.getElementById('canvas-viewport').scrollLeft += 40; getCanvasContentRect(); out.push(n);
      applyCanvasZoom(2); getCanvasContentRect(); out.push(n);
      const p = clientToCanvas(real().left + 200, real().top + 100);
      out.push([p.x, p.y]);
      return out;
    });
    assert.deepEqual(counts.slice(0, 3), [1, 2, 3]);
    assert.deepEqual(counts[3], [100, 50]);
  });
});

describe('drawing-size wheel', () => {
  const board = useBoard();

  const cases = [
    { name: 'pen up', tool: 'pen', deltaY: -100, setup: {}, expect: { strokeWidth: 3, field: ['pen-width-num', '3'] } },
    { name: 'line down', tool: 'line', deltaY: 100, setup: {}, expect: { strokeWidth: 1, field: ['line-width-num', '1'] } },
    { name: 'shape stops at 50', tool: 'square', deltaY: -100, setup: { strokeWidth: 50 }, expect: { strokeWidth: 50, field: ['shape-width-num', '50'] } },
    { name: 'extended sizes go to 250', tool: 'circle', deltaY: -100, setup: { strokeWidth: 50, extendedMaxSize: true }, expect: { strokeWidth: 51, field: ['shape-width-num', '51'] } },
    { name: 'pen stops at 1', tool: 'pen', deltaY: 100, setup: { strokeWidth: 1 }, expect: { strokeWidth: 1 } },
    { name: 'eraser by 2', tool: 'eraser', deltaY: -100, setup: {}, expect: { eraserWidth: 32, field: ['eraser-width-num', '32'] } },
    { name: 'eraser stops at 100', tool: 'eraser', deltaY: -100, setup: { eraserWidth: 99 }, expect: { eraserWidth: 100 } },
    { name: 'eraser stops at 1', tool: 'eraser', deltaY: 100, setup: { eraserWidth: 2 }, expect: { eraserWidth: 1 } },
  ];
  for (const c of cases) {
    test(`${c.name}`, async () => {
      const page = await board.open();
      await page.evaluate(({ tool, setup }) => { state.tool = tool; Object.assign(state, setup); }, c);
      const v = await board.view(page);
      await page.mouse.move(v.left + 300, v.top + 300);
      await page.mouse.wheel(0, c.deltaY);
      await board.frames(page, 2);
      for (const [key, value] of Object.entries(c.expect)) {
        if (key === 'field') assert.equal(await page.inputValue('#' + value[0]), value[1]);
        else assert.equal(await board.state(page, key), value, key);
      }
      assert.equal(await board.state(page, 'scale'), 1, 'the wheel did not zoom');
    });
  }

  test('the size indicator shows the width on screen and hides again after the wheel stops', async () => {
    const page = await board.open();
    const shown = await page.evaluate(() => {
      const indicator = document.getElementById('size-indicator-cursor');
      const wheel = () => document.getElementById('canvas-viewport').dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: -100, clientX: 300, clientY: 200 }));
      state.tool = 'pen';
      applyCanvasZoom(2);
      wheel();
      const pen = [indicator.style.display, indicator.style.width, indicator.style.left];
      state.tool = 'eraser';
      wheel();
      return [pen, [indicator.style.display, indicator.style.width]];
    });
    assert.deepEqual(shown, [['block', '6px', '300px'], ['block', '32px']]); // pen 3 × scale 2; eraser in screen px
    await page.waitForFunction(() => document.getElementById('size-indicator-cursor').style.display === 'none');
  });

  test('Ctrl+wheel zooms with a drawing tool; the plain wheel does nothing with select or note', async () => {
    const page = await board.open();
    const v = await board.view(page);
    await page.mouse.move(v.left + 300, v.top + 300);
    for (const tool of ['select', 'note']) {
      await page.evaluate((t) => { state.tool = t; }, tool);
      await page.mouse.wheel(0, -100);
      await board.frames(page, 2);
      assert.equal(await board.state(page, 'scale'), 1, tool);
      assert.equal(await board.state(page, 'strokeWidth'), 2, tool);
    }
    await page.evaluate(() => { state.tool = 'pen'; });
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    await board.frames(page, 2);
    assert.equal(await board.state(page, 'scale'), 1.1);
    assert.equal(await board.state(page, 'strokeWidth'), 2);
  });
});
