// Stroke geometry: flattening a stroke's path text into points, the stroke's transform applied
// to them, cached points and padded bounds per stroke, segment and polygon tests, and a grid over
// the cached bounds so that hit tests over a full board only look at strokes near the query.
//
// Published: parsePath, transformPathPoint, getTransformedPathPoints, getTransformedLineBounds,
// invalidateGeometryCache (also as invalidateLineGeometryCache), segmentsCross, pointInPolygon,
// lineIntersectsRect, lineIntersectsPolygon, isItemOnSelectableLayer, getVisibleViewport and
// the namespace StrokeGeometry (strokesInRect, strokesInPolygon, candidatesInRect, stats).

(function () {
  'use strict';

  const TAG = '[Geometry]';
  const DEFAULT_STROKE_WIDTH = 2;
  const CURVE_SAMPLES = [0.2, 0.4, 0.6, 0.8, 1];
  const ARC_MAX_STEP = Math.PI / 16;
  const ARC_MIN_STEPS = 4;
  const GRID_CELL = 512; // canvas units per grid cell
  const GRID_MAX_CELLS_PER_ITEM = 4096; // larger strokes go to the list that every query scans

  // ---- logging of bad input (once per element and problem, so a bad stroke does not flood) ----

  let warnedOnce = new WeakMap();

  function warnOnce(el, problem, detail) {
    const key = el && typeof el === 'object' ? el : null;
    if (key) {
      let seen = warnedOnce.get(key);
      if (!seen) warnedOnce.set(key, (seen = new Set()));
      if (seen.has(problem)) return;
      seen.add(problem);
    }
    const id = key && key.id ? ' ' + key.id : '';
    console.warn(TAG + ' Stroke' + id + ': ' + problem + (detail ? ' (' + detail + ')' : ''));
  }

  // ---- path flattening --------------------------------------------------------------------

  const ARG_COUNT = { M: 2, L: 2, H: 1, V: 1, C: 6, S: 4, Q: 4, T: 2, A: 7, Z: 0 };
  const TOKEN = /\s*,?\s*([MmLlHhVvCcSsQqTtAaZz]|[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)/y;

  function tokenize(text) {
    const tokens = [];
    TOKEN.lastIndex = 0;
    let pos = 0;
    while (pos < text.length) {
      TOKEN.lastIndex = pos;
      const m = TOKEN.exec(text);
      if (!m) {
        if (/^[\s,]*$/.test(text.slice(pos))) break;
        return { tokens, error: 'unexpected "' + text.slice(pos, pos + 12) + '" at ' + pos };
      }
      pos = TOKEN.lastIndex;
      const t = m[1];
      if (/[A-Za-z]/.test(t)) tokens.push(t);
      else {
        const n = Number(t);
        if (!Number.isFinite(n)) return { tokens, error: 'number out of range at ' + pos };
        tokens.push(n);
      }
    }
    return { tokens, error: null };
  }

  function quadAt(p0, c, p1, t) {
    const u = 1 - t;
    return { x: u * u * p0.x + 2 * u * t * c.x + t * t * p1.x, y: u * u * p0.y + 2 * u * t * c.y + t * t * p1.y };
  }

  function cubicAt(p0, c1, c2, p1, t) {
    const u = 1 - t;
    const a = u * u * u;
    const b = 3 * u * u * t;
    const c = 3 * u * t * t;
    const d = t * t * t;
    return { x: a * p0.x + b * c1.x + c * c2.x + d * p1.x, y: a * p0.y + b * c1.y + c * c2.y + d * p1.y };
  }

  function vectorAngle(ux, uy, vx, vy) {
    const sign = ux * vy - uy * vx < 0 ? -1 : 1;
    const len = Math.hypot(ux, uy) * Math.hypot(vx, vy);
    if (len === 0) return 0;
    let c = (ux * vx + uy * vy) / len;
    c = Math.max(-1, Math.min(1, c));
    return sign * Math.acos(c);
  }

  // Endpoint to centre conversion of an elliptical arc, then even steps of at most 11.25°.
  function arcPoints(from, rxIn, ryIn, phiDeg, largeArc, sweep, to, out) {
    let rx = Math.abs(rxIn);
    let ry = Math.abs(ryIn);
    if (rx === 0 || ry === 0 || (from.x === to.x && from.y === to.y)) {
      out.push({ x: to.x, y: to.y });
      return;
    }
    const phi = (phiDeg * Math.PI) / 180;
    const cos = Math.cos(phi);
    const sin = Math.sin(phi);
    const dx = (from.x - to.x) / 2;
    const dy = (from.y - to.y) / 2;
    const x1 = cos * dx + sin * dy;
    const y1 = -sin * dx + cos * dy;
    const lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) {
      const k = Math.sqrt(lambda);
      rx *= k;
      ry *= k;
    }
    const rx2 = rx * rx;
    const ry2 = ry * ry;
    const den = rx2 * y1 * y1 + ry2 * x1 * x1;
    let coef = den === 0 ? 0 : Math.sqrt(Math.max(0, (rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1) / den));
    if ((largeArc ? 1 : 0) === (sweep ? 1 : 0)) coef = -coef;
    const cxp = (coef * rx * y1) / ry;
    const cyp = (-coef * ry * x1) / rx;
    const cx = cos * cxp - sin * cyp + (from.x + to.x) / 2;
    const cy = sin * cxp + cos * cyp + (from.y + to.y) / 2;
    const ux = (x1 - cxp) / rx;
    const uy = (y1 - cyp) / ry;
    const vx = (-x1 - cxp) / rx;
    const vy = (-y1 - cyp) / ry;
    const theta1 = vectorAngle(1, 0, ux, uy);
    let delta = vectorAngle(ux, uy, vx, vy);
    if (!sweep && delta > 0) delta -= 2 * Math.PI;
    else if (sweep && delta < 0) delta += 2 * Math.PI;
    const steps = Math.max(ARC_MIN_STEPS, Math.ceil(Math.abs(delta) / ARC_MAX_STEP));
    for (let i = 1; i <= steps; i++) {
      const a = theta1 + (delta * i) / steps;
      const ex = rx * Math.cos(a);
      const ey = ry * Math.sin(a);
      out.push({ x: cos * ex - sin * ey + cx, y: sin * ex + cos * ey + cy });
    }
    // The last step lands on the end point up to rounding; use the exact one.
    out[out.length - 1] = { x: to.x, y: to.y };
  }

  /**
   * Flattens path text into a list of points ({ x, y }) in the path's own coordinates. Text that
   * breaks off (an unknown character, a missing argument, a number out of range) keeps the
   * points before the fault, as the path is drawn up to it; `report(message)` hears about it.
   */
  function parsePath(d, report) {
    const out = [];
    if (typeof d !== 'string' || !d.trim()) return out;
    const { tokens, error } = tokenize(d);
    let fault = error;
    let cur = { x: 0, y: 0 };
    let start = { x: 0, y: 0 };
    let i = 0;
    let cmd = null;
    while (i < tokens.length) {
      if (typeof tokens[i] === 'string') cmd = tokens[i++];
      else if (!cmd) {
        fault = fault || 'path does not start with a command';
        break;
      }
      const upper = cmd.toUpperCase();
      const rel = cmd !== upper;
      const argc = ARG_COUNT[upper];
      if (argc === undefined) {
        // Not a path command letter at all: nothing after it can be read.
        fault = fault || 'unknown command ' + cmd;
        break;
      }
      if (argc === 0) {
        if (cur.x !== start.x || cur.y !== start.y) out.push({ x: start.x, y: start.y });
        cur = { x: start.x, y: start.y };
        cmd = null; // a close takes no arguments; numbers after it are a fault
        continue;
      }
      let groups = 0;
      while (i < tokens.length && typeof tokens[i] === 'number') {
        if (i + argc > tokens.length || tokens.slice(i, i + argc).some((t) => typeof t !== 'number')) {
          fault = fault || 'command ' + cmd + ' lacks arguments';
          i = tokens.length;
          break;
        }
        const a = tokens.slice(i, i + argc);
        i += argc;
        groups++;
        const bx = rel ? cur.x : 0;
        const by = rel ? cur.y : 0;
        switch (upper) {
          case 'M':
            cur = { x: bx + a[0], y: by + a[1] };
            out.push(cur);
            // Further pairs after a move are lines; only the first one starts the sub-path.
            if (groups === 1) start = cur;
            break;
          case 'L':
            cur = { x: bx + a[0], y: by + a[1] };
            out.push(cur);
            break;
          case 'H':
            cur = { x: bx + a[0], y: cur.y };
            out.push(cur);
            break;
          case 'V':
            cur = { x: cur.x, y: (rel ? cur.y : 0) + a[0] };
            out.push(cur);
            break;
          case 'Q': {
            const c = { x: bx + a[0], y: by + a[1] };
            const end = { x: bx + a[2], y: by + a[3] };
            for (const t of CURVE_SAMPLES) out.push(quadAt(cur, c, end, t));
            out[out.length - 1] = end;
            cur = end;
            break;
          }
          case 'C': {
            const c1 = { x: bx + a[0], y: by + a[1] };
            const c2 = { x: bx + a[2], y: by + a[3] };
            const end = { x: bx + a[4], y: by + a[5] };
            for (const t of CURVE_SAMPLES) out.push(cubicAt(cur, c1, c2, end, t));
            out[out.length - 1] = end;
            cur = end;
            break;
          }
          case 'A': {
            const end = { x: bx + a[5], y: by + a[6] };
            arcPoints(cur, a[0], a[1], a[2], a[3] !== 0, a[4] !== 0, end, out);
            cur = end;
            break;
          }
          default: {
            // Smooth curves contribute no points; the current point still follows them so that
            // relative commands after them stay in place.
            cur = { x: bx + a[argc - 2], y: by + a[argc - 1] };
            break;
          }
        }
      }
      if (groups === 0 && !fault) {
        fault = 'command ' + cmd + ' without arguments';
        break;
      }
    }
    if (fault && typeof report === 'function') report(fault);
    return out;
  }

  // ---- stroke state and transform -----------------------------------------------------------

  function finiteOr(v, fallback) {
    const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
    return Number.isFinite(n) ? n : fallback;
  }

  // The transform fields of a stroke state with bad members repaired (rotation 0, scale 1,
  // translate 0), and whether anything needed repair.
  function readTransform(lineState) {
    const s = lineState.scale || {};
    const t = lineState.translate || {};
    const tr = {
      rotation: finiteOr(lineState.rotation, 0),
      sx: finiteOr(s.x, 1),
      sy: finiteOr(s.y, 1),
      tx: finiteOr(t.x, 0),
      ty: finiteOr(t.y, 0),
    };
    tr.repaired =
      (lineState.rotation !== undefined && tr.rotation !== lineState.rotation) ||
      (lineState.scale !== undefined && (tr.sx !== s.x || tr.sy !== s.y)) ||
      (lineState.translate !== undefined && (tr.tx !== t.x || tr.ty !== t.y));
    return tr;
  }

  /**
   * Maps a point of the stroke's own coordinates onto the canvas: about the centre (cx, cy),
   * scaled, rotated by `rotation` degrees, then moved by `translate` — the drawn transform.
   */
  function transformPathPoint(point, lineState, cx, cy) {
    const tr = lineState && lineState.sx !== undefined ? lineState : readTransform(lineState || {});
    const rad = (tr.rotation * Math.PI) / 180;
    const cos = Math.cos(rad);
    const sin = Math.sin(rad);
    const x = (point.x - cx) * tr.sx;
    const y = (point.y - cy) * tr.sy;
    return { x: x * cos - y * sin + cx + tr.tx, y: x * sin + y * cos + cy + tr.ty };
  }

  // Cache key of a stroke state: every field that moves the drawn line. The point list counts
  // by identity: it is replaced, never edited in place, whenever the points change.
  const pointListIds = new WeakMap();
  let nextPointListId = 1;

  function stateKey(lineState) {
    let pts = '';
    const p = lineState.points;
    if (p && typeof p === 'object') {
      let id = pointListIds.get(p);
      if (!id) pointListIds.set(p, (id = nextPointListId++));
      pts = id + ':' + (p.length || 0);
    }
    const s = lineState.scale || {};
    const t = lineState.translate || {};
    return lineState.rotation + '|' + s.x + '|' + s.y + '|' + t.x + '|' + t.y + '|' + lineState.pointsVersion + '|' + pts;
  }

  function pathCentre(el, lineState, flat) {
    if (typeof getLineLocalBounds === 'function') {
      try {
        const b = getLineLocalBounds(el, lineState);
        if (b && Number.isFinite(b.centerX) && Number.isFinite(b.centerY)) return { x: b.centerX, y: b.centerY };
      } catch (e) {
        warnOnce(el, 'local bounds failed', e && e.message);
      }
    }
    try {
      const box = el.getBBox();
      if (box && (box.width > 0 || box.height > 0 || flat.length < 2)) {
        if (Number.isFinite(box.x) && Number.isFinite(box.y)) return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      }
    } catch (e) {
      /* not rendered: fall back to the flattened points */
    }
    const b = boxOf(flat);
    return { x: (b.minX + b.maxX) / 2, y: (b.minY + b.maxY) / 2 };
  }

  function boxOf(points) {
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (const p of points) {
      if (p.x < minX) minX = p.x;
      if (p.x > maxX) maxX = p.x;
      if (p.y < minY) minY = p.y;
      if (p.y > maxY) maxY = p.y;
    }
    return { minX, minY, maxX, maxY };
  }

  function strokeWidthOf(el) {
    const w = parseFloat(el.getAttribute('stroke-width'));
    return Number.isFinite(w) && w >= 0 ? w : DEFAULT_STROKE_WIDTH;
  }

  function flatten(el) {
    const d = el.getAttribute('d');
    return parsePath(d, (msg) => warnOnce(el, 'path text does not parse', msg));
  }

  // ---- caches -----------------------------------------------------------------------------

  // One entry per stroke element: its key, transformed points, the box of those points and the
  // padded box. Dropped with the element (weak keys).
  const pointsCache = new WeakMap();
  const boundsCache = new WeakMap();
  const counters = { computed: 0, hits: 0, invalidated: 0 };

  function lineStateOf(el, lineState) {
    if (lineState && typeof lineState === 'object') return lineState;
    const rec = el && el.id && typeof state === 'object' && state.lines ? state.lines[el.id] : null;
    return rec && typeof rec === 'object' ? rec : null;
  }

  function computeEntry(el, lineState) {
    counters.computed++;
    const flat = flatten(el);
    if (!flat.length) return { points: flat, box: null };
    const tr = readTransform(lineState);
    if (tr.repaired) warnOnce(el, 'transform has non-finite members', 'read as rotation 0, scale 1, translate 0');
    const c = pathCentre(el, lineState, flat);
    const points = new Array(flat.length);
    for (let i = 0; i < flat.length; i++) points[i] = transformPathPoint(flat[i], tr, c.x, c.y);
    return { points, box: boxOf(points) };
  }

  function cachedEntry(el, lineState) {
    const key = stateKey(lineState);
    const hit = pointsCache.get(el);
    if (hit && hit.key === key) {
      counters.hits++;
      return hit;
    }
    const entry = computeEntry(el, lineState);
    entry.key = key;
    pointsCache.set(el, entry);
    boundsCache.delete(el);
    return entry;
  }

  /** The stroke's flattened points in canvas coordinates (cached per stroke state). */
  function getTransformedPathPoints(el, lineState) {
    if (!el || typeof el.getAttribute !== 'function') return [];
    try {
      grid.sync();
      const rec = lineStateOf(el, lineState);
      if (!rec) return flatten(el);
      return cachedEntry(el, rec).points;
    } catch (e) {
      warnOnce(el, 'geometry failed', e && e.message);
      return [];
    }
  }

  function boundsEntry(el, lineState) {
    const rec = lineStateOf(el, lineState);
    if (!rec) {
      const pts = flatten(el);
      if (!pts.length) return null;
      const box = boxOf(pts);
      return { box, padded: pad(box, strokeWidthOf(el) / 2) };
    }
    const entry = cachedEntry(el, rec);
    if (!entry.box) return null;
    let b = boundsCache.get(el);
    if (!b || b.key !== entry.key) {
      b = { key: entry.key, box: entry.box, padded: pad(entry.box, strokeWidthOf(el) / 2) };
      boundsCache.set(el, b);
    }
    return b;
  }

  function pad(box, half) {
    return { x: box.minX - half, y: box.minY - half, width: box.maxX - box.minX + 2 * half, height: box.maxY - box.minY + 2 * half };
  }

  /** Box of the transformed points widened by half the stroke width; null without points. */
  function getTransformedLineBounds(el, lineState) {
    if (!el || typeof el.getAttribute !== 'function') return null;
    try {
      grid.sync();
      const b = boundsEntry(el, lineState);
      return b ? Object.assign({}, b.padded) : null;
    } catch (e) {
      warnOnce(el, 'bounds failed', e && e.message);
      return null;
    }
  }

  /** Drops the stroke's cached points and bounds (after its path text or transform changed). */
  function invalidateGeometryCache(el) {
    if (!el || typeof el !== 'object') return;
    counters.invalidated++;
    pointsCache.delete(el);
    boundsCache.delete(el);
    grid.markDirty(el);
  }

  // ---- primitive tests --------------------------------------------------------------------

  // Orientation of c against the directed line a→b: 1 on one side, -1 on the other, 0 on it.
  function side(a, b, c) {
    const l = (c.y - a.y) * (b.x - a.x);
    const r = (b.y - a.y) * (c.x - a.x);
    return l > r ? 1 : l < r ? -1 : 0;
  }

  /**
   * Whether segments AB and CD cross: C and D strictly on different sides of AB, and A and B
   * strictly on different sides of CD. Touching and collinear segments do not cross.
   */
  function segmentsCross(a, b, c, d) {
    const s1 = side(a, b, c);
    const s2 = side(a, b, d);
    if (s1 === 0 || s2 === 0 || s1 === s2) return false;
    const s3 = side(c, d, a);
    const s4 = side(c, d, b);
    return s3 !== 0 && s4 !== 0 && s3 !== s4;
  }

  /** Even-odd ray casting: whether `point` lies inside `polygon` (a list of { x, y }). */
  function pointInPolygon(point, polygon) {
    if (!point || !Array.isArray(polygon) || polygon.length < 3) return false;
    let inside = false;
    const x = point.x;
    const y = point.y;
    for (let i = 0, j = polygon.length - 1; i < polygon.length; j = i++) {
      const xi = polygon[i].x;
      const yi = polygon[i].y;
      const xj = polygon[j].x;
      const yj = polygon[j].y;
      if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
  }

  function rectsOverlap(a, x, y, w, h) {
    return !(a.x > x + w || a.x + a.width < x || a.y > y + h || a.y + a.height < y);
  }

  function normRect(x, y, w, h) {
    const nx = Number(x);
    const ny = Number(y);
    const nw = Number(w);
    const nh = Number(h);
    if (![nx, ny, nw, nh].every(Number.isFinite)) return null;
    return { x: Math.min(nx, nx + nw), y: Math.min(ny, ny + nh), w: Math.abs(nw), h: Math.abs(nh) };
  }

  function exactRectTest(entry, r) {
    const pts = entry.points;
    const x2 = r.x + r.w;
    const y2 = r.y + r.h;
    const box = entry.box;
    // Every point inside the rectangle: settled without visiting them.
    if (box.minX >= r.x && box.maxX <= x2 && box.minY >= r.y && box.maxY <= y2) return true;
    for (const p of pts) {
      if (p.x >= r.x && p.x <= x2 && p.y >= r.y && p.y <= y2) return true;
    }
    const c = [
      { x: r.x, y: r.y },
      { x: x2, y: r.y },
      { x: x2, y: y2 },
      { x: r.x, y: y2 },
    ];
    for (let i = 1; i < pts.length; i++) {
      const a = pts[i - 1];
      const b = pts[i];
      // Segments wholly to one side of the rectangle cannot cross its edges.
      if ((a.x < r.x && b.x < r.x) || (a.x > x2 && b.x > x2) || (a.y < r.y && b.y < r.y) || (a.y > y2 && b.y > y2)) continue;
      for (let k = 0; k < 4; k++) {
        if (segmentsCross(a, b, c[k], c[(k + 1) % 4])) return true;
      }
    }
    return false;
  }

  /** Whether the stroke's drawn line meets the canvas rectangle (x, y, w, h). */
  function lineIntersectsRect(el, lineState, x, y, w, h) {
    try {
      const r = normRect(x, y, w, h);
      if (!r || !el) return false;
      grid.sync();
      const b = boundsEntry(el, lineState);
      if (!b || !rectsOverlap(b.padded, r.x, r.y, r.w, r.h)) return false;
      const rec = lineStateOf(el, lineState);
      const entry = rec ? cachedEntry(el, rec) : { points: flatten(el), box: b.box };
      return exactRectTest(entry, r);
    } catch (e) {
      warnOnce(el, 'rectangle test failed', e && e.message);
      return false;
    }
  }

  function cleanPolygon(polygon) {
    if (!Array.isArray(polygon)) return null;
    const out = [];
    for (const p of polygon) {
      if (p && Number.isFinite(p.x) && Number.isFinite(p.y)) out.push({ x: p.x, y: p.y });
    }
    return out.length >= 3 ? out : null;
  }

  function polygonBox(poly) {
    const b = boxOf(poly);
    return { x: b.minX, y: b.minY, width: b.maxX - b.minX, height: b.maxY - b.minY };
  }

  function exactPolygonTest(pts, poly) {
    for (const p of pts) if (pointInPolygon(p, poly)) return true;
    for (let i = 1; i < pts.length; i++) {
      const a = pts[i - 1];
      const b = pts[i];
      for (let k = 0, j = poly.length - 1; k < poly.length; j = k++) {
        if (segmentsCross(a, b, poly[j], poly[k])) return true;
      }
    }
    return false;
  }

  /** Whether the stroke's drawn line meets the canvas polygon (false below three vertices). */
  function lineIntersectsPolygon(el, lineState, polygon) {
    try {
      const poly = cleanPolygon(polygon);
      if (!poly || !el) return false;
      grid.sync();
      const b = boundsEntry(el, lineState);
      const pb = polygonBox(poly);
      if (!b || !rectsOverlap(b.padded, pb.x, pb.y, pb.width, pb.height)) return false;
      return exactPolygonTest(getTransformedPathPoints(el, lineState), poly);
    } catch (e) {
      warnOnce(el, 'polygon test failed', e && e.message);
      return false;
    }
  }

  // ---- selectability and the visible area ---------------------------------------------------

  function layerRecord(id) {
    if (!id || !Array.isArray(state.layers)) return null;
    for (const l of state.layers) if (l && l.id === id) return l;
    return null;
  }

  /**
   * Whether an item may be selected under the layer rules: never on a hidden or locked layer;
   * with one layer active, only on that layer. Without a layer system everything may be.
   */
  function isItemOnSelectableLayer(el) {
    if (!el || !el.dataset) return false;
    const layers = window.LayerPanel;
    if (!layers || typeof layers.isItemSelectable !== 'function') return true;
    try {
      if (!layers.isItemSelectable(el)) return false;
      let rec = layerRecord(el.dataset.layer);
      if (!rec && typeof layers.getLayers === 'function') {
        rec = layers.getLayers().find((l) => l && l.id === el.dataset.layer) || null;
      }
      return !(rec && rec.locked === true);
    } catch (e) {
      console.warn(TAG + ' Layer rule failed; the item counts as selectable:', e);
      return true;
    }
  }

  /** The visible canvas rectangle { x, y, width, height }. */
  function getVisibleViewport() {
    const v = typeof getBoardElement === 'function' ? getBoardElement('viewport') : document.getElementById('canvas-viewport');
    const s = typeof currentCanvasScale === 'function' ? currentCanvasScale() : state.scale || 1;
    if (!v) return { x: 0, y: 0, width: 0, height: 0 };
    return { x: v.scrollLeft / s, y: v.scrollTop / s, width: v.clientWidth / s, height: v.clientHeight / s };
  }

  // ---- spatial index ------------------------------------------------------------------------

  // A uniform grid over the strokes' padded bounds. Strokes are (re)placed lazily: a change seen
  // by the watcher on the drawing layer, or an explicit invalidation, marks the stroke dirty, and
  // every query first settles the dirty strokes. The watcher's pending records are taken at the
  // start of a query, so a change made just before it is never missed.
  const grid = (function () {
    const cells = new Map(); // "cx,cy" → Set of elements
    const placed = new Map(); // element → { key, cellKeys, big }
    const big = new Set(); // strokes spanning too many cells: checked by every query
    const dirty = new Set();
    let built = false;
    let observer = null;
    let host = null;

    function cellKeysFor(b) {
      const x0 = Math.floor(b.x / GRID_CELL);
      const y0 = Math.floor(b.y / GRID_CELL);
      const x1 = Math.floor((b.x + b.width) / GRID_CELL);
      const y1 = Math.floor((b.y + b.height) / GRID_CELL);
      if ((x1 - x0 + 1) * (y1 - y0 + 1) > GRID_MAX_CELLS_PER_ITEM) return null;
      const keys = [];
      for (let cx = x0; cx <= x1; cx++) for (let cy = y0; cy <= y1; cy++) keys.push(cx + ',' + cy);
      return keys;
    }

    function unplace(el) {
      const p = placed.get(el);
      if (!p) return;
      placed.delete(el);
      if (p.big) big.delete(el);
      for (const k of p.cellKeys) {
        const set = cells.get(k);
        if (!set) continue;
        set.delete(el);
        if (!set.size) cells.delete(k);
      }
    }

    function place(el) {
      unplace(el);
      if (!el.isConnected || !el.classList || !el.classList.contains('drawn-line')) return;
      let b = null;
      try {
        b = boundsEntry(el, null);
      } catch (e) {
        warnOnce(el, 'bounds failed', e && e.message);
      }
      if (!b) {
        placed.set(el, { cellKeys: [], big: false, empty: true });
        return;
      }
      const keys = cellKeysFor(b.padded);
      if (!keys) {
        big.add(el);
        placed.set(el, { cellKeys: [], big: true, key: b.key });
        return;
      }
      for (const k of keys) {
        let set = cells.get(k);
        if (!set) cells.set(k, (set = new Set()));
        set.add(el);
      }
      placed.set(el, { cellKeys: keys, big: false, key: b.key });
    }

    function strokeOf(node) {
      return node && node.nodeType === 1 && node.classList && node.classList.contains('drawn-line') ? node : null;
    }

    function noteRecords(records) {
      for (const r of records) {
        if (r.type === 'attributes') {
          const t = r.target;
          const s = strokeOf(t);
          if (r.attributeName === 'class') {
            // Only becoming or ceasing to be a stroke matters (selection marks come and go).
            if (built && !!s !== placed.has(t)) dirty.add(t);
            continue;
          }
          if (!s) continue;
          if (r.attributeName === 'd') pointsCache.delete(s);
          boundsCache.delete(s);
          if (built) dirty.add(s);
          continue;
        }
        for (const n of r.addedNodes) {
          if (n.nodeType !== 1) continue;
          if (strokeOf(n)) dirty.add(n);
          if (n.getElementsByClassName) for (const s of n.getElementsByClassName('drawn-line')) dirty.add(s);
        }
        for (const n of r.removedNodes) {
          if (n.nodeType !== 1) continue;
          if (placed.has(n)) dirty.add(n);
          if (n.getElementsByClassName) for (const s of n.getElementsByClassName('drawn-line')) dirty.add(s);
        }
      }
    }

    function currentHost() {
      return (typeof getBoardElement === 'function' && getBoardElement('drawingLayer')) || document.getElementById('drawing-layer');
    }

    function ensureBuilt() {
      const h = currentHost();
      if (!h) return false;
      if (h !== host) {
        if (observer) observer.disconnect();
        host = h;
        built = false;
        observer = new MutationObserver(noteRecords);
        observer.observe(host, {
          childList: true,
          subtree: true,
          attributes: true,
          attributeFilter: ['d', 'transform', 'class', 'stroke-width'],
        });
      }
      if (!built) {
        cells.clear();
        placed.clear();
        big.clear();
        dirty.clear();
        for (const el of host.getElementsByClassName('drawn-line')) place(el);
        built = true;
        return true;
      }
      noteRecords(observer.takeRecords());
      for (const el of dirty) place(el);
      dirty.clear();
      return true;
    }

    // Strokes whose padded bounds may meet the rectangle. Cached keys are checked on the way:
    // a stroke whose state changed since it was placed is placed again before it is judged.
    function candidates(x, y, w, h) {
      if (!ensureBuilt()) return [];
      const out = new Set();
      const x0 = Math.floor(x / GRID_CELL);
      const y0 = Math.floor(y / GRID_CELL);
      const x1 = Math.floor((x + w) / GRID_CELL);
      const y1 = Math.floor((y + h) / GRID_CELL);
      const span = (x1 - x0 + 1) * (y1 - y0 + 1);
      if (span > cells.size) {
        // A query larger than the occupied part of the board: walk the occupied cells instead.
        for (const [k, set] of cells) {
          const comma = k.indexOf(',');
          const cx = +k.slice(0, comma);
          const cy = +k.slice(comma + 1);
          if (cx < x0 || cx > x1 || cy < y0 || cy > y1) continue;
          for (const el of set) out.add(el);
        }
      } else {
        for (let cx = x0; cx <= x1; cx++) {
          for (let cy = y0; cy <= y1; cy++) {
            const set = cells.get(cx + ',' + cy);
            if (set) for (const el of set) out.add(el);
          }
        }
      }
      for (const el of big) out.add(el);
      const result = [];
      for (const el of out) {
        const rec = lineStateOf(el, null);
        const p = placed.get(el);
        if (rec && p && p.key !== undefined && p.key !== stateKey(rec)) {
          // Moved by a state change that has not reached the element yet: place it again; when
          // it left the query's cells it is no longer a candidate.
          place(el);
          const b = boundsEntry(el, rec);
          if (!b || !rectsOverlap(b.padded, x, y, w, h)) continue;
        }
        result.push(el);
      }
      return result;
    }

    // Takes the watcher's pending records now, so that a path rewritten just before a test never
    // answers from the cache.
    function sync() {
      if (observer) {
        const records = observer.takeRecords();
        if (records.length) noteRecords(records);
      }
    }

    return {
      candidates,
      sync,
      markDirty(el) {
        if (built) dirty.add(el);
      },
      reset() {
        built = false;
      },
      stats() {
        return { built, strokes: placed.size, cells: cells.size, big: big.size, dirty: dirty.size };
      },
    };
  })();

  // Elements in document order: a walk over the live list of strokes for large results, a
  // position sort for small ones.
  function inDocumentOrder(set) {
    const list = Array.from(set);
    if (list.length < 64) {
      list.sort((a, b) => (a === b ? 0 : a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
      return list;
    }
    const host = (typeof getBoardElement === 'function' && getBoardElement('drawingLayer')) || document.getElementById('drawing-layer');
    if (!host) return list;
    const out = [];
    for (const el of host.getElementsByClassName('drawn-line')) if (set.has(el)) out.push(el);
    return out;
  }

  /**
   * Strokes whose drawn line meets the canvas rectangle, in document order. Options:
   * `selectable` (only strokes that may be selected under the layer rules).
   */
  function strokesInRect(x, y, w, h, options) {
    const r = normRect(x, y, w, h);
    if (!r) return [];
    const opts = options || {};
    const hits = new Set();
    for (const el of grid.candidates(r.x, r.y, r.w, r.h)) {
      if (opts.selectable && !isItemOnSelectableLayer(el)) continue;
      if (lineIntersectsRect(el, null, r.x, r.y, r.w, r.h)) hits.add(el);
    }
    return inDocumentOrder(hits);
  }

  /** Strokes whose drawn line meets the canvas polygon, in document order (options as above). */
  function strokesInPolygon(polygon, options) {
    const poly = cleanPolygon(polygon);
    if (!poly) return [];
    const opts = options || {};
    const pb = polygonBox(poly);
    const hits = new Set();
    for (const el of grid.candidates(pb.x, pb.y, pb.width, pb.height)) {
      if (opts.selectable && !isItemOnSelectableLayer(el)) continue;
      if (lineIntersectsPolygon(el, null, poly)) hits.add(el);
    }
    return inDocumentOrder(hits);
  }

  /** Strokes whose cached padded bounds meet the rectangle (no exact test), unordered. */
  function candidatesInRect(x, y, w, h) {
    const r = normRect(x, y, w, h);
    return r ? grid.candidates(r.x, r.y, r.w, r.h) : [];
  }

  window.parsePath = parsePath;
  window.transformPathPoint = transformPathPoint;
  window.getTransformedPathPoints = getTransformedPathPoints;
  window.getTransformedLineBounds = getTransformedLineBounds;
  window.invalidateGeometryCache = invalidateGeometryCache;
  // The history module asks for the cache under this name.
  window.invalidateLineGeometryCache = invalidateGeometryCache;
  window.segmentsCross = segmentsCross;
  window.pointInPolygon = pointInPolygon;
  window.lineIntersectsRect = lineIntersectsRect;
  window.lineIntersectsPolygon = lineIntersectsPolygon;
  window.isItemOnSelectableLayer = isItemOnSelectableLayer;
  window.getVisibleViewport = getVisibleViewport;
  window.StrokeGeometry = {
    strokesInRect,
    strokesInPolygon,
    candidatesInRect,
    resetIndex: () => grid.reset(),
    stats: () => Object.assign({}, counters, grid.stats()),
  };
})();
