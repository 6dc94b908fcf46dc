// Level of detail and visibility: band classes by zoom, notes far from the view taken out of
// rendering and brought back unchanged, lazy media, GIFs paused when zoomed out.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const GIF = 'data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==';

// Canvas position of a point of the viewport (fractions of its width and height).
async function canvasPointOfView(page, fx, fy) {
  return page.evaluate(([a, b]) => {
    const v = document.getElementById('canvas-viewport');
    return { x: Math.round((v.scrollLeft + v.clientWidth * a) / state.scale), y: Math.round((v.scrollTop + v.clientHeight * b) / state.scale) };
  }, [fx, fy]);
}

// Hand-tool pan by real drags of at most 1,000 px each; dx > 0 moves the board to the right.
async function pan(board, page, dx, dy = 0) {
  await page.evaluate(() => setTool('move'));
  const steps = Math.ceil(Math.max(Math.abs(dx), Math.abs(dy)) / 1000);
  for (let i = 0; i < steps; i++) {
    const sx = dx > 0 ? 150 : 1130;
    const sy = dy > 0 ? 150 : 700;
    await board.drag(page, [sx, sy], [sx + dx / steps, sy + dy / steps], 8);
  }
  await board.frames(page, 3);
}

async function zoomField(page, percent) {
  await page.evaluate(() => setTool('move'));
  await page.fill('#zoom-input', String(percent));
  await page.press('#zoom-input', 'Enter');
  await page.waitForFunction((p) => Math.round(state.scale * 100) === p, percent);
}

describe('level of detail and visibility', () => {
  const board = useBoard();

  test('band classes are cumulative at each threshold and change only when the band does', async () => {
    const page = await board.open();
    const cases = [
      { zoom: 80, band: 'lod-full', classes: ['lod-full'] },
      { zoom: 79, band: 'lod-medium', classes: ['lod-medium'] },
      { zoom: 50, band: 'lod-medium', classes: ['lod-medium'] },
      { zoom: 49, band: 'lod-low', classes: ['lod-medium', 'lod-low', 'low-detail-mode'] },
      { zoom: 38, band: 'lod-low', classes: ['lod-medium', 'lod-low', 'low-detail-mode'] },
      { zoom: 37, band: 'lod-minimal', classes: ['lod-medium', 'lod-low', 'lod-minimal', 'low-detail-mode'] },
      { zoom: 30, band: 'lod-minimal', classes: ['lod-medium', 'lod-low', 'lod-minimal', 'low-detail-mode'] },
      { zoom: 29, band: 'lod-micro', classes: ['lod-medium', 'lod-low', 'lod-minimal', 'lod-micro', 'low-detail-mode'] },
      { zoom: 25, band: 'lod-micro', classes: ['lod-medium', 'lod-low', 'lod-minimal', 'lod-micro', 'low-detail-mode'] },
      { zoom: 90, band: 'lod-full', classes: ['lod-full'] },
    ];
    for (const c of cases) {
      await zoomField(page, c.zoom);
      const got = await page.evaluate(() => {
        const el = document.getElementById('canvas-content');
        return { classes: Array.from(el.classList).filter((k) => /^lod-|low-detail-mode/.test(k)).sort(), band: el.dataset.lodBand, fx: document.body.classList.contains('bg-fx-zoom-hidden') };
      });
      assert.deepEqual(got, { classes: c.classes.slice().sort(), band: c.band, fx: c.zoom < 50 }, 'at ' + c.zoom + ' %');
    }
    // Wheel zooms that stay within one band leave the classes alone.
    await zoomField(page, 70);
    await page.waitForFunction(() => !document.getElementById('canvas-content').classList.contains('band-switching'));
    await page.evaluate(() => {
      window.__classWrites = 0;
      new MutationObserver((r) => { window.__classWrites += r.length; }).observe(document.getElementById('canvas-content'), { attributes: true, attributeFilter: ['class'] });
    });
    await page.mouse.move(640, 420);
    await page.keyboard.down('Control');
    for (const dy of [10, -10, 10, -10]) {
      await page.mouse.wheel(0, dy);
      await board.frames(page, 2);
    }
    await page.keyboard.up('Control');
    assert.ok(await page.evaluate(() => state.scale !== 0.7 && state.scale > 0.5 && state.scale < 0.8));
    assert.equal(await page.evaluate(() => window.__classWrites), 0);
  });

  test('zooming back in takes out of rendering again what the zoomed-out view had brought in', async () => {
    const page = await board.open();
    const at = await canvasPointOfView(page, 0.5, 0.5);
    // A 9 × 9 grid of notes 500 units apart around the centre: at 100 % only the middle few are
    // near the view, at 25 % all of them.
    const ids = await page.evaluate((p) => {
      const out = [];
      for (let i = -4; i <= 4; i++) for (let j = -4; j <= 4; j++) out.push(createNote(p.x + i * 500, p.y + j * 500, '', 'sticky', { w: '100px', h: '100px', content: 'n' }));
      deselectNote();
      return out;
    }, at);
    const drawn = () => page.evaluate((list) => list.filter((id) => !ViewCulling.isHidden(document.getElementById(id))).length, ids);
    await board.frames(page, 3);
    const atFull = await drawn();
    assert.ok(atFull > 0 && atFull < 30, 'drawn at 100 %: ' + atFull);
    await zoomField(page, 25);
    await board.frames(page, 3);
    assert.equal(await drawn(), ids.length);
    await zoomField(page, 100);
    await board.frames(page, 3);
    assert.equal(await drawn(), atFull);
  });

  test('a zoom out that widens the view over hundreds of notes draws those in view at once and the margin over the next frames', async () => {
    const page = await board.open();
    const at = await canvasPointOfView(page, 0.5, 0.5);
    // 40 × 40 notes 150 units apart around the centre: at 30 % about 300 are in view and as
    // many again in the margin around it.
    await page.evaluate((p) => {
      for (let i = -20; i < 20; i++) for (let j = -20; j < 20; j++) createNote(p.x + i * 150, p.y + j * 150, '', 'regular', { w: '100px', h: '100px', content: 'n' });
      deselectNote();
    }, at);
    await board.frames(page, 3);
    // Every frame: notes meeting the view that are not drawn, and hidden notes of the region.
    await page.evaluate(() => {
      window.__frames = [];
      const tick = () => {
        const v = document.getElementById('canvas-viewport');
        const s = state.scale;
        const view = { x: v.scrollLeft / s, y: v.scrollTop / s, w: v.clientWidth / s, h: v.clientHeight / s };
        const region = ViewCulling.stats().region;
        const meets = (el, r) => {
          const x = parseFloat(el.style.left), y = parseFloat(el.style.top);
          return x < r.x + r.w && x + 100 > r.x && y < r.y + r.h && y + 100 > r.y;
        };
        let undrawnInView = 0;
        let hiddenInRegion = 0;
        for (const el of document.querySelectorAll('#canvas-content .note')) {
          if (meets(el, view) && getComputedStyle(el).display === 'none') undrawnInView++;
          if (region && meets(el, region) && ViewCulling.isHidden(el)) hiddenInRegion++;
        }
        window.__frames.push({ scale: s, undrawnInView, hiddenInRegion });
        window.__tick = requestAnimationFrame(tick);
      };
      window.__tick = requestAnimationFrame(tick);
    });
    await zoomField(page, 30);
    await board.frames(page, 20);
    const frames = await page.evaluate(() => {
      cancelAnimationFrame(window.__tick);
      return window.__frames.filter((f) => Math.round(f.scale * 100) === 30);
    });
    assert.ok(frames.length >= 15, `frames at 30 %: ${frames.length}`);
    assert.deepEqual(frames.filter((f) => f.undrawnInView > 0), [], 'a note in view was not drawn');
    // The margin was still being filled in the first frame at the new zoom, and was full soon.
    assert.ok(frames[0].hiddenInRegion > 0, `hidden in the margin at the first frame: ${frames[0].hiddenInRegion}`);
    assert.equal(frames[frames.length - 1].hiddenInRegion, 0);
  });

  test('at low detail the strokes in view, drawn there or brought in by a pan ignore the pointer and lose their smoothing; at full detail they have it back', async () => {
    const page = await board.open();
    const at = await canvasPointOfView(page, 0.5, 0.5);
    const ids = await page.evaluate((p) => {
      const make = (id, x, y) => {
        new CreateDrawingCommand({ id, d: 'M ' + x + ' ' + y + ' L ' + (x + 300) + ' ' + (y + 20), stroke: '#333333', fill: 'none', width: '6', rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 } }).execute();
        return id;
      };
      const made = { here: make('lod-here', p.x - 150, p.y), far: make('lod-far', p.x + 6000, p.y) };
      deselectNote();
      return made;
    }, at);
    const looks = (list) => page.evaluate((l) => l.map((id) => {
      const el = document.getElementById(id);
      const cs = getComputedStyle(el);
      return { id, far: el.classList.contains('view-far'), pointer: cs.pointerEvents, rendering: cs.shapeRendering, join: cs.strokeLinejoin };
    }), list);
    const low = (id) => ({ id, far: false, pointer: 'none', rendering: 'optimizespeed', join: 'bevel' });
    const full = (id) => ({ id, far: false, pointer: 'visiblestroke', rendering: 'auto', join: 'round' });

    await zoomField(page, 45);
    await board.frames(page, 3);
    const [here, far] = await looks([ids.here, ids.far]);
    assert.deepEqual(here, low(ids.here));
    assert.equal(far.far, true);
    // What the user meets: a press on the stroke at low detail does not reach it.
    const onStroke = await page.evaluate((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return hit && hit.id;
    }, ids.here);
    assert.notEqual(onStroke, ids.here);

    // A stroke drawn with the pen while zoomed out.
    const before = await page.evaluate(() => Object.keys(state.lines));
    await page.evaluate(() => setTool('pen'));
    await board.drag(page, [500, 600], [700, 640], 4);
    await page.evaluate(() => setTool('select'));
    await board.frames(page, 2);
    const drawnId = await page.evaluate((old) => {
      const added = Object.keys(state.lines).filter((id) => !old.includes(id));
      return added.length === 1 && added[0];
    }, before);
    assert.ok(drawnId, 'the pen drew one stroke');
    assert.deepEqual(await looks([drawnId]), [low(drawnId)]);

    // The far stroke, brought into view by a pan.
    await pan(board, page, -6000 * 0.45);
    assert.deepEqual(await looks([ids.far]), [low(ids.far)]);

    await zoomField(page, 100);
    await board.frames(page, 3);
    assert.deepEqual(await looks([ids.far]), [full(ids.far)]);

    // With the culling switched off every stroke is drawn again.
    await page.evaluate(() => ViewCulling.setEnabled(false));
    await board.frames(page, 2);
    assert.deepEqual((await looks([ids.here, drawnId])).map((l) => l.far), [false, false]);
  });

  test('a large board opened from a file has the strokes near the view drawn when its cover lifts, moved ones where they are drawn; far ones arrive hidden and come with a pan', async () => {
    const page = await board.open();
    await page.waitForFunction(() => !document.body.classList.contains('boot-loading-active'));
    const at = await canvasPointOfView(page, 0.5, 0.5);
    const run = await page.evaluate(async (p) => {
      const FAR = 8000;
      const line = (x, y) => `M ${x} ${y} L ${x + 300} ${y + 40}`;
      const stroke = (id, x, y, dx) => ({ id, d: line(x, y), stroke: '#333333', fill: 'none', width: '6', rotation: 0, scale: { x: 1, y: 1 }, translate: { x: dx, y: 0 } });
      const project = {
        // Beyond 120 items: built across frames behind the cover.
        notes: Array.from({ length: 130 }, (_, i) => ({ id: 'bulk' + i, x: p.x + FAR + (i % 13) * 220, y: p.y + Math.floor(i / 13) * 220, type: 'regular', title: 'N' + i, content: 'x' })),
        paths: [
          stroke('open-near', p.x - 150, p.y - 100, 0),
          // Drawn far away, moved into the view by its transform, and the other way round.
          stroke('open-moved-in', p.x - 150 + FAR, p.y + 60, -FAR),
          stroke('open-moved-out', p.x - 150, p.y + 120, FAR),
          stroke('open-far', p.x - 150 + FAR, p.y + 180, 0),
        ],
      };
      const ids = project.paths.map((s) => s.id);
      const arrived = {};
      const watch = new MutationObserver((records) => {
        for (const rec of records) for (const n of rec.addedNodes) if (ids.includes(n.id)) arrived[n.id] = n.classList.contains(ViewCulling.FAR_CLASS);
      });
      watch.observe(document.getElementById('canvas-content'), { childList: true, subtree: true });
      const drawn = () => Object.fromEntries(ids.map((id) => {
        const el = document.getElementById(id);
        return [id, !!el && getComputedStyle(el).display !== 'none'];
      }));
      // What is drawn at the first frame the cover starts to go.
      let atLift = null;
      let running = true;
      const tick = () => {
        if (!running) return;
        if (!atLift && document.querySelector('.restore-cover.is-leaving')) atLift = drawn();
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const file = new File([JSON.stringify(project)], 'Strokes.json', { type: 'application/json' });
      const ok = await handleFileImport({ files: [file] }, { skipDirtyCheck: true });
      while (!atLift) await new Promise((r) => requestAnimationFrame(r));
      running = false;
      watch.disconnect();
      return { ok, arrived, atLift };
    }, at);
    assert.equal(run.ok, true);
    assert.deepEqual(run.atLift, { 'open-near': true, 'open-moved-in': true, 'open-moved-out': false, 'open-far': false });
    // Every stroke arrived hidden: none was styled only to be hidden a frame later.
    assert.deepEqual(run.arrived, { 'open-near': true, 'open-moved-in': true, 'open-moved-out': true, 'open-far': true });
    // What the user sees: the stroke in the middle of the view is hit there.
    const hit = await page.evaluate(() => {
      const r = document.getElementById('open-near').getBoundingClientRect();
      const el = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return el && el.id;
    });
    assert.equal(hit, 'open-near');

    await pan(board, page, -8000);
    const after = await page.evaluate(() => ['open-near', 'open-moved-in', 'open-moved-out', 'open-far'].map((id) => getComputedStyle(document.getElementById(id)).display !== 'none'));
    assert.deepEqual(after, [false, false, true, true]);
  });

  test('selected strokes moved far stay drawn while selected and are taken out of rendering once let go; one moved within the view stays drawn', async () => {
    const page = await board.open();
    const at = await canvasPointOfView(page, 0.5, 0.5);
    await page.evaluate((p) => {
      for (const [id, y] of [['kept-far', p.y - 60], ['kept-near', p.y + 60]]) {
        new CreateDrawingCommand({ id, d: 'M ' + (p.x - 150) + ' ' + y + ' L ' + (p.x + 150) + ' ' + (y + 20), stroke: '#333333', fill: 'none', width: '6', rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 } }).execute();
      }
      // A note puts the culling to work (an empty board has nothing to cull).
      createNote(p.x - 400, p.y - 300, 'N', 'regular', { w: '120px', h: '80px' });
      selectNote('kept-far', false);
      selectNote('kept-near', true);
    }, at);
    const drawn = () => page.evaluate(() => ['kept-far', 'kept-near'].map((id) => getComputedStyle(document.getElementById(id)).display !== 'none'));
    // Frame after frame of a gesture: both strokes move, one of them far beyond the view.
    for (let i = 1; i <= 5; i++) {
      await page.evaluate((k) => {
        state.lines['kept-far'].translate = { x: 2000 * k, y: 0 };
        applyLineTransform('kept-far', true);
        state.lines['kept-near'].translate = { x: 20 * k, y: 10 * k };
        applyLineTransform('kept-near', true);
      }, i);
      await board.frames(page, 1);
      assert.deepEqual(await drawn(), [true, true], 'frame ' + i);
    }
    await page.evaluate(() => deselectNote());
    await board.frames(page, 3);
    assert.deepEqual(await drawn(), [false, true]);
    // Brought back and selected again, it is drawn.
    await page.evaluate(() => {
      state.lines['kept-far'].translate = { x: 0, y: 0 };
      applyLineTransform('kept-far');
    });
    await board.frames(page, 3);
    assert.deepEqual(await drawn(), [true, true]);
  });

  test('notes sized by their content are taken out of rendering far from the view, and come back at their size', async () => {
    const page = await board.open();
    const at = await canvasPointOfView(page, 0.5, 0.5);
    // Automatic heights: plain text, a checklist, and a text note whose height was set to auto.
    const ids = await page.evaluate((p) => {
      const plain = createNote(p.x - 300, p.y - 100, '', 'plaintext', { w: '200px', h: 'auto', content: 'one<br>two<br>three' });
      const list = createNote(p.x - 50, p.y - 100, 'List', 'checklist', { w: '220px' });
      const text = createNote(p.x + 200, p.y - 100, 'Text', 'regular', { w: '200px', h: '120px', content: '<p>x</p>' });
      document.getElementById(text).style.height = 'auto';
      deselectNote();
      return [plain, list, text];
    }, at);
    await board.frames(page, 3);
    const sizes = () => page.evaluate((list) => list.map((id) => {
      const el = document.getElementById(id);
      return { w: el.offsetWidth, h: el.offsetHeight, style: el.getAttribute('style') };
    }), ids);
    const before = await sizes();
    assert.ok(before.every((n) => n.h > 20), JSON.stringify(before));
    const saved = () => page.evaluate((list) => JSON.stringify(serializeProjectData({ skipHistory: true }).notes.filter((n) => list.includes(n.id))), ids);
    const savedBefore = await saved();
    assert.deepEqual(await page.evaluate((list) => list.map((id) => ViewCulling.isHidden(document.getElementById(id))), ids), [false, false, false]);

    await pan(board, page, 2500);
    await page.waitForFunction((list) => list.every((id) => ViewCulling.isHidden(document.getElementById(id))), ids);
    assert.deepEqual(await page.evaluate((list) => list.map((id) => getComputedStyle(document.getElementById(id)).display), ids), ['none', 'none', 'none']);
    assert.equal(await saved(), savedBefore, 'hidden, they save as before');

    await pan(board, page, -2500);
    await page.waitForFunction((list) => list.every((id) => !ViewCulling.isHidden(document.getElementById(id))), ids);
    assert.deepEqual(await sizes(), before);
  });

  test('a note of automatic height not laid out yet is hidden only beside or below the view, and a pan reaching any part of it brings it in', async () => {
    const page = await board.open();
    const at = await canvasPointOfView(page, 0.5, 0.5);
    const lines = (n) => Array.from({ length: n }, (_, i) => 'line ' + i).join('<br>');
    // Made in one go, so no frame lays them out before they are judged.
    const r = await page.evaluate(([p, tallText, shortText]) => {
      const v = document.getElementById('canvas-viewport');
      const vw = v.clientWidth / state.scale;
      const vh = v.clientHeight / state.scale;
      const make = (x, y, text) => createNote(x, y, '', 'plaintext', { w: '200px', h: 'auto', content: text });
      const ids = {
        // Far to the right, its top well above the view, tall enough to reach below it. Its
        // border exempts it from the browser's own skipping of notes outside the viewport, which
        // would lay it out at a placeholder height while its top is off screen.
        beside: createNote(p.x + 3 * vw, p.y - 2500, 'Tall', 'regular', { w: '200px', h: 'auto', content: tallText, borderWidth: 2, borderColor: '#cc0000', borderStyle: 'solid' }),
        below: make(p.x - 100, p.y + 2 * vh, shortText),
        // Above the view in its columns: its height could bring it in.
        above: make(p.x - 100, p.y - 3 * vh, shortText),
      };
      deselectNote();
      // The pass that the next frame would run, before that frame's layout.
      ViewCulling.flush();
      const hidden = {};
      for (const [k, id] of Object.entries(ids)) hidden[k] = ViewCulling.isHidden(document.getElementById(id));
      return { ids, hidden, vw };
    }, [at, '<p>' + lines(250) + '</p>', lines(3)]);
    assert.deepEqual(r.hidden, { beside: true, below: true, above: false });

    // The view moves right onto the tall note's lower part; the note's assumed height would not
    // reach this far down, its real one does.
    await page.evaluate((dx) => { document.getElementById('canvas-viewport').scrollLeft += dx; }, Math.round(3 * r.vw * (await page.evaluate(() => state.scale))));
    await page.waitForFunction((id) => !ViewCulling.isHidden(document.getElementById(id)), r.ids.beside);
    await board.frames(page, 3);
    const seen = await page.evaluate((id) => {
      const n = document.getElementById(id).getBoundingClientRect();
      const v = document.getElementById('canvas-viewport').getBoundingClientRect();
      return { hidden: ViewCulling.isHidden(document.getElementById(id)), inView: n.top < v.bottom && n.bottom > v.top && n.left < v.right && n.right > v.left, tall: n.height > 2500 };
    }, r.ids.beside);
    assert.deepEqual(seen, { hidden: false, inView: true, tall: true });
  });

  test('a note far from the view is taken out of rendering and comes back exactly as it was', async () => {
    const page = await board.open();
    const at = await canvasPointOfView(page, 0.5, 0.5);
    const ids = await page.evaluate((p) => {
      const a = createNote(p.x - 100, p.y - 100, 'Kept', 'sticky', { w: '200px', h: '200px', content: 'alpha <b>beta</b>' });
      const b = createNote(p.x + 150, p.y - 100, 'Picked', 'regular', { w: '200px', h: '120px', content: '<p>gamma</p>' });
      return [a, b];
    }, at);
    // A caret in the first note's text, then a click on the board, as a user leaves a note.
    await page.evaluate(() => setTool('select'));
    const text = await page.evaluate((id) => {
      const r = document.querySelector('#' + id + ' .sticky-text').getBoundingClientRect();
      return { x: r.left + 30, y: r.top + 20 };
    }, ids[0]);
    await page.mouse.click(text.x, text.y);
    await page.mouse.click(640, 720);
    await board.frames(page, 2);
    const snapshot = () => page.evaluate((list) => list.map((id) => {
      const el = document.getElementById(id);
      const sel = window.getSelection();
      return {
        html: el.innerHTML,
        style: el.getAttribute('style'),
        classes: Array.from(el.classList).filter((c) => c !== 'view-far').sort().join(' '),
        selected: state.selectedIds.includes(id),
        focusInside: el.contains(document.activeElement),
        rangeInside: sel.rangeCount > 0 && el.contains(sel.getRangeAt(0).startContainer),
        data: JSON.stringify(captureNoteData(el)),
      };
    }), ids);
    const before = await snapshot();
    assert.deepEqual(before.map((n) => [n.selected, n.focusInside]), [[false, false], [false, false]]);

    await pan(board, page, 2000);
    const away = await page.evaluate((list) => list.map((id) => {
      const el = document.getElementById(id);
      return { far: el.classList.contains('view-far'), display: getComputedStyle(el).display };
    }), ids);
    assert.deepEqual(away, [{ far: true, display: 'none' }, { far: true, display: 'none' }]);
    // Hidden, it still serialises as before.
    assert.equal(await page.evaluate((id) => JSON.stringify(captureNoteData(document.getElementById(id))), ids[0]), before[0].data);

    await pan(board, page, -2000);
    await page.waitForFunction((id) => !document.getElementById(id).classList.contains('view-far'), ids[0]);
    assert.deepEqual(await snapshot(), before);
    const box = await page.evaluate((id) => document.getElementById(id).getBoundingClientRect().width, ids[0]);
    assert.equal(box, 200);
  });

  test('text selected in a note stays selected while the note is far from the view', async () => {
    const page = await board.open();
    const at = await canvasPointOfView(page, 0.5, 0.5);
    const id = await page.evaluate((p) => createNote(p.x - 100, p.y - 100, 'Quoted', 'regular', { w: '200px', h: '120px', content: '<p>gamma delta</p>' }), at);
    // Text selected, then the focus leaves the note without a click on the board (another
    // window, or a tool's key): the selection stays.
    await page.evaluate((nid) => {
      getSelection().selectAllChildren(document.querySelector('#' + nid + ' p'));
      if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
    }, id);
    await board.frames(page, 2);
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
    assert.equal(await page.evaluate(() => String(getSelection())), 'gamma delta');
    // A press on the board would end the selection: the view is scrolled away instead.
    await page.evaluate(() => { document.getElementById('canvas-viewport').scrollLeft += 4000; });
    await board.frames(page, 3);
    assert.equal(await page.evaluate((nid) => document.getElementById(nid).classList.contains('view-far'), id), true);
    // (Hidden text is left out of the selection's text, not of its range.)
    assert.equal(await page.evaluate(() => (getSelection().rangeCount ? getSelection().getRangeAt(0).toString() : '')), 'gamma delta', 'still selected when far');
    assert.equal(await page.evaluate((nid) => ViewCulling.isParked(document.getElementById(nid)), id), false);
  });

  test('a note hidden for speed is still found by selection, hit testing and snapshots', async () => {
    const page = await board.open();
    const at = await canvasPointOfView(page, 0.5, 0.5);
    const ids = await page.evaluate((p) => {
      const note = createNote(p.x + 4000, p.y, 'Far', 'sticky', { w: '200px', h: '200px', content: 'far away' });
      const near = createNote(p.x - 100, p.y - 100, 'Near', 'sticky', { w: '200px', h: '200px', content: 'here' });
      const stroke = { id: 'far-stroke', d: 'M ' + (p.x + 4000) + ' ' + (p.y + 300) + ' L ' + (p.x + 4300) + ' ' + (p.y + 320), stroke: '#333333', fill: 'none', width: '3', rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 } };
      new CreateDrawingCommand(stroke).execute();
      deselectNote();
      return { note, near, stroke: stroke.id, x: p.x + 4000, y: p.y };
    }, at);
    await pan(board, page, 200);
    await page.waitForFunction((i) => document.getElementById(i.note).classList.contains('view-far') &&
      document.getElementById(i.stroke).classList.contains('view-far'), ids);
    const found = await page.evaluate((i) => {
      const s = state.scale;
      const v = document.getElementById('canvas-viewport');
      // Box selection over the far note's place (viewport-scroll coordinates) and the stroke.
      performSelection((i.x - 10) * s, (i.y - 10) * s, 400 * s, 400 * s, { x: i.x - 100, y: i.y - 100, width: 600, height: 600 });
      const boxed = state.selectedIds.slice().sort();
      const hits = StrokeGeometry.strokesInRect(i.x, i.y + 290, 320, 40).map((el) => el.id);
      const snap = captureNoteData(document.getElementById(i.note));
      return { boxed, hits, w: snap.w, h: snap.h, x: snap.x, content: snap.content, v: !!v };
    }, ids);
    assert.deepEqual(found.boxed, [ids.note, ids.stroke].sort());
    assert.deepEqual(found.hits, [ids.stroke]);
    assert.deepEqual([found.w, found.h, found.x], ['200px', '200px', ids.x]);
    assert.match(found.content, /far away/);
    // Selected, the far items are rendered again (a drag of the selection measures them).
    await page.waitForFunction((i) => !document.getElementById(i.note).classList.contains('view-far') &&
      !document.getElementById(i.stroke).classList.contains('view-far'), ids);

    // Select all with the keyboard finds every item, hidden or not.
    await page.evaluate(() => { deselectNote(); setTool('select'); });
    await pan(board, page, 200);
    await page.waitForFunction((i) => document.getElementById(i.note).classList.contains('view-far'), ids);
    await page.mouse.click(640, 700);
    await page.keyboard.press('Control+A');
    await board.frames(page, 2);
    const all = await page.evaluate(() => state.selectedIds.slice().sort());
    assert.deepEqual(all, [ids.near, ids.note, ids.stroke].sort());
  });

  test('notes parked far from the view keep their place in the board, in saving, selection, hit tests and undo', async () => {
    const page = await board.open();
    const at = await canvasPointOfView(page, 0.5, 0.5);
    // Document order interleaves far and near notes; the two near ones overlap on one layer,
    // so which one a press meets depends on their order.
    const ids = await page.evaluate((p) => {
      const make = (dx, dy, title, kind, w, h, content) => createNote(p.x + dx, p.y + dy, title, kind, { w, h, content });
      const list = {
        farFirst: make(6000, 0, 'Far first', 'sticky', '200px', '200px', 'one'),
        under: make(-150, -100, 'Under', 'regular', '240px', '160px', '<p>under <b>bold</b></p>'),
        farMiddle: make(6000, 400, 'Far middle', 'regular', '200px', '120px', '<p>middle</p>'),
        over: make(-30, -40, 'Over', 'sticky', '200px', '200px', 'over'),
        farLast: make(-6000, 0, 'Far last', 'sticky', '200px', '200px', 'last'),
      };
      deselectNote();
      return list;
    }, at);
    const order = () => page.evaluate(() => Array.from(document.querySelectorAll('#canvas-content .note')).map((el) => el.id));
    const saved = () => page.evaluate(() => JSON.stringify(serializeProjectData({ skipHistory: true }).notes));
    // The point where both near notes overlap, in page coordinates.
    const overlap = async () => page.evaluate((i) => {
      const a = document.getElementById(i.under).getBoundingClientRect();
      const b = document.getElementById(i.over).getBoundingClientRect();
      return { x: Math.round((Math.max(a.left, b.left) + Math.min(a.right, b.right)) / 2), y: Math.round((Math.max(a.top, b.top) + Math.min(a.bottom, b.bottom)) / 2) };
    }, ids);
    const pressAt = async (pt) => {
      await page.evaluate(() => setTool('select'));
      await page.mouse.click(pt.x, pt.y);
      await board.frames(page, 2);
      const picked = await page.evaluate(() => state.selectedIds.slice());
      await page.evaluate(() => deselectNote());
      await board.frames(page, 2);
      return picked;
    };
    const orderBefore = await order();
    const savedBefore = await saved();
    const pickedBefore = await pressAt(await overlap());
    assert.deepEqual(pickedBefore, [ids.over]);

    await pan(board, page, 2500);
    await page.waitForFunction((i) => [i.under, i.over].every((id) => ViewCulling.isParked(document.getElementById(id))), ids);
    const away = await page.evaluate((i) => Object.values(i).map((id) => {
      const el = document.getElementById(id);
      return { parked: ViewCulling.isParked(el), display: getComputedStyle(el).display, inBoard: !!el.closest('#canvas-content') };
    }), ids);
    assert.ok(away.every((n) => n.parked && n.display === 'none' && n.inBoard), JSON.stringify(away));
    assert.deepEqual(await order(), orderBefore);
    assert.equal(await saved(), savedBefore);
    // Box selection over the parked notes' place, and a stroke hit test beside them.
    const boxed = await page.evaluate((p) => {
      const s = state.scale;
      performSelection((p.x - 200) * s, (p.y - 150) * s, 500 * s, 400 * s, { x: p.x - 200, y: p.y - 150, width: 500, height: 400 });
      const got = state.selectedIds.slice().sort();
      deselectNote();
      return got;
    }, at);
    assert.deepEqual(boxed, [ids.under, ids.over].sort());
    await board.frames(page, 2);
    await page.waitForFunction((i) => ViewCulling.isParked(document.getElementById(i.over)), ids);

    // Back into view: same order, same saved records, and the press still meets the upper note.
    await pan(board, page, -2500);
    await page.waitForFunction((i) => [i.under, i.over].every((id) => !ViewCulling.isHidden(document.getElementById(id))), ids);
    assert.deepEqual(await order(), orderBefore);
    assert.equal(await saved(), savedBefore);
    assert.deepEqual(await pressAt(await overlap()), [ids.over]);

    // A parked note that goes (undo of its creation) leaves nothing behind.
    await page.waitForFunction((i) => ViewCulling.isParked(document.getElementById(i.farLast)), ids);
    await page.evaluate(() => { document.activeElement && document.activeElement.blur && document.activeElement.blur(); });
    await page.mouse.click(640, 700);
    await page.keyboard.press('Control+Z');
    await board.frames(page, 2);
    const after = await page.evaluate((i) => ({
      gone: !document.getElementById(i.farLast),
      // Every wrapper still holds notes, and notes only: none was left empty.
      emptyWrappers: Array.from(document.querySelectorAll('#canvas-content .view-park')).filter((w) => !w.children.length || Array.from(w.children).some((c) => !c.classList.contains('note'))).length,
    }), ids);
    assert.deepEqual(after, { gone: true, emptyWrappers: 0 });
  });

  test('clearing a board whose notes are parked far from the view leaves no wrapper, note or record behind', async () => {
    const page = await board.open();
    const at = await canvasPointOfView(page, 0.5, 0.5);
    await page.evaluate((p) => {
      for (let i = 0; i < 40; i++) createNote(p.x + 3000 + (i % 8) * 300, p.y + Math.floor(i / 8) * 300, 'Far ' + i, 'sticky', { w: '200px', h: '200px', content: 'x' });
      createNote(p.x - 100, p.y - 100, 'Near', 'sticky', { w: '200px', h: '200px', content: 'y' });
      deselectNote();
    }, at);
    await page.waitForFunction(() => ViewCulling.stats().parkedNotes === 40);
    const r = await page.evaluate((p) => {
      clearCanvas({ skipDirtyMark: true });
      const left = { notes: document.querySelectorAll('.note').length, wrappers: document.querySelectorAll('.view-park').length, stats: ViewCulling.stats() };
      const id = createNote(p.x - 100, p.y - 100, 'Fresh', 'sticky', { w: '200px', h: '200px', content: 'z' });
      return { left, fresh: !ViewCulling.isHidden(document.getElementById(id)) && !!document.getElementById(id).closest('#canvas-content') };
    }, at);
    assert.deepEqual([r.left.notes, r.left.wrappers, r.left.stats.notes, r.left.stats.hiddenNotes, r.left.stats.parkedNotes, r.fresh], [0, 0, 0, 0, 0, true]);
  });

  test('a note built far from the view goes onto the board already parked, once, in its place, and shows when the view reaches it', async () => {
    const page = await board.open();
    const at = await canvasPointOfView(page, 0.5, 0.5);
    const r = await page.evaluate((p) => {
      ViewCulling.flush();
      const content = document.getElementById('canvas-content');
      const seen = [];
      const watch = new MutationObserver((records) => {
        for (const rec of records) for (const n of rec.addedNodes) seen.push(n.classList && n.classList.contains('note') ? n.id : (n.className || n.nodeName));
      });
      watch.observe(content, { childList: true, subtree: true });
      const made = [
        createNote(p.x - 100, p.y - 100, 'Near', 'sticky', { w: '200px', h: '200px', content: 'near' }, 'vis-near'),
        createNote(p.x + 6000, p.y, 'Far right', 'sticky', { w: '200px', h: '200px', content: 'far' }, 'vis-far'),
        // Automatic height: far beside the view whatever height layout gives it.
        createNote(p.x + 6000, p.y + 600, 'Far plain', 'plaintext', { w: '200px', content: 'plain' }, 'vis-plain'),
        // Automatic height above the view: its height could still bring it in.
        createNote(p.x - 100, p.y - 8000, 'Above', 'plaintext', { w: '200px', content: 'above' }, 'vis-above'),
      ];
      const records = watch.takeRecords();
      watch.disconnect();
      for (const rec of records) for (const n of rec.addedNodes) seen.push(n.classList && n.classList.contains('note') ? n.id : (n.className || n.nodeName));
      const look = (id) => {
        const el = document.getElementById(id);
        return { parked: ViewCulling.isParked(el), far: el.classList.contains(ViewCulling.FAR_CLASS), drawn: getComputedStyle(el).display !== 'none', wrapper: el.parentNode.className };
      };
      return {
        made,
        states: Object.fromEntries(made.map((id) => [id, look(id)])),
        order: Array.from(content.querySelectorAll('.note')).map((el) => el.id),
        // Which nodes were put into the board: a parked note arrives inside its wrapper, and
        // the next far note joins that wrapper (nothing was built after it in between).
        inserted: seen.filter((x) => x === 'view-park' || String(x).startsWith('vis-')),
        shared: document.getElementById('vis-far').parentNode === document.getElementById('vis-plain').parentNode,
      };
    }, at);
    assert.deepEqual(r.made, ['vis-near', 'vis-far', 'vis-plain', 'vis-above']);
    const parked = { parked: true, far: true, drawn: false, wrapper: 'view-park' };
    const shown = (w) => ({ parked: false, far: false, drawn: true, wrapper: w });
    assert.deepEqual(r.states['vis-far'], parked);
    assert.deepEqual(r.states['vis-plain'], parked);
    assert.deepEqual(r.states['vis-near'], shown(''));
    assert.deepEqual(r.states['vis-above'], shown(''));
    assert.deepEqual(r.order, r.made);
    assert.deepEqual(r.inserted, ['vis-near', 'view-park', 'vis-plain', 'vis-above']);
    assert.equal(r.shared, true);

    await pan(board, page, -6000);
    await page.waitForFunction(() => ['vis-far', 'vis-plain'].every((id) => !ViewCulling.isHidden(document.getElementById(id))));
    const back = await page.evaluate(() => ['vis-far', 'vis-plain'].map((id) => {
      const el = document.getElementById(id);
      const box = el.getBoundingClientRect();
      return [el.parentNode.id, box.height > 0, el.innerText.includes(id === 'vis-far' ? 'far' : 'plain')];
    }));
    assert.deepEqual(back, [['canvas-content', true, true], ['canvas-content', true, true]]);
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#canvas-content .note')).map((el) => el.id)), r.made);
  });

  test('notes built far away share wrappers; a selection or a pan takes notes out of the middle of one and the board keeps its order', async () => {
    const page = await board.open();
    const at = await canvasPointOfView(page, 0.5, 0.5);
    // Three rows of 16 notes, 400 units apart, built one after another far to the right.
    const ids = await page.evaluate((p) => {
      ViewCulling.flush();
      const out = [];
      for (let row = 0; row < 3; row++) for (let col = 0; col < 16; col++) {
        out.push(createNote(p.x + 5000 + col * 400, p.y - 300 + row * 300, 'N' + row + '-' + col, 'sticky', { w: '200px', h: '200px', content: 'n' }));
      }
      deselectNote();
      return out;
    }, at);
    const look = () => page.evaluate((list) => {
      const content = document.getElementById('canvas-content');
      const wrappers = Array.from(content.querySelectorAll('.view-park'));
      const els = list.map((id) => document.getElementById(id)).filter(Boolean);
      return {
        order: Array.from(content.querySelectorAll('.note')).map((el) => el.id),
        wrappers: wrappers.length,
        // A wrapper holds one to 16 notes, nothing else, and sits right on the board.
        badWrappers: wrappers.filter((w) => w.parentNode !== content || !w.children.length || w.children.length > 16 ||
          Array.from(w.childNodes).some((c) => !(c.classList && c.classList.contains('note')))).length,
        // Parked, hidden and inside a wrapper go together; a shown note sits right on the board.
        mismatched: els.filter((el) => ViewCulling.isParked(el) !== ViewCulling.isHidden(el) ||
          ViewCulling.isParked(el) !== el.parentNode.classList.contains('view-park') ||
          (!ViewCulling.isHidden(el) && el.parentNode !== content)).map((el) => el.id),
        shown: els.filter((el) => !ViewCulling.isHidden(el)).length,
      };
    }, ids);

    const built = await look();
    assert.deepEqual(built, { order: ids, wrappers: 3, badWrappers: 0, mismatched: [], shown: 0 });

    // A parked note destroyed inside a shared wrapper leaves the others where they were.
    const gone = ids[3];
    await page.evaluate((id) => destroyNote(document.getElementById(id)), gone);
    const kept = ids.filter((id) => id !== gone);
    assert.deepEqual(await look(), { order: kept, wrappers: 3, badWrappers: 0, mismatched: [], shown: 0 });

    // A box selection takes the note in the middle of the second row out of its wrapper, which
    // is split around it; Delete removes it and one undo step brings it back (built again, at
    // the end of the board).
    const middle = ids[16 + 7];
    await page.evaluate(() => setTool('select'));
    await page.evaluate((p) => {
      const s = state.scale;
      const x = p.x + 5000 + 7 * 400 - 20;
      const y = p.y - 20;
      performSelection(x * s, y * s, 240 * s, 240 * s, { x, y, width: 240, height: 240 });
    }, at);
    assert.deepEqual(await page.evaluate(() => state.selectedIds.slice()), [middle]);
    await page.waitForFunction((id) => !ViewCulling.isParked(document.getElementById(id)), middle);
    const split = await look();
    assert.deepEqual(split, { order: kept, wrappers: 4, badWrappers: 0, mismatched: [], shown: 1 });
    await page.keyboard.press('Delete');
    await board.frames(page, 2);
    const rest = kept.filter((id) => id !== middle);
    const deleted = await look();
    assert.deepEqual([deleted.order, deleted.badWrappers, deleted.mismatched], [rest, 0, []]);
    await page.keyboard.press('Control+Z');
    await board.frames(page, 3);
    const order = rest.concat([middle]);
    await page.evaluate(() => deselectNote());
    const restored = await look();
    assert.deepEqual([restored.order, restored.badWrappers, restored.mismatched], [order, 0, []]);

    // Pans over the rows, from their first columns to their last, and away again: notes come in
    // from both sides of the split wrapper and go back beside their neighbours, and the board
    // keeps its order.
    for (const [dx, seen] of [[-5000, 0], [-3 * 400, 4], [-9 * 400, 14], [5000 + 16 * 400, -1]]) {
      await pan(board, page, dx);
      if (seen >= 0) await page.waitForFunction((id) => !ViewCulling.isHidden(document.getElementById(id)), ids[seen]);
      else await page.waitForFunction((list) => list.every((id) => ViewCulling.isParked(document.getElementById(id))), order);
      const now = await look();
      assert.deepEqual([now.order, now.badWrappers, now.mismatched], [order, 0, []], 'after a pan by ' + dx);
    }
    // Parked again by the pan, neighbours share wrappers again (47 notes: three full ones).
    const last = await look();
    assert.ok(last.wrappers <= 6, 'wrappers: ' + last.wrappers);
  });

  test('saving far notes records the font each text editor is given by the style sheets', async () => {
    const page = await board.open();
    const at = await canvasPointOfView(page, 0.5, 0.5);
    const ids = await page.evaluate((p) => {
      const style = document.createElement('style');
      style.textContent = '.note[data-type="plaintext"] .note-editor { font-family: monospace; } .note.pinned .note-editor { font-family: serif; }';
      document.head.appendChild(style);
      const list = [
        createNote(p.x + 5000, p.y, 'Rich', 'regular', { w: '200px', h: '120px', content: '<p>a</p>' }),
        createNote(p.x + 5000, p.y + 300, 'Plain', 'plaintext', { w: '200px', h: '120px', content: 'b' }),
        createNote(p.x + 5000, p.y + 600, 'Pinned', 'regular', { w: '200px', h: '120px', content: '<p>c</p>' }),
        createNote(p.x + 5000, p.y + 900, 'Rich again', 'regular', { w: '200px', h: '120px', content: '<p>d</p>' }),
      ];
      document.getElementById(list[2]).classList.add('pinned');
      deselectNote();
      return list;
    }, at);
    await page.waitForFunction((list) => list.every((id) => ViewCulling.isParked(document.getElementById(id))), ids);
    const r = await page.evaluate((list) => {
      const saved = serializeProjectData({ skipHistory: true }).notes;
      return list.map((id) => ({
        saved: saved.find((n) => n.id === id).fontFamily,
        computed: getComputedStyle(document.getElementById(id).querySelector('.note-editor')).fontFamily,
      }));
    }, ids);
    for (const n of r) assert.equal(n.saved, n.computed);
    assert.deepEqual(r.map((n) => n.saved).slice(1, 3), ['monospace', 'serif']);
    assert.equal(r[0].saved, r[3].saved);
  });

  test('media load once as they approach, not before', async () => {
    const page = await board.open();
    const at = await canvasPointOfView(page, 1, 0.3);
    const id = await page.evaluate(([p, src]) => {
      const noteId = createNote(p.x + 1500, p.y, 'Picture', 'image', { w: '300px', h: '200px', content: src });
      const img = document.querySelector('#' + noteId + ' img');
      window.__realSrcWrites = 0;
      new MutationObserver(() => {
        const s = img.getAttribute('src') || '';
        if (s.indexOf('data:image/svg') !== 0) window.__realSrcWrites++;
      }).observe(img, { attributes: true, attributeFilter: ['src'] });
      return noteId;
    }, [at, PNG]);
    await board.frames(page, 3);
    const state0 = () => page.evaluate((noteId) => {
      const img = document.querySelector('#' + noteId + ' img');
      return { writes: window.__realSrcWrites, loaded: img.classList.contains('loaded'), placeholder: (img.getAttribute('src') || '').indexOf('data:image/svg') === 0 };
    }, id);
    // 1,500 px beyond the right edge: outside the 1,000 px media margin.
    assert.deepEqual(await state0(), { writes: 0, loaded: false, placeholder: true });
    await pan(board, page, -400);
    assert.deepEqual(await state0(), { writes: 0, loaded: false, placeholder: true });
    await pan(board, page, -300);
    await page.waitForFunction((noteId) => document.querySelector('#' + noteId + ' img').classList.contains('loaded'), id);
    // Away and back again: no second load.
    await pan(board, page, 3000);
    await pan(board, page, -3000);
    await board.frames(page, 3);
    const done = await state0();
    assert.deepEqual(done, { writes: 1, loaded: true, placeholder: false });
  });

  test('GIFs stop below half zoom and play again at half zoom', async () => {
    const page = await board.open();
    const at = await canvasPointOfView(page, 0.5, 0.5);
    const id = await page.evaluate(([p, src]) => createNote(p.x - 150, p.y - 100, 'Moving', 'gif', { w: '300px', h: '200px', content: src }), [at, GIF]);
    const img = (noteId) => page.evaluate((n) => {
      const el = document.querySelector('#' + n + ' img');
      return { src: el.getAttribute('src') || '', paused: el.dataset.gifPaused === '1' };
    }, noteId);
    await page.waitForFunction((n) => document.querySelector('#' + n + ' img').classList.contains('loaded'), id);
    const playing = await img(id);
    assert.equal(playing.paused, false);
    assert.match(playing.src, /^blob:|^data:image\/gif/);
    await zoomField(page, 45);
    await page.waitForFunction((n) => document.querySelector('#' + n + ' img').dataset.gifPaused === '1', id);
    const paused = await img(id);
    assert.equal(paused.src, await page.evaluate(() => VisibilityManager.PLACEHOLDER_SRC));
    await zoomField(page, 50);
    await page.waitForFunction((n) => document.querySelector('#' + n + ' img').dataset.gifPaused !== '1', id);
    assert.deepEqual(await img(id), playing);
  });

  test('at the deepest zoom notes that leave the view are not painted, and are again when back', async () => {
    const page = await board.open();
    await zoomField(page, 28);
    const at = await canvasPointOfView(page, 0.5, 0.5);
    const id = await page.evaluate((p) => createNote(p.x - 100, p.y - 100, 'Chip', 'sticky', { w: '200px', h: '200px', content: 'x' }), at);
    await board.frames(page, 3);
    assert.equal(await page.evaluate((n) => document.getElementById(n).classList.contains('virtualized'), id), false);
    await pan(board, page, 900);
    await page.waitForFunction((n) => document.getElementById(n).classList.contains('virtualized'), id);
    await pan(board, page, -900);
    await page.waitForFunction((n) => !document.getElementById(n).classList.contains('virtualized'), id);
  });
});
