#!/usr/bin/env node
// Copies the browser builds of the board's npm dependencies into canvas/vendor.
// The folder is generated: it is rebuilt from node_modules on every build and never committed.
'use strict';
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..');
const modules = path.join(root, 'node_modules');
const vendor = path.join(root, 'canvas', 'vendor');

// [source under node_modules, destination under canvas/vendor]
const FILES = [
  ['jszip/dist/jszip.min.js', 'jszip.min.js'],
  ['pdfjs-dist/build/pdf.min.mjs', 'pdfjs/pdf.min.mjs'],
  ['pdfjs-dist/build/pdf.worker.min.mjs', 'pdfjs/pdf.worker.min.mjs'],
  ['pdf-lib/dist/pdf-lib.min.js', 'pdf-lib.min.js'],
  ['jspdf/dist/jspdf.umd.min.js', 'jspdf.umd.min.js'],
  ['html2canvas/dist/html2canvas.min.js', 'html2canvas.min.js'],
  ['katex/dist/katex.min.js', 'katex/katex.min.js'],
  ['katex/dist/katex.min.css', 'katex/katex.min.css'],
  ['katex/dist/fonts', 'katex/fonts'],
  ['dompurify/dist/purify.min.js', 'purify.min.js'],
  ['@highlightjs/cdn-assets/highlight.min.js', 'highlight.min.js'],
  ['@supabase/supabase-js/dist/umd/supabase.js', 'supabase.js'],
];

function copy(src, dst) {
  const st = fs.statSync(src);
  if (st.isDirectory()) {
    fs.mkdirSync(dst, { recursive: true });
    for (const name of fs.readdirSync(src)) copy(path.join(src, name), path.join(dst, name));
    return;
  }
  fs.mkdirSync(path.dirname(dst), { recursive: true });
  // Leave unchanged files alone so the asset packer does not rebuild for nothing.
  if (fs.existsSync(dst)) {
    const old = fs.statSync(dst);
    if (old.size === st.size && old.mtimeMs >= st.mtimeMs) return;
  }
  fs.copyFileSync(src, dst);
}

let missing = 0;
for (const [from, to] of FILES) {
  const src = path.join(modules, from);
  if (!fs.existsSync(src)) {
    console.error(`[vendor] missing ${from}: run npm ci`);
    missing++;
    continue;
  }
  copy(src, path.join(vendor, to));
}
if (missing) process.exit(1);
