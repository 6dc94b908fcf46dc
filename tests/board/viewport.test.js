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

  // Every case starts at 2, so a target that is not a number shows as "scale stays 2" and
  // cannot pass by landing on a limit that an earlier input left behind.
  const CLAMP_CASES = [
    { start: 2, input: 12, expected: 5 },
    { start: 2, input: 5.0001, expected: 5 },
    { start: 2, input: 0.01, expected: 0.25 },
    { start: 2, input: 0, expected: 0.25 },
    { start: 2, input: -3, expected: 0.25 },
    { start: 2, input: 3, expected: 3 },
    { start: 2, input: 0.25, expected: 0.25 },
    { start: 2, input: NaN, expected: 2 },
    { start: 2, input: Infinity, expected: 2 },
    { start: 2, input: -Infinity, expected: 2 },
    { start: 2, input: 'abc', expected: 2 },
    { start: 2, input: '', expected: 2 },
    { start: 2, input: null, expected: 2 },
    { start: 2, input: undefined, expected: 2 },
    { start: 2, input: true, expected: 2 },
    { start: 2, input: {}, expected: 2 },
  ];
  test('applyCanvasZoom clamps targets to 0.25 … 5 and keeps the scale for ones that are not numbers', async () => {
    const page = await board.open();
    // NaN and ±Infinity do not survive the trip into the page as JSON; they travel as names.
    const wire = CLAMP_CASES.map((c) => ({ ...c, input: Number.isNaN(c.input) ? '__NaN' : c.input === Infinity ? '__Inf' : c.input === -Infinity ? '__-Inf' : c.input === undefined ? '__undef' : c.input }));
    const results = await page.evaluate((cases) => cases.map((c) => {
      const input = { __NaN: NaN, __Inf: Infinity, '__-Inf': -Infinity, __undef: undefined }[c.input];
      applyCanvasZoom(c.start);
      const before = state.scale;
      const returned = applyCanvasZoom(typeof c.input === 'string' && c.input.startsWith('__') ? input : c.input);
      return { before, returned, scale: state.scale, shown: document.getElementById('zoom-input').value };
    }), wire);
    CLAMP_CASES.forEach((c, i) => {
      const r = results[i];
      const what = `start ${c.start}, input ${String(c.input)}`;
      assert.equal(r.before, c.start, what + ': the case starts where it says');
      assert.equal(r.returned, c.expected, what + ': returned');
      assert.equal(r.scale, c.expected, what + ': scale in force');
      assert.equal(r.shown, String(Math.round(c.expected * 100)), what + ': zoom field');
    });
  });

  // The wheel's size: a notch zooms 10 %, smaller pixel steps in proportion, nothing sideways.
  const WHEEL_CASES = [
    { name: 'a mouse notch up', deltaY: -100, expected: 1.1 },
    { name: 'a mouse notch down', deltaY: 100, expected: 0.9 },
    { name: 'exactly one notch of pixels', deltaY: -50, expected: 1.1 },
    { name: 'a large pixel step is still at most 10 %', deltaY: -400, expected: 1.1 },
    { name: 'half a notch of pixels', deltaY: -25, expected: Math.pow(1.1, 0.5) },
    { name: 'a small pixel step out', deltaY: 10, expected: Math.pow(1.1, -0.2) },
    { name: 'one line', deltaY: 1, deltaMode: 1, expected: 0.9 },
    { name: 'three lines up', deltaY: -3, deltaMode: 1, expected: 1.1 },
    { name: 'one page up', deltaY: -1, deltaMode: 2, expected: 1.1 },
    { name: 'a sideways swipe', deltaX: 120, deltaY: 0, expected: 1 },
    { name: 'a small sideways swipe', deltaX: -20, deltaY: 0, expected: 1 },
  ];
  for (const c of WHEEL_CASES) {
    test(`wheel zoom: ${c.name} gives ${c.expected.toFixed(4)}`, async () => {
      const page = await board.open();
      const v = await board.view(page);
      await page.mouse.move(v.left + 400, v.top + 300);
      if (c.deltaMode) {
        // Line and page steps come from real mice on some systems; the test runner's wheel sends pixels.
        await page.evaluate((w) => document.getElementById('canvas-viewport').dispatchEvent(new WheelEvent('wheel', {
          bubbles: true, cancelable: true, deltaY: w.deltaY, deltaMode: w.deltaMode, clientX: w.x, clientY: w.y,
        })), { ...c, x: v.left + 400, y: v.top + 300 });
      } else {
        await page.mouse.wheel(c.deltaX || 0, c.deltaY);
      }
      await board.frames(page, 2);
      near(await board.state(page, 'scale'), c.expected, 1e-9, 'scale');
    });
  }

  test('a touch pad gesture in small steps zooms as much as one notch of the same size', async () => {
    const page = await board.open();
    const v = await board.view(page);
    await page.mouse.move(v.left + 400, v.top + 300);
    await page.keyboard.down('Control'); // how touch pads report a pinch
    for (let i = 0; i < 10; i++) {
      await page.mouse.wheel(0, -5);
      await board.frames(page, 1);
    }
    await page.keyboard.up('Control');
    await board.frames(page, 2);
    near(await board.state(page, 'scale'), 1.1, 1e-9, 'ten steps of 5 px');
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

  test('after zooming, the overlays and the level of detail are laid out for the final scale', async () => {
    const page = await board.open();
    const seen = await page.evaluate(() => new Promise((resolve) => {
      // What each overlay would see if it measured the board when asked to re-anchor.
      const scaleNow = () => state.scale;
      const seen = { gizmo: [], connections: [], underlay: [], lod: null };
      window.updateGizmo = () => seen.gizmo.push(scaleNow());
      window.Connections = { updateAll: () => seen.connections.push(scaleNow()) };
      window.repositionPageBgUnderlay = () => seen.underlay.push(scaleNow());
      window.updateLOD = (content, scale) => { seen.lod = [content.id, scale]; };
      state.selectedIds = ['note-1'];
      applyCanvasZoom(2); applyCanvasZoom(3); applyCanvasZoom(4);
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(seen)));
    }));
    for (const overlay of ['gizmo', 'connections', 'underlay']) {
      assert.ok(seen[overlay].length >= 1, overlay + ' was re-anchored');
      assert.equal(seen[overlay][seen[overlay].length - 1], 4, overlay + ' last re-anchored at the final scale');
    }
    assert.deepEqual(seen.lod, ['canvas-content', 4]);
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

  test('screen-to-canvas conversion stays right as scroll, zoom and window size change', async () => {
    const page = await board.open();
    // The conversion reuses a measured box; a box kept across a change would place presses wrongly.
    const convert = () => page.evaluate(() => {
      const r = document.getElementById('canvas-content').getBoundingClientRect();
      const p = clientToCanvas(300, 200);
      return { got: [p.x, p.y], want: [(300 - r.left) / state.scale, (200 - r.top) / state.scale] };
    });
    const steps = [
      ['at rest', () => {}],
      ['after a scroll', () => { document.getElementById('canvas-viewport').scrollLeft += 40; }],
      ['after a vertical scroll', () => { document.getElementById('canvas-viewport').scrollTop -= 25; }],
      ['after a zoom', () => applyCanvasZoom(2)],
      ['after a zoom about a point', () => applyCanvasZoom(3, { anchorClientX: 100, anchorClientY: 500 })],
    ];
    for (const [what, change] of steps) {
      await page.evaluate(`(${change})()`);
      const r = await convert();
      near(r.got[0], r.want[0], 1e-6, what + ' x');
      near(r.got[1], r.want[1], 1e-6, what + ' y');
    }
    await page.evaluate(() => clientToCanvas(300, 200));
    await page.setViewportSize({ width: 1000, height: 700 });
    const resized = await convert();
    near(resized.got[0], resized.want[0], 1e-6, 'after a window resize x');
    near(resized.got[1], resized.want[1], 1e-6, 'after a window resize y');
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

describe('a pan ends when its release cannot arrive', () => {
  const board = useBoard();

  // Each way the pointer can be lost mid-pan; `lose` runs in the page while the button is down.
  const LOSSES = [
    { name: 'the window loses the focus', lose: () => window.dispatchEvent(new FocusEvent('blur')) },
    { name: 'the system cancels the pointer', lose: () => document.getElementById('canvas-viewport').dispatchEvent(new PointerEvent('pointercancel', { bubbles: true, pointerId: window.__pressedPointer })) },
    { name: 'the viewport loses the pointer capture', lose: () => document.getElementById('canvas-viewport').releasePointerCapture(window.__pressedPointer) },
  ];
  for (const c of LOSSES) {
    test(`${c.name}: the pan stops and later moves do not scroll`, async () => {
      const page = await board.open({ initScript: () => window.addEventListener('pointerdown', (e) => { window.__pressedPointer = e.pointerId; }, true) });
      const v0 = await board.view(page);
      await page.mouse.move(v0.left + 500, v0.top + 400);
      await page.mouse.down();
      await page.mouse.move(v0.left + 450, v0.top + 380, { steps: 3 });
      await board.frames(page, 2);
      const panned = await board.view(page);
      assert.deepEqual([panned.scrollLeft - v0.scrollLeft, panned.scrollTop - v0.scrollTop], [50, 20]);

      await page.evaluate(`(${c.lose})()`);
      // A lost capture is reported with the next pointer event, so the pointer moves on first.
      await page.mouse.move(v0.left + 300, v0.top + 300, { steps: 3 });
      await board.frames(page, 2);
      const after = await page.evaluate(() => ({
        panning: state.isPanning,
        cls: document.getElementById('canvas-viewport').classList.contains('is-panning'),
        cursor: document.getElementById('canvas-viewport').style.cursor,
      }));
      assert.deepEqual(after, { panning: false, cls: false, cursor: 'grab' });
      const still = await board.view(page);
      assert.deepEqual([still.scrollLeft, still.scrollTop], [panned.scrollLeft, panned.scrollTop], 'moves after the loss do not pan');
      await page.mouse.up();
      // The motion flag's hold was given back: only the zoom pulse could still hold it.
      await page.waitForFunction(() => !document.body.classList.contains('perf-motion'));
    });
  }
});

describe('touch screens and the browser page zoom', () => {
  const board = useBoard();

  // Stands in for the device: touch points and whether any mouse or touch pad is present.
  const device = (touchPoints, finePointer) => `(() => {
    Object.defineProperty(navigator, 'maxTouchPoints', { get: () => ${touchPoints} });
    const real = window.matchMedia.bind(window);
    window.matchMedia = (q) => /any-pointer\\s*:\\s*fine/.test(q)
      ? { matches: ${finePointer}, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }
      : real(q);
  })();`;

  const MODES = [
    { name: 'a touch-screen laptop (touch and a touch pad)', touch: 10, fine: true, query: '', mobile: false },
    { name: 'a phone-sized touch screen without mouse', touch: 5, fine: false, query: '', mobile: true },
    { name: 'a desktop without touch', touch: 0, fine: true, query: '', mobile: false },
    { name: 'a touch-screen laptop asked for the touch interface', touch: 10, fine: true, query: 'mobile=1', mobile: true },
    { name: 'a phone asked for the desktop interface', touch: 5, fine: false, query: 'mobile=0', mobile: false },
  ];
  for (const c of MODES) {
    test(`${c.name}: ${c.mobile ? 'touch' : 'desktop'} interface`, async () => {
      const page = await board.open({ initScript: device(c.touch, c.fine), query: c.query });
      assert.equal(await page.evaluate(() => window.PINWHIRL_MOBILE_MODE === true && state.isMobile === true), c.mobile);
    });
  }

  // Real touch input through the browser's input pipeline (one session per page keeps the touches).
  const sessions = new WeakMap();
  async function touch(page, type, points) {
    if (!sessions.has(page)) sessions.set(page, await page.context().newCDPSession(page));
    await sessions.get(page).send('Input.dispatchTouchEvent', { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
  }

  test('on a touch-screen laptop a finger drag pans the board like the move tool', async () => {
    const page = await board.open({ initScript: device(10, true) });
    const v0 = await board.view(page);
    const x = v0.left + 600;
    const y = v0.top + 400;
    await touch(page, 'touchStart', [[x, y]]);
    assert.equal(await board.state(page, 'isPanning'), true);
    for (let i = 1; i <= 4; i++) {
      await touch(page, 'touchMove', [[x - 20 * i, y - 10 * i]]);
      await board.frames(page, 1);
    }
    await board.frames(page, 1);
    const v1 = await board.view(page);
    assert.deepEqual([v1.scrollLeft - v0.scrollLeft, v1.scrollTop - v0.scrollTop], [80, 40]);
    await touch(page, 'touchEnd', []);
    assert.equal(await board.state(page, 'isPanning'), false);
  });

  // Ctrl+wheel (a touch-pad pinch) and a two-finger pinch anywhere on the interface must never
  // reach the browser's page zoom; over the board the wheel zooms the board instead.
  const CHROME = ['#floating-dock', '#bottom-toolbar', '#app-header', '#options-bar'];
  for (const selector of CHROME) {
    test(`no page zoom by Ctrl+wheel or pinch over ${selector}`, async () => {
      const page = await board.open();
      await page.evaluate(() => {
        window.__zoomGestures = [];
        const note = (e) => window.__zoomGestures.push([e.type, e.defaultPrevented]);
        window.addEventListener('wheel', note);
        window.addEventListener('touchmove', (e) => { if (e.touches.length > 1) note(e); });
      });
      const box = await page.locator(selector).boundingBox();
      const x = box.x + Math.min(20, box.width / 2);
      const y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      for (const key of ['Control', 'Meta']) {
        await page.keyboard.down(key);
        await page.mouse.wheel(0, -30);
        await page.keyboard.up(key);
      }
      await touch(page, 'touchStart', [[x, y], [x + 10, y]]);
      await touch(page, 'touchMove', [[x - 5, y], [x + 25, y]]);
      await touch(page, 'touchEnd', []);
      await board.frames(page, 2);
      const seen = await page.evaluate(() => ({ gestures: window.__zoomGestures, pageZoom: window.visualViewport ? visualViewport.scale : 1 }));
      const of = (type) => seen.gestures.filter((g) => g[0] === type);
      assert.deepEqual(of('wheel'), [['wheel', true], ['wheel', true]], 'Ctrl+wheel and Cmd+wheel are refused');
      assert.ok(of('touchmove').length >= 1, 'the pinch reached the page');
      assert.ok(of('touchmove').every((g) => g[1]), 'every pinch move is refused');
      assert.equal(seen.pageZoom, 1);
      assert.equal(await board.state(page, 'scale'), 1, 'the interface is not the board');
    });
  }
});
