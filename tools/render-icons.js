#!/usr/bin/env node
// Renders the application icons in ico/ from the hand-drawn ico/icon.svg: 32x32, 128x128 and
// 256x256 PNG, icon.png (512x512) and icon.ico (16, 32, 48 and 256 px). The results are kept
// in the repository; run this after changing the drawing (needs Debian's chromium and
// ImageMagick's convert).
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');

const ICO = path.resolve(__dirname, '..', 'ico');
const SVG = fs.readFileSync(path.join(ICO, 'icon.svg'), 'utf8');

async function main() {
  const browser = await chromium.launch({ executablePath: process.env.PINWHIRL_CHROMIUM || '/usr/bin/chromium',
    headless: true, args: ['--headless', '--no-sandbox', '--disable-gpu'] });
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'pinwhirl-icons-'));
  try {
    const render = async (size, file) => {
      const page = await browser.newPage({ viewport: { width: size, height: size } });
      const sized = SVG.replace('width="256" height="256"', `width="${size}" height="${size}"`);
      await page.setContent(`<style>html,body{margin:0;background:transparent}svg{display:block}</style>${sized}`);
      await page.screenshot({ path: file, omitBackground: true });
      await page.close();
    };
    for (const size of [32, 128, 256]) await render(size, path.join(ICO, `${size}x${size}.png`));
    await render(512, path.join(ICO, 'icon.png'));
    const parts = [];
    for (const size of [16, 32, 48, 256]) {
      const file = path.join(tmp, `${size}.png`);
      await render(size, file);
      parts.push(file);
    }
    execFileSync('convert', [...parts, path.join(ICO, 'icon.ico')]);
  } finally {
    await browser.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((err) => { console.error(err); process.exit(1); });
