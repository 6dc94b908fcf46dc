// The Settings dialog frame under real clicks and keys: the header button opens it on its first
// page, the page list switches pages by click and by arrow keys, Tab stays inside the dialog,
// Escape and the backdrop close it and focus goes back to where it was.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { useBoard } = require('./harness');

const view = (page) => page.evaluate(() => {
  const overlay = document.getElementById('modal-settings');
  return {
    open: overlay.getAttribute('aria-hidden') === 'false' && overlay.getBoundingClientRect().width > 0,
    shown: Array.from(overlay.querySelectorAll('.settings-page')).filter((p) => !p.hidden && p.offsetParent !== null).map((p) => p.dataset.page),
    selected: Array.from(overlay.querySelectorAll('.settings-nav-item[aria-selected="true"]')).map((b) => b.dataset.page),
    focusInside: overlay.contains(document.activeElement),
  };
});

describe('settings dialog', () => {
  const board = useBoard({ policy: true });

  test('opens on the general page, switches pages by click and arrows, keeps Tab inside', async () => {
    const page = await board.open();
    await page.click('#settings-btn');
    assert.deepEqual(await view(page), { open: true, shown: ['general'], selected: ['general'], focusInside: true });

    await page.click('.settings-nav-item[data-page="hotkeys"]');
    assert.deepEqual((await view(page)).shown, ['hotkeys']);

    await page.focus('.settings-nav-item[data-page="hotkeys"]');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await view(page), { open: true, shown: ['layout'], selected: ['layout'], focusInside: true });
    await page.keyboard.press('ArrowDown');
    assert.deepEqual((await view(page)).shown, ['general'], 'the list wraps around');
    await page.keyboard.press('ArrowUp');
    assert.deepEqual((await view(page)).shown, ['layout']);

    for (let i = 0; i < 12; i++) await page.keyboard.press('Tab');
    assert.equal((await view(page)).focusInside, true, 'Tab never leaves the open dialog');
  });

  test('Escape and a click on the backdrop close it; focus returns to the settings button', async () => {
    const page = await board.open();
    for (const closeBy of ['escape', 'backdrop', 'button']) {
      await page.click('#settings-btn');
      assert.equal((await view(page)).open, true);
      if (closeBy === 'escape') await page.keyboard.press('Escape');
      else if (closeBy === 'backdrop') await page.mouse.click(5, 300);
      else await page.click('.settings-close');
      assert.equal((await view(page)).open, false, closeBy);
      assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'settings-btn', closeBy);
    }
  });

  test('a refresher registered by a module runs each time the dialog opens', async () => {
    const page = await board.open();
    await page.evaluate(() => { window.__opened = 0; SettingsDialog.onOpen(() => { window.__opened++; }); });
    await page.click('#settings-btn');
    await page.keyboard.press('Escape');
    await page.click('#settings-btn');
    assert.equal(await page.evaluate(() => window.__opened), 2);
  });
});
