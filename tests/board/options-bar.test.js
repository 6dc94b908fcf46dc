// The options bar under real input: the "−" and "+" steppers clamp to their field's range and
// reach the setting they belong to, the opacity slider and field follow each other, and the
// colour, style toggles and opacity of each drawing group change the stroke drawn next.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

const plus = (page, field) => page.locator(`[data-step-for="${field}"]:not([data-step^="-"])`);
const minus = (page, field) => page.locator(`[data-step-for="${field}"][data-step^="-"]`);

/** Draws one stroke with the tool and returns its drawn attributes. */
async function drawOne(board, page, tool) {
  await page.evaluate(() => document.querySelectorAll('path.drawn-line').forEach((p) => p.remove()));
  await board.drag(page, [380, 320], [560, 440], 5);
  return page.evaluate(() => {
    const p = document.querySelector('path.drawn-line');
    const a = (n) => p.getAttribute(n);
    return {
      stroke: a('stroke'), fill: a('fill'), width: a('stroke-width'), dash: a('stroke-dasharray'),
      strokeOpacity: a('stroke-opacity'), fillOpacity: a('fill-opacity'), arrow: p.dataset.arrow === 'true',
      moves: (a('d').match(/M/g) || []).length,
    };
  });
}

describe('options bar', () => {
  const board = useBoard();

  test('steppers clamp to the field range and update their setting', async () => {
    const CASES = [
      { tool: 'pen', field: 'pen-width-num', start: '49', clicks: ['+', '+'], value: '50', check: () => state.strokeWidth, want: 50 },
      { tool: 'line', field: 'line-width-num', start: '2', clicks: ['-', '-', '-'], value: '1', check: () => state.strokeWidth, want: 1 },
      { tool: 'square', field: 'shape-width-num', start: 'x', clicks: ['+'], value: '1', check: () => state.strokeWidth, want: 1 },
      { tool: 'eraser', field: 'eraser-width-num', start: '30', clicks: ['+', '+'], value: '32', check: () => state.eraserWidth, want: 32 },
      { tool: 'move', field: 'zoom-input', start: '490', clicks: ['+', '+'], value: '500', check: () => Math.round(state.scale * 100), want: 500 },
      { tool: 'move', field: 'zoom-input', start: '100', clicks: ['-'], value: '90', check: () => Math.round(state.scale * 100), want: 90 },
    ];
    const page = await board.open();
    for (const c of CASES) {
      await page.click('#tool-' + c.tool);
      await page.evaluate(([id, v]) => { document.getElementById(id).value = v; }, [c.field, c.start]);
      for (const sign of c.clicks) await (sign === '+' ? plus(page, c.field) : minus(page, c.field)).click();
      // A zoom is applied in the next animation frame.
      await board.frames(page, 2);
      assert.equal(await page.inputValue('#' + c.field), c.value, c.field);
      assert.equal(await page.evaluate(c.check), c.want, c.field + ' setting');
    }
  });

  test('the opacity slider and field follow each other; the field clamps to 10 … 100', async () => {
    const page = await board.open();
    await page.click('#tool-circle');
    await page.focus('#shape-opacity-slider');
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowLeft');
    assert.equal(await page.inputValue('#shape-opacity-num'), '70');
    assert.equal(await page.evaluate(() => state.strokeOpacity), 0.7);
    const FIELD = [['5', '10', 0.1], ['250', '100', 1], ['', '100', 1], ['40', '40', 0.4]];
    for (const [typed, shown, opacity] of FIELD) {
      await page.fill('#shape-opacity-num', typed);
      await page.press('#shape-opacity-num', 'Enter');
      await page.locator('#shape-opacity-num').blur();
      assert.equal(await page.inputValue('#shape-opacity-num'), shown, 'typed ' + JSON.stringify(typed));
      assert.equal(await page.inputValue('#shape-opacity-slider'), shown, 'slider after ' + JSON.stringify(typed));
      assert.equal(await page.evaluate(() => state.strokeOpacity), opacity);
    }
  });

  test('colour, toggles and opacity of each group change the next stroke', async () => {
    const CASES = [
      { tool: 'pen', set: ['#pen-dashed-toggle'], want: { dash: '8, 8', fill: 'none' } },
      { tool: 'pen', set: ['#pen-arrow-toggle'], want: { arrow: true, dash: null } },
      { tool: 'line', set: ['#line-arrow-toggle', '#line-dashed-toggle'], want: { arrow: true, dash: '8, 8' } },
      { tool: 'square', set: ['#shape-filled-toggle'], colour: ['shape-color', '#2e7d32'], want: { fill: '#2e7d32', stroke: 'none' } },
      { tool: 'triangle', opacity: ['shape-opacity-slider', 3], colour: ['shape-color', '#c62828'], want: { stroke: '#c62828', strokeOpacity: '0.7', fill: 'none' } },
      { tool: 'line', opacity: ['line-opacity-slider', 5], want: { strokeOpacity: '0.5' } },
    ];
    for (const c of CASES) {
      const page = await board.open();
      await page.click('#tool-' + c.tool);
      const plain = await drawOne(board, page, c.tool);
      for (const sel of c.set || []) {
        await page.click(sel);
        assert.equal(await page.getAttribute(sel, 'aria-pressed'), 'true', sel);
      }
      if (c.colour) await page.fill('#' + c.colour[0], c.colour[1]);
      if (c.opacity) {
        await page.focus('#' + c.opacity[0]);
        for (let i = 0; i < c.opacity[1]; i++) await page.keyboard.press('ArrowLeft');
      }
      const got = await drawOne(board, page, c.tool);
      for (const [k, v] of Object.entries(c.want)) assert.deepEqual(got[k], v, `${c.tool} ${k}`);
      if (c.want.arrow) assert.ok(got.moves > plain.moves, c.tool + ': the arrow head is drawn');
      assert.notDeepEqual(got, plain, c.tool + ': the settings changed the stroke');
    }
  });

  test('the toggles switch off again and only belong to their own group', async () => {
    const page = await board.open();
    await page.click('#tool-pen');
    await page.click('#pen-dashed-toggle');
    await page.click('#pen-dashed-toggle');
    assert.equal(await page.getAttribute('#pen-dashed-toggle', 'aria-pressed'), 'false');
    assert.equal((await drawOne(board, page, 'pen')).dash, null);
    await page.click('#pen-dashed-toggle');
    await page.click('#tool-square');
    assert.equal(await page.getAttribute('#shape-dashed-toggle', 'aria-pressed'), 'false');
    assert.equal((await drawOne(board, page, 'square')).dash, null, 'the shape group keeps its own dash setting');
  });
});
