// The selection glow of strokes in the desktop window. Selected strokes glow through a CSS
// drop-shadow filter, which the desktop window's engine does not paint on SVG elements. There
// each selected stroke gets an SVG filter of its own instead: the same two drop shadows in the
// accent colour, over a region that is the stroke's local bounds widened by the glow (a region
// in bounding-box units would collapse on a flat line, and one region shared by all strokes
// would be drawn at a fraction of its resolution). The style rules use the filter only in the
// desktop window, and only while the stroke is selected and not under a gesture.

var StrokeGlowFilters = (function () {
  'use strict';
  const TAG = '[StrokeGlow]';
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const DEFS_ID = 'stroke-glow-filters';
  const FILTER_VAR = '--stroke-glow-filter';
  const OUTER_PX = 4; // the glow radii when the stroke's own style does not give them
  const INNER_PX = 1;
  const REACH = 2; // the region reaches this many outer radii past the stroke (blur σ is half a radius)

  const filters = new Map(); // stroke element -> its filter element
  let defs = null;
  let watch = null;

  function isStroke(node) {
    return !!node && node.nodeType === 1 && !!node.classList && node.classList.contains('drawn-line');
  }

  function defsEl() {
    if (defs && defs.isConnected) return defs;
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.id = DEFS_ID;
    svg.setAttribute('width', '0');
    svg.setAttribute('height', '0');
    svg.setAttribute('aria-hidden', 'true');
    defs = document.createElementNS(SVG_NS, 'defs');
    svg.appendChild(defs);
    document.body.appendChild(svg);
    return defs;
  }

  // The radii the transform writer keeps in the stroke's style (divided by its mean scale).
  function radius(el, name, fallback) {
    const v = parseFloat(el.style.getPropertyValue(name));
    return Number.isFinite(v) && v > 0 ? v : fallback;
  }

  // A drop shadow straight under the stroke; its blur is set by `update`.
  function shadow() {
    const s = document.createElementNS(SVG_NS, 'feDropShadow');
    s.setAttribute('dx', '0');
    s.setAttribute('dy', '0');
    return s;
  }

  function setIfChanged(el, name, value) {
    const text = String(value);
    if (el.getAttribute(name) !== text) el.setAttribute(name, text);
  }

  function boundsOf(el) {
    const b = typeof getCachedLineLocalBounds === 'function' ? getCachedLineLocalBounds(el) : null;
    return b && Number.isFinite(b.x) && Number.isFinite(b.y) && Number.isFinite(b.width) && Number.isFinite(b.height) ? b : null;
  }

  /** Gives a selected stroke with local bounds `b` its filter, or brings its region and radii up to date. */
  function update(el, b) {
    if (!b) {
      drop(el);
      return;
    }
    const outer = radius(el, '--glow-radius', OUTER_PX);
    const inner = radius(el, '--glow-radius-inner', INNER_PX);
    let f = filters.get(el);
    if (!f) {
      f = document.createElementNS(SVG_NS, 'filter');
      f.setAttribute('filterUnits', 'userSpaceOnUse');
      f.setAttribute('color-interpolation-filters', 'sRGB');
      f.appendChild(shadow());
      f.appendChild(shadow());
      defsEl().appendChild(f);
      filters.set(el, f);
    }
    const id = 'stroke-glow-' + el.id;
    if (f.id !== id) f.id = id;
    const pad = outer * REACH;
    setIfChanged(f, 'x', b.x - pad);
    setIfChanged(f, 'y', b.y - pad);
    setIfChanged(f, 'width', b.width + 2 * pad);
    setIfChanged(f, 'height', b.height + 2 * pad);
    setIfChanged(f.children[0], 'stdDeviation', outer / 2);
    setIfChanged(f.children[1], 'stdDeviation', inner / 2);
    const ref = 'url(#' + id + ')';
    if (el.style.getPropertyValue(FILTER_VAR) !== ref) el.style.setProperty(FILTER_VAR, ref);
  }

  function drop(el) {
    const f = filters.get(el);
    if (!f) return;
    filters.delete(el);
    f.remove();
    if (el.style) el.style.removeProperty(FILTER_VAR);
  }

  // Measures every stroke first and writes afterwards: a stroke's bounds may be read from
  // layout, and a write between two reads would make the browser lay the board out again.
  function judge(list) {
    const plans = [];
    for (const el of list) {
      try {
        plans.push([el, el.isConnected && el.classList.contains('selected-line') ? boundsOf(el) : null]);
      } catch (e) {
        console.warn(TAG + ' Measuring a stroke failed:', e);
      }
    }
    for (const [el, b] of plans) {
      try {
        update(el, b);
      } catch (e) {
        console.warn(TAG + ' Updating a stroke glow failed:', e);
      }
    }
  }

  function onMutations(records) {
    const touched = new Set();
    let removed = false;
    for (const r of records) {
      if (r.type === 'attributes') {
        if (!isStroke(r.target)) continue;
        // A style change matters only to a stroke that has a filter (new glow radii).
        if (r.attributeName === 'style' && !filters.has(r.target)) continue;
        touched.add(r.target);
        continue;
      }
      if (r.removedNodes.length) removed = true;
      for (const n of r.addedNodes) {
        if (n.nodeType !== 1) continue;
        if (isStroke(n)) touched.add(n);
        if (n.getElementsByClassName) for (const s of n.getElementsByClassName('drawn-line')) touched.add(s);
      }
    }
    if (removed) for (const el of Array.from(filters.keys())) if (!el.isConnected) drop(el);
    judge(touched);
  }

  /** Starts keeping a filter for every selected stroke (the desktop window calls this). */
  function start() {
    if (watch) return;
    const host = getBoardElement('drawingLayer');
    if (!host || typeof MutationObserver !== 'function') return;
    document.documentElement.classList.add('stroke-glow-filters');
    watch = new MutationObserver(onMutations);
    watch.observe(host, { subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'd', 'stroke-width', 'style', 'data-arrow'] });
    judge(host.querySelectorAll('.drawn-line.selected-line'));
  }

  try {
    if (window.DesktopBridge && DesktopBridge.isDesktop) start();
  } catch (e) {
    console.error(TAG + ' Starting failed:', e);
  }

  return { start, filterCount: () => filters.size };
})();
