// Stroke attribute edits from the context menu: colour, width and dash of the right-clicked stroke,
// or of every selected stroke when it is part of the selection. Collaborators get each change;
// these edits are not recorded in history.

(function () {
  'use strict';

  const TAG = '[Drawing]';
  const DASH_PATTERN = '8, 8';

  function isStroke(el) {
    return !!el && el.namespaceURI === 'http://www.w3.org/2000/svg' && el.classList.contains('drawn-line');
  }

  function targetStrokes() {
    const target = state.ctxTarget && state.ctxTarget.el;
    if (!isStroke(target)) return [];
    if (state.selectedIds.indexOf(target.id) === -1) return [target];
    return state.selectedIds.map((id) => document.getElementById(id)).filter(isStroke);
  }

  function isFilledShape(el) {
    const fill = el.getAttribute('fill');
    const stroke = el.getAttribute('stroke');
    return !!fill && fill !== 'none' && (!stroke || stroke === 'none');
  }

  function setColour(el, colour) {
    if (isFilledShape(el)) {
      el.setAttribute('fill', colour);
    } else {
      el.setAttribute('stroke', colour);
      const fill = el.getAttribute('fill');
      if (fill && fill !== 'none') el.setAttribute('fill', colour);
    }
    el.classList.remove('dynamic-ink');
  }

  function setWidth(el, width) {
    el.setAttribute('stroke-width', String(width));
    if (typeof lineHasEditablePoints === 'function' && lineHasEditablePoints(el)) {
      if (typeof syncLinePathFromState === 'function') syncLinePathFromState(el);
      if (typeof applyLineTransform === 'function') {
        try { applyLineTransform(el.id); } catch (e) { console.warn(TAG + ' applyLineTransform failed:', e); }
      }
    }
    for (const name of ['invalidateGeometryCache', 'invalidateLineGeometryCache']) {
      if (typeof window[name] === 'function') {
        try { window[name](el); } catch (e) { /* nothing cached */ }
      }
    }
  }

  function publish(el) {
    try {
      if (!(window.CollabHooks && window.Collaboration && typeof Collaboration.isActive === 'function' && Collaboration.isActive())) return;
      if (typeof CollabHooks.pathUpdate !== 'function') return;
      const dash = el.getAttribute('stroke-dasharray');
      CollabHooks.pathUpdate(el.id, {
        stroke: el.getAttribute('stroke'),
        fill: el.getAttribute('fill'),
        width: el.getAttribute('stroke-width'),
        dash: !!dash && dash !== 'none',
      });
    } catch (e) {
      console.warn(TAG + ' Publishing a stroke edit failed:', e);
    }
  }

  /**
   * Applies a context-menu edit: `attribute` "color" (a colour text), "width" (an integer of at
   * least 1) or "dash" (toggles the dash pattern). `input` is the menu control that changed, when
   * there is one. Returns the number of strokes changed.
   */
  function updateLineAttr(attribute, value, input) {
    const strokes = targetStrokes();
    if (!strokes.length) return 0;
    let apply = null;
    if (attribute === 'color' || attribute === 'colour' || attribute === 'stroke') {
      const colour = typeof value === 'string' ? value.trim() : '';
      if (!colour) return 0;
      apply = (el) => setColour(el, colour);
    } else if (attribute === 'width') {
      const n = Math.round(Number(value));
      const width = Number.isFinite(n) && n >= 1 ? n : 1;
      if (input && 'value' in input) input.value = String(width);
      apply = (el) => setWidth(el, width);
    } else if (attribute === 'dash' || attribute === 'dashed') {
      apply = (el) => {
        const dash = el.getAttribute('stroke-dasharray');
        if (dash && dash !== 'none') el.removeAttribute('stroke-dasharray');
        else el.setAttribute('stroke-dasharray', DASH_PATTERN);
      };
    } else {
      return 0;
    }
    for (const el of strokes) {
      apply(el);
      publish(el);
    }
    if (typeof updateGizmo === 'function') {
      try { updateGizmo(); } catch (e) { /* the gizmo follows on the next selection */ }
    }
    if (typeof markProjectDirty === 'function') {
      try { markProjectDirty(); } catch (e) { /* marked by the next edit */ }
    } else {
      state.isProjectDirty = true;
    }
    return strokes.length;
  }

  window.updateLineAttr = updateLineAttr;
})();
