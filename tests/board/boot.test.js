'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

describe('boot', () => {
  const board = useBoard();

  test('an empty board boots with the default state and is centred on the canvas middle', async () => {
    const page = await board.open();
    const facts = await page.evaluate(() => ({
      tool: state.tool,
      scale: state.scale,
      canvasSize: state.canvasSize,
      pageLayout: state.pageLayout,
      stateIsGlobal: window.state === state,
      cached: Object.keys(state.elements).filter((k) => state.elements[k]),
    }));
    assert.equal(facts.tool, 'move');
    assert.equal(facts.scale, 1);
    assert.equal(facts.stateIsGlobal, true);
    assert.deepEqual(facts.canvasSize, { width: 1000000, height: 1000000 });
    assert.equal(facts.pageLayout.patternStyle, 'classic-grid');
    assert.deepEqual(facts.cached.sort(), ['contextMenu', 'content', 'drawingLayer', 'eraserCursor', 'floatingDock', 'gizmo',
      'interactionLayer', 'perfStats', 'selectionBox', 'sizeIndicatorCursor', 'viewport', 'zoomInput', 'zoomSlider'].sort());

    const view = await board.view(page);
    const centre = { x: (view.scrollLeft + view.width / 2) / view.scale, y: (view.scrollTop + view.height / 2) / view.scale };
    assert.ok(Math.abs(centre.x - 500000) <= 1 && Math.abs(centre.y - 500000) <= 1, JSON.stringify(centre));
  });
});
