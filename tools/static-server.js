#!/usr/bin/env node
// A small static file server for the board's folders (canvas, assets, ico, support).
// Used by the browser test harness and as `make run` fallback without a display.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const ROOT = path.resolve(__dirname, '..');
const SERVED = new Set(['canvas', 'assets', 'ico', 'support']);
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png',
  '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.gif': 'image/gif', '.webp': 'image/webp',
  '.ico': 'image/x-icon', '.woff': 'font/woff', '.woff2': 'font/woff2', '.ttf': 'font/ttf',
  '.otf': 'font/otf', '.wasm': 'application/wasm', '.mp3': 'audio/mpeg', '.wav': 'audio/wav',
  '.mp4': 'video/mp4', '.webm': 'video/webm', '.pdf': 'application/pdf', '.txt': 'text/plain; charset=utf-8',
};

// The web deployment's content policy for board documents (the cloud server sends the same for
// a plain-HTTP origin), so the board is tested in the browser under the policy it runs under.
function boardPolicy(origin) {
  const socket = origin.replace(/^http/, 'ws');
  return "default-src 'self' blob: data:; script-src 'self' 'unsafe-inline'; script-src-elem 'self' 'unsafe-inline'; " +
    "script-src-attr 'none'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; " +
    `font-src 'self' data: https:; connect-src 'self' ${socket}; media-src 'self' blob: data:; worker-src 'self' blob:; ` +
    "frame-src 'self'; object-src 'none'; base-uri 'self'; frame-ancestors 'none'; form-action 'self'";
}

function resolveRequest(urlPath) {
  let rel;
  try { rel = decodeURIComponent(urlPath.split('?')[0]); } catch { return null; }
  if (rel === '/' || rel === '') rel = '/canvas/index.html';
  const full = path.resolve(ROOT, '.' + rel);
  const top = path.relative(ROOT, full).split(path.sep)[0];
  if (!full.startsWith(ROOT + path.sep) || !SERVED.has(top)) return null;
  return full;
}

// policy: send the web deployment's content policy with every document.
// cacheSeconds: how long the browser may use a script, style sheet or image without asking
// again (0: ask every time). Documents are always asked for again.
function createStaticServer({ policy: withPolicy = false, cacheSeconds = 0 } = {}) {
  const cacheControl = cacheSeconds > 0 ? 'max-age=' + Math.floor(cacheSeconds) : 'no-cache';
  return http.createServer((req, res) => {
    const policy = withPolicy ? { 'Content-Security-Policy': boardPolicy(`http://127.0.0.1:${req.socket.localPort}`) } : {};
    const file = resolveRequest(req.url);
    if (!file) { res.writeHead(404); res.end('not found'); return; }
    fs.stat(file, (err, st) => {
      // A folder address (the board cleans its own to "…/canvas/") serves the folder's index.
      if (!err && st.isDirectory() && fs.existsSync(path.join(file, 'index.html'))) {
        const index = path.join(file, 'index.html');
        res.writeHead(200, { 'Content-Type': TYPES['.html'], 'Cache-Control': 'no-store', ...policy });
        fs.createReadStream(index).pipe(res);
        return;
      }
      if (err || !st.isFile()) { res.writeHead(404); res.end('not found'); return; }
      const type = TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
      // By default revalidated on every use, so an edited file shows at the next load, while an
      // unchanged one comes from the browser's cache with its compiled scripts.
      const tag = '"' + st.size.toString(16) + '-' + Math.floor(st.mtimeMs).toString(16) + '"';
      const html = type.startsWith('text/html');
      const headers = { ...(html ? policy : {}), 'Cache-Control': html ? 'no-cache' : cacheControl, ETag: tag };
      if (req.headers['if-none-match'] === tag) {
        res.writeHead(304, headers);
        res.end();
        return;
      }
      res.writeHead(200, {
        'Content-Type': type,
        ...headers,
        'Content-Length': st.size,
      });
      fs.createReadStream(file).pipe(res);
    });
  });
}

/** Starts a server on 127.0.0.1; resolves with { server, origin }. port 0 picks a free one. */
function startStaticServer(port = 0, options = {}) {
  return new Promise((resolve, reject) => {
    const server = createStaticServer(options);
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () =>
      resolve({ server, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

module.exports = { startStaticServer, boardPolicy };

if (require.main === module) {
  const i = process.argv.indexOf('--port');
  const port = i > 0 ? Number(process.argv[i + 1]) : 8787;
  startStaticServer(port, { policy: true }).then(({ origin }) => console.log(`Serving the board on ${origin}/canvas/index.html`));
}
