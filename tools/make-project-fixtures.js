#!/usr/bin/env node
// Writes the project files under tests/fixtures/projects: one for every form the loader
// accepts (the current archive, legacy JSON of each older shape) and damaged variants. The
// files are committed; this script is how they were made, so a change to a fixture is a change
// here. The boards they must produce are written by hand in tests/fixtures/projects/expected.
'use strict';
const fs = require('fs');
const path = require('path');
const JSZip = require('jszip');

const OUT = path.resolve(__dirname, '..', 'tests', 'fixtures', 'projects');
// Fixed dates inside the archives keep the bytes identical from run to run.
const DATE = new Date('2026-01-01T00:00:00Z');

// A real 200×100 PNG from the resource fixtures (left half red, right half blue).
const PNG = fs.readFileSync(path.resolve(__dirname, '..', 'tests', 'fixtures', 'resources', 'two-halves-200x100.png'));
// Not a real font, but it begins with the TrueType signature the loader checks.
const FONT = Buffer.concat([Buffer.from([0, 1, 0, 0]), Buffer.alloc(60, 7)]);

const LAYERS = [
  { id: 'layer-1', name: 'Layer 1', visible: true, opacity: 100, locked: false, order: 0 },
  { id: 'layer-2', name: 'Sketch', visible: true, opacity: 80, locked: false, order: 1 },
];

function note(fields) {
  return Object.assign({
    w: '200px', h: 'auto', bg: '#f2f2f0', layer: 'layer-1', layerOffset: 10, bodyBg: '#f7f7f5',
    textColor: '', titleColor: '', fontFamily: '', fontSize: '16px', textStyle: 'font-size: 16px;',
    titleHtml: '', content: '', rotation: 0, clean: false, shape: '', align: '', borderColor: '',
    borderStyle: 'solid', borderWidth: 0, minimized: false, pinned: false, secondaryColor: '',
  }, fields);
}

function stroke(fields) {
  return Object.assign({
    stroke: '#333333', fill: 'none', width: '2', layer: 'layer-1', layerOrder: 0, dash: false,
    opacity: 1, fillOpacity: 1, dynamicInk: false, transform: '', rotation: 0,
    scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 },
  }, fields);
}

const CURRENT = {
  projectSettings: {
    viewX: 749900, viewY: 749850, scale: 1.5, backgroundColor: '#f4f4f5',
    pageLayout: { useCustom: false, bgColor: null, bgColorSecondary: null, gridColor: null, gridSize: 40, gridVisible: true, patternStyle: 'dot-grid', patternOpacity: 70, customGridConfig: null },
  },
  layers: LAYERS,
  activeLayerId: 'layer-1',
  connections: [{ id: 'conn-1', noteIds: ['note-a', 'note-b'] }],
  notes: [
    note({ id: 'note-a', x: 500000, y: 500000, type: 'regular', title: 'Plan', titleHtml: 'Plan', content: '<b>Bold</b> start' }),
    note({ id: 'note-b', x: 500300, y: 500000, type: 'checklist', title: 'Todo', titleHtml: 'Todo', content: '<div class="chk-item completed"><input type="checkbox" class="chk-checkbox" checked="checked"><span class="chk-text" contenteditable="true">milk</span><button class="chk-delete-btn" type="button" title="Delete item">×</button></div>' }),
    note({ id: 'note-c', x: 500600, y: 500000, w: '150px', h: '150px', type: 'sticky', bg: '#fff59d', bodyBg: '#fff59d', title: '', content: 'Sticky', shape: 'hexagon', align: 'center' }),
    note({ id: 'note-d', x: 500000, y: 500400, w: '400px', h: '300px', type: 'code', lang: 'python', title: 'main.py', titleHtml: 'main.py', content: 'print("hi")\n' }),
    note({ id: 'note-e', x: 500500, y: 500400, w: '300px', type: 'image', title: 'Photo', titleHtml: 'Photo', content: 'ref:res_img_1', layer: 'layer-2' }),
  ],
  paths: [
    stroke({ id: 'path-1', d: 'M 500000 500800 L 500200 500850', layer: 'layer-2', points: [{ x: 500000, y: 500800 }, { x: 500200, y: 500850 }], pointsVersion: 2, arrow: 'true' }),
    stroke({ id: 'path-2', d: 'M 500300 500800 L 500400 500800 L 500400 500900 Z', fill: '#ff0000', stroke: null, rotation: 30, translate: { x: 5, y: 6 } }),
  ],
  pageLayout: { useCustom: false, bgColor: null, bgColorSecondary: null, gridColor: null, gridSize: 40, gridVisible: true, patternStyle: 'dot-grid', patternOpacity: 70, customGridConfig: null },
  resources: { res_img_1: { id: 'res_img_1', type: 'image', refs: 1, created: 1767225600000, mimeType: 'image/png' } },
  fonts: { 'lfont-1767225600000-abc123-hand.ttf': { id: 'lfont-1767225600000-abc123-hand.ttf', fontFamily: 'Hand Font', fileName: 'hand.ttf', mimeType: 'font/ttf' } },
  history: { undoStack: [{ type: 'CREATE_NOTE', data: { id: 'note-a', x: 500000, y: 500000, w: '200px', h: 'auto', noteType: 'regular', title: 'Plan', titleHtml: 'Plan', content: '<b>Bold</b> start', layer: 'layer-1' }, label: 'Create Note', icon: 'note' }], redoStack: [], maxSize: 50 },
};

// Oldest shape: a `settings` block, alternative field names, an inline data address.
const LEGACY_SETTINGS = {
  settings: { theme: 'dark', scale: 0.5, panOffset: { x: 249900, y: 249950 }, bgPattern: 'dots', showStats: false },
  notes: [
    { id: 'n1', x: 500000, y: 500000, noteType: 'sticky', stickyShape: 'heart', bg: '#ffab91', noteTitle: 'Love', content: 'Heart' },
    { id: 'n2', x: 500300, y: 500000, type: 'regular', title: 'Styled', title_html: '<i>Styled</i>', content: 'x', border_color: '#ff0000', border_style: 'dashed', border_width: 3 },
    { id: 'n3', x: 500600, y: 500000, type: 'image', title: 'Old picture', content: 'ref:res_old' },
  ],
  paths: [
    { id: 'p1', d: 'M 500000 500500 L 500100 500500', stroke: '#0000ff', width: '3', transform: 'translate(10, 20) rotate(45)' },
    { id: 'p2', d: 'M 500000 500600 L 500100 500600', stroke: 'none', fill: 'none' },
  ],
  resources: { res_old: { id: 'res_old', type: 'image', refs: 1, created: 1600000000000, mimeType: 'image/png', data: 'data:image/png;base64,' + PNG.toString('base64') } },
};

// Notes from versions that did not store a kind.
const LEGACY_NO_TYPE = {
  notes: [
    { id: 't1', x: 500000, y: 500000, title: 'script.PY', content: 'print(1)' },
    { id: 't2', x: 500300, y: 500000, title: 'Query', lang: 'sql', content: 'select 1;' },
    { id: 't3', x: 500600, y: 500000, title: 'Just text', content: 'plain' },
  ],
};

const LEGACY_LAYOUT = {
  projectSettings: { viewX: 0, viewY: 0, scale: 1 },
  pageLayout: { scheme: 'dotted', gridOpacity: 40, gridSize: 500, useCustom: true, bgColor: 'rgb(10, 20, 30)' },
  notes: [],
  paths: [],
};

const DAMAGED_RECORDS = {
  projectSettings: { viewX: 'left', viewY: null, scale: 'huge' },
  layers: 'not a list',
  notes: [
    { id: 'dup', x: 500000, y: 500000, type: 'regular', title: 'First', content: 'one' },
    { id: 'dup', x: 500300, y: 500000, type: 'regular', title: 'Second', content: 'two' },
    { id: 'ghost', x: null, y: null, type: 'regular', title: 'Preview', content: '' },
    { id: 'ghost-text', x: '10', y: null, type: 'regular', title: 'Text position', content: '' },
    { id: 'canvas-content', x: 500600, y: 500000, type: 'regular', title: '<img src=x onerror=alert(1)>Hostile', titleHtml: '<script>alert(1)</script><b>Hostile</b>', content: '<img src=x onerror=alert(1)><p>kept</p>' },
    { id: '../../etc', x: 1e308, y: -1e308, type: 'sticky', shape: 'star<script>', align: 'sideways', content: 'far' },
    'not a record',
    null,
    { id: 'mystery-1', x: 500900, y: 500000, type: 'mystery', title: 'Unknown kind', content: '{"kept":true}' },
  ],
  paths: [
    { id: 'path-x', d: 'M 500000 500500 L 500100 500500' },
    { id: 'path-x', d: 'M 500000 500600 L 500100 500600' },
    { id: 'drawing-layer', d: 'M 500000 500700 L 500100 500700' },
    { id: 'bad-geometry', d: 'not a path at all' },
    42,
  ],
  resources: { 'img/1': { type: 'image', refs: 1 }, '..': { type: 'image' }, weird: { type: 'program' }, n: 'text' },
};

const VIEW_ZERO = {
  projectSettings: { viewX: 0, viewY: 0, scale: 2 },
  notes: [{ id: 'z1', x: 500000, y: 500000, type: 'regular', title: 'Centre', content: '' }],
  paths: [],
};

function zip(files) {
  const z = new JSZip();
  for (const [name, content] of Object.entries(files)) z.file(name, content, { date: DATE });
  return z.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  const write = (name, bytes) => fs.writeFileSync(path.join(OUT, name), bytes);
  write('current.pinwhirl', await zip({
    'data.json': JSON.stringify(CURRENT),
    'assets/res_img_1': PNG,
    'assets/fonts/lfont-1767225600000-abc123-hand.ttf': FONT,
  }));
  // The resource id holds a slash; its bytes are stored under the id without it.
  const slash = JSON.parse(JSON.stringify(CURRENT));
  slash.resources = { 'img/one': { id: 'img/one', type: 'image', refs: 1, created: 1767225600000, mimeType: 'image/png' } };
  slash.notes = [note({ id: 'note-s', x: 500000, y: 500000, type: 'image', title: 'Slash', titleHtml: 'Slash', content: 'ref:img/one' })];
  slash.paths = [];
  slash.fonts = {};
  slash.history = { undoStack: [], redoStack: [], maxSize: 50 };
  write('resource-slash.pinwhirl', await zip({ 'data.json': JSON.stringify(slash), 'assets/imgone': PNG }));
  write('missing-data.pinwhirl', await zip({ 'assets/res_img_1': PNG, 'readme.txt': 'no project here' }));
  const good = await zip({ 'data.json': JSON.stringify(CURRENT), 'assets/res_img_1': PNG });
  write('truncated.pinwhirl', good.subarray(0, Math.floor(good.length / 2)));
  write('data-not-json.pinwhirl', await zip({ 'data.json': '{"notes": [' }));
  write('legacy-settings.json', JSON.stringify(LEGACY_SETTINGS, null, 1));
  write('legacy-no-type.json', JSON.stringify(LEGACY_NO_TYPE, null, 1));
  write('legacy-layout.json', JSON.stringify(LEGACY_LAYOUT, null, 1));
  write('damaged-records.json', JSON.stringify(DAMAGED_RECORDS, null, 1));
  write('view-zero.json', JSON.stringify(VIEW_ZERO, null, 1));
  write('not-json.json', 'this is { not json');
  console.log('[fixtures] written to ' + path.relative(process.cwd(), OUT));
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
