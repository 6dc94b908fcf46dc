// The dock's tool buttons under real clicks: each draws, erases or selects with its tool, the
// active button and the shown options group follow the tool, the options' mode buttons can be
// reached, and the single-key tool hot keys, which never fire while the user types in a note.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

const strokes = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#drawing-layer path.drawn-line')).map((p) => p.getAttribute('d')));

// What the dock shows: the active buttons and the visible options groups.
const dockView = (page) => page.evaluate(() => ({
  tool: state.tool,
  active: Array.from(document.querySelectorAll('#floating-dock .dock-tool.active')).map((b) => b.dataset.tool),
  groups: Array.from(document.querySelectorAll('.options-group[data-tool-group]')).filter((g) => !g.hidden && g.offsetParent !== null).map((g) => g.dataset.toolGroup),
}));

describe('dock tools', () => {
  const board = useBoard();

  test('each drawing button draws its own kind of stroke and shows its options group', async () => {
    const CASES = [
      { tool: 'pen', group: 'pen', d: /^M [^Z]* Q / },
      { tool: 'line', group: 'line', d: /^M \S+ \S+ L \S+ \S+$/ },
      { tool: 'square', group: 'shape', d: / h .* v .* Z$/ },
      { tool: 'circle', group: 'shape', d: / a .* a / },
      { tool: 'triangle', group: 'shape', d: /^M .* L .* L .* Z$/ },
    ];
    const page = await board.open();
    for (const c of CASES) {
      await page.evaluate(() => document.querySelectorAll('path.drawn-line').forEach((p) => p.remove()));
      await page.click('#tool-' + c.tool);
      assert.deepEqual(await dockView(page), { tool: c.tool, active: [c.tool], groups: [c.group] });
      await board.drag(page, [400, 300], [560, 420]);
      const got = await strokes(page);
      assert.equal(got.length, 1, c.tool + ' makes one stroke');
      assert.match(got[0], c.d, c.tool);
    }
  });

  test('a chosen drawing tool takes its stroke width from its own options group', async () => {
    const page = await board.open();
    await page.click('#tool-line');
    await page.fill('#line-width-num', '9');
    await page.click('#tool-pen');
    await page.fill('#pen-width-num', '4');
    await page.click('#tool-line');
    await board.drag(page, [400, 300], [560, 420]);
    await page.click('#tool-pen');
    await board.drag(page, [400, 500], [560, 560]);
    const widths = await page.evaluate(() => Array.from(document.querySelectorAll('path.drawn-line')).map((p) => p.getAttribute('stroke-width')).sort());
    assert.deepEqual(widths, ['4', '9']);
  });

  test('the eraser button erases a drawn stroke, with its ring shown only while it is the tool', async () => {
    const page = await board.open();
    await page.click('#tool-pen');
    await board.drag(page, [400, 300], [600, 300], 8);
    assert.equal((await strokes(page)).length, 1);
    const ring = () => page.evaluate(() => getComputedStyle(document.getElementById('eraser-cursor')).display);
    await page.click('#tool-eraser');
    assert.deepEqual(await dockView(page), { tool: 'eraser', active: ['eraser'], groups: ['eraser'] });
    assert.equal(await ring(), 'block');
    await page.click('#opt-eraser-whole');
    assert.equal(await board.state(page, 'eraserMode'), 'whole');
    await board.drag(page, [500, 260], [500, 340], 6);
    assert.deepEqual(await strokes(page), []);
    await page.click('#tool-move');
    assert.equal(await ring(), 'none');
    assert.deepEqual(await dockView(page), { tool: 'move', active: ['move'], groups: ['move'] });
  });

  test('select and move: hover outline on, note: no options group; the mode buttons of the shown group work', async () => {
    const page = await board.open();
    const hover = () => page.evaluate(() => {
      // The outline follows the pointer over a stroke only while the tool allows it.
      return !!document.querySelector('#hover-layer .hover-path-preview');
    });
    await page.click('#tool-line');
    await board.drag(page, [400, 400], [700, 400]);
    for (const c of [{ tool: 'pen', outline: false }, { tool: 'select', outline: true }, { tool: 'move', outline: true }]) {
      await page.click('#tool-' + c.tool);
      await page.mouse.move(550, 420);
      await page.mouse.move(550, 400);
      await board.frames(page, 3);
      assert.equal(await hover(), c.outline, c.tool + ' hover outline');
    }
    await page.click('#tool-select');
    await page.click('#opt-lasso-select');
    assert.equal(await board.state(page, 'isLasso'), true);
    await page.click('#tool-line');
    await page.click('#opt-vertex-mode');
    assert.equal(await board.state(page, 'isVertexMode'), true);
    await page.click('#tool-note');
    assert.deepEqual(await dockView(page), { tool: 'note', active: ['note'], groups: [] });
  });

  test('switching away from an unfinished vertex line finishes it as drawn', async () => {
    const page = await board.open();
    await page.click('#tool-line');
    await page.click('#opt-vertex-mode');
    for (const [x, y] of [[300, 300], [420, 260], [540, 340]]) await page.mouse.click(x, y);
    await page.click('#tool-move');
    const r = await page.evaluate(() => {
      const el = document.querySelector('path.drawn-line');
      return { drawing: state.isDrawing, points: el && state.lines[el.id].points ? state.lines[el.id].points.length : 0 };
    });
    assert.deepEqual(r, { drawing: false, points: 3 });
  });

  test('single keys choose tools, but not while typing in a note', async () => {
    const page = await board.open();
    await page.mouse.move(500, 400);
    for (const [key, tool] of [['e', 'eraser'], ['q', 'square'], ['S', 'select'], ['v', 'move']]) {
      await page.keyboard.press(key);
      assert.deepEqual(await dockView(page), { tool, active: [tool], groups: [tool === 'square' ? 'shape' : tool] }, key);
    }
    const id = await page.evaluate(() => createNote(500100, 500200, 'Typing', 'regular', {}));
    const editor = '#' + id + ' .note-body > .note-editor';
    await page.click(editor);
    await page.keyboard.type('pens');
    assert.equal(await board.state(page, 'tool'), 'move');
    assert.match(await page.textContent(editor), /pens/);
  });

  // Found by hand: a pen stroke begun on a sticky note put the caret into the note, so the next
  // tool key was typed into it instead of choosing the tool.
  for (const tool of ['pen', 'square', 'eraser']) {
    test(`a ${tool} drag that starts on a note leaves its text alone and the tool keys working`, async () => {
      const page = await board.open();
      const box = await page.evaluate(() => {
        const v = document.getElementById('canvas-viewport');
        const id = createNote((v.scrollLeft + 300) / state.scale, (v.scrollTop + 200) / state.scale, 'Sticky', 'sticky', { content: 'Buy milk' });
        const r = document.getElementById(id).getBoundingClientRect();
        return { id, x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      await page.click('#tool-' + tool);
      await board.drag(page, [box.x, box.y], [box.x + 140, box.y + 90]);
      assert.equal(await page.evaluate((id) => document.getElementById(id).contains(document.activeElement), box.id), false, 'the note did not take the focus');
      await page.keyboard.press('v');
      assert.equal(await board.state(page, 'tool'), 'move');
      assert.equal(await page.evaluate((id) => document.querySelector('#' + id + ' .sticky-text').textContent, box.id), 'Buy milk');
    });
  }
});
