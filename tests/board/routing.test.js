'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

// Bare note elements of two kinds on the visible board, and a selectNote that records calls.
function placeNotes() {
  window.__selected = [];
  window.selectNote = (id, multi) => window.__selected.push([id, multi]);
  const v = document.getElementById('canvas-viewport');
  const cx = (v.scrollLeft + v.clientWidth / 2) / state.scale;
  const cy = (v.scrollTop + v.clientHeight / 2) / state.scale;
  const make = (id, type, dx) => {
    const note = document.createElement('div');
    note.className = 'note';
    note.id = id;
    note.dataset.type = type;
    note.style.cssText = `position:absolute;left:${cx + dx}px;top:${cy}px;width:160px;height:100px;background:#fff`;
    const body = document.createElement('div');
    body.className = 'note-body';
    body.textContent = 'body text';
    note.appendChild(body);
    document.getElementById('canvas-content').appendChild(note);
    const r = note.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  };
  return { regular: make('note-regular', 'regular', -300), image: make('note-image', 'image', 100) };
}

describe('pointer routing', () => {
  const board = useBoard();

  const cases = [
    { name: 'a regular note is left to its own content', target: 'regular', modifiers: [], selected: [], panning: false },
    { name: 'an image note is selected', target: 'image', modifiers: [], selected: [['note-image', false]], panning: false },
    { name: 'Shift adds an image note to the selection', target: 'image', modifiers: ['Shift'], selected: [['note-image', true]], panning: false },
    { name: 'empty board starts a pan', target: 'empty', modifiers: [], selected: [], panning: true },
  ];
  for (const c of cases) {
    test(`move tool press: ${c.name}`, async () => {
      const page = await board.open();
      const spots = await page.evaluate(placeNotes);
      const v = await board.view(page);
      const at = c.target === 'empty' ? { x: v.left + 40, y: v.top + 60 } : spots[c.target];
      await page.mouse.move(at.x, at.y);
      for (const k of c.modifiers) await page.keyboard.down(k);
      await page.mouse.down();
      const during = await page.evaluate(() => ({ selected: window.__selected, panning: state.isPanning, last: state.lastPointerClient }));
      await page.mouse.up();
      for (const k of c.modifiers) await page.keyboard.up(k);
      assert.deepEqual(during.selected, c.selected);
      assert.equal(during.panning, c.panning);
      assert.deepEqual(during.last, at);
    });
  }

  test('presses on interface chrome and range sliders never reach the board', async () => {
    const page = await board.open();
    for (const selector of ['#bottom-toolbar', '#zoom-slider', '#app-header', '#floating-dock']) {
      const box = await page.locator(selector).boundingBox();
      await page.mouse.move(box.x + 3, box.y + box.height / 2);
      await page.mouse.down();
      assert.equal(await board.state(page, 'isPanning'), false, selector);
      await page.mouse.up();
    }
  });

  test('pointer moves are handled once per frame and record the canvas position', async () => {
    const page = await board.open();
    const result = await page.evaluate(() => new Promise((resolve) => {
      state.tool = 'select';
      let calls = 0;
      window.PathHoverPreview = { updateFromEvent: () => { calls++; } };
      const v = document.getElementById('canvas-viewport');
      const r = document.getElementById('canvas-content').getBoundingClientRect();
      for (let i = 0; i < 5; i++) v.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: r.left + 1000 + i, clientY: r.top + 2000 }));
      requestAnimationFrame(() => requestAnimationFrame(() => resolve({ calls, cursor: state.cursorPos })));
    }));
    assert.equal(result.calls, 1);
    assert.deepEqual(result.cursor, { x: 1004, y: 2000 });
  });

  test('drawing tools get canvas coordinates on press, move and release', async () => {
    const page = await board.open();
    await page.evaluate(() => {
      window.__draw = [];
      window.startDrawing = (x, y) => { state.isDrawing = true; __draw.push(['start', Math.round(x), Math.round(y)]); };
      window.updateDrawing = (x, y, shift) => __draw.push(['update', Math.round(x), Math.round(y), shift]);
      window.finishDrawing = () => { state.isDrawing = false; __draw.push(['finish']); };
      state.tool = 'pen';
      applyCanvasZoom(2);
    });
    const v = await board.view(page);
    const origin = { x: v.left - v.scrollLeft, y: v.top - v.scrollTop }; // screen position of canvas (0, 0)
    const toScreen = (cx, cy) => [origin.x + cx * 2, origin.y + cy * 2];
    const cx = Math.round((v.scrollLeft + 200) / 2);
    const cy = Math.round((v.scrollTop + 200) / 2);
    await page.mouse.move(...toScreen(cx, cy));
    await page.mouse.down();
    await page.mouse.move(...toScreen(cx + 30, cy + 10));
    await board.frames(page, 2);
    await page.mouse.up();
    const calls = await page.evaluate(() => window.__draw);
    assert.deepEqual(calls, [['start', cx, cy], ['update', cx + 30, cy + 10, false], ['finish']]);
  });
});

describe('tool routing', () => {
  const board = useBoard();

  // Stubs for the tool modules that record every call in order.
  const recordTools = () => {
    window.__calls = [];
    const rec = (name, fn) => {
      const real = window[name];
      window[name] = (...args) => {
        __calls.push([name, ...args.map((a) => (a instanceof Event ? a.type : a))]);
        if (fn) fn(...args);
        return typeof real === 'function' ? real(...args) : undefined;
      };
    };
    // History, the eraser, drawing and area selection are modules of their own: their operations
    // are wrapped once every script has run (the selection box stand-ins replace the real ones).
    document.addEventListener('DOMContentLoaded', () => {
      rec('historyBeginBatch');
      rec('historyCommitBatch');
      rec('performEraserCheck');
      rec('finalizeEraserStroke');
      rec('finishVertexDrawing');
      for (const name of ['startSelectionBox', 'updateSelectionBox', 'stopSelectionBox']) delete window[name];
      rec('startSelectionBox', () => { state.isSelecting = true; });
      rec('updateSelectionBox');
      rec('stopSelectionBox', () => { state.isSelecting = false; });
      // The context menu is a module of its own too.
      rec('handleContextMenu');
    });
    rec('resetNoteCreationForm');
  };

  test('eraser: everything one drag erases, its cuts included, lands in one "Erase" undo step', async () => {
    // A stand-in history that knows whether a batch is open, and what each erase saw.
    // Installed once every script has run, so that they replace the real modules.
    const eraserWorld = () => document.addEventListener('DOMContentLoaded', () => {
      window.__batches = [];
      window.__erased = [];
      let open = null;
      window.historyBeginBatch = (meta) => { open = { meta, steps: [] }; };
      window.historyCommitBatch = () => { if (open) window.__batches.push(open); open = null; };
      window.performEraserCheck = (x, y) => { window.__erased.push([x, y, !!open]); if (open) open.steps.push('erase'); };
      window.finalizeEraserStroke = () => { window.__erased.push(['cuts', !!open]); if (open) open.steps.push('cuts'); };
    });
    const page = await board.open({ initScript: eraserWorld });
    await page.evaluate(() => { state.tool = 'eraser'; });
    const v = await board.view(page);
    await page.mouse.move(v.left + 200, v.top + 200);
    await page.mouse.down();
    await page.mouse.move(v.left + 220, v.top + 210);
    await board.frames(page, 2);
    await page.mouse.up();
    const seen = await page.evaluate(() => ({ batches: window.__batches, erased: window.__erased }));
    assert.deepEqual(seen.erased, [[v.left + 200, v.top + 200, true], [v.left + 220, v.top + 210, true], ['cuts', true]], 'erased where the pointer went, inside the step');
    assert.deepEqual(seen.batches, [{ meta: { label: 'Erase', icon: 'delete' }, steps: ['erase', 'erase', 'cuts'] }]);
    assert.equal(await board.state(page, 'isDrawing'), false);
  });

  test('select: a press starts a selection box, also on a note; Shift on a note adds it instead', async () => {
    const page = await board.open({ initScript: recordTools });
    await page.evaluate(() => { state.tool = 'select'; });
    const spots = await page.evaluate(placeNotes);
    for (const [at, shift] of [[spots.regular, false], [spots.image, true]]) {
      await page.mouse.move(at.x, at.y);
      if (shift) await page.keyboard.down('Shift');
      await page.mouse.down();
      await page.mouse.move(at.x + 30, at.y + 20);
      await board.frames(page, 2);
      await page.mouse.up();
      if (shift) await page.keyboard.up('Shift');
    }
    const seen = await page.evaluate(() => ({ boxes: window.__calls.filter((c) => c[0] === 'startSelectionBox').length,
      boxMoves: window.__calls.filter((c) => c[0] === 'updateSelectionBox').length, selecting: state.isSelecting, selected: window.__selected }));
    // The plain press drew a box (and it followed the pointer); the Shift press drew none.
    assert.equal(seen.boxes, 1);
    assert.ok(seen.boxMoves >= 1);
    assert.equal(seen.selecting, false, 'the release ended the box');
    assert.deepEqual(seen.selected, [['note-image', true]]);
  });

  test('note: a press on empty board opens the composer at that canvas point', async () => {
    // The composer is a module of its own: its reset is recorded once every script has run.
    const recordReset = () => document.addEventListener('DOMContentLoaded', () => {
      const real = window.resetNoteCreationForm;
      window.resetNoteCreationForm = (...args) => {
        __calls.push(['resetNoteCreationForm']);
        return real(...args);
      };
    });
    const page = await board.open({ initScript: `(${recordTools})(); (${recordReset})();` });
    await page.evaluate(() => { state.tool = 'note'; applyCanvasZoom(2); });
    const v = await board.view(page);
    await page.mouse.click(v.left + 100, v.top + 60);
    const seen = await page.evaluate(() => ({
      pos: state.tempCreatePos,
      shown: document.getElementById('modal-create').style.display,
      focused: document.activeElement.id,
      calls: window.__calls.map((c) => c[0]),
    }));
    assert.deepEqual(seen.pos, { x: (v.scrollLeft + 100) / 2, y: (v.scrollTop + 60) / 2 });
    assert.equal(seen.shown, 'flex');
    assert.equal(seen.focused, 'composer-title-input');
    assert.deepEqual(seen.calls, ['resetNoteCreationForm']);
  });

  test('right click: vertex-mode line drawing takes it as the last point, otherwise the board menu opens', async () => {
    const page = await board.open({ initScript: recordTools });
    const v = await board.view(page);
    await page.mouse.click(v.left + 300, v.top + 300, { button: 'right' });
    // On empty board that opened the note composer; Escape closes it again.
    await page.waitForFunction(() => typeof isNoteComposerOpen === 'function' && isNoteComposerOpen());
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !isNoteComposerOpen());
    await page.evaluate(() => Object.assign(state, { tool: 'line', isVertexMode: true, isDrawing: true }));
    await page.mouse.click(v.left + 320, v.top + 300, { button: 'right' });
    const calls = await page.evaluate(() => window.__calls.filter((c) => c[0] !== 'resetNoteCreationForm').map((c) => c.slice(0, 2)));
    assert.deepEqual(calls, [['handleContextMenu', 'contextmenu'], ['finishVertexDrawing', 'contextmenu']]);
  });
});

describe('drop overlay', () => {
  const board = useBoard();

  test('the overlay stays while the drag is over child elements and hides on the last leave', async () => {
    // A stand-in for the board's own drop handler, put in once the board has defined it.
    const page = await board.open({ initScript: () => {
      document.addEventListener('DOMContentLoaded', () => { window.handleDrop = (e) => { window.__dropped = e.dataTransfer.files.length; }; });
    } });
    const trace = await page.evaluate(() => {
      const files = new DataTransfer();
      files.items.add(new File(['hello'], 'hello.txt', { type: 'text/plain' }));
      const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: files }));
      const shown = () => document.getElementById('drop-overlay').classList.contains('visible') && document.body.classList.contains('drag-active');
      const viewport = document.getElementById('canvas-viewport');
      const content = document.getElementById('canvas-content');
      const out = [];
      fire(viewport, 'dragenter'); out.push(shown());
      fire(content, 'dragenter'); out.push(shown());
      fire(viewport, 'dragleave'); out.push(shown());
      fire(content, 'dragleave'); out.push(shown());
      fire(viewport, 'dragleave'); out.push(shown()); // a stray extra leave does not go negative
      fire(viewport, 'dragenter'); out.push(shown());
      fire(content, 'drop'); out.push(shown());
      fire(viewport, 'dragenter'); fire(viewport, 'dragleave'); out.push(shown());
      return out;
    });
    assert.deepEqual(trace, [true, true, true, false, false, true, false, false]);
    assert.equal(await page.evaluate(() => window.__dropped), 1);
  });

  test('a drag without files does not show the overlay, and layer drags keep their default', async () => {
    const page = await board.open();
    const result = await page.evaluate(() => {
      const text = new DataTransfer();
      text.setData('text/plain', 'layer-2');
      const panel = document.createElement('div');
      panel.id = 'layer-panel';
      const row = document.createElement('div');
      panel.appendChild(row);
      document.getElementById('canvas-viewport').appendChild(panel);
      const fire = (el, type) => {
        const ev = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: text });
        el.dispatchEvent(ev);
        return ev.defaultPrevented;
      };
      return {
        boardDragPrevented: fire(document.getElementById('canvas-content'), 'dragover'),
        layerDragPrevented: fire(row, 'dragover'),
        shown: document.getElementById('drop-overlay').classList.contains('visible'),
      };
    });
    assert.deepEqual(result, { boardDragPrevented: true, layerDragPrevented: false, shown: false });
  });
});
