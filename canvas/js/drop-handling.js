// Drag and drop onto the board. The overlay counts enters and leaves because every child
// element the pointer crosses fires its own pair; only the last leave really leaves.

(function () {
  'use strict';

  let dropOverlayDepth = 0;

  function isFileDrag(e) {
    const types = e.dataTransfer && e.dataTransfer.types;
    return !!types && Array.prototype.indexOf.call(types, 'Files') !== -1;
  }

  function setDropOverlayVisible(visible) {
    const overlay = document.getElementById('drop-overlay');
    if (overlay) overlay.classList.toggle('visible', visible);
    document.body.classList.toggle('drag-active', visible);
  }

  function handleViewportDrag(e) {
    const fileDrag = isFileDrag(e);
    // Layers are reordered by dragging inside their panel; those drags are not ours.
    if (!fileDrag && closestElement(e.target, '#layer-panel')) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.type === 'drop') {
      dropOverlayDepth = 0;
      setDropOverlayVisible(false);
      if (typeof handleDrop === 'function') {
        try { handleDrop(e); } catch (err) { console.error('[IO] Drop failed:', err); }
      }
      return;
    }
    if (!fileDrag) return;
    if (e.type === 'dragenter') {
      dropOverlayDepth += 1;
      setDropOverlayVisible(true);
    } else if (e.type === 'dragleave') {
      dropOverlayDepth -= 1;
      if (dropOverlayDepth <= 0) {
        dropOverlayDepth = 0;
        setDropOverlayVisible(false);
      }
    }
  }

  function installDropHandling(viewport) {
    if (!viewport) return;
    for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) viewport.addEventListener(type, handleViewportDrag);
  }

  window.installDropHandling = installDropHandling;
})();
