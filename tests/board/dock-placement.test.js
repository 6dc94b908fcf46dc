// The floating dock's place and contents under real input: where a fresh board shows it, dragging
// its handle (snap to the nearer side, the header clearance, the horizontal top limit), window
// resizes, the start-up restore of a stored placement, the orientation choice in Settings, the
// dock tool tiles and interface toggles in Settings (the last tool stays, a hidden current tool
// gives way), and the tool icons under the web deployment's content policy.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard, pixels } = require('./harness');

const TOOLS = ['move', 'pen', 'line', 'square', 'circle', 'triangle', 'note', 'eraser', 'select'];

// Counts settings saves (the local settings module is not part of these tests: its operation is
// replaced once the start-up, which saves too, has run).
const SAVE_COUNTER = () => {
  window.__saves = 0;
  window.__saved = [];
  document.addEventListener('DOMContentLoaded', () => {
    window.addEventListener('load', () => {
      window.saveLocalState = () => {
        window.__saves += 1;
        if (typeof collectDockSettings === 'function') window.__saved.push(collectDockSettings());
      };
    });
  });
};

const dockBox = (page) => page.evaluate(() => {
  const r = document.getElementById('floating-dock').getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, w: r.width, h: r.height, W: innerWidth, H: innerHeight, placement: state.dockPlacement };
});

const close = (actual, expected, what) => assert.ok(Math.abs(actual - expected) <= 1, `${what}: ${actual} is not ${expected}`);

/** Presses the dock's drag handle and drags it so that the press point ends at `to`. */
async function dragDock(board, page, to, steps = 6) {
  const handle = await page.locator('#dock-drag-handle').boundingBox();
  const from = [handle.x + handle.width / 2, handle.y + handle.height / 2];
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(from[0] + ((to[0] - from[0]) * i) / steps, from[1] + ((to[1] - from[1]) * i) / steps);
    await board.frames(page, 1);
  }
  // Where the dragged dock is just before the release.
  const drop = await page.evaluate(() => {
    const r = document.getElementById('floating-dock').getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });
  await page.mouse.up();
  // Park the pointer away from the dock, so its labels close again.
  await page.mouse.move(640, 420);
  await page.waitForFunction(() => !state.dockDrag.active);
  await board.frames(page, 2);
  return drop;
}

async function openSettingsPage(page, name) {
  await page.click('#settings-btn');
  await page.click(`.settings-nav-item[data-page="${name}"]`);
}

const shownTools = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#floating-dock .dock-tool')).filter((b) => b.offsetParent !== null).map((b) => b.dataset.tool));

describe('dock placement', () => {
  const board = useBoard();

  test('a fresh board shows the vertical dock at the middle of the right edge, 10 px from it', async () => {
    const page = await board.open();
    const d = await dockBox(page);
    assert.deepEqual(d.placement, { version: 1, orientation: 'vertical', anchor: 'right', xRatio: 1, yRatio: 0.5 });
    close(d.W - d.right, 10, 'gap to the right edge');
    close(d.top, 60 + 0.5 * (d.H - d.h - 70), 'top');
    assert.ok(d.h > d.w, 'the dock is laid out vertically');
  });

  test('labels open while the vertical dock is hovered or dragged, the icons staying under the pointer', async () => {
    const page = await board.open();
    const look = () => page.evaluate(() => Array.from(document.querySelectorAll('#floating-dock .dock-tool')).map((b) => ({
      icon: Math.round(b.querySelector('.dock-icon').getBoundingClientRect().left),
      label: b.querySelector('.dock-label').getBoundingClientRect().width,
    })));
    await page.mouse.move(640, 420);
    const rest = await look();
    assert.ok(rest.every((b) => b.label === 0), 'labels closed at rest');
    const move = await page.locator('#tool-move .dock-icon').boundingBox();
    await page.mouse.move(move.x + move.width / 2, move.y + move.height / 2);
    await page.waitForFunction(() => document.querySelector('#tool-select .dock-label').getBoundingClientRect().width > 20);
    const hovered = await look();
    assert.deepEqual(hovered.map((b) => b.icon), rest.map((b) => b.icon), 'icons keep their place');
    // Dragged into the left half, the labels stay open while the button still holds, also with
    // the pointer off the dock (above the header, where the dock cannot follow).
    const handle = await page.locator('#dock-drag-handle').boundingBox();
    await page.mouse.move(handle.x + 4, handle.y + 3);
    await page.mouse.down();
    await page.mouse.move(300, 300, { steps: 4 });
    await page.mouse.move(300, 2, { steps: 2 });
    await board.frames(page, 1);
    assert.ok((await look()).every((b) => b.label > 20), 'labels open while dragged');
    await page.mouse.up();
    await page.mouse.move(900, 500);
    await page.waitForFunction(() => document.querySelector('#tool-select .dock-label').getBoundingClientRect().width === 0);
    assert.equal(await board.state(page, 'dockPlacement.anchor'), 'left');
  });

  test('dragging the handle snaps to the nearer side and never above the header', async () => {
    // The release keeps the dock where it was dropped, attached to the nearer side, no closer
    // than 10 px to the window's edges and no higher than 60 px.
    const CASES = [
      { name: 'left edge', to: [4, 420], side: 'left', gap: (d) => d.left, want: 10 },
      { name: 'left half', to: [300, 420], side: 'left', gap: (d) => d.left, want: (d, drop) => drop.left },
      { name: 'above the header', to: [1270, 4], side: 'right', gap: (d) => d.W - d.right, want: 10, top: 60 },
      { name: 'right half, low', to: [900, 790], side: 'right', gap: (d) => d.W - d.right, want: (d, drop) => d.W - drop.right, bottomGap: 10 },
    ];
    for (const c of CASES) {
      const page = await board.open({ initScript: SAVE_COUNTER });
      const drop = await dragDock(board, page, c.to);
      const d = await dockBox(page);
      assert.equal(d.placement.anchor, c.side, c.name);
      assert.equal(await page.evaluate((side) => document.getElementById('floating-dock').style[side].endsWith('px'), c.side), true, c.name + ': positioned from its side');
      close(c.gap(d), typeof c.want === 'function' ? c.want(d, drop) : c.want, c.name + ': gap to its side');
      if (c.top !== undefined) close(d.top, c.top, c.name + ': top');
      if (c.bottomGap !== undefined) close(d.H - d.bottom, c.bottomGap, c.name + ': gap to the bottom');
      assert.ok(await page.evaluate(() => window.__saves) >= 1, c.name + ': the release saves the settings');
      assert.equal(await page.evaluate(() => document.getElementById('floating-dock').classList.contains('dock-dragging')), false);
    }
  });

  test('a finger drags the dock in the touch interface too', async () => {
    const page = await board.open({ query: 'mobile=1' });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
    const handle = await page.locator('#dock-drag-handle').boundingBox();
    const touch = (type, x, y) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y }] });
    await touch('touchStart', handle.x + handle.width / 2, handle.y + handle.height / 2);
    for (const [x, y] of [[900, 300], [500, 300], [20, 300]]) {
      await touch('touchMove', x, y);
      await board.frames(page, 1);
    }
    await touch('touchEnd');
    await page.waitForFunction(() => !state.dockDrag.active);
    const d = await dockBox(page);
    assert.equal(d.placement.anchor, 'left');
    close(d.left, 10, 'gap to the left edge');
  });

  test('a horizontal dock dragged into the upper half snaps to the top at no less than 70 px', async () => {
    const page = await board.open();
    await page.evaluate(() => selectDockOrientation('horizontal'));
    await dragDock(board, page, [500, 62]);
    const d = await dockBox(page);
    assert.ok(d.w > d.h, 'horizontal layout');
    close(d.top, 70, 'top');
    assert.equal(d.placement.anchor, 'top');
    assert.equal(d.placement.orientation, 'horizontal');
  });

  test('a window resize keeps a right-anchored dock at the right edge and at its relative height', async () => {
    const page = await board.open();
    await dragDock(board, page, [1279, 300]);
    const before = await dockBox(page);
    assert.equal(before.placement.anchor, 'right');
    const ratio = before.placement.yRatio;
    assert.ok(ratio > 0.55 && ratio < 0.95, 'the drag moved the dock off the middle: ' + ratio);
    await page.setViewportSize({ width: 900, height: 640 });
    await page.waitForFunction(() => innerWidth === 900);
    await board.frames(page, 3);
    const after = await dockBox(page);
    close(after.W - after.right, 10, 'gap to the right edge');
    close(after.top, 60 + ratio * (after.H - after.h - 70), 'top at the same relative height');
    assert.equal(after.placement.yRatio, ratio);
  });

  test('the start-up restore rejects a drifted placement for the raw position or the default', async () => {
    const DRIFTED = { version: 1, orientation: 'vertical', anchor: 'right', xRatio: 0.5, yRatio: 0.3 };
    const CASES = [
      { name: 'drifted, raw position saved', cfg: { dockPlacement: DRIFTED, dockPos: { left: '', top: '150px', right: '40px', bottom: '' } }, top: 150, rightGap: 40, placement: null },
      { name: 'drifted, nothing else', cfg: { dockPlacement: DRIFTED }, rightGap: 10, placement: { version: 1, orientation: 'vertical', anchor: 'right', xRatio: 1, yRatio: 0.5 } },
      { name: 'sane, left edge', cfg: { dockPlacement: { version: 1, orientation: 'vertical', anchor: 'left', xRatio: 0.05, yRatio: 0.25 } }, leftGap: 0.05, placement: { version: 1, orientation: 'vertical', anchor: 'left', xRatio: 0.05, yRatio: 0.25 } },
    ];
    for (const c of CASES) {
      const page = await board.open({ initScript: SAVE_COUNTER });
      await page.evaluate((cfg) => restoreDockFromSettings(cfg), c.cfg);
      await board.frames(page, 3);
      const d = await dockBox(page);
      assert.deepEqual(d.placement, c.placement, c.name + ': placement');
      if (c.top !== undefined) close(d.top, c.top, c.name + ': top');
      if (c.rightGap !== undefined) close(d.W - d.right, c.rightGap, c.name + ': gap to the right edge');
      if (c.leftGap !== undefined) close(d.left, c.leftGap * (d.W - d.w), c.name + ': left');
      // The restore ends with a save of what it applied: the sane record as it is, else one
      // measured from the screen.
      const saved = await page.evaluate(() => window.__saved[window.__saved.length - 1]);
      if (c.placement) assert.deepEqual(saved.dockPlacement, c.placement, c.name + ': saved placement');
      else assert.equal(saved.dockPlacement.anchor, 'right', c.name + ': measured placement');
    }
  });

  test('choosing horizontal in Settings keeps the ratios and anchors the dock to the bottom', async () => {
    const page = await board.open({ initScript: SAVE_COUNTER });
    await openSettingsPage(page, 'design');
    await page.evaluate(() => { window.__saves = 0; });
    await page.getByRole('radio', { name: 'Horizontal' }).check();
    const d = await dockBox(page);
    assert.deepEqual(d.placement, { version: 1, orientation: 'horizontal', anchor: 'bottom', xRatio: 1, yRatio: 0.5 });
    assert.ok(d.w > d.h, 'horizontal layout');
    close(d.W - d.right, 10, 'gap to the right edge');
    close(d.top, 60 + 0.5 * (d.H - d.h - 70), 'top');
    assert.ok(await page.evaluate(() => document.getElementById('floating-dock').style.bottom.endsWith('px')), 'positioned from the bottom');
    assert.equal(await page.evaluate(() => window.__saves), 1, 'saved');
    // Back to vertical by keyboard: the radio group takes the arrow keys.
    await page.keyboard.press('ArrowLeft');
    assert.equal(await board.state(page, 'dockOrientation'), 'vertical');
    assert.equal(await page.getByRole('radio', { name: 'Vertical' }).isChecked(), true);
  });
});

describe('canvas viewport layout', () => {
  const board = useBoard();
  // A stand-in for the host bridge: its presence makes the page the desktop application.
  const FAKE_HOST = () => {
    const ok = () => Promise.resolve(false);
    window.PinwhirlHost = {
      invoke: ok,
      window: { minimize: ok, maximize: ok, unmaximize: ok, isMaximized: ok, close: ok, startDragging: ok },
      dialog: { save: () => Promise.resolve(null), open: () => Promise.resolve(null) },
      fs: { writeFile: ok },
    };
  };
  const layout = (page) => page.evaluate(() => {
    const v = document.getElementById('canvas-viewport').getBoundingClientRect();
    const bar = document.getElementById('options-bar').getBoundingClientRect();
    return { top: v.top, bottom: v.bottom, H: innerHeight, barBottom: bar.bottom, inline: document.getElementById('canvas-viewport').style.top };
  });

  test('in the desktop host the viewport starts under the options bar and fills the window', async () => {
    const page = await board.open({ initScript: FAKE_HOST });
    await board.frames(page, 3);
    let l = await layout(page);
    close(l.top, l.barBottom, 'viewport top');
    close(l.bottom, l.H, 'viewport bottom');
    await page.setViewportSize({ width: 1000, height: 600 });
    await page.waitForFunction(() => innerHeight === 600);
    await board.frames(page, 3);
    l = await layout(page);
    close(l.bottom, 600, 'viewport bottom after a resize');
  });

  test('in the browser the viewport keeps its style-sheet place', async () => {
    const page = await board.open();
    const l = await layout(page);
    assert.equal(l.inline, '');
    assert.ok(l.top < l.barBottom, 'the options bar floats over the board');
  });
});

describe('dock tool visibility', () => {
  const board = useBoard();
  const tile = (page, tool) => page.locator('#dock-tile-' + tool);

  test('the last shown tool cannot be hidden: the error toast tells why and the tool stays', async () => {
    const page = await board.open();
    await openSettingsPage(page, 'design');
    await page.getByText('Tools shown in the dock. Toggle any off that you never use; at least one stays on.').waitFor();
    for (const tool of TOOLS.slice(0, 8)) await tile(page, tool).click();
    assert.deepEqual(await shownTools(page), ['select']);
    // The last one by keyboard.
    await tile(page, 'select').focus();
    await page.keyboard.press('Space');
    const toast = page.getByRole('alert').filter({ hasText: 'At least one tool must stay on the dock.' });
    await toast.waitFor();
    assert.deepEqual(await shownTools(page), ['select']);
    assert.equal(await tile(page, 'select').getAttribute('aria-pressed'), 'true');
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('pinwhirl.dockHiddenTools'))), TOOLS.slice(0, 8));
    assert.equal(await board.state(page, 'tool'), 'select');
  });

  test('hiding the current tool switches to the first shown tool', async () => {
    const page = await board.open();
    await page.click('#tool-pen');
    await openSettingsPage(page, 'design');
    await tile(page, 'move').click();
    assert.equal(await board.state(page, 'tool'), 'pen');
    await tile(page, 'pen').click();
    assert.equal(await board.state(page, 'tool'), 'line');
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#floating-dock .dock-tool.active')).map((b) => b.dataset.tool)), ['line']);
    await tile(page, 'move').click();
    assert.deepEqual((await shownTools(page)).slice(0, 2), ['move', 'line']);
  });

  test('an unreadable stored list counts as empty', async () => {
    const page = await board.open({ storage: { 'pinwhirl.dockHiddenTools': '{not json' } });
    assert.deepEqual(await shownTools(page), TOOLS);
    const listed = await board.open({ storage: { 'pinwhirl.dockHiddenTools': '["note","bogus"]' } });
    assert.deepEqual(await shownTools(listed), TOOLS.filter((t) => t !== 'note'));
  });

  test('Layout toggles hide interface parts; a tool button shows only when neither setting hides it', async () => {
    const page = await board.open({ initScript: SAVE_COUNTER });
    await openSettingsPage(page, 'layout');
    const visible = (sel) => page.evaluate((s) => { const el = document.querySelector(s); return !!el && el.offsetParent !== null; }, sel);
    await page.getByRole('checkbox', { name: 'Show zoom controls' }).uncheck();
    assert.equal(await visible('#zoom-controls'), false);
    assert.equal(await visible('#undo-redo-divider'), false);
    assert.equal(await visible('#undo-redo-controls'), true);
    await page.getByRole('checkbox', { name: 'Show layer panel' }).uncheck();
    assert.equal(await visible('#layer-panel'), false);
    assert.deepEqual(await board.state(page, 'featureVisibility'), { 'zoom-controls': false, 'layer-panel': false });
    assert.equal(await page.evaluate(() => window.__saves), 2);

    await page.getByRole('checkbox', { name: 'Show line tool' }).uncheck();
    assert.equal((await shownTools(page)).includes('line'), false);
    // The dock list leaves the line shown; the Layout toggle still hides it.
    await page.click('.settings-nav-item[data-page="design"]');
    await tile(page, 'square').click();
    await tile(page, 'square').click();
    assert.equal(await tile(page, 'line').getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await shownTools(page), TOOLS.filter((t) => t !== 'line'));
    await tile(page, 'line').click();
    await page.click('.settings-nav-item[data-page="layout"]');
    await page.getByRole('checkbox', { name: 'Show line tool' }).check();
    assert.equal((await shownTools(page)).includes('line'), false, 'still hidden by the dock list');
    await page.click('.settings-nav-item[data-page="design"]');
    await tile(page, 'line').click();
    assert.deepEqual(await shownTools(page), TOOLS);
  });

  test('restoring recorded interface flags applies them', async () => {
    const page = await board.open();
    await page.evaluate(() => restoreDockFromSettings({ featureVisibility: { 'undo-redo': false, 'tool-move': false }, tool: 'move' }));
    assert.deepEqual(await shownTools(page), TOOLS.slice(1));
    assert.equal(await board.state(page, 'tool'), 'pen');
    assert.equal(await page.evaluate(() => document.getElementById('undo-redo-controls').offsetParent), null);
  });
});

describe('dock icons under the content policy', () => {
  const board = useBoard({ policy: true });

  test('every tool icon loads and is painted in the button colour', async () => {
    const failed = [];
    const page = await board.open({
      beforeGoto: async (p) => {
        p.on('requestfailed', (r) => failed.push(r.url() + ' ' + (r.failure() && r.failure().errorText)));
        p.on('response', (r) => { if (r.status() >= 400) failed.push(r.url() + ' ' + r.status()); });
      },
    });
    await page.mouse.move(640, 420);
    const icons = await page.evaluate(() => Array.from(document.querySelectorAll('#floating-dock .dock-tool')).map((b) => {
      const icon = b.querySelector('.dock-icon');
      const r = icon.getBoundingClientRect();
      return { tool: b.dataset.tool, mask: getComputedStyle(icon).maskImage || getComputedStyle(icon).webkitMaskImage, x: r.left, y: r.top, w: r.width, h: r.height };
    }));
    assert.equal(icons.length, TOOLS.length);
    for (const icon of icons) {
      assert.match(icon.mask, new RegExp('/assets/tools/' + icon.tool + '\\.svg'), icon.tool);
      assert.ok(icon.w >= 16 && icon.w <= 24, icon.tool + ' icon size ' + icon.w);
      const shot = await pixels.capture(page, { x: icon.x, y: icon.y, width: icon.w, height: icon.h });
      const look = pixels.legibility(shot);
      assert.ok(look.contrast >= 3 && look.inkShare >= 0.05, `${icon.tool} icon painted: ${JSON.stringify(look)}`);
    }
    assert.deepEqual(failed, []);
    assert.equal(await page.getAttribute('#tool-pen', 'title'), 'Annotate (P)');
    assert.equal(await page.textContent('#tool-pen .hotkey-indicator[data-action="tool-pen"]'), 'P');
    await page.getByRole('button', { name: 'Annotate' }).click();
    assert.equal(await board.state(page, 'tool'), 'pen');
  });
});
