// A stroke's drawn transform: its record's rotation, scale and translation about the centre of
// its local bounds, written as the element's transform text. The local bounds are kept per
// element while the geometry text, the point list and the width stay the same, so that moving
// hundreds of strokes in one frame measures none of them again.

(function () {
  'use strict';
  const TAG = '[Transform]';
  const GLOW_OUTER_PX = 4;
  const GLOW_INNER_PX = 1;

  const boundsCache = new WeakMap();

  function finite(value, fallback) {
    const n = Number(value);
    return Number.isFinite(n) ? n : fallback;
  }

  function pair(value, fx, fy) {
    return { x: finite(value && value.x, fx), y: finite(value && value.y, fy) };
  }

  /**
   * Local (untransformed) bounds of a stroke element, reused while its geometry text, its point
   * list and its width are unchanged. `lineState` overrides the stored record (a candidate point
   * list) and is never cached.
   */
  function getCachedLineLocalBounds(el, lineState) {
    if (!el || typeof getLineLocalBounds !== 'function') return null;
    if (lineState) return getLineLocalBounds(el, lineState);
    const rec = state.lines[el.id] || null;
    const hit = boundsCache.get(el);
    // While items are moved, resized or rotated their geometry stays as it is: the cached bounds
    // are used without reading the (long) geometry text of every stroke on every frame.
    if (hit && hit.points === (rec ? rec.points : undefined) && (state.isDragging || state.isResizing || state.isRotating)) return hit.bounds;
    const d = el.getAttribute('d') || '';
    const width = el.getAttribute('stroke-width') || '';
    const points = rec ? rec.points : undefined;
    const arrow = el.dataset ? el.dataset.arrow : undefined;
    if (hit && hit.d === d && hit.width === width && hit.points === points && hit.arrow === arrow) return hit.bounds;
    const bounds = getLineLocalBounds(el, rec);
    if (bounds) boundsCache.set(el, { d, width, points, arrow, bounds });
    return bounds;
  }

  /** The transform text for translate t, rotation r and scale s about the local centre c. */
  function lineTransformText(t, c, r, s) {
    return 'translate(' + t.x + ', ' + t.y + ') translate(' + c.x + ', ' + c.y + ') rotate(' + r + ') scale(' + s.x + ', ' + s.y + ') translate(' + -c.x + ', ' + -c.y + ')';
  }

  /**
   * Writes a stroke's drawn transform from its record and stores the text as `transform`.
   * Unless `skipGlow`, the selection glow radii are divided by the mean scale so that the glow
   * keeps its on-screen size. Returns false when the stroke or its record is missing.
   */
  function applyLineTransform(id, skipGlow) {
    const el = typeof id === 'string' ? document.getElementById(id) : null;
    const rec = el ? state.lines[id] : null;
    if (!el || !rec) return false;
    if (typeof invalidateGeometryCache === 'function') {
      try { invalidateGeometryCache(el); } catch (e) { /* nothing cached */ }
    }
    const b = getCachedLineLocalBounds(el);
    if (!b) return false;
    const t = pair(rec.translate, 0, 0);
    const s = pair(rec.scale, 1, 1);
    const r = finite(rec.rotation, 0);
    const text = lineTransformText(t, { x: b.centerX, y: b.centerY }, r, s);
    el.setAttribute('transform', text);
    rec.transform = text;
    if (!skipGlow) {
      const a = (Math.abs(s.x) + Math.abs(s.y)) / 2 || 1;
      el.style.setProperty('--glow-radius', GLOW_OUTER_PX / a + 'px');
      el.style.setProperty('--glow-radius-inner', GLOW_INNER_PX / a + 'px');
    }
    return true;
  }

  // A fading glow is a blurred shadow per stroke drawn again on every frame of the fade: with
  // hundreds of strokes in software drawing the fade alone held the start of a drag for about a
  // second. Beyond this many strokes their glow goes at once.
  const GLOW_FADE_MAX_STROKES = 50;

  /**
   * Called as a gesture marks `count` strokes `transforming`, before it does: their glow fades out
   * when they are few and goes at once when they are many.
   */
  function prepareGlowFade(count) {
    const host = getBoardElement('drawingLayer');
    if (host) host.classList.toggle('glow-cut', Number(count) > GLOW_FADE_MAX_STROKES);
  }

  /** A local point of a stroke in canvas coordinates: R(r) · S(s) · (p − c) + c + t. */
  function lineLocalToCanvas(p, c, rec) {
    const t = pair(rec && rec.translate, 0, 0);
    const s = pair(rec && rec.scale, 1, 1);
    const rad = (finite(rec && rec.rotation, 0) * Math.PI) / 180;
    const cos = Math.cos(rad);
    const sin = Math.sin(rad);
    const x = (p.x - c.x) * s.x;
    const y = (p.y - c.y) * s.y;
    return { x: x * cos - y * sin + c.x + t.x, y: x * sin + y * cos + c.y + t.y };
  }

  /** The inverse of lineLocalToCanvas; scale factors below 0.0001 in size count as ±0.0001. */
  function lineCanvasToLocal(p, c, rec) {
    const t = pair(rec && rec.translate, 0, 0);
    const s = pair(rec && rec.scale, 1, 1);
    const rad = (finite(rec && rec.rotation, 0) * Math.PI) / 180;
    const cos = Math.cos(rad);
    const sin = Math.sin(rad);
    const floor = (v) => (Math.abs(v) < 0.0001 ? (v < 0 ? -0.0001 : 0.0001) : v);
    const x = p.x - t.x - c.x;
    const y = p.y - t.y - c.y;
    return { x: (x * cos + y * sin) / floor(s.x) + c.x, y: (-x * sin + y * cos) / floor(s.y) + c.y };
  }

  try {
    Object.assign(window, { applyLineTransform, prepareGlowFade, getCachedLineLocalBounds, lineTransformText, lineLocalToCanvas, lineCanvasToLocal });
  } catch (e) {
    console.error(TAG + ' Publishing the stroke transform failed:', e);
  }
})();
