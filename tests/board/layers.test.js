// Layers: stacking bands, stroke surfaces, visibility and opacity, loading stored records, the
// Layers panel under real pointer and keyboard input, bulk assignment and publishing.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

const PAGE_HELPERS = () => {
  window.__addStroke = (id, opts = {}) => {
    const el = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    el.id = id;
    el.setAttribute('d', opts.d || 'M 500000 500100 L 500300 500100');
    el.setAttribute('stroke', '#cc0000');
    el.setAttribute('fill', 'none');
    el.setAttribute('stroke-width', String(opts.width || 40));
    el.setAttribute('class', 'drawn-line');
    if (opts.opacity) el.setAttribute('stroke-opacity', String(opts.opacity));
    state.lines[id] = { rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 }, transform: '' };
    (document.getElementById('drawing-layer')).appendChild(el);
    LayerPanel.assignToLayer(id, opts.layer || LayerPanel.getActiveLayer().id, { markDirty: false });
    return el;
  };
  window.__centre = (x, y) => {
    const v = document.getElementById('canvas-viewport');
    v.scrollLeft = x * state.scale - v.clientWidth / 2;
    v.scrollTop = y * state.scale - v.clientHeight / 2;
    if (typeof invalidateCanvasContentRect === 'function') invalidateCanvasContentRect();
  };
};

async function openBoard(board, opts = {}) {
  return board.open({ initScript: PAGE_HELPERS, ...opts });
}

async function expandPanel(page) {
  await page.click('#layer-panel .layer-panel-title');
  await page.waitForSelector('#layer-panel.expanded .layer-list');
}

const rowSel = (name) => `#layer-panel .layer-row:has(.layer-name:text-is("${name}"))`;

describe('layers: stacking', () => {
  const board = useBoard();

  test('a fresh board has one layer and the all-layers view', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(() => ({ layers: state.layers, active: state.activeLayerId, all: LayerPanel.isAllLayerActive(), def: LayerPanel.getDefaultLayerId() }));
    assert.deepEqual(r.layers, [{ id: 'layer-1', name: 'Layer 1', visible: true, opacity: 100, locked: false, order: 0 }]);
    assert.deepEqual([r.active, r.all, r.def], ['__all__', true, 'layer-1']);
  });

  test('note offsets in a layer run 10, 11 … and stop at 98, below the layer\'s stroke surface', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(() => {
      const top = LayerPanel.addLayer('Top');
      const offsets = [];
      for (let i = 0; i < 105; i++) {
        const id = createNote(500000 + i, 500000, 'n' + i, 'regular', { layer: top });
        offsets.push(Number(document.getElementById(id).dataset.layerOffset));
      }
      const last = document.getElementById(createNote(500000, 500000, 'last', 'regular', { layer: top }));
      const bottomNote = document.getElementById(createNote(500000, 500000, 'b', 'regular', { layer: 'layer-1' }));
      __addStroke('line-1-1', { layer: top });
      const surface = LayerPanel.getDrawingSurface(top);
      return { offsets, lastZ: last.style.zIndex, bottomZ: bottomNote.style.zIndex, surfaceZ: surface.style.zIndex,
        bottomSurfaceZ: LayerPanel.getDrawingSurface('layer-1').style.zIndex };
    });
    assert.deepEqual(r.offsets.slice(0, 3), [10, 11, 12]);
    assert.equal(r.offsets[88], 98);
    // Past the top of the band a note takes the count of the others, never more than 98.
    assert.deepEqual(r.offsets.slice(89), [89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 98, 98, 98, 98, 98, 98]);
    assert.equal(r.lastZ, '198');
    assert.equal(r.surfaceZ, '199');
    assert.equal(r.bottomZ, '10');
    assert.equal(r.bottomSurfaceZ, '99');
  });

  test('a stroke paints above a note of its own layer and below a note of the layer above', async () => {
    const page = await openBoard(board);
    const at = await page.evaluate(() => {
      const n0 = createNote(500000, 500000, 'below', 'regular', { layer: 'layer-1', w: '400px', h: '200px' });
      __addStroke('line-1-1', { layer: 'layer-1' });
      __centre(500150, 500100);
      const r = document.getElementById(n0).getBoundingClientRect();
      return { x: r.left + 150 * state.scale, y: r.top + 100 * state.scale, n0 };
    });
    const hit = () => page.evaluate(([x, y]) => {
      const el = document.elementFromPoint(x, y);
      return el.closest('.note') ? el.closest('.note').querySelector('.note-title').textContent : el.id;
    }, [at.x, at.y]);
    assert.equal(await hit(), 'line-1-1');
    await page.evaluate(() => {
      const upper = LayerPanel.addLayer('Upper');
      createNote(500100, 500050, 'above', 'regular', { layer: upper, w: '200px', h: '200px' });
    });
    assert.equal(await hit(), 'above');
    // Moving the upper layer below puts the stroke on top again.
    await page.evaluate(() => LayerPanel.moveLayerDown(LayerPanel.getLayersSorted()[0].id));
    assert.equal(await hit(), 'line-1-1');
  });

  test('stored layers are repaired: orders 5, 2, 9 load as 1, 0, 2; markup and long names; bad ids, opacities, duplicates', async () => {
    const page = await openBoard(board);
    const long = 'x'.repeat(200);
    const r = await page.evaluate((longName) => {
      state.layers = [
        { id: 'a', name: '<b>Bold</b>  <img src=x onerror="window.__owned=1">name', order: 5, opacity: '40' },
        { id: 'b', name: longName, order: 2, visible: 0, locked: 'yes', opacity: 'lots' },
        { id: 'a', name: '', order: 9, visible: false, locked: true, opacity: 250 },
        { id: 'bad id!', order: 12, opacity: -3 },
      ];
      state.activeLayerId = 'missing';
      LayerPanel.init();
      return { layers: LayerPanel.getLayersSorted(false), active: state.activeLayerId, owned: !!window.__owned,
        rows: Array.from(document.querySelectorAll('#layer-panel .layer-row .layer-name')).map((n) => n.textContent) };
    }, long);
    const [l0, l1, l2, l3] = r.layers;
    assert.deepEqual([l0.id, l0.order], ['b', 0]);
    assert.equal(l0.name, 'x'.repeat(120));
    assert.deepEqual([l0.visible, l0.locked, l0.opacity], [true, false, 100]);
    assert.deepEqual([l1.order, l1.name, l1.opacity], [1, 'Bold name', 40]);
    assert.equal(l1.id, 'a');
    assert.deepEqual([l2.order, l2.name, l2.visible, l2.locked, l2.opacity], [2, 'Layer 3', false, true, 100]);
    assert.notEqual(l2.id, 'a', 'a duplicate id gets a fresh one');
    assert.match(l2.id, /^layer-\d+-\d{1,3}$/);
    assert.match(l3.id, /^layer-\d+-\d{1,3}$/, 'an id with other characters is replaced');
    assert.deepEqual([l3.order, l3.opacity], [3, 0]);
    assert.equal(r.active, 'b', 'an active id naming no layer becomes the default layer');
    assert.equal(r.owned, false);
    assert.equal(r.rows[0], 'All Layers');
    const fallback = await page.evaluate(() => LayerPanel.normalizeLayers([{ id: 'p', order: 'x' }, { id: 'q', order: -1 }, 'junk']).map((l) => [l.id, l.order, l.name]));
    assert.deepEqual(fallback.map((f) => f[0]).slice(0, 2), ['q', 'p'], 'a record without a usable order sorts by its position');
    assert.equal(fallback.length, 3);
    assert.deepEqual(await page.evaluate(() => LayerPanel.normalizeLayers('nonsense')), [{ id: 'layer-1', name: 'Layer 1', visible: true, opacity: 100, locked: false, order: 0 }]);
  });

  test('changing a layer\'s opacity multiplies every item of it, on top of a stroke\'s own opacity', async () => {
    const page = await openBoard(board);
    await page.evaluate(() => {
      createNote(500000, 500000, 'n', 'regular', {});
      __addStroke('line-1-1', { opacity: 0.5 });
    });
    await expandPanel(page);
    const field = page.locator(rowSel('Layer 1') + ' .layer-opacity-input');
    await field.fill('40');
    await field.press('Enter');
    const r = await page.evaluate(() => {
      const s = document.getElementById('line-1-1');
      return { note: getComputedStyle(document.querySelector('.note')).opacity, stroke: getComputedStyle(s).opacity, own: s.getAttribute('stroke-opacity'), rec: state.layers[0].opacity };
    });
    assert.deepEqual(r, { note: '0.4', stroke: '0.4', own: '0.5', rec: 40 });
    await page.click(rowSel('Layer 1') + ' .layer-opacity-up');
    assert.equal(await field.inputValue(), '45');
    await field.fill('');
    await field.press('Enter');
    assert.equal(await page.evaluate(() => state.layers[0].opacity), 100, 'a value that is not a number becomes 100');
  });
});

describe('layers: the panel', () => {
  const board = useBoard();

  test('the panel starts collapsed; title and chevron expand and collapse it; New Layer adds on top and activates', async () => {
    const page = await openBoard(board);
    const box = await page.locator('#layer-panel').boundingBox();
    assert.equal(Math.round(box.height), 34);
    assert.equal(Math.round(box.width), 230);
    await expandPanel(page);
    await page.click('#layer-panel .layer-add-btn');
    await page.click('#layer-panel .layer-add-btn');
    const r = await page.evaluate(() => ({
      count: document.querySelector('#layer-panel .layer-panel-count').textContent,
      rows: Array.from(document.querySelectorAll('#layer-panel .layer-row')).map((row) => [row.querySelector('.layer-name').textContent, row.classList.contains('active')]),
      active: LayerPanel.getActiveLayer().name,
    }));
    assert.equal(r.count, '(3)');
    assert.deepEqual(r.rows, [['All Layers', false], ['Layer 3', true], ['Layer 2', false], ['Layer 1', false]]);
    assert.equal(r.active, 'Layer 3');
    // Move buttons are disabled at the ends.
    assert.equal(await page.locator(rowSel('Layer 3') + ' .layer-move-up').isDisabled(), true);
    assert.equal(await page.locator(rowSel('Layer 1') + ' .layer-move-down').isDisabled(), true);
    await page.click('#layer-panel .layer-panel-chevron');
    assert.equal(Math.round((await page.locator('#layer-panel').boundingBox()).height), 34);
  });

  test('with All Layers active new notes land on the bottom layer; a chosen layer receives them', async () => {
    const page = await openBoard(board);
    await page.evaluate(() => LayerPanel.addLayer('Upper'));
    await expandPanel(page);
    await page.click(rowSel('All Layers'));
    const first = await page.evaluate(() => document.getElementById(createNote(500000, 500000, 'x', 'regular', {})).dataset.layer);
    await page.click(rowSel('Upper') + ' .layer-name');
    const second = await page.evaluate(() => document.getElementById(createNote(500000, 500000, 'y', 'regular', {})).dataset.layer);
    const upperId = await page.evaluate(() => LayerPanel.getLayersSorted()[0].id);
    assert.equal(first, 'layer-1');
    assert.equal(second, upperId);
  });

  test('hiding a layer hides its items, and they cannot be selected; only the active layer\'s items can', async () => {
    const page = await openBoard(board);
    const ids = await page.evaluate(() => {
      const a = createNote(500000, 500000, 'a', 'image', { w: '120px', h: '120px' });
      const upper = LayerPanel.addLayer('Upper');
      const b = createNote(500200, 500000, 'b', 'image', { layer: upper, w: '120px', h: '120px' });
      __addStroke('line-1-1', { layer: 'layer-1' });
      LayerPanel.selectLayer('__all__');
      selectNote(a);
      __centre(500150, 500060);
      return { a, b };
    });
    await expandPanel(page);
    await page.click(rowSel('Layer 1') + ' .layer-vis-btn');
    const r = await page.evaluate((i) => ({
      display: [getComputedStyle(document.getElementById(i.a)).display, getComputedStyle(document.getElementById('line-1-1')).display],
      selectedAfterHide: state.selectedIds.slice(),
      selectHidden: selectNote(i.a),
      title: document.querySelector('#layer-panel .layer-row.is-hidden .layer-vis-btn').title,
    }), ids);
    assert.deepEqual(r.display, ['none', 'none']);
    assert.deepEqual(r.selectedAfterHide, [], 'a hidden item leaves the selection');
    assert.equal(r.selectHidden, false);
    assert.equal(r.title, 'Show');
    // A real click on the visible image selects it; with Layer 1 active it no longer can be.
    const bBox = await page.locator('#' + ids.b + ' .note-body').boundingBox();
    await page.mouse.click(bBox.x + 40, bBox.y + 40);
    assert.deepEqual(await page.evaluate(() => state.selectedIds), [ids.b]);
    await page.click(rowSel('Layer 1') + ' .layer-vis-btn');
    await page.click(rowSel('Layer 1') + ' .layer-name');
    await page.mouse.click(bBox.x + 40, bBox.y + 40);
    assert.deepEqual(await page.evaluate(() => state.selectedIds), [ids.b], 'a press on another layer\'s item does not select it');
    assert.equal(await page.evaluate((a) => selectNote(a), ids.a), true);
  });

  test('deleting a layer moves its items to the bottom layer and keeps them visible', async () => {
    const page = await openBoard(board);
    const r0 = await page.evaluate(() => {
      const mid = LayerPanel.addLayer('Middle');
      const n = createNote(500000, 500000, 'n', 'regular', { layer: mid });
      __addStroke('line-1-1', { layer: mid });
      LayerPanel.addLayer('Top');
      return { n, mid };
    });
    await expandPanel(page);
    await page.click(rowSel('Middle') + ' .layer-delete-btn');
    const r = await page.evaluate(([n, mid]) => {
      const note = document.getElementById(n);
      const s = document.getElementById('line-1-1');
      return {
        layers: LayerPanel.getLayersSorted(false).map((l) => [l.name, l.order]),
        tags: [note.dataset.layer, s.dataset.layer],
        visible: [getComputedStyle(note).display !== 'none', getComputedStyle(s).display !== 'none'],
        z: note.style.zIndex,
        surface: s.parentNode.dataset.layerSvg,
        oldSurfaceGone: !document.querySelector('.drawing-sublayer[data-layer-svg="' + mid + '"]'),
      };
    }, [r0.n, r0.mid]);
    assert.deepEqual(r.layers, [['Layer 1', 0], ['Top', 1]]);
    assert.deepEqual(r.tags, ['layer-1', 'layer-1']);
    assert.deepEqual(r.visible, [true, true]);
    assert.equal(r.z, '10');
    assert.equal(r.surface, 'layer-1');
    assert.equal(r.oldSurfaceGone, true);
    // The last layer cannot be deleted.
    await page.click(rowSel('Top') + ' .layer-delete-btn');
    assert.equal(await page.locator('#layer-panel .layer-delete-btn').count(), 0);
    assert.equal(await page.locator('#layer-panel .layer-delete-active-btn').isDisabled(), true);
    assert.equal(await page.evaluate(() => LayerPanel.deleteLayer('layer-1')), false);
  });

  test('rename: double click, Enter commits a sanitised name, Escape cancels', async () => {
    const page = await openBoard(board);
    await expandPanel(page);
    await page.dblclick(rowSel('Layer 1') + ' .layer-name');
    const field = page.locator('#layer-panel .layer-rename-input');
    await field.fill('  <i>Sketch</i>   work  ');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => state.layers[0].name), 'Sketch work');
    await page.dblclick(rowSel('Sketch work') + ' .layer-name');
    await page.keyboard.type('zzz');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => state.layers[0].name), 'Sketch work');
    assert.equal(await page.locator(rowSel('Sketch work')).count(), 1);
  });

  test('dragging a row onto another moves the layer there; up and down buttons swap neighbours', async () => {
    const page = await openBoard(board);
    await page.evaluate(() => {
      LayerPanel.addLayer('Two');
      LayerPanel.addLayer('Three');
      createNote(500000, 500000, 'n', 'regular', { layer: 'layer-1' });
    });
    await expandPanel(page);
    const names = () => page.evaluate(() => LayerPanel.getLayersSorted().map((l) => l.name + ':' + l.order));
    await page.dragAndDrop(rowSel('Layer 1'), rowSel('Three'));
    assert.deepEqual(await names(), ['Layer 1:2', 'Three:1', 'Two:0']);
    assert.equal(await page.evaluate(() => document.querySelector('.note').style.zIndex), '210');
    assert.equal(await page.evaluate(() => document.getElementById('drop-overlay').classList.contains('visible')), false);
    await page.click(rowSel('Two') + ' .layer-move-up');
    assert.deepEqual(await names(), ['Layer 1:2', 'Two:1', 'Three:0']);
    await page.click(rowSel('Layer 1') + ' .layer-move-down');
    assert.deepEqual(await names(), ['Two:2', 'Layer 1:1', 'Three:0']);
    assert.equal(await page.evaluate(() => document.querySelector('.note').style.zIndex), '110');
  });
});

describe('layers: bulk assignment and publishing', () => {
  const board = useBoard();

  test('a bulk bracket re-sorts strokes once and keeps counting note offsets', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(() => {
      const before = LayerPanel.getStats().strokeResorts;
      LayerPanel.beginBulkAssign();
      LayerPanel.beginBulkAssign();
      const offsets = [];
      for (let i = 0; i < 1000; i++) {
        const id = createNote(500000 + i, 500000, 'n', 'regular', {});
        offsets.push(Number(document.getElementById(id).dataset.layerOffset));
        if (i % 10 === 0) __addStroke('line-' + i + '-1');
      }
      LayerPanel.endBulkAssign();
      const inner = LayerPanel.getStats().strokeResorts - before;
      LayerPanel.endBulkAssign();
      const orders = Array.from(document.querySelectorAll('path.drawn-line')).map((p) => Number(p.dataset.layerOrder));
      return { inner, total: LayerPanel.getStats().strokeResorts - before, first: offsets.slice(0, 3), last: offsets[999], orders: orders.slice(0, 3), n: orders.length, sorted: orders.every((o, i) => o === i) };
    });
    assert.equal(r.inner, 0);
    assert.equal(r.total, 1);
    assert.deepEqual(r.first, [10, 11, 12]);
    assert.equal(r.last, 98);
    assert.equal(r.n, 100);
    assert.ok(r.sorted);
  });

  test('the stacking pass run in slices over several frames leaves the board as the one-pass run does', async () => {
    const page = await openBoard(board);
    const r = await page.evaluate(async () => {
      const top = LayerPanel.addLayer('Top');
      const faded = LayerPanel.addLayer('Faded');
      const shut = LayerPanel.addLayer('Shut');
      LayerPanel.setOpacity(faded, 50);
      LayerPanel.toggleVisibility(shut);
      const layerIds = [LayerPanel.getDefaultLayerId(), top, faded, shut];
      LayerPanel.beginBulkAssign();
      for (let i = 0; i < 40; i++) createNote(500000 + i * 7, 500000, 'n' + i, 'regular', { layer: layerIds[i % 4] });
      for (let i = 0; i < 20; i++) __addStroke('line-s-' + i, { layer: layerIds[i % 4] });
      LayerPanel.endBulkAssign();
      deselectNote();
      const notes = () => Array.from(document.querySelectorAll('#canvas-content .note'));
      const strokes = () => Array.from(document.querySelectorAll('path.drawn-line'));
      // The same damage each time: stacking, looks, a layer that no longer exists, stroke order.
      const scramble = () => {
        notes().forEach((n, i) => {
          n.style.zIndex = '1';
          n.style.opacity = '';
          n.classList.remove('layer-hidden');
          if (i === 5) n.dataset.layer = 'gone';
        });
        for (const s of strokes().reverse()) {
          s.style.opacity = '0.3';
          s.classList.toggle('layer-hidden');
          s.parentNode.appendChild(s);
        }
      };
      const snapshot = () => JSON.stringify(notes().concat(strokes()).map((el) => [el.id, el.style.zIndex, el.style.opacity,
        el.classList.contains('layer-hidden'), el.dataset.layer, el.parentNode.id || el.parentNode.getAttribute('data-layer-id'),
        Array.prototype.indexOf.call(el.parentNode.children, el)]));
      scramble();
      const scrambled = snapshot();
      LayerPanel.recalculateAllZIndexes();
      const onePass = snapshot();
      scramble();
      let frames = 0;
      // A slice of no time: every step of the pass gets a frame of its own, however fast the machine.
      await LayerPanel.recalculateAllZIndexesInSlices(() => new Promise((res) => requestAnimationFrame(() => { frames++; res(); })), 0);
      return { scrambled, onePass, sliced: snapshot(), frames };
    });
    assert.notEqual(r.scrambled, r.onePass);
    assert.equal(r.sliced, r.onePass);
    // One step per item (notes stacked, strokes given their look), the clock read at every
    // eighth: with slices of no time, a frame after each eighth item.
    assert.equal(r.frames, Math.floor((40 + 20) / 8), 'frames between slices');
  });

  test('layer changes are saved to an open cloud project and broadcast in a live session, never echoed back', async () => {
    const stubs = `window.__saved = []; window.__sent = []; window.__live = false;
      window.CollabChannel = { getProjectId: () => 'p-1' };
      window.CollabSync = { save: (...a) => window.__saved.push(a) };
      window.CollabBroadcast = { create: (...a) => window.__sent.push(a) };
      window.Collaboration = { isActive: () => window.__live };`;
    const page = await openBoard(board, { initScript: `(${PAGE_HELPERS})(); ${stubs}` });
    const r = await page.evaluate(() => {
      const atLoad = [window.__saved.length, window.__sent.length];
      window.__live = true;
      const id = LayerPanel.addLayer('Shared');
      const saved = window.__saved[window.__saved.length - 1];
      const sent = window.__sent[window.__sent.length - 1];
      window.__saved.length = 0;
      window.__sent.length = 0;
      LayerPanel.applyRemoteLayers({ layers: [{ id: 'r1', name: 'Remote', order: 0 }], activeLayerId: 'r1' });
      return { atLoad, saved, sent, id, echo: [window.__saved.length, window.__sent.length], state: [state.layers.map((l) => l.name), state.activeLayerId] };
    });
    assert.ok(r.atLoad[0] >= 1, 'loading saves the record');
    assert.equal(r.atLoad[1], 0, 'loading is not broadcast');
    assert.deepEqual(r.saved.slice(0, 2), ['project-layers', 'layers']);
    assert.equal(r.saved[3], 0);
    assert.deepEqual(r.sent[0], 'project-layers');
    assert.deepEqual(r.sent[2].layers.map((l) => l.name), ['Layer 1', 'Shared']);
    assert.equal(r.sent[2].activeLayerId, r.id);
    assert.deepEqual(r.echo, [0, 0]);
    assert.deepEqual(r.state, [['Remote'], 'r1']);
  });
});
