// Stroke geometry text and the records behind it: the two smoothing schemes (legacy midpoint
// quadratics for ink, a uniform anchor spline for vertex lines), the arrow head, local bounds
// (the pivot of a stroke's transform), editable point lists and the copies of points, scale and
// translate that undo, paste, files and collaborators use. Also repairs stroke records that come
// from outside before they are built.

(function () {
  'use strict';

  const TAG = '[Drawing]';
  const SPLINE_DUPLICATE_DISTANCE = 0.05;
  const SPLINE_BOUNDS_SAMPLES = 12;
  const ARROW_MIN_LENGTH = 10;
  const ARROW_WIDTH_FACTOR = 4;
  const ARROW_SPREAD = Math.PI / 6;
  const DEFAULT_WIDTH = 2;

  // ---- records ----------------------------------------------------------------------------------

  function numberOf(value) {
    if (typeof value === 'number') return value;
    if (typeof value === 'string' && value.trim() !== '') return Number(value);
    return NaN;
  }

  /** 1 (legacy smoothing) or 2 (anchor spline); anything else is 2. */
  function resolveLinePointsVersion(v) {
    return numberOf(v) === 1 ? 1 : 2;
  }

  /** Numeric copies of the entries with finite x and y; null when fewer than two remain. */
  function normalizeLinePoints(points) {
    if (!Array.isArray(points)) return null;
    const out = [];
    for (const p of points) {
      if (!p || typeof p !== 'object') continue;
      const x = numberOf(p.x);
      const y = numberOf(p.y);
      if (Number.isFinite(x) && Number.isFinite(y)) out.push({ x, y });
    }
    return out.length >= 2 ? out : null;
  }

  function cloneLinePoints(points) {
    return normalizeLinePoints(points);
  }

  function pairOf(value, fallback) {
    const v = value && typeof value === 'object' ? value : {};
    const x = numberOf(v.x);
    const y = numberOf(v.y);
    return { x: Number.isFinite(x) ? x : fallback, y: Number.isFinite(y) ? y : fallback };
  }

  function cloneLineScale(scale) {
    return pairOf(scale, 1);
  }

  function cloneLineTranslate(translate) {
    return pairOf(translate, 0);
  }

  function strokeWidthOf(el, fallback) {
    const w = el && typeof el.getAttribute === 'function' ? numberOf(el.getAttribute('stroke-width')) : NaN;
    return Number.isFinite(w) && w >= 0 ? w : fallback;
  }

  // ---- geometry text ----------------------------------------------------------------------------

  function xy(p) {
    return p.x + ' ' + p.y;
  }

  /** Legacy smoothing: a quadratic through the midpoints of consecutive points. */
  function buildSmoothLinePath(points) {
    const n = points.length;
    if (n < 2) return n === 1 ? 'M ' + xy(points[0]) + ' L ' + xy(points[0]) : '';
    const parts = ['M ' + xy(points[0])];
    if (n === 2) {
      parts.push('L ' + xy(points[1]));
      return parts.join(' ');
    }
    for (let i = 1; i < n; i++) {
      const prev = points[i - 1];
      const mid = { x: (prev.x + points[i].x) / 2, y: (prev.y + points[i].y) / 2 };
      parts.push(i === 1 ? 'L ' + xy(mid) : 'Q ' + xy(prev) + ' ' + xy(mid));
    }
    parts.push('L ' + xy(points[n - 1]));
    return parts.join(' ');
  }

  function splineAnchors(points) {
    const anchors = [points[0]];
    for (let i = 1; i < points.length; i++) {
      const last = anchors[anchors.length - 1];
      if (Math.hypot(points[i].x - last.x, points[i].y - last.y) < SPLINE_DUPLICATE_DISTANCE) continue;
      anchors.push(points[i]);
    }
    return anchors;
  }

  function splineControls(a, i) {
    const p1 = a[i];
    const p2 = a[i + 1];
    const p0 = i > 0 ? a[i - 1] : p1;
    const p3 = i + 2 < a.length ? a[i + 2] : p2;
    return {
      p1,
      p2,
      c1: { x: p1.x + (p2.x - p0.x) / 6, y: p1.y + (p2.y - p0.y) / 6 },
      c2: { x: p2.x - (p3.x - p1.x) / 6, y: p2.y - (p3.y - p1.y) / 6 },
    };
  }

  /** Anchor spline: a uniform Catmull-Rom curve through every anchor, as cubic segments. */
  function buildAnchorSplinePath(points) {
    if (points.length === 2) return 'M ' + xy(points[0]) + ' L ' + xy(points[1]);
    const a = splineAnchors(points);
    const parts = ['M ' + xy(a[0])];
    for (let i = 0; i + 1 < a.length; i++) {
      const s = splineControls(a, i);
      parts.push('C ' + xy(s.c1) + ' ' + xy(s.c2) + ' ' + xy(s.p2));
    }
    return parts.join(' ');
  }

  function splineSamples(points) {
    if (points.length === 2) return points.slice();
    const a = splineAnchors(points);
    const out = [a[0]];
    for (let i = 0; i + 1 < a.length; i++) {
      const s = splineControls(a, i);
      for (let k = 1; k <= SPLINE_BOUNDS_SAMPLES; k++) {
        const t = k / SPLINE_BOUNDS_SAMPLES;
        const u = 1 - t;
        const b0 = u * u * u;
        const b1 = 3 * u * u * t;
        const b2 = 3 * u * t * t;
        const b3 = t * t * t;
        out.push({
          x: b0 * s.p1.x + b1 * s.c1.x + b2 * s.c2.x + b3 * s.p2.x,
          y: b0 * s.p1.y + b1 * s.c1.y + b2 * s.c2.y + b3 * s.p2.y,
        });
      }
    }
    return out;
  }

  /** Tip and wings of the arrow head at the end of a point list (direction of its last two points). */
  function getArrowHeadGeometry(points, strokeWidth) {
    if (!Array.isArray(points) || points.length < 2) return null;
    const tip = points[points.length - 1];
    const from = points[points.length - 2];
    const theta = Math.atan2(tip.y - from.y, tip.x - from.x);
    const w = numberOf(strokeWidth);
    const length = Math.max(ARROW_MIN_LENGTH, ARROW_WIDTH_FACTOR * (Number.isFinite(w) ? w : DEFAULT_WIDTH));
    return {
      tip: { x: tip.x, y: tip.y },
      left: { x: tip.x - length * Math.cos(theta - ARROW_SPREAD), y: tip.y - length * Math.sin(theta - ARROW_SPREAD) },
      right: { x: tip.x - length * Math.cos(theta + ARROW_SPREAD), y: tip.y - length * Math.sin(theta + ARROW_SPREAD) },
      length,
    };
  }

  function arrowText(head) {
    return 'M ' + xy(head.tip) + ' L ' + xy(head.left) + ' M ' + xy(head.tip) + ' L ' + xy(head.right);
  }

  /** The points the arrow direction is taken from: the spline's anchors, or the points as they are. */
  function arrowBasePoints(points, version) {
    return version === 2 && points.length > 2 ? splineAnchors(points) : points;
  }

  /** Geometry text for a point list: the version's body, then the arrow head when asked; '' when invalid. */
  function buildLinePathDFromPoints(points, options) {
    const opts = options || {};
    const clean = normalizeLinePoints(points);
    if (!clean) return '';
    const version = resolveLinePointsVersion(opts.pointsVersion);
    let d = version === 1 ? buildSmoothLinePath(clean) : buildAnchorSplinePath(clean);
    if (opts.arrow) {
      const head = getArrowHeadGeometry(arrowBasePoints(clean, version), opts.strokeWidth);
      if (head) d += ' ' + arrowText(head);
    }
    return d;
  }

  function invalidateCache(el) {
    for (const name of ['invalidateGeometryCache', 'invalidateLineGeometryCache']) {
      if (typeof window[name] === 'function') {
        try { window[name](el); } catch (e) { /* nothing cached */ }
      }
    }
  }

  /** Writes the geometry built from points into a stroke element; an invalid list changes nothing. */
  function renderSmoothLine(pathEl, points, options) {
    if (!pathEl || typeof pathEl.setAttribute !== 'function') return false;
    const d = buildLinePathDFromPoints(points, options);
    if (!d) return false;
    pathEl.setAttribute('d', d);
    invalidateCache(pathEl);
    return true;
  }

  // ---- bounds -----------------------------------------------------------------------------------

  function boxOf(points, minSize) {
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
    return widen({ x: minX, y: minY, width: maxX - minX, height: maxY - minY }, minSize);
  }

  // A box thinner than the stroke is widened to the stroke's width about its centre, so a straight
  // horizontal or vertical stroke still has a height or width to rotate and scale about.
  function widen(box, minSize) {
    const size = Number.isFinite(minSize) && minSize > 0 ? minSize : DEFAULT_WIDTH;
    let { x, y, width, height } = box;
    if (!(width >= size)) {
      x -= (size - (width > 0 ? width : 0)) / 2;
      width = size;
    }
    if (!(height >= size)) {
      y -= (size - (height > 0 ? height : 0)) / 2;
      height = size;
    }
    return { x, y, width, height, centerX: x + width / 2, centerY: y + height / 2 };
  }

  /** Local bounds of a point list as drawn (spline samples for version 2) plus the arrow head. */
  function getLinePointBounds(points, options) {
    const opts = options || {};
    const clean = normalizeLinePoints(points);
    if (!clean) return null;
    const version = resolveLinePointsVersion(opts.pointsVersion);
    const render = version === 2 ? splineSamples(clean) : clean.slice();
    if (opts.arrow) {
      const head = getArrowHeadGeometry(arrowBasePoints(clean, version), opts.strokeWidth);
      if (head) render.push(head.tip, head.left, head.right);
    }
    const w = numberOf(opts.strokeWidth);
    return boxOf(render, Number.isFinite(w) && w > 0 ? w : DEFAULT_WIDTH);
  }

  /** Local (untransformed) bounds of a stroke, the pivot of its rotation and scale. */
  function getLineLocalBounds(el, lineState) {
    if (!el) return null;
    const rec = lineState || (state.lines && state.lines[el.id]) || null;
    const width = strokeWidthOf(el, DEFAULT_WIDTH) || DEFAULT_WIDTH;
    const points = rec ? normalizeLinePoints(rec.points) : null;
    if (points) {
      return getLinePointBounds(points, { pointsVersion: rec.pointsVersion, arrow: el.dataset && el.dataset.arrow === 'true', strokeWidth: width });
    }
    let box = null;
    try {
      box = typeof el.getBBox === 'function' ? el.getBBox() : null;
    } catch (e) {
      box = null;
    }
    // A stroke that is not rendered (a hidden layer) reports an empty box at the origin: its
    // geometry text is measured instead.
    if ((!box || (box.x === 0 && box.y === 0 && box.width === 0 && box.height === 0)) && typeof parsePath === 'function') {
      let flat = null;
      try { flat = parsePath(el.getAttribute('d') || ''); } catch (e) { flat = null; }
      if (Array.isArray(flat) && flat.length) return boxOf(flat, width);
    }
    if (!box || !Number.isFinite(box.x) || !Number.isFinite(box.y)) return null;
    return widen({ x: box.x, y: box.y, width: box.width, height: box.height }, width);
  }

  // ---- editable points --------------------------------------------------------------------------

  function lineRecord(el, create) {
    if (!el || !el.id || typeof state !== 'object' || !state) return null;
    if (!state.lines) state.lines = {};
    let rec = state.lines[el.id];
    if (!rec && create) rec = state.lines[el.id] = { rotation: 0, scale: { x: 1, y: 1 }, translate: { x: 0, y: 0 }, transform: '' };
    return rec || null;
  }

  function lineHasEditablePoints(el) {
    const rec = lineRecord(el, false);
    return !!(rec && normalizeLinePoints(rec.points));
  }

  function getEditableLinePoints(el) {
    const rec = lineRecord(el, false);
    return rec ? normalizeLinePoints(rec.points) : null;
  }

  function getEditableLinePointsVersion(el) {
    const rec = lineRecord(el, false);
    return rec && normalizeLinePoints(rec.points) ? resolveLinePointsVersion(rec.pointsVersion) : null;
  }

  /** Rewrites a stroke's geometry from its stored points (spline, its own arrow mark and width). */
  function syncLinePathFromState(el) {
    const points = getEditableLinePoints(el);
    if (!points) return false;
    const d = buildLinePathDFromPoints(points, { pointsVersion: 2, arrow: el.dataset.arrow === 'true', strokeWidth: strokeWidthOf(el, DEFAULT_WIDTH) });
    if (d) el.setAttribute('d', d);
    invalidateCache(el);
    return !!d;
  }

  /**
   * Stores a normalised copy of points as the stroke's editable points (always version 2) and,
   * unless `render` is false or `skipRender` set, rewrites its geometry. An invalid list removes
   * the editable points.
   */
  function setLineEditablePoints(el, points, options) {
    const opts = options || {};
    const rec = lineRecord(el, true);
    if (!rec) return false;
    const clean = normalizeLinePoints(points);
    if (!clean) {
      delete rec.points;
      delete rec.pointsVersion;
      return false;
    }
    rec.points = clean;
    rec.pointsVersion = 2;
    if (opts.render !== false && !opts.skipRender) syncLinePathFromState(el);
    return true;
  }

  // ---- records from outside ---------------------------------------------------------------------

  // Arguments per command, by character code; -1 for characters that are not commands.
  const PATH_ARGS = new Int8Array(128).fill(-1);
  for (const [letters, n] of [['Mm', 2], ['Ll', 2], ['Hh', 1], ['Vv', 1], ['Cc', 6], ['Ss', 4], ['Qq', 4], ['Tt', 2], ['Aa', 7], ['Zz', 0]]) {
    for (const ch of letters) PATH_ARGS[ch.charCodeAt(0)] = n;
  }
  const WHITE_SPACE = /\s/;
  const isDigit = (c) => c >= 48 && c <= 57;

  function isSeparator(c) {
    if (c === 32 || c === 44 || (c >= 9 && c <= 13)) return true;
    return c > 127 && WHITE_SPACE.test(String.fromCharCode(c));
  }

  /**
   * Where the number starting at `i` ends (a sign, digits with an optional fraction or a bare
   * fraction, an optional exponent), or -1 when no number starts there or the number is not
   * finite. A cut-off exponent ("1e") is not part of a number.
   */
  function numberEnd(text, i) {
    const start = i;
    const n = text.length;
    let c = text.charCodeAt(i);
    if (c === 43 || c === 45) c = text.charCodeAt(++i);
    let digits = 0;
    while (isDigit(c)) { c = text.charCodeAt(++i); digits++; }
    if (c === 46) {
      c = text.charCodeAt(++i);
      while (isDigit(c)) { c = text.charCodeAt(++i); digits++; }
    }
    if (digits === 0) return -1;
    let exponent = false;
    if (c === 69 || c === 101) {
      let j = i + 1;
      let e = text.charCodeAt(j);
      if (e === 43 || e === 45) e = text.charCodeAt(++j);
      if (isDigit(e)) {
        while (j < n && isDigit(text.charCodeAt(j))) j++;
        i = j;
        exponent = true;
      }
    }
    // Only an exponent or hundreds of digits can overflow to infinity.
    if ((exponent || i - start > 300) && !Number.isFinite(Number(text.slice(start, i)))) return -1;
    return i;
  }

  /**
   * Whether a geometry text is a well-formed vector path: starts with a move, only known
   * commands, finite numbers, and whole argument groups for each command. One pass over the
   * characters: files carry thousands of paths of hundreds of numbers each.
   */
  function isValidPathText(d) {
    if (typeof d !== 'string') return false;
    const n = d.length;
    let args = -1; // arguments of the current command; -1 before the first
    let count = 0;
    const groupsWhole = () => args <= 0 || (count > 0 && count % args === 0);
    let i = 0;
    while (i < n) {
      const c = d.charCodeAt(i);
      if (isSeparator(c)) { i++; continue; }
      const commandArgs = c < 128 ? PATH_ARGS[c] : -1;
      if (commandArgs >= 0) {
        if (args < 0 ? c !== 77 && c !== 109 : !groupsWhole()) return false;
        args = commandArgs;
        count = 0;
        i++;
        continue;
      }
      if (args <= 0) return false;
      const end = numberEnd(d, i);
      if (end < 0) return false;
      count++;
      i = end;
    }
    return args >= 0 && groupsWhole();
  }

  /**
   * A stroke record (drawing snapshot, stored path, collaborator item) made safe to build:
   * non-finite numbers take their defaults, an empty or broken point list is dropped, and a
   * geometry text that does not parse is rebuilt from the points when there are some. Returns
   * null (with a logged message) when nothing drawable is left; never throws.
   */
  function repairStrokeRecord(record) {
    try {
      if (!record || typeof record !== 'object' || Array.isArray(record)) {
        console.warn(TAG + ' Skipping a stroke record that is not an object');
        return null;
      }
      const out = Object.assign({}, record);
      const notes = [];
      const points = out.points === undefined ? null : normalizeLinePoints(out.points);
      if (out.points !== undefined && !points) {
        notes.push('dropped an empty or invalid point list');
        delete out.points;
        delete out.pointsVersion;
      } else if (points) {
        if (points.length !== out.points.length) notes.push('dropped points without finite coordinates');
        out.points = points;
        out.pointsVersion = resolveLinePointsVersion(out.pointsVersion);
      }
      const width = numberOf(out.width);
      if (out.width !== undefined && !(Number.isFinite(width) && width >= 0)) {
        notes.push('width ' + String(out.width) + ' → 2');
        out.width = '2';
      }
      const rotation = numberOf(out.rotation);
      if (out.rotation !== undefined && !Number.isFinite(rotation)) {
        notes.push('rotation → 0');
        out.rotation = 0;
      }
      for (const [key, fallback] of [['scale', 1], ['translate', 0]]) {
        if (out[key] === undefined) continue;
        const copy = pairOf(out[key], fallback);
        const v = out[key] && typeof out[key] === 'object' ? out[key] : {};
        if (copy.x !== numberOf(v.x) || copy.y !== numberOf(v.y)) notes.push(key + ' repaired');
        out[key] = copy;
      }
      for (const key of ['opacity', 'fillOpacity', 'layerOrder']) {
        if (out[key] === undefined || out[key] === null) continue;
        if (!Number.isFinite(numberOf(out[key]))) {
          notes.push(key + ' dropped');
          delete out[key];
        }
      }
      if (!isValidPathText(out.d)) {
        const rebuilt = points ? buildLinePathDFromPoints(points, { pointsVersion: out.pointsVersion, arrow: out.arrow === true, strokeWidth: out.width }) : '';
        if (!rebuilt) {
          console.warn(TAG + ' Skipping stroke ' + String(out.id) + ': its path text does not parse and it has no points to rebuild it from');
          return null;
        }
        notes.push('path text rebuilt from its points');
        out.d = rebuilt;
      }
      if (notes.length) console.warn(TAG + ' Repaired stroke ' + String(out.id) + ': ' + notes.join('; '));
      return out;
    } catch (e) {
      console.warn(TAG + ' Skipping a stroke record that could not be read:', e);
      return null;
    }
  }

  Object.assign(window, {
    resolveLinePointsVersion,
    normalizeLinePoints,
    cloneLinePoints,
    cloneLineScale,
    cloneLineTranslate,
    buildSmoothLinePath,
    buildAnchorSplinePath,
    getArrowHeadGeometry,
    buildLinePathDFromPoints,
    renderSmoothLine,
    getLinePointBounds,
    getLineLocalBounds,
    lineHasEditablePoints,
    getEditableLinePoints,
    getEditableLinePointsVersion,
    setLineEditablePoints,
    syncLinePathFromState,
    isValidPathText,
    repairStrokeRecord,
  });
})();
