// Injected by the desktop host at document start into the application's own pages.
// Publishes `window.PinwhirlHost`: the one way the board reaches native services.
// Every call becomes a message {cmd, args} that the host checks against its permission
// table before anything happens; refused calls reject with the host's error text.
(() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pinwhirl;
  if (!channel || window.PinwhirlHost) return;

  const call = (cmd, args) =>
    channel.postMessage({ cmd: String(cmd), args: args == null ? null : args }).catch((err) => {
      throw err instanceof Error ? err : new Error(String(err));
    });

  const toBase64 = (data) => {
    const bytes = data instanceof Uint8Array ? data : new Uint8Array(data instanceof ArrayBuffer ? data : data.buffer);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const fromBase64 = (b64) => {
    const text = atob(b64 || '');
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  };

  // Host-to-page events. The host calls __deliver(name, payload); listeners are per name.
  const listeners = new Map();
  let nextListenerId = 1;
  const listen = (name, handler) => {
    const id = nextListenerId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => { const m = listeners.get(name); if (m) m.delete(id); });
  };
  const deliver = (name, payload) => {
    const m = listeners.get(name);
    if (!m) return 0;
    for (const handler of Array.from(m.values())) {
      try { handler({ event: name, payload }); } catch (err) { console.error('[Host] event listener failed', err); }
    }
    return m.size;
  };

  const host = {
    invoke: (cmd, args) => call(cmd, args),
    window: {
      minimize: () => call('window.minimize'),
      maximize: () => call('window.maximize'),
      unmaximize: () => call('window.unmaximize'),
      isMaximized: () => call('window.is_maximized'),
      isMinimized: () => call('window.is_minimized'),
      isVisible: () => call('window.is_visible'),
      isFocused: () => call('window.is_focused'),
      isFullscreen: () => call('window.is_fullscreen'),
      isDecorated: () => call('window.is_decorated'),
      innerSize: () => call('window.inner_size'),
      outerPosition: () => call('window.outer_position'),
      title: () => call('window.title'),
      close: () => call('window.close'),
      startDragging: () => call('window.start_dragging'),
    },
    dialog: {
      open: (options) => call('dialog.open', options || {}),
      save: (options) => call('dialog.save', options || {}),
    },
    fs: {
      exists: (path) => call('fs.exists', { path }),
      mkdir: (path, options) => call('fs.mkdir', { path, recursive: !!(options && options.recursive) }),
      readDir: (path) => call('fs.read_dir', { path }),
      readFile: (path) => call('fs.read_file', { path }).then((r) => fromBase64(r && r.base64)),
      readTextFile: (path) => call('fs.read_text_file', { path }),
      readTextFileLines: (path) => call('fs.read_text_file_lines', { path }),
      writeFile: (path, data) => call('fs.write_file', { path, base64: toBase64(data) }),
      writeTextFile: (path, text) => call('fs.write_text_file', { path, text: String(text) }),
    },
    http: {
      fetch: (url, options = {}) => {
        const body = options.body == null ? null
          : typeof options.body === 'string' ? toBase64(new TextEncoder().encode(options.body)) : toBase64(options.body);
        return call('http.fetch', { url: String(url), method: options.method || 'GET', headers: options.headers || {}, body })
          .then((r) => {
            const bytes = fromBase64(r.base64);
            return {
              status: r.status, ok: r.status >= 200 && r.status < 300, headers: r.headers, url: r.url,
              bytes: () => bytes,
              text: () => new TextDecoder().decode(bytes),
              json: () => JSON.parse(new TextDecoder().decode(bytes)),
            };
          });
      },
    },
    opener: {
      openUrl: (url) => call('opener.open_url', { url: String(url) }),
      openPath: (path) => call('opener.open_path', { path }),
      revealItemInDir: (path) => call('opener.reveal_item', { path }),
    },
    deepLink: {
      getCurrent: () => call('deep_link.get_current'),
      onOpenUrl: (handler) => listen('deep-link://new-url', (e) => handler(e.payload)),
    },
    event: {
      listen,
      unlisten: (unlistenFn) => { if (typeof unlistenFn === 'function') unlistenFn(); },
    },
    path: {
      appDataDir: () => call('path.resolve_directory', { directory: 'appData' }),
      downloadDir: () => call('path.resolve_directory', { directory: 'download' }),
      desktopDir: () => call('path.resolve_directory', { directory: 'desktop' }),
      homeDir: () => call('path.resolve_directory', { directory: 'home' }),
      basename: (path) => call('path.basename', { path }),
      dirname: (path) => call('path.dirname', { path }),
      extname: (path) => call('path.extname', { path }),
      isAbsolute: (path) => call('path.is_absolute', { path }),
      normalize: (path) => call('path.normalize', { path }),
      join: (...paths) => call('path.join', { paths }),
      resolve: (...paths) => call('path.resolve', { paths }),
    },
    windowState: {
      filename: () => call('window_state.filename'),
      save: () => call('window_state.save'),
      restore: () => call('window_state.restore'),
    },
  };
  Object.defineProperty(host, '__deliver', { value: deliver });
  Object.freeze(host);
  Object.defineProperty(window, 'PinwhirlHost', { value: host, enumerable: false, configurable: false, writable: false });

  // External links: a primary click on an anchor that leaves the app (target "_blank", or
  // with Ctrl/Shift) opens in the system handler for web, mail and phone addresses.
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((el) => el instanceof HTMLAnchorElement || el instanceof SVGAElement);
    if (!anchor) return;
    const href = anchor instanceof SVGAElement ? anchor.href.baseVal : anchor.href;
    if (!href) return;
    const target = anchor instanceof SVGAElement ? anchor.target.baseVal : anchor.target;
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let scheme;
    try { scheme = new URL(href, document.baseURI).protocol; } catch { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(scheme)) return;
    event.preventDefault();
    call('opener.open_url', { url: new URL(href, document.baseURI).href }).catch((err) => console.warn('[Host] cannot open link', err));
  });
})();
