// Colour, caret and pointer helpers shared by every module.

(function () {
  'use strict';

  function clampChannel(value) {
    return Math.max(0, Math.min(255, Math.round(value)));
  }

  // Every other CSS colour (names, hsl(), hwb(), lab(), #rgba, …) is resolved by the browser's
  // own colour parser: a canvas fill style reads back as #rrggbb or rgba(r, g, b, a), and colours
  // outside that form are painted into one pixel and read back. Keywords that are not a colour
  // of their own (currentcolor, inherit, …) give nothing, like transparent.
  const NOT_A_COLOUR = ['currentcolor', 'inherit', 'initial', 'unset', 'revert', 'revert-layer', 'none'];
  const CSS_COLOUR_SHAPE = /^(?:[a-z]+|#[0-9a-f]{4}|[a-z-]+\([^()]*\))$/;
  const cssColourMemo = new Map();
  let colourProbe = null;

  function colourProbeContext() {
    if (colourProbe) return colourProbe;
    if (typeof document === 'undefined' || !document.createElement) return null;
    const canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    colourProbe = canvas.getContext('2d', { willReadFrequently: true });
    return colourProbe;
  }

  function resolveCssColour(text) {
    if (!CSS_COLOUR_SHAPE.test(text) || NOT_A_COLOUR.indexOf(text) !== -1) return null;
    if (cssColourMemo.has(text)) return cssColourMemo.get(text);
    let result = null;
    try {
      const supported = window.CSS && typeof CSS.supports === 'function' ? CSS.supports('color', text) : true;
      const ctx = supported ? colourProbeContext() : null;
      if (ctx) {
        // Two different starting styles tell an accepted colour from one the parser refused.
        ctx.fillStyle = '#000000';
        ctx.fillStyle = text;
        const first = String(ctx.fillStyle);
        ctx.fillStyle = '#ffffff';
        ctx.fillStyle = text;
        if (String(ctx.fillStyle) === first) {
          const m = /^#([0-9a-f]{6})$/i.exec(first) || null;
          const fn = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)/i.exec(first);
          if (m) {
            result = { r: parseInt(m[1].slice(0, 2), 16), g: parseInt(m[1].slice(2, 4), 16), b: parseInt(m[1].slice(4, 6), 16) };
          } else if (fn) {
            result = { r: clampChannel(parseFloat(fn[1])), g: clampChannel(parseFloat(fn[2])), b: clampChannel(parseFloat(fn[3])) };
          } else {
            ctx.clearRect(0, 0, 1, 1);
            ctx.fillRect(0, 0, 1, 1);
            const px = ctx.getImageData(0, 0, 1, 1).data;
            result = px[3] ? { r: px[0], g: px[1], b: px[2] } : null;
          }
        }
      }
    } catch (e) {
      result = null;
    }
    if (cssColourMemo.size >= 500) cssColourMemo.clear();
    cssColourMemo.set(text, result);
    return result;
  }

  // Parsed colours by their text: a board being opened converts the same few colours for every
  // note. Callers get a copy of the remembered result.
  const parsedColourMemo = new Map();

  // Returns { r, g, b } or null. Accepts #rgb, #rrggbb, #rrggbbaa (alpha ignored), rgb() and
  // rgba() directly, and any other CSS colour through the browser (alpha ignored as well).
  function parseColorToRgb(color) {
    if (color === null || color === undefined) return null;
    const key = String(color);
    if (key.length > 64) return parseColourText(key);
    let hit = parsedColourMemo.get(key);
    if (hit === undefined) {
      hit = parseColourText(key);
      if (parsedColourMemo.size >= 500) parsedColourMemo.clear();
      parsedColourMemo.set(key, hit);
    }
    return hit ? { r: hit.r, g: hit.g, b: hit.b } : null;
  }

  function parseColourText(color) {
    const text = color.trim().toLowerCase();
    if (!text || text === 'transparent') return null;

    let m = /^#([0-9a-f]{3})$/.exec(text);
    if (m) {
      const [r, g, b] = m[1].split('').map((d) => parseInt(d + d, 16));
      return { r, g, b };
    }
    m = /^#([0-9a-f]{6})(?:[0-9a-f]{2})?$/.exec(text);
    if (m) {
      return {
        r: parseInt(m[1].slice(0, 2), 16),
        g: parseInt(m[1].slice(2, 4), 16),
        b: parseInt(m[1].slice(4, 6), 16),
      };
    }
    m = /^rgba?\(([^()]*)\)$/.exec(text);
    if (m) {
      const parts = m[1].split(/\s*[,/]\s*|\s+/).filter((p) => p !== '');
      if (parts.length !== 3 && parts.length !== 4) return null;
      const nums = parts.map((p) => (/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/.test(p) ? parseFloat(p) : NaN));
      if (nums.every((n) => Number.isFinite(n))) {
        return { r: clampChannel(nums[0]), g: clampChannel(nums[1]), b: clampChannel(nums[2]) };
      }
    }
    const resolved = resolveCssColour(text);
    return resolved ? { r: resolved.r, g: resolved.g, b: resolved.b } : null;
  }

  function channelHex(value) {
    return clampChannel(value).toString(16).padStart(2, '0');
  }

  function rgbToHex(color, fallback = '') {
    const rgb = parseColorToRgb(color);
    if (!rgb) return fallback;
    return '#' + channelHex(rgb.r) + channelHex(rgb.g) + channelHex(rgb.b);
  }

  // Negative percent moves towards black, zero or positive towards white; |percent| is a fraction.
  function darkenColor(color, percent, fallback = '') {
    const rgb = parseColorToRgb(color);
    if (!rgb) return rgbToHex(fallback, fallback);
    const amount = Number(percent);
    if (typeof percent === 'boolean' || percent === null || percent === '' || !Number.isFinite(amount)) {
      return rgbToHex(color);
    }
    const p = Math.min(1, Math.abs(amount));
    const target = amount < 0 ? 0 : 255;
    const move = (c) => Math.round((target - c) * p + c);
    return '#' + channelHex(move(rgb.r)) + channelHex(move(rgb.g)) + channelHex(move(rgb.b));
  }

  // Only six-digit hash colours are adjusted; anything else comes back unchanged.
  function adjustColorEffect(color, amount) {
    const text = typeof color === 'string' ? color.trim() : '';
    if (!/^#[0-9a-f]{6}$/i.test(text)) return color;
    const delta = Number(amount) || 0;
    let out = '#';
    for (let i = 1; i < 7; i += 2) out += channelHex(parseInt(text.slice(i, i + 2), 16) + delta);
    return out;
  }

  function getCaretIndex(element) {
    if (!element) return 0;
    const selection = window.getSelection ? window.getSelection() : null;
    if (!selection || selection.rangeCount === 0) return 0;
    const range = selection.getRangeAt(0);
    if (!element.contains(range.endContainer)) return 0;
    const before = document.createRange();
    before.selectNodeContents(element);
    before.setEnd(range.endContainer, range.endOffset);
    return before.toString().length;
  }

  function setCaretIndex(element, index) {
    if (!element || !window.getSelection) return;
    const target = Math.max(0, Number(index) || 0);
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    let seen = 0;
    let placed = false;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const length = node.nodeValue.length;
      if (target <= seen + length) {
        range.setStart(node, target - seen);
        placed = true;
        break;
      }
      seen += length;
    }
    if (!placed) {
      range.selectNodeContents(element);
      range.collapse(false);
    } else {
      range.collapse(true);
    }
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }

  function getPointerPos(event) {
    if (!event) return { x: 0, y: 0 };
    const touch = (event.touches && event.touches[0]) || (event.changedTouches && event.changedTouches[0]);
    const src = touch || event;
    return { x: Number(src.clientX) || 0, y: Number(src.clientY) || 0 };
  }

  /**
   * Calls the global function `name` when a module provides it; a failure is logged under `tag`
   * and gives undefined, so one missing or failing part does not stop the caller's sequence.
   */
  function callIfPresent(tag, name, ...args) {
    const fn = window[name];
    if (typeof fn !== 'function') return undefined;
    try {
      return fn(...args);
    } catch (err) {
      console.warn(tag + ' ' + name + ' failed:', err);
      return undefined;
    }
  }

  // The product token the desktop host puts into its user agent.
  const DESKTOP_HOST_UA_TOKEN = 'Pinwhirl/';

  // Desktop test used by the modules that only change behaviour inside the host (sign-in,
  // hotkeys, interface scale, legal links).
  function isDesktopApp() {
    const ua = navigator.userAgent || '';
    const protocol = window.location.protocol;
    if (protocol === 'pinwhirl-asset:') return true;
    if (protocol === 'file:' && ua.indexOf(DESKTOP_HOST_UA_TOKEN) !== -1) return true;
    if (window.PinwhirlHost) return true;
    return !!(document.body && document.body.classList.contains('desktop-app'));
  }

  /** A new element: `props` text → textContent, className → class, anything else an attribute. */
  function buildElement(tag, props, parent) {
    const el = document.createElement(tag);
    for (const key of Object.keys(props || {})) {
      if (key === 'text') el.textContent = props[key];
      else if (key === 'className') el.className = props[key];
      else el.setAttribute(key, props[key]);
    }
    if (parent) parent.appendChild(el);
    return el;
  }

  // Nearest ancestor-or-self matching `selector`, starting from any node (text nodes included).
  function closestElement(node, selector) {
    const el = node && node.nodeType === 1 ? node : node && node.parentElement;
    return el && typeof el.closest === 'function' ? el.closest(selector) : null;
  }

  window.callIfPresent = callIfPresent;
  window.DESKTOP_HOST_UA_TOKEN = DESKTOP_HOST_UA_TOKEN;
  window.parseColorToRgb = parseColorToRgb;
  window.rgbToHex = rgbToHex;
  window.darkenColor = darkenColor;
  window.adjustColorEffect = adjustColorEffect;
  window.getCaretIndex = getCaretIndex;
  window.setCaretIndex = setCaretIndex;
  window.getPointerPos = getPointerPos;
  window.isDesktopApp = isDesktopApp;
  window.closestElement = closestElement;
  window.buildElement = buildElement;
})();
