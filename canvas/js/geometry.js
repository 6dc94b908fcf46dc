// Stroke geometry: flattening a stroke's path text into points, the stroke's transform applied
// to them, cached points and padded bounds per stroke, segment and polygon tests, and a grid over
// the cached bounds so that hit tests over a full board only look at strokes near the query.
//
// Published: parsePath, transformPathPoint, getTransformedPathPoints, getTransformedLineBounds,
// invalidateGeometryCache (also as invalidateLineGeometryCache), segmentsCross, pointInPolygon,
// lineIntersectsRect, lineIntersectsPolygon, isItemOnSelectableLayer, getVisibleViewport and
// the namespace StrokeGeometry (strokesInRect, strokesInPolygon, candidatesInRect, stats).
//
// Points are kept as flat number arrays (x0, y0, x1, y1, …): a full board holds millions of
// them, and one object per point kept the garbage collector busier than the tests themselves.

(function () {
  'use strict';

  const TAG = '[Geometry]';
  const DEFAULT_STROKE_WIDTH = 2;
  const CURVE_SAMPLES = [0.2, 0.4, 0.6, 0.8, 1];
  const ARC_MAX_STEP = Math.PI / 16;
  const ARC_MIN_STEPS = 4;
  const GRID_CELL = 512; // canvas units per grid cell
  const GESTURE_IDLE_RECHECK_MS = 150; // idle placing waits this long while a gesture runs
  const GRID_MAX_CELLS_PER_ITEM = 4096; // larger strokes go to the list that every query scans

  // ---- logging of bad input (once per element and problem, so a bad stroke does not flood) ----

  const warned = new WeakMap();

  function warnOnce(el, problem, detail) {
    const key = el && typeof el === 'object' ? el : null;
    if (key) {
      let seen = warned.get(key);
      if (!seen) warned.set(key, (seen = new Set()));
      if (seen.has(problem)) return;
      seen.add(problem);
    }
    const id = key && key.id ? ' ' + key.id : '';
    console.warn(TAG + ' Stroke' + id + ': ' + problem + (detail ? ' (' + detail + ')' : ''));
  }

  // ---- point lists ----------------------------------------------------------------------------

  // A growing list of x, y pairs.
  function newPointList(capacity) {
    return { a: new Float64Array(Math.max(8, capacity * 2)), n: 0 };
  }

  function addPoint(list, x, y) {
    if (list.n * 2 + 2 > list.a.length) {
      const bigger = new Float64Array(list.a.length * 2);
      bigger.set(list.a);
      list.a = bigger;
    }
    list.a[list.n * 2] = x;
    list.a[list.n * 2 + 1] = y;
    list.n++;
  }

  function toObjects(a, n) {
    const out = new Array(n);
    for (let i = 0; i < n; i++) out[i] = { x: a[2 * i], y: a[2 * i + 1] };
    return out;
  }

  // Box { minX, minY, maxX, maxY } of a flat list.
  function newBox() {
    return { minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity };
  }

  function grow(box, x, y) {
    if (x < box.minX) box.minX = x;
    if (x > box.maxX) box.maxX = x;
    if (y < box.minY) box.minY = y;
    if (y > box.maxY) box.maxY = y;
  }

  function boxOfFlat(a, n) {
    const box = newBox();
    for (let i = 0; i < n; i++) grow(box, a[2 * i], a[2 * i + 1]);
    return box;
  }

  // ---- path flattening --------------------------------------------------------------------

  // Arguments per command letter (upper case); letters not listed are not path commands.
  const ARG_COUNT = { M: 2, L: 2, H: 1, V: 1, C: 6, S: 4, Q: 4, T: 2, A: 7, Z: 0 };

  // A small hand-written reader: stroke paths are long and read once per change, and a regular
  // expression per number made reading a full board several times slower.
  function isSep(c) {
    return c === 32 || c === 44 || c === 9 || c === 10 || c === 13 || c === 12;
  }

  function isDigit(c) {
    return c >= 48 && c <= 57;
  }

  function isNumberStart(c) {
    return isDigit(c) || c === 43 || c === 45 || c === 46;
  }

  const reader = { s: '', pos: 0 };

  function skipSeps() {
    const s = reader.s;
    let i = reader.pos;
    while (i < s.length && isSep(s.charCodeAt(i))) i++;
    reader.pos = i;
  }

  const POW10 = [1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15];

  // The number at the reading position, or NaN (position unchanged) when there is none. Digits
  // are summed as they are read; an integer of at most 15 digits divided by an exact power of
  // ten is the correctly rounded value, the same as the browser's own reading. Longer numbers
  // and exponents go through the full conversion.
  function readNumber() {
    const s = reader.s;
    const start = reader.pos;
    let i = start;
    let c = s.charCodeAt(i);
    let negative = false;
    if (c === 43 || c === 45) {
      negative = c === 45;
      c = s.charCodeAt(++i);
    }
    let digits = 0;
    let mantissa = 0;
    let decimals = 0;
    while (c >= 48 && c <= 57) {
      mantissa = mantissa * 10 + (c - 48);
      digits++;
      c = s.charCodeAt(++i);
    }
    if (c === 46) {
      c = s.charCodeAt(++i);
      while (c >= 48 && c <= 57) {
        mantissa = mantissa * 10 + (c - 48);
        digits++;
        decimals++;
        c = s.charCodeAt(++i);
      }
    }
    if (!digits) return NaN;
    let exact = digits <= 15;
    if (c === 101 || c === 69) {
      let j = i + 1;
      let e = s.charCodeAt(j);
      if (e === 43 || e === 45) e = s.charCodeAt(++j);
      let expDigits = 0;
      while (e >= 48 && e <= 57) {
        expDigits++;
        e = s.charCodeAt(++j);
      }
      if (expDigits) {
        i = j;
        exact = false;
      }
    }
    reader.pos = i;
    if (!exact) return +s.slice(start, i);
    const v = decimals ? mantissa / POW10[decimals] : mantissa;
    return negative ? -v : v;
  }

  function quad(p0, c, p1, t) {
    const u = 1 - t;
    return u * u * p0 + 2 * u * t * c + t * t * p1;
  }

  function cubic(p0, c1, c2, p1, t) {
    const u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * p1;
  }

  // Extremes of a quadratic curve between its ends, for the geometric box.
  function growQuadExtremes(box, x0, y0, cx, cy, x1, y1) {
    let den = x0 - 2 * cx + x1;
    if (den !== 0) {
      const t = (x0 - cx) / den;
      if (t > 0 && t < 1) grow(box, quad(x0, cx, x1, t), quad(y0, cy, y1, t));
    }
    den = y0 - 2 * cy + y1;
    if (den !== 0) {
      const t = (y0 - cy) / den;
      if (t > 0 && t < 1) grow(box, quad(x0, cx, x1, t), quad(y0, cy, y1, t));
    }
  }

  function cubicRoots(p0, c1, c2, p1, roots) {
    // Roots of the derivative a t² + b t + c.
    const a = -p0 + 3 * c1 - 3 * c2 + p1;
    const b = 2 * (p0 - 2 * c1 + c2);
    const c = c1 - p0;
    if (Math.abs(a) < 1e-12) {
      if (b !== 0) roots.push(-c / b);
      return;
    }
    const disc = b * b - 4 * a * c;
    if (disc < 0) return;
    const q = Math.sqrt(disc);
    roots.push((-b + q) / (2 * a), (-b - q) / (2 * a));
  }

  function growCubicExtremes(box, x0, y0, c1x, c1y, c2x, c2y, x1, y1) {
    const roots = [];
    cubicRoots(x0, c1x, c2x, x1, roots);
    cubicRoots(y0, c1y, c2y, y1, roots);
    for (const t of roots) {
      if (t > 0 && t < 1) grow(box, cubic(x0, c1x, c2x, x1, t), cubic(y0, c1y, c2y, y1, t));
    }
  }

  function vectorAngle(ux, uy, vx, vy) {
    const sign = ux * vy - uy * vx < 0 ? -1 : 1;
    const len = Math.hypot(ux, uy) * Math.hypot(vx, vy);
    if (len === 0) return 0;
    let c = (ux * vx + uy * vy) / len;
    c = Math.max(-1, Math.min(1, c));
    return sign * Math.acos(c);
  }

  // Whether angle a lies strictly inside the sweep from theta1 over delta (either direction).
  function angleOnSweep(a, theta1, delta) {
    const twoPi = 2 * Math.PI;
    let off = (delta >= 0 ? a - theta1 : theta1 - a) % twoPi;
    if (off < 0) off += twoPi;
    return off > 0 && off < Math.abs(delta);
  }

  // Endpoint to centre conversion of an elliptical arc, then even steps of at most 11.25°
  // ending exactly on the end point.
  function arcInto(list, box, x0, y0, rxIn, ryIn, phiDeg, largeArc, sweep, x1, y1) {
    let rx = Math.abs(rxIn);
    let ry = Math.abs(ryIn);
    if (rx === 0 || ry === 0 || (x0 === x1 && y0 === y1)) {
      addPoint(list, x1, y1);
      return;
    }
    const phi = (phiDeg * Math.PI) / 180;
    const cos = Math.cos(phi);
    const sin = Math.sin(phi);
    const dx = (x0 - x1) / 2;
    const dy = (y0 - y1) / 2;
    const xp = cos * dx + sin * dy;
    const yp = -sin * dx + cos * dy;
    const lambda = (xp * xp) / (rx * rx) + (yp * yp) / (ry * ry);
    if (lambda > 1) {
      const k = Math.sqrt(lambda);
      rx *= k;
      ry *= k;
    }
    const rx2 = rx * rx;
    const ry2 = ry * ry;
    const den = rx2 * yp * yp + ry2 * xp * xp;
    let coef = den === 0 ? 0 : Math.sqrt(Math.max(0, (rx2 * ry2 - rx2 * yp * yp - ry2 * xp * xp) / den));
    if (largeArc === sweep) coef = -coef;
    const cxp = (coef * rx * yp) / ry;
    const cyp = (-coef * ry * xp) / rx;
    const cx = cos * cxp - sin * cyp + (x0 + x1) / 2;
    const cy = sin * cxp + cos * cyp + (y0 + y1) / 2;
    const ux = (xp - cxp) / rx;
    const uy = (yp - cyp) / ry;
    const vx = (-xp - cxp) / rx;
    const vy = (-yp - cyp) / ry;
    const theta1 = vectorAngle(1, 0, ux, uy);
    let delta = vectorAngle(ux, uy, vx, vy);
    if (!sweep && delta > 0) delta -= 2 * Math.PI;
    else if (sweep && delta < 0) delta += 2 * Math.PI;
    const steps = Math.max(ARC_MIN_STEPS, Math.ceil(Math.abs(delta) / ARC_MAX_STEP));
    for (let i = 1; i < steps; i++) {
      const a = theta1 + (delta * i) / steps;
      const ex = rx * Math.cos(a);
      const ey = ry * Math.sin(a);
      addPoint(list, cos * ex - sin * ey + cx, sin * ex + cos * ey + cy);
    }
    addPoint(list, x1, y1);
    if (box) {
      // The ellipse's leftmost, rightmost, top and bottom points, where they lie on this arc.
      const ax = Math.atan2(-ry * sin, rx * cos);
      const ay = Math.atan2(ry * cos, rx * sin);
      for (const a of [ax, ax + Math.PI, ay, ay + Math.PI]) {
        if (!angleOnSweep(a, theta1, delta)) continue;
        const ex = rx * Math.cos(a);
        const ey = ry * Math.sin(a);
        grow(box, cos * ex - sin * ey + cx, sin * ex + cos * ey + cy);
      }
    }
  }

  // Arguments per command, indexed by the upper-case letter's code; -1 for other characters.
  const ARGS_BY_CODE = new Int8Array(128).fill(-1);
  for (const letter of Object.keys(ARG_COUNT)) ARGS_BY_CODE[letter.charCodeAt(0)] = ARG_COUNT[letter];
  const CODE_M = 77;
  const CODE_L = 76;
  const CODE_H = 72;
  const CODE_V = 86;
  const CODE_Q = 81;
  const CODE_C = 67;
  const CODE_A = 65;
  const CODE_Z = 90;

  function commandArgs(code) {
    const isLetter = (code >= 65 && code <= 90) || (code >= 97 && code <= 122);
    return isLetter ? ARGS_BY_CODE[code & ~32] : -1;
  }

  // Reads path text into `list`. Returns the fault that stopped the reading, or null. With `box`
  // it also receives the path's geometric box (curve and arc extremes included), which is what
  // the browser reports as the path's box.
  function flattenInto(d, list, box) {
    if (typeof d !== 'string') return null;
    reader.s = d;
    reader.pos = 0;
    const s = d;
    const len = s.length;
    const args = [0, 0, 0, 0, 0, 0, 0];
    let fault = null;
    let curX = 0;
    let curY = 0;
    let startX = 0;
    let startY = 0;
    let cmd = 0; // code of the current command letter, 0 before the first and after a close
    let first = true;
    skipSeps();
    while (reader.pos < len) {
      const code = s.charCodeAt(reader.pos);
      if (!isNumberStart(code)) {
        const argc = commandArgs(code);
        if (argc < 0) {
          fault = 'unexpected "' + s.slice(reader.pos, reader.pos + 12) + '" at ' + reader.pos;
          break;
        }
        if (first && (code & ~32) !== CODE_M) {
          fault = 'path does not start with a move';
          break;
        }
        first = false;
        cmd = code;
        reader.pos++;
        skipSeps();
        if ((code & ~32) === CODE_Z) {
          if (curX !== startX || curY !== startY) addPoint(list, startX, startY);
          curX = startX;
          curY = startY;
          cmd = 0;
          continue;
        }
      } else if (!cmd) {
        fault = first ? 'path does not start with a move' : 'number without a command at ' + reader.pos;
        break;
      }
      const upper = cmd & ~32;
      const rel = cmd !== upper;
      const argc = ARGS_BY_CODE[upper];
      for (let k = 0; k < argc; k++) {
        const n = readNumber();
        if (!(n - n === 0)) {
          const letter = String.fromCharCode(cmd);
          fault = n !== n ? 'command ' + letter + ' lacks arguments at ' + reader.pos : 'number out of range at ' + reader.pos;
          break;
        }
        args[k] = n;
        skipSeps();
      }
      if (fault) break;
      const bx = rel ? curX : 0;
      const by = rel ? curY : 0;
      if (upper === CODE_M) {
        curX = bx + args[0];
        curY = by + args[1];
        addPoint(list, curX, curY);
        startX = curX;
        startY = curY;
        cmd = rel ? CODE_L | 32 : CODE_L; // further pairs after a move are lines
      } else if (upper === CODE_L) {
        curX = bx + args[0];
        curY = by + args[1];
        addPoint(list, curX, curY);
      } else if (upper === CODE_H) {
        curX = bx + args[0];
        addPoint(list, curX, curY);
      } else if (upper === CODE_V) {
        curY = by + args[0];
        addPoint(list, curX, curY);
      } else if (upper === CODE_Q) {
        const cx = bx + args[0];
        const cy = by + args[1];
        const ex = bx + args[2];
        const ey = by + args[3];
        for (let k = 0; k < CURVE_SAMPLES.length - 1; k++) {
          const t = CURVE_SAMPLES[k];
          addPoint(list, quad(curX, cx, ex, t), quad(curY, cy, ey, t));
        }
        addPoint(list, ex, ey);
        if (box) growQuadExtremes(box, curX, curY, cx, cy, ex, ey);
        curX = ex;
        curY = ey;
      } else if (upper === CODE_C) {
        const c1x = bx + args[0];
        const c1y = by + args[1];
        const c2x = bx + args[2];
        const c2y = by + args[3];
        const ex = bx + args[4];
        const ey = by + args[5];
        for (let k = 0; k < CURVE_SAMPLES.length - 1; k++) {
          const t = CURVE_SAMPLES[k];
          addPoint(list, cubic(curX, c1x, c2x, ex, t), cubic(curY, c1y, c2y, ey, t));
        }
        addPoint(list, ex, ey);
        if (box) growCubicExtremes(box, curX, curY, c1x, c1y, c2x, c2y, ex, ey);
        curX = ex;
        curY = ey;
      } else if (upper === CODE_A) {
        const ex = bx + args[5];
        const ey = by + args[6];
        arcInto(list, box, curX, curY, args[0], args[1], args[2], args[3] !== 0, args[4] !== 0, ex, ey);
        curX = ex;
        curY = ey;
      } else {
        // Smooth curves contribute no points; the current point still follows them so that
        // relative commands after them stay in place.
        curX = bx + args[argc - 2];
        curY = by + args[argc - 1];
      }
    }
    reader.s = '';
    if (box) for (let i = 0; i < list.n; i++) grow(box, list.a[2 * i], list.a[2 * i + 1]);
    return fault;
  }

  /**
   * Flattens path text into a list of points ({ x, y }) in the path's own coordinates: moves and
   * lines give their points, curves 5 samples each (t = 0.2 … 1), arcs points on the true
   * ellipse, a close its sub-path start. Text that breaks off (an unknown character, a missing
   * argument, a number out of range) keeps the points before the fault, as the browser draws
   * the path up to it; `report(message)` hears about the fault.
   */
  function parsePath(d, report) {
    const list = newPointList(16);
    const fault = flattenInto(d, list, null);
    if (fault && typeof report === 'function') report(fault);
    return toObjects(list.a, list.n);
  }

  // ---- stroke state and transform -----------------------------------------------------------

  function finiteOr(v, fallback) {
    const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
    return Number.isFinite(n) ? n : fallback;
  }

  // The transform fields of a stroke state with bad members repaired (rotation 0, scale 1,
  // translate 0), and whether anything needed repair.
  function readTransform(rec) {
    const s = rec.scale || {};
    const t = rec.translate || {};
    const tr = {
      rotation: finiteOr(rec.rotation, 0),
      sx: finiteOr(s.x, 1),
      sy: finiteOr(s.y, 1),
      tx: finiteOr(t.x, 0),
      ty: finiteOr(t.y, 0),
    };
    tr.repaired =
      (rec.rotation !== undefined && tr.rotation !== rec.rotation) ||
      (rec.scale !== undefined && (tr.sx !== s.x || tr.sy !== s.y)) ||
      (rec.translate !== undefined && (tr.tx !== t.x || tr.ty !== t.y));
    return tr;
  }

  /**
   * Maps a point of the stroke's own coordinates onto the canvas: about the centre (cx, cy),
   * scaled, rotated by `rotation` degrees, then moved by `translate` — the drawn transform.
   */
  function transformPathPoint(point, lineState, cx, cy) {
    const tr = readTransform(lineState || {});
    const rad = (tr.rotation * Math.PI) / 180;
    const cos = Math.cos(rad);
    const sin = Math.sin(rad);
    const x = (point.x - cx) * tr.sx;
    const y = (point.y - cy) * tr.sy;
    return { x: x * cos - y * sin + cx + tr.tx, y: x * sin + y * cos + cy + tr.ty };
  }

  // Cache key of a stroke state: the fields that move the drawn line, as they stand. The point
  // list counts by identity and length: it is replaced, never edited in place, whenever the
  // points change. Compared field by field: writing the record out as text for every stroke of
  // every query cost more than the hit test itself.
  function stateKey(rec) {
    const s = rec.scale || {};
    const t = rec.translate || {};
    const p = rec.points;
    return {
      rotation: rec.rotation,
      sx: s.x,
      sy: s.y,
      tx: t.x,
      ty: t.y,
      pointsVersion: rec.pointsVersion,
      points: p,
      count: p && typeof p === 'object' ? p.length : undefined,
    };
  }

  function same(a, b) {
    return a === b || (a !== a && b !== b); // NaN matches NaN
  }

  function keyMatches(key, rec) {
    if (!key) return false;
    const s = rec.scale || {};
    const t = rec.translate || {};
    const p = rec.points;
    return (
      same(key.rotation, rec.rotation) &&
      same(key.sx, s.x) &&
      same(key.sy, s.y) &&
      same(key.tx, t.x) &&
      same(key.ty, t.y) &&
      key.pointsVersion === rec.pointsVersion &&
      key.points === p &&
      key.count === (p && typeof p === 'object' ? p.length : undefined)
    );
  }

  function hasEditablePoints(rec) {
    return Array.isArray(rec.points) && rec.points.length >= 2;
  }

  // Pivot of the stroke's transform: the centre of its local bounds. Those are the geometric box
  // of the path (widened about its centre, which leaves the centre alone) unless the stroke has
  // editable points; only then is the drawing module asked.
  function pathCentre(el, rec, geoBox) {
    if (hasEditablePoints(rec) && typeof getLineLocalBounds === 'function') {
      try {
        const b = getLineLocalBounds(el, rec);
        if (b && Number.isFinite(b.centerX) && Number.isFinite(b.centerY)) return { x: b.centerX, y: b.centerY };
      } catch (e) {
        warnOnce(el, 'local bounds failed', e && e.message);
      }
    }
    return { x: (geoBox.minX + geoBox.maxX) / 2, y: (geoBox.minY + geoBox.maxY) / 2 };
  }

  function strokeWidthOf(el) {
    const w = parseFloat(el.getAttribute('stroke-width'));
    return Number.isFinite(w) && w >= 0 ? w : DEFAULT_STROKE_WIDTH;
  }

  // Flattening of stroke elements reuses one list: its contents are copied out transformed.
  const scratch = newPointList(1024);

  function flattenElement(el, box) {
    const list = scratch;
    list.n = 0;
    const fault = flattenInto(el.getAttribute('d'), list, box);
    if (fault) warnOnce(el, 'path text does not parse', fault);
    return list;
  }

  // ---- caches -----------------------------------------------------------------------------

  // One entry per stroke element: the key it was computed under, the transformed points (flat),
  // their box, and the padded box; the point objects handed out are made on first request.
  // Dropped with the element (weak keys).
  const pointsCache = new WeakMap();
  const boundsCache = new WeakMap();
  const counters = { computed: 0, hits: 0, invalidated: 0 };

  function lineStateOf(el, lineState) {
    if (lineState && typeof lineState === 'object') return lineState;
    const rec = el && el.id && typeof state === 'object' && state.lines ? state.lines[el.id] : null;
    return rec && typeof rec === 'object' ? rec : null;
  }

  // Untransformed geometry of a stroke without a state record (never cached).
  function plainEntry(el) {
    const list = flattenElement(el, null);
    const a = Array.prototype.slice.call(list.a, 0, list.n * 2);
    return { a, n: list.n, box: list.n ? boxOfFlat(a, list.n) : null, key: null, objects: null };
  }

  // Untransformed points and pivot of the strokes a gesture moves, resizes or turns. Each frame
  // of the gesture changes only their transform, so their path text is not read and flattened
  // again; kept only for those strokes, so that a board's other strokes hold one copy of their
  // points.
  const localCache = new WeakMap();

  function inGesture() {
    return typeof state === 'object' && state !== null && !!(state.isDragging || state.isResizing || state.isRotating);
  }

  // The pivot of a stroke with editable points comes from the points, the arrow heads and the
  // width; without them from the path text alone.
  function localKey(el, rec, d) {
    if (!hasEditablePoints(rec)) return { d, points: null };
    return { d, points: rec.points, count: rec.points.length, pointsVersion: rec.pointsVersion, arrow: el.getAttribute('data-arrow'), width: el.getAttribute('stroke-width') };
  }

  function localKeyMatches(a, b) {
    if (a.d !== b.d || a.points !== b.points) return false;
    return !a.points || (a.count === b.count && a.pointsVersion === b.pointsVersion && a.arrow === b.arrow && a.width === b.width);
  }

  // { a, n, centre } of the stroke before its transform: `a` may be the shared scratch list.
  function localGeometry(el, rec) {
    const key = localKey(el, rec, el.getAttribute('d'));
    const hit = localCache.get(el);
    if (hit && localKeyMatches(hit.key, key)) return hit;
    const geoBox = newBox();
    const list = flattenElement(el, geoBox);
    const centre = list.n ? pathCentre(el, rec, geoBox) : null;
    if (!inGesture()) {
      localCache.delete(el);
      return { a: list.a, n: list.n, centre };
    }
    const local = { key, a: Array.prototype.slice.call(list.a, 0, list.n * 2), n: list.n, centre };
    localCache.set(el, local);
    return local;
  }

  function computeEntry(el, rec) {
    counters.computed++;
    const local = localGeometry(el, rec);
    const n = local.n;
    if (!n) return { a: [], n: 0, box: null, objects: null };
    const tr = readTransform(rec);
    if (tr.repaired) warnOnce(el, 'transform has non-finite members', 'read as rotation 0, scale 1, translate 0');
    const c = local.centre;
    const rad = (tr.rotation * Math.PI) / 180;
    const cos = Math.cos(rad);
    const sin = Math.sin(rad);
    const src = local.a;
    // A plain array: typed arrays live outside the script heap and cost more to make than a
    // whole board's worth of tests.
    const a = [];
    const box = newBox();
    for (let i = 0; i < n; i++) {
      const x = (src[2 * i] - c.x) * tr.sx;
      const y = (src[2 * i + 1] - c.y) * tr.sy;
      const px = x * cos - y * sin + c.x + tr.tx;
      const py = x * sin + y * cos + c.y + tr.ty;
      a.push(px, py);
      grow(box, px, py);
    }
    return { a, n, box, objects: null };
  }

  function cachedEntry(el, rec) {
    const hit = pointsCache.get(el);
    if (hit && keyMatches(hit.key, rec)) {
      counters.hits++;
      return hit;
    }
    const entry = computeEntry(el, rec);
    entry.key = stateKey(rec);
    pointsCache.set(el, entry);
    boundsCache.delete(el);
    return entry;
  }

  function entryFor(el, rec) {
    return rec ? cachedEntry(el, rec) : plainEntry(el);
  }

  /** The stroke's flattened points in canvas coordinates (cached per stroke state). */
  function getTransformedPathPoints(el, lineState) {
    if (!el || typeof el.getAttribute !== 'function') return [];
    try {
      grid.sync();
      const rec = lineStateOf(el, lineState);
      const entry = entryFor(el, rec);
      if (!rec) return toObjects(entry.a, entry.n);
      if (!entry.objects) entry.objects = toObjects(entry.a, entry.n);
      return entry.objects;
    } catch (e) {
      warnOnce(el, 'geometry failed', e && e.message);
      return [];
    }
  }

  function pad(box, half) {
    return { x: box.minX - half, y: box.minY - half, width: box.maxX - box.minX + 2 * half, height: box.maxY - box.minY + 2 * half };
  }

  // { entry, padded } for a stroke, or null for a stroke without points.
  function boundsEntry(el, rec) {
    const entry = entryFor(el, rec);
    if (!entry.box) return null;
    if (!rec) return { entry, padded: pad(entry.box, strokeWidthOf(el) / 2) };
    let b = boundsCache.get(el);
    if (!b || b.entry !== entry) {
      b = { entry, padded: pad(entry.box, strokeWidthOf(el) / 2) };
      boundsCache.set(el, b);
    }
    return b;
  }

  /** Box of the transformed points widened by half the stroke width; null without points. */
  function getTransformedLineBounds(el, lineState) {
    if (!el || typeof el.getAttribute !== 'function') return null;
    try {
      grid.sync();
      const b = boundsEntry(el, lineStateOf(el, lineState));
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

  // Orientation of (cx, cy) against the directed line a→b: 1 on one side, -1 on the other, 0 on it.
  function side(ax, ay, bx, by, cx, cy) {
    const l = (cy - ay) * (bx - ax);
    const r = (by - ay) * (cx - ax);
    return l > r ? 1 : l < r ? -1 : 0;
  }

  function crossXY(ax, ay, bx, by, cx, cy, dx, dy) {
    const s1 = side(ax, ay, bx, by, cx, cy);
    const s2 = side(ax, ay, bx, by, dx, dy);
    if (s1 === 0 || s2 === 0 || s1 === s2) return false;
    const s3 = side(cx, cy, dx, dy, ax, ay);
    const s4 = side(cx, cy, dx, dy, bx, by);
    return s3 !== 0 && s4 !== 0 && s3 !== s4;
  }

  /**
   * Whether segments AB and CD cross: C and D strictly on different sides of AB, and A and B
   * strictly on different sides of CD. Touching and collinear segments do not cross.
   */
  function segmentsCross(a, b, c, d) {
    return crossXY(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y);
  }

  // Even-odd ray casting on a flat polygon.
  function insideFlat(x, y, poly, m) {
    let inside = false;
    for (let i = 0, j = m - 1; i < m; j = i++) {
      const xi = poly[2 * i];
      const yi = poly[2 * i + 1];
      const xj = poly[2 * j];
      const yj = poly[2 * j + 1];
      if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
  }

  /** Even-odd ray casting: whether `point` lies inside `polygon` (a list of { x, y }). */
  function pointInPolygon(point, polygon) {
    if (!point || !Array.isArray(polygon) || polygon.length < 3) return false;
    const poly = cleanPolygon(polygon);
    return !!poly && insideFlat(Number(point.x), Number(point.y), poly.a, poly.m);
  }

  function rectsOverlap(a, x, y, w, h) {
    return !(a.x > x + w || a.x + a.width < x || a.y > y + h || a.y + a.height < y);
  }

  function normRect(x, y, w, h) {
    const nx = Number(x);
    const ny = Number(y);
    const nw = Number(w);
    const nh = Number(h);
    if (!Number.isFinite(nx) || !Number.isFinite(ny) || !Number.isFinite(nw) || !Number.isFinite(nh)) return null;
    return { x: Math.min(nx, nx + nw), y: Math.min(ny, ny + nh), w: Math.abs(nw), h: Math.abs(nh) };
  }

  // The exact rectangle test on a stroke's points (after the bounds test let it through):
  // a point inside (edges included), else a segment crossing an edge.
  function exactRectTest(entry, r) {
    const a = entry.a;
    const n = entry.n;
    const x1 = r.x;
    const y1 = r.y;
    const x2 = r.x + r.w;
    const y2 = r.y + r.h;
    const box = entry.box;
    // Every point inside the rectangle: settled without visiting them.
    if (box.minX >= x1 && box.maxX <= x2 && box.minY >= y1 && box.maxY <= y2) return true;
    for (let i = 0; i < n; i++) {
      const x = a[2 * i];
      const y = a[2 * i + 1];
      if (x >= x1 && x <= x2 && y >= y1 && y <= y2) return true;
    }
    for (let i = 1; i < n; i++) {
      const ax = a[2 * i - 2];
      const ay = a[2 * i - 1];
      const bx = a[2 * i];
      const by = a[2 * i + 1];
      // Segments wholly to one side of the rectangle cannot cross its edges.
      if ((ax < x1 && bx < x1) || (ax > x2 && bx > x2) || (ay < y1 && by < y1) || (ay > y2 && by > y2)) continue;
      if (
        crossXY(ax, ay, bx, by, x1, y1, x2, y1) ||
        crossXY(ax, ay, bx, by, x2, y1, x2, y2) ||
        crossXY(ax, ay, bx, by, x2, y2, x1, y2) ||
        crossXY(ax, ay, bx, by, x1, y2, x1, y1)
      ) {
        return true;
      }
    }
    return false;
  }

  function rectHit(el, rec, r) {
    const b = boundsEntry(el, rec);
    if (!b || !rectsOverlap(b.padded, r.x, r.y, r.w, r.h)) return false;
    return exactRectTest(b.entry, r);
  }

  /** Whether the stroke's drawn line meets the canvas rectangle (x, y, w, h). */
  function lineIntersectsRect(el, lineState, x, y, w, h) {
    try {
      const r = normRect(x, y, w, h);
      if (!r || !el || typeof el.getAttribute !== 'function') return false;
      grid.sync();
      return rectHit(el, lineStateOf(el, lineState), r);
    } catch (e) {
      warnOnce(el, 'rectangle test failed', e && e.message);
      return false;
    }
  }

  // A polygon as a flat list without its non-finite vertices, with its box; null below three.
  function cleanPolygon(polygon) {
    if (!Array.isArray(polygon)) return null;
    const a = new Float64Array(polygon.length * 2);
    let m = 0;
    for (const p of polygon) {
      if (!p) continue;
      const x = Number(p.x);
      const y = Number(p.y);
      if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
      a[2 * m] = x;
      a[2 * m + 1] = y;
      m++;
    }
    if (m < 3) return null;
    const b = boxOfFlat(a, m);
    return { a, m, box: { x: b.minX, y: b.minY, width: b.maxX - b.minX, height: b.maxY - b.minY } };
  }

  function exactPolygonTest(entry, poly) {
    const a = entry.a;
    const n = entry.n;
    const pa = poly.a;
    const m = poly.m;
    for (let i = 0; i < n; i++) if (insideFlat(a[2 * i], a[2 * i + 1], pa, m)) return true;
    for (let i = 1; i < n; i++) {
      const ax = a[2 * i - 2];
      const ay = a[2 * i - 1];
      const bx = a[2 * i];
      const by = a[2 * i + 1];
      for (let k = 0, j = m - 1; k < m; j = k++) {
        if (crossXY(ax, ay, bx, by, pa[2 * j], pa[2 * j + 1], pa[2 * k], pa[2 * k + 1])) return true;
      }
    }
    return false;
  }

  function polygonHit(el, rec, poly) {
    const b = boundsEntry(el, rec);
    const pb = poly.box;
    if (!b || !rectsOverlap(b.padded, pb.x, pb.y, pb.width, pb.height)) return false;
    return exactPolygonTest(b.entry, poly);
  }

  /** Whether the stroke's drawn line meets the canvas polygon (false below three vertices). */
  function lineIntersectsPolygon(el, lineState, polygon) {
    try {
      const poly = cleanPolygon(polygon);
      if (!poly || !el || typeof el.getAttribute !== 'function') return false;
      grid.sync();
      return polygonHit(el, lineStateOf(el, lineState), poly);
    } catch (e) {
      warnOnce(el, 'polygon test failed', e && e.message);
      return false;
    }
  }

  // ---- selectability and the visible area ---------------------------------------------------

  // The layer system's own record first; `state.layers` is its published copy.
  function layerRecord(layers, id) {
    if (!id) return null;
    const list = typeof layers.getLayers === 'function' ? layers.getLayers() : state.layers;
    if (!Array.isArray(list)) return null;
    for (const l of list) if (l && l.id === id) return l;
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
      // An item without a known layer belongs to the default layer (as for the other rules).
      const rec =
        layerRecord(layers, el.dataset.layer) ||
        (typeof layers.getDefaultLayerId === 'function' ? layerRecord(layers, layers.getDefaultLayerId()) : null);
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

  function drawingHost() {
    return (typeof getBoardElement === 'function' && getBoardElement('drawingLayer')) || document.getElementById('drawing-layer');
  }

  // A uniform grid over the strokes' padded bounds. Each placed stroke has one record holding
  // what a query needs (id, layer, cached points, padded box), so a query touches no element
  // until it has a hit. Strokes are (re)placed lazily: a change seen by the watcher on the
  // drawing layer, or an explicit invalidation, marks the stroke dirty, and every query first
  // settles the dirty strokes. The watcher's pending records are taken at the start of every
  // query and test, so a change made just before it is never missed.
  const grid = (function () {
    const cells = new Map(); // cell number → Set of records
    const placed = new Map(); // element → record { el, id, layer, entry, padded, cells, big, stamp }
    const big = new Set(); // records of strokes spanning too many cells: seen by every query
    const dirty = new Set();
    let built = false;
    let observer = null;
    let host = null;
    let stamp = 0;
    let orderKnown = false; // whether the records' `order` numbers follow the document

    // Numbers every placed stroke by its place in the document; redone only after strokes were
    // added, removed or moved.
    let orderCount = 0; // strokes numbered by the last `ensureOrder`

    function ensureOrder() {
      if (orderKnown) return;
      let i = 0;
      for (const el of host.getElementsByClassName('drawn-line')) {
        const p = placed.get(el);
        if (p) p.order = i;
        i++;
      }
      orderCount = i;
      orderKnown = true;
    }

    // The records' elements in document order. A large share of the board goes by its numbers
    // into slots, in one walk (a box around 10,000 strokes sorted them in about 1.5 ms).
    // `ids`, when given, is an array that receives the records' ids in the same order.
    function inDocumentOrder(records, ids) {
      ensureOrder();
      if (records.length > 256 && records.length * 8 > orderCount) {
        const slots = new Array(orderCount);
        let ok = true;
        for (const p of records) {
          const o = p.order;
          if (!(o >= 0 && o < orderCount) || slots[o] !== undefined) {
            ok = false;
            break;
          }
          slots[o] = p;
        }
        if (ok) {
          const out = [];
          for (let i = 0; i < orderCount; i++) {
            const p = slots[i];
            if (p === undefined) continue;
            out.push(p.el);
            if (ids) ids.push(p.id);
          }
          return out;
        }
      }
      records.sort((a, b) => a.order - b.order);
      if (ids) for (const p of records) ids.push(p.id);
      return records.map((p) => p.el);
    }

    // Cells are numbered row by row; the board is 1,000,000 units wide (under 2,000 cells), and
    // strokes may lie a little outside it.
    const ROW = 1 << 16;
    const OFFSET = 1 << 15;

    function cellNumber(cx, cy) {
      return (cy + OFFSET) * ROW + (cx + OFFSET);
    }

    function cellRange(x, y, w, h) {
      return {
        x0: Math.max(-OFFSET, Math.floor(x / GRID_CELL)),
        y0: Math.max(-OFFSET, Math.floor(y / GRID_CELL)),
        x1: Math.min(OFFSET - 1, Math.floor((x + w) / GRID_CELL)),
        y1: Math.min(OFFSET - 1, Math.floor((y + h) / GRID_CELL)),
      };
    }

    function unplace(el) {
      const p = placed.get(el);
      if (!p) return;
      placed.delete(el);
      if (p.big) big.delete(p);
      for (const k of p.cells) {
        const set = cells.get(k);
        if (!set) continue;
        set.delete(p);
        if (!set.size) cells.delete(k);
      }
    }

    function place(el) {
      unplace(el);
      if (!el.isConnected || !el.classList || !el.classList.contains('drawn-line')) return null;
      const id = el.id;
      const p = { el, id, layer: el.getAttribute('data-layer'), entry: null, padded: null, cells: [], big: false, stamp: 0, order: 0 };
      orderKnown = false;
      placed.set(el, p);
      let b = null;
      try {
        b = boundsEntry(el, lineStateOf(el, null));
      } catch (e) {
        warnOnce(el, 'bounds failed', e && e.message);
      }
      if (!b) return p; // no points: never hit
      p.entry = b.entry;
      p.padded = b.padded;
      const r = cellRange(b.padded.x, b.padded.y, b.padded.width, b.padded.height);
      const count = (r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1);
      if (!(count > 0) || count > GRID_MAX_CELLS_PER_ITEM) {
        p.big = true;
        big.add(p);
        return p;
      }
      for (let cy = r.y0; cy <= r.y1; cy++) {
        for (let cx = r.x0; cx <= r.x1; cx++) {
          const k = cellNumber(cx, cy);
          let set = cells.get(k);
          if (!set) cells.set(k, (set = new Set()));
          set.add(p);
          p.cells.push(k);
        }
      }
      return p;
    }

    function isStroke(node) {
      return !!node && node.nodeType === 1 && !!node.classList && node.classList.contains('drawn-line');
    }

    function noteRecords(records) {
      for (const r of records) {
        const t = r.target;
        if (r.type === 'attributes') {
          if (!isStroke(t)) continue;
          if (r.attributeName === 'd') pointsCache.delete(t);
          if (r.attributeName === 'd' || r.attributeName === 'stroke-width') boundsCache.delete(t);
          if (built) dirty.add(t);
          continue;
        }
        if (!built) continue;
        orderKnown = false;
        for (const n of r.addedNodes) {
          if (n.nodeType !== 1) continue;
          if (isStroke(n)) dirty.add(n);
          for (const s of n.getElementsByClassName('drawn-line')) dirty.add(s);
        }
        for (const n of r.removedNodes) {
          if (n.nodeType !== 1) continue;
          if (placed.has(n)) dirty.add(n);
          for (const s of n.getElementsByClassName('drawn-line')) dirty.add(s);
        }
      }
    }

    function watch() {
      const h = drawingHost();
      if (!h) return false;
      if (h !== host) {
        if (observer) observer.disconnect();
        host = h;
        built = false;
        observer = new MutationObserver((records) => {
          noteRecords(records);
          scheduleIdlePlacing();
        });
        observer.observe(host, {
          childList: true,
          subtree: true,
          attributes: true,
          // Not `class`: a stroke has its class before it enters a layer, and the selection and
          // culling marks that come and go on it change nothing here (selecting 10,000 strokes
          // would report 10,000 changes to this watch).
          attributeFilter: ['d', 'transform', 'stroke-width', 'id', 'data-layer'],
        });
      }
      return true;
    }

    function sync() {
      if (!observer) return;
      const records = observer.takeRecords();
      if (records.length) noteRecords(records);
    }

    // Starts the index: every stroke on the layer waits to be placed.
    function start() {
      if (!watch()) return false;
      if (!built) {
        sync();
        cells.clear();
        placed.clear();
        big.clear();
        dirty.clear();
        for (const el of host.getElementsByClassName('drawn-line')) dirty.add(el);
        built = true;
      }
      return true;
    }

    function ensureBuilt() {
      if (!start()) return false;
      sync();
      if (dirty.size) {
        for (const el of dirty) place(el);
        dirty.clear();
      }
      return true;
    }

    // Strokes that wait are placed in idle time, so that the first selection on a large board
    // that was just loaded finds most of the work done.
    let idleHandle = 0;
    const IDLE_SLICE_MS = 8;

    function placeWhileIdle(deadline) {
      idleHandle = 0;
      // A gesture changes its strokes again at every frame: placing them meanwhile is work thrown
      // away (about a tenth of the main thread in a group move of 500 strokes), and a query
      // places whatever it meets. Looked at again once the gesture is over.
      if (inGesture()) {
        idleHandle = setTimeout(() => {
          idleHandle = 0;
          scheduleIdlePlacing();
        }, GESTURE_IDLE_RECHECK_MS);
        return;
      }
      try {
        sync();
        // Never more than one slice, whatever the deadline promises: an idle period that input
        // cuts short (a drag) would otherwise hold the next frame (15 ms seen in a group move).
        const until = performance.now() + IDLE_SLICE_MS;
        const more = () => performance.now() < until && (!deadline || typeof deadline.timeRemaining !== 'function' || deadline.timeRemaining() > 1);
        for (const el of dirty) {
          if (!more()) break;
          dirty.delete(el);
          place(el);
        }
      } catch (e) {
        console.warn(TAG + ' Idle indexing failed:', e);
      }
      scheduleIdlePlacing();
    }

    function scheduleIdlePlacing() {
      if (idleHandle || !built || !dirty.size) return;
      idleHandle =
        typeof requestIdleCallback === 'function'
          ? requestIdleCallback(placeWhileIdle, { timeout: 1000 })
          : setTimeout(placeWhileIdle, 50);
    }

    function warmUp() {
      if (start()) scheduleIdlePlacing();
    }

    // Calls visit(record) once for every placed stroke whose padded box meets the rectangle,
    // with its cached geometry current. A stroke whose state changed since it was placed
    // (without its element being touched) is placed again before it is judged.
    function query(x, y, w, h, visit) {
      if (!ensureBuilt()) return;
      const mark = ++stamp;
      const lines = typeof state === 'object' && state && state.lines ? state.lines : {};
      const consider = (p) => {
        if (p.stamp === mark) return;
        p.stamp = mark;
        const rec = lines[p.id];
        if (rec && typeof rec === 'object') {
          if (!p.entry || !keyMatches(p.entry.key, rec)) {
            p = place(p.el);
            if (!p) return;
            p.stamp = mark;
          }
        } else if (!p.entry || p.entry.key) {
          // No state (any more): the untransformed path, never cached.
          p = place(p.el);
          if (!p) return;
          p.stamp = mark;
        }
        if (!p.padded || !rectsOverlap(p.padded, x, y, w, h)) return;
        visit(p);
      };
      const r = cellRange(x, y, w, h);
      const span = (r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1);
      if (span > cells.size) {
        // A query larger than the occupied part of the board: walk the occupied cells instead,
        // or, when it covers most of them, every placed stroke in the order they were placed.
        // That order follows memory: a box around 10,000 strokes read their records about
        // twice as fast as going cell by cell, which jumps about the board.
        const inside = [];
        for (const k of cells.keys()) {
          const cx = (k % ROW) - OFFSET;
          const cy = Math.floor(k / ROW) - OFFSET;
          if (cx >= r.x0 && cx <= r.x1 && cy >= r.y0 && cy <= r.y1) inside.push(k);
        }
        if (inside.length * 2 >= cells.size) {
          // A stroke placed again meanwhile comes round once more at the end, and is skipped.
          for (const p of placed.values()) consider(p);
          return;
        }
        for (const k of inside) {
          const set = cells.get(k);
          if (set) for (const p of Array.from(set)) consider(p);
        }
      } else {
        for (let cy = r.y0; cy <= r.y1; cy++) {
          for (let cx = r.x0; cx <= r.x1; cx++) {
            const set = cells.get(cellNumber(cx, cy));
            if (set) for (const p of Array.from(set)) consider(p);
          }
        }
      }
      for (const p of Array.from(big)) consider(p);
    }

    return {
      query,
      sync,
      warmUp,
      inDocumentOrder,
      markDirty(el) {
        if (!built) return;
        dirty.add(el);
        scheduleIdlePlacing();
      },
      reset() {
        built = false;
      },
      stats() {
        return { built, strokes: placed.size, cells: cells.size, big: big.size, dirty: dirty.size };
      },
    };
  })();

  // The layer rule depends on the layer alone: judged once per layer and query.
  function selectableFilter(on) {
    if (!on) return null;
    const byLayer = new Map();
    return (p) => {
      let ok = byLayer.get(p.layer);
      if (ok === undefined) byLayer.set(p.layer, (ok = isItemOnSelectableLayer(p.el)));
      return ok;
    };
  }

  function collect(x, y, w, h, filter, exact, opts) {
    const hits = [];
    grid.query(x, y, w, h, (p) => {
      if (filter && !filter(p)) return;
      try {
        if (exact(p.entry)) hits.push(p);
      } catch (e) {
        warnOnce(p.el, 'hit test failed', e && e.message);
      }
    });
    return grid.inDocumentOrder(hits, opts.ids);
  }

  /**
   * Strokes whose drawn line meets the canvas rectangle, in document order. Options:
   * `selectable` (only strokes that may be selected under the layer rules); `ids`, an array
   * that receives their ids in the same order (read from the index, not from the elements).
   */
  function strokesInRect(x, y, w, h, options) {
    const r = normRect(x, y, w, h);
    if (!r) return [];
    const opts = options || {};
    return collect(r.x, r.y, r.w, r.h, selectableFilter(opts.selectable), (entry) => exactRectTest(entry, r), opts);
  }

  /** Strokes whose drawn line meets the canvas polygon, in document order (options as above). */
  function strokesInPolygon(polygon, options) {
    const poly = cleanPolygon(polygon);
    if (!poly) return [];
    const opts = options || {};
    const pb = poly.box;
    return collect(pb.x, pb.y, pb.width, pb.height, selectableFilter(opts.selectable), (entry) => exactPolygonTest(entry, poly), opts);
  }

  /** Strokes whose cached padded bounds meet the rectangle (no exact test), unordered. */
  function candidatesInRect(x, y, w, h) {
    const r = normRect(x, y, w, h);
    if (!r) return [];
    const out = [];
    grid.query(r.x, r.y, r.w, r.h, (p) => out.push(p.el));
    return out;
  }

  // The index starts once the board is there; items restored later are placed as they come.
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => grid.warmUp(), { once: true });
  else grid.warmUp();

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
