// Main start-up: wires the board's global event routing, centres an empty board as early as
// possible, and runs the load-time initialisation once every sub-resource has arrived.

(function () {
  'use strict';

  function shouldAutoCenterCanvas() {
    if (window.__bootRestoreHold) return false;
    if (state.notes && Object.keys(state.notes).length > 0) return false;
    // Only notes on the board count; the composer's preview note lives outside the canvas.
    const content = getBoardElement('content');
    return !(content && content.querySelector('.note'));
  }

  function centerIfPristine() {
    if (window.shouldAutoCenterCanvas()) centerCanvasView();
  }

  function runInitStep(failureMessage, step) {
    try {
      step();
    } catch (err) {
      console.error(failureMessage, err);
    }
  }

  function bindPress(el, onPress) {
    if (!el) return;
    el.addEventListener('mousedown', onPress);
    el.addEventListener('touchstart', (e) => {
      e.preventDefault();
      onPress(e);
    }, { passive: false });
  }

  function runLoadTimeInit() {
    runInitStep('[Init] Failed to load local state:', () => {
      if (typeof loadLocalState === 'function') loadLocalState();
    });
    runInitStep('[Init] Failed to init hotkeys:', () => {
      if (typeof initHotkeys === 'function') initHotkeys();
    });
    // Late on purpose: a project restore brings its own layout and must win.
    setTimeout(() => {
      runInitStep('[Init] Default background preset failed:', () => {
        if (typeof applyDefaultBackgroundPresetIfPristine === 'function') applyDefaultBackgroundPresetIfPristine();
      });
    }, 800);
    runInitStep('[Init] Failed to init DOM cache / path preview:', () => {
      initDOMCache();
      if (window.PathHoverPreview) {
        if (typeof PathHoverPreview.init === 'function') PathHoverPreview.init();
        if (typeof PathHoverPreview.setEnabled === 'function') PathHoverPreview.setEnabled(state.tool === 'select' || state.tool === 'move');
      }
    });
    runInitStep('[Init] Failed to attach drop handling:', () => {
      installDropHandling(getBoardElement('viewport'));
    });
    runInitStep('[Init] Failed to attach gizmo and dock handles:', () => {
      const gizmo = getBoardElement('gizmo');
      if (gizmo) {
        gizmo.querySelectorAll('.gizmo-handle, [data-handle]').forEach((handle) => {
          bindPress(handle, (e) => {
            if (typeof startTransform === 'function') startTransform(e);
          });
        });
      }
      bindPress(document.getElementById('dock-drag-handle'), (e) => {
        if (typeof startDockDrag === 'function') startDockDrag(e);
      });
    });
    runInitStep('[Init] Failed to attach wheel and resize handling:', () => {
      const viewport = getBoardElement('viewport');
      if (viewport) viewport.addEventListener('wheel', zoomCanvas, { passive: false });
      window.addEventListener('resize', () => {
        if (typeof handleDockViewportResize === 'function') handleDockViewportResize();
      });
    });
    requestAnimationFrame(() => requestAnimationFrame(centerIfPristine));
    setTimeout(centerIfPristine, 350);
    setTimeout(() => {
      runInitStep('[Init] Onboarding failed to start:', () => {
        if (typeof initOnboarding === 'function') initOnboarding();
      });
    }, 350);
  }

  function onDocumentReady() {
    syncZoomControls();
    // A slow image or font must not leave the user at the board's origin until the load event.
    setTimeout(centerIfPristine, 0);
  }

  window.shouldAutoCenterCanvas = shouldAutoCenterCanvas;

  installPointerRouting();
  window.addEventListener('pagehide', () => {
    if (typeof saveLocalState === 'function') {
      try { saveLocalState(); } catch (err) { console.error('[Boot] Saving local state on unload failed:', err); }
    }
  });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', onDocumentReady);
  else onDocumentReady();
  if (document.readyState === 'complete') runLoadTimeInit();
  else window.addEventListener('load', runLoadTimeInit);
})();
