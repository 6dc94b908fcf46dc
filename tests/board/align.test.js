// The alignment toolbar under real clicks: when it shows and where, each of its nine commands on
// notes of mixed sizes, notes pushed apart after an alignment made them overlap, one undo step
// per command, and the Settings switch that turns it off for good.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

// Notes at positions relative to a base point on the screen (canvas units at 100 %).
const PAGE_HELPERS = () => {
  window.__notes = (boxes) => {
    const base = clientToCanvas(200, 180);
    window.__base = base;
    return boxes.map(([x, y, w, h], i) => createNote(base.x + x, base.y + y, 'N' + i, 'regular', { w: w + 'px', h: h + 'px' }));
  };
  window.__boxes = (ids) => ids.map((id) => {
    const el = document.getElementById(id);
    return [parseFloat(el.style.left) - __base.x, parseFloat(el.style.top) - __base.y];
  });
};

async function openBoard(board, opts = {}) {
  return board.open({ initScript: PAGE_HELPERS, ...opts });
}

const toolbarShown = (page) => page.evaluate(() => { const t = document.getElementById('align-toolbar'); return !!t && !t.hidden && t.offsetWidth > 0; });
const undoDepth = (page) => page.evaluate(() => HistoryManager.undoStack.length);

// A: 200 × 120 at (0, 0); B: 100 × 80 at (300, 200); C: 300 × 60 at (150, 500).
const MIXED = [[0, 0, 200, 120], [300, 200, 100, 80], [150, 500, 300, 60]];
const CASES = [
  { title: 'Align left', want: [[0, 0], [0, 200], [0, 500]] },
  { title: 'Align horizontal centers', want: [[125, 0], [175, 200], [75, 500]] },
  { title: 'Align right', want: [[250, 0], [350, 200], [150, 500]] },
  // Lined up at the top they overlap: pushed apart along x, 16 units past the one before.
  { title: 'Align top', want: [[0, 0], [532, 0], [216, 0]] },
  { title: 'Align vertical middles', want: [[0, 220], [532, 240], [216, 250]] },
  { title: 'Align bottom', want: [[0, 440], [532, 480], [216, 500]] },
  { title: 'Distribute horizontally', want: [[0, 0], [300, 200], [100, 500]] },
  { title: 'Distribute vertically', want: [[0, 0], [300, 270], [150, 500]] },
  { title: 'Tidy into grid', want: [[0, 0], [324, 0], [0, 144]] },
];

describe('alignment toolbar', () => {
  const board = useBoard();

  test('each command on three notes of mixed sizes, one undo step each', async () => {
    const page = await openBoard(board);
    const ids = await page.evaluate((m) => __notes(m), MIXED);
    await page.keyboard.press('Control+a');
    await board.frames(page, 2);
    assert.equal(await toolbarShown(page), true);
    const titles = await page.$$eval('#align-toolbar button', (bs) => bs.map((b) => [b.title, b.getAttribute('aria-label')]));
    assert.deepEqual(titles.map((t) => t[0]), CASES.map((c) => c.title));
    assert.deepEqual(titles.map((t) => t[1]), CASES.map((c) => c.title));
    for (const c of CASES) {
      const depth = await undoDepth(page);
      await page.click(`#align-toolbar button[title="${c.title}"]`);
      assert.deepEqual(await page.evaluate((i) => __boxes(i), ids), c.want, c.title);
      assert.equal(await undoDepth(page), depth + 1, c.title);
      assert.equal(await page.evaluate(() => HistoryManager.undoStack[HistoryManager.undoStack.length - 1].label), c.title);
      await page.keyboard.press('Control+z');
      assert.deepEqual(await page.evaluate((i) => __boxes(i), ids), MIXED.map((b) => [b[0], b[1]]), 'undo of ' + c.title);
      await page.evaluate((i) => { i.forEach((id) => selectNote(id, true)); AlignTools.refresh(); }, ids);
    }
  });

  test('three stacked notes aligned left end up with no two overlapping', async () => {
    const page = await openBoard(board);
    const ids = await page.evaluate(() => __notes([[0, 0, 200, 300], [260, 10, 120, 50], [520, 100, 160, 50]]));
    await page.keyboard.press('Control+a');
    await board.frames(page, 2);
    await page.click('#align-toolbar button[title="Align left"]');
    const boxes = await page.evaluate((i) => i.map((id) => {
      const el = document.getElementById(id);
      return [parseFloat(el.style.left), parseFloat(el.style.top), parseFloat(el.style.width), parseFloat(el.style.height)];
    }), ids);
    assert.deepEqual(boxes.map((b) => b[0]), [boxes[0][0], boxes[0][0], boxes[0][0]]);
    for (let i = 0; i < 3; i++) {
      for (let j = i + 1; j < 3; j++) {
        const [a, b] = [boxes[i], boxes[j]];
        const overlap = a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
        assert.equal(overlap, false, `notes ${i} and ${j} overlap`);
      }
    }
  });

  test('distribute with two notes does nothing and records nothing', async () => {
    const page = await openBoard(board);
    const ids = await page.evaluate(() => __notes([[0, 0, 200, 120], [400, 300, 100, 80]]));
    await page.keyboard.press('Control+a');
    await board.frames(page, 2);
    const depth = await undoDepth(page);
    for (const title of ['Distribute horizontally', 'Distribute vertically']) {
      await page.click(`#align-toolbar button[title="${title}"]`);
      assert.deepEqual(await page.evaluate((i) => __boxes(i), ids), [[0, 0], [400, 300]]);
    }
    assert.equal(await undoDepth(page), depth);
  });

  test('shown only over two or more selected notes, above the selection and inside the window', async () => {
    const page = await openBoard(board);
    const ids = await page.evaluate(() => __notes([[0, 200, 200, 120], [400, 400, 100, 80]]));
    await page.click(`#${ids[0]} .note-header`);
    await board.frames(page, 2);
    assert.equal(await toolbarShown(page), false, 'one note');
    await page.click(`#${ids[1]} .note-header`, { modifiers: ['Shift'] });
    await board.frames(page, 2);
    assert.equal(await toolbarShown(page), true, 'two notes');
    const r = await page.evaluate((i) => {
      const rects = i.map((id) => document.getElementById(id).getBoundingClientRect());
      const left = Math.min(...rects.map((x) => x.left));
      const right = Math.max(...rects.map((x) => x.right));
      const top = Math.min(...rects.map((x) => x.top));
      const bar = document.getElementById('align-toolbar').getBoundingClientRect();
      const rot = document.querySelector('#selection-gizmo [data-handle="rot"]').getBoundingClientRect();
      return { centre: (left + right) / 2, top, barCentre: (bar.left + bar.right) / 2, barTop: bar.top, barBottom: bar.bottom, rotTop: rot.top };
    }, ids);
    assert.ok(Math.abs(r.barCentre - r.centre) < 1, 'centred over the selection');
    assert.ok(r.barTop <= r.top - 44 + 0.5 && r.barTop >= 60, 'at least 44 px above the selection, below the header');
    assert.ok(r.barBottom <= r.rotTop, 'the rotation handle stays free to grab');
    await page.mouse.click(1200, 720);
    await board.frames(page, 2);
    assert.equal(await toolbarShown(page), false, 'after deselection');
  });

  test('the Settings switch turns the toolbar off, and it stays off after a reload', async () => {
    const page = await openBoard(board);
    await page.evaluate(() => __notes([[0, 0, 200, 120], [400, 300, 100, 80]]));
    await page.click('#settings-btn');
    const box = page.getByLabel('Alignment Toolbar (multi-select)');
    assert.equal(await box.isChecked(), true);
    await box.click();
    assert.equal(await page.evaluate(() => localStorage.getItem('pinwhirl.aligntools')), '0');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+a');
    await board.frames(page, 2);
    assert.equal(await toolbarShown(page), false);
    await page.reload();
    await board.waitForBoot(page);
    await page.evaluate(() => __notes([[0, 0, 200, 120], [400, 300, 100, 80]]));
    await page.keyboard.press('Control+a');
    await board.frames(page, 2);
    assert.equal(await page.evaluate(() => AlignTools.isEnabled()), false);
    assert.equal(await toolbarShown(page), false);
  });
});
