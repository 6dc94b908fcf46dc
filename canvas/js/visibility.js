// Level of detail and the visibility manager.
//
// `updateLOD(content, scale)` switches the whole board into simpler styles as the zoom falls
// through five bands; the classes are cumulative, so a deeper band keeps every simplification of
// the shallower ones. `VisibilityManager` (also `visibilityManager`) follows which notes are near
// the viewport: it loads media as they approach, gives each visible note a detail class by its
// size on screen, picks image resolutions from the resource store, pauses GIFs when zoomed out
// and stops painting off-screen notes at the deepest zoom.

var LOD_THRESHOLDS = Object.freeze({ full: 0.8, medium: 0.5, low: 0.38, minimal: 0.3 });
var LOD_BANDS = Object.freeze([
  { name: 'lod-full', min: LOD_THRESHOLDS.full },
  { name: 'lod-medium', min: LOD_THRESHOLDS.medium },
  { name: 'lod-low', min: LOD_THRESHOLDS.low },
  { name: 'lod-minimal', min: LOD_THRESHOLDS.minimal },
  { name: 'lod-micro', min: 0 },
]);

var updateLOD;
var VisibilityManager;

(function () {
  'use strict';

  const TAG = '[VisibilityManager]';
  const BAND_CLASSES = LOD_BANDS.map((b) => b.name);
  const SETTLE_MS = 140;
  const MOTION_PULSE_MS = 300;
  const FX_HIDDEN_BELOW = 0.5;
  const VIRTUALIZE_BELOW = 0.3;
  const GIF_PAUSE_BELOW = 0.5;
  const MEDIA_KINDS = ['image', 'video', 'gif', 'pdf'];
  const PLACEHOLDER_SRC = 'data:image/svg+xml;charset=utf-8,' +
    encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"><rect width="1" height="1" fill="#e5e5e5"/></svg>');

  let recordedBand = null;
  let settleTimer = 0;
  let switchTimer = 0;
  let latestScale = 1;

  function bandFor(scale) {
    const s = Number(scale);
    for (const band of LOD_BANDS) if (s >= band.min) return band.name;
    return LOD_BANDS[LOD_BANDS.length - 1].name;
  }

  updateLOD = function (content, scale) {
    const el = content || (typeof getBoardElement === 'function' ? getBoardElement('content') : null);
    const s = Number(scale);
    if (!el || !Number.isFinite(s) || s <= 0) return;
    latestScale = s;
    const band = bandFor(s);
    // Band classes only change at a threshold: touching them on every wheel event would
    // restyle the whole board each time.
    if (band !== recordedBand) {
      recordedBand = band;
      if (window.PerfMotion) PerfMotion.pulse(MOTION_PULSE_MS);
      el.classList.add('band-switching');
      clearTimeout(switchTimer);
      switchTimer = setTimeout(() => el.classList.remove('band-switching'), MOTION_PULSE_MS);
      el.classList.remove(...BAND_CLASSES, 'low-detail-mode');
      const depth = BAND_CLASSES.indexOf(band);
      if (depth === 0) el.classList.add('lod-full');
      else el.classList.add(...BAND_CLASSES.slice(1, depth + 1));
      if (depth >= 2) el.classList.add('low-detail-mode');
      el.dataset.lodBand = band;
      if (typeof refreshBackgroundForZoom === 'function') {
        try { refreshBackgroundForZoom(s); } catch (err) { console.warn(TAG + ' Background refresh failed:', err); }
      }
    }
    if (document.body) document.body.classList.toggle('bg-fx-zoom-hidden', s < FX_HIDDEN_BELOW);
    if (VisibilityManager && typeof VisibilityManager.updateForZoom === 'function') {
      clearTimeout(settleTimer);
      settleTimer = setTimeout(() => {
        settleTimer = 0;
        try { VisibilityManager.updateForZoom(latestScale); } catch (err) { console.error(TAG + ' Zoom pass failed:', err); }
      }, SETTLE_MS);
    }
  };

  // ---- helpers ---------------------------------------------------------------------------------

  function lowDetailOn() {
    return !!(document.body && document.body.classList.contains('low-detail'));
  }

  function inlinePx(text) {
    const m = /^(\d+(?:\.\d+)?)px$/.exec(String(text || '').trim());
    return m ? Number(m[1]) : NaN;
  }

  function noteImage(noteEl) {
    return noteEl.querySelector('img.note-image');
  }

  function isValidResId(resId) {
    return typeof resId === 'string' && resId.length > 0 && resId.length <= 200 && !/[<\s]/.test(resId);
  }

  function rm() {
    return window.ResourceManager && typeof window.ResourceManager === 'object' ? window.ResourceManager : null;
  }

  function qualityFor(size, lowDetail) {
    let q = size < 60 ? 'tiny' : size < 150 ? 'low' : size < 500 ? 'medium' : 'full';
    if (lowDetail && q === 'full') q = 'medium';
    return q;
  }

  function overlapsViewport(noteEl) {
    const cull = window.ViewCulling;
    const v = typeof getVisibleViewport === 'function' ? getVisibleViewport() : null;
    if (!v) return false;
    const x = parseFloat(noteEl.style.left) || 0;
    const y = parseFloat(noteEl.style.top) || 0;
    const w = inlinePx(noteEl.style.width) || noteEl.offsetWidth || 0;
    const h = inlinePx(noteEl.style.height) || noteEl.offsetHeight || 0;
    if (cull && !noteEl.isConnected) return false;
    return x < v.x + v.width && x + w > v.x && y < v.y + v.height && y + h > v.y;
  }

  // ---- the manager ---------------------------------------------------------------------------

  const manager = {
    observer: null,
    imageObserver: null,
    currentZoom: 1,
    visibleNotes: new Set(),
    pendingImages: new Map(),
    PLACEHOLDER_SRC,

    init() {
      if (manager.observer) return;
      const root = typeof getBoardElement === 'function' ? getBoardElement('viewport') : document.getElementById('canvas-viewport');
      const make = (cb, margin) => {
        if (window.ViewCulling && typeof ViewCulling.createViewportObserver === 'function') {
          return ViewCulling.createViewportObserver(cb, { root, rootMargin: margin, threshold: 0 });
        }
        return new IntersectionObserver(cb, { root, rootMargin: margin + 'px', threshold: 0 });
      };
      manager.observer = make((entries) => manager.handleNoteVisibility(entries), 100);
      manager.imageObserver = make((entries) => manager.handleMediaVisibility(entries), 1000);
      console.log(TAG + ' Initialized');
    },

    observeNote(noteEl) {
      if (!noteEl) return;
      if (!manager.observer) manager.init();
      manager.observer.observe(noteEl);
      if (MEDIA_KINDS.indexOf(noteEl.getAttribute('data-type')) !== -1) manager.imageObserver.observe(noteEl);
    },

    unobserveNote(noteEl) {
      if (!noteEl) return;
      if (manager.observer) manager.observer.unobserve(noteEl);
      if (manager.imageObserver) manager.imageObserver.unobserve(noteEl);
      if (window.ViewCulling) ViewCulling.untrack(noteEl);
      manager.visibleNotes.delete(noteEl.id);
      manager.pendingImages.delete(noteEl.id);
    },

    prepareImageForLazyLoad(noteEl, source) {
      const img = noteImage(noteEl);
      if (!img) return;
      const src = typeof source === 'string' ? source : '';
      if (src.indexOf('ref:') === 0) img.dataset.resId = src.slice(4);
      else if (src && src[0] !== '<') img.dataset.src = src;
      manager.pendingImages.set(noteEl.id, src);
      img.src = PLACEHOLDER_SRC;
    },

    prepareMediaForLazyLoad(noteEl, source) {
      const media = noteEl.querySelector('video, img');
      if (!media) return;
      const src = typeof source === 'string' ? source : '';
      manager.pendingImages.set(noteEl.id, src);
      const visible = noteEl.isConnected && overlapsViewport(noteEl);
      if (src.indexOf('ref:') === 0) {
        media.dataset.resId = src.slice(4);
        if (visible && rm()) {
          const url = rm().resolveContent(src);
          if (url) media.src = url;
        }
      } else if (src && src[0] !== '<') {
        media.dataset.src = src;
        if (visible) media.src = src;
      }
      if (media.tagName === 'IMG' && !media.getAttribute('src')) media.src = PLACEHOLDER_SRC;
    },

    handleNoteVisibility(entries) {
      for (const e of entries) {
        const el = e.target;
        if (e.isIntersecting) {
          manager.visibleNotes.add(el.id);
          el.classList.remove('virtualized');
        } else {
          manager.visibleNotes.delete(el.id);
          if (manager.currentZoom < VIRTUALIZE_BELOW) el.classList.add('virtualized');
        }
      }
      manager.updateVisibleLODs();
    },

    handleMediaVisibility(entries) {
      for (const e of entries) if (e.isIntersecting) manager.loadMedia(e.target);
    },

    /** Resolves and loads a media note's real source (once; its `loading` mark guards it). */
    loadMedia(noteEl) {
      const kind = noteEl.dataset.type;
      const media = kind === 'video' ? noteEl.querySelector('video') : noteImage(noteEl);
      if (!media) return;
      if (media.classList.contains('loading') || media.classList.contains('loaded')) return;
      const resId = media.dataset.resId;
      let src = '';
      if (resId !== undefined && resId !== '') {
        if (!isValidResId(resId)) {
          console.warn(TAG + ' Invalid resId detected:', String(resId).slice(0, 80));
          return;
        }
        const store = rm();
        if (!store) return;
        src = kind === 'image' ? store.getLOD(resId, 'full') : store.resolveContent('ref:' + resId);
        if (kind === 'image') media.dataset.lodQuality = 'full';
      } else {
        src = media.dataset.src || '';
      }
      if (!src || src[0] === '<') return;
      if (kind === 'video') {
        if (media.getAttribute('src') !== src) media.src = src;
        return;
      }
      if (kind === 'gif' && manager.currentZoom < GIF_PAUSE_BELOW) {
        media.dataset.gifOriginalSrc = src;
        media.dataset.gifPaused = '1';
        return;
      }
      manager.swapImage(noteEl, media, src);
    },

    swapImage(noteEl, img, src) {
      if (img.classList.contains('loading')) return;
      img.classList.add('loading');
      img.classList.remove('error');
      const probe = new Image();
      probe.src = src;
      const decoded = typeof probe.decode === 'function' ? probe.decode() : new Promise((ok, fail) => { probe.onload = ok; probe.onerror = fail; });
      decoded.then(() => {
        img.classList.remove('loading');
        img.classList.add('loaded');
        if (img.getAttribute('src') !== src) img.src = src;
        if (noteEl.isConnected && state.selectedNoteId === noteEl.id && typeof updateGizmo === 'function') updateGizmo();
      }, (err) => {
        img.classList.remove('loading');
        img.classList.add('error');
        console.warn(TAG + ' Failed to load image:', (err && err.message) || String(src).slice(0, 80));
      });
    },

    updateForZoom(scale) {
      const s = Number(scale);
      if (Number.isFinite(s) && s > 0) manager.currentZoom = s;
      if (manager.currentZoom < VIRTUALIZE_BELOW && manager.observer) {
        // Notes already out of view when the zoom fell below the line stop being painted too.
        // (Notes already taken out of rendering far from the view need no mark.)
        const cull = window.ViewCulling;
        for (const el of manager.observer.targets || []) {
          if (!manager.visibleNotes.has(el.id) && !(cull && cull.isHidden(el))) el.classList.add('virtualized');
        }
      } else {
        document.querySelectorAll('.note.virtualized').forEach((el) => el.classList.remove('virtualized'));
      }
      manager.updateVisibleLODs();
    },

    /** The per-note pass over visible notes: all measuring first, then all writing. */
    updateVisibleLODs() {
      if (!manager.visibleNotes.size || !rm()) return;
      const zoom = manager.currentZoom;
      const lowDetail = lowDetailOn();
      const plans = [];
      for (const id of manager.visibleNotes) {
        const el = document.getElementById(id);
        if (!el) continue;
        let w = inlinePx(el.style.width);
        let h = String(el.style.height).trim() === 'auto' ? NaN : inlinePx(el.style.height);
        if (!(w > 0)) {
          w = el.offsetWidth;
          if (String(el.style.height).trim() !== 'auto' && !(h > 0)) h = el.offsetHeight;
        }
        let size = Math.max(w || 0, h || 0) * zoom;
        if (lowDetail) size *= 0.6;
        plans.push({ el, size });
      }
      for (const { el, size } of plans) {
        el.classList.toggle('lod-low', size < 50);
        el.classList.toggle('lod-medium', size >= 50 && size < 150);
        const kind = el.dataset.type;
        if (kind === 'image' || kind === 'pdf') {
          const img = noteImage(el);
          const resId = img && img.dataset.resId;
          if (resId && isValidResId(resId) && img.classList.contains('loaded')) {
            const q = qualityFor(size, lowDetail);
            if (q !== img.dataset.lodQuality) {
              const src = rm().getLOD(resId, q);
              if (src && img.getAttribute('src') !== src) img.src = src;
              img.dataset.lodQuality = q;
              img.dataset.currentResId = resId;
            }
          }
        } else if (kind === 'gif') {
          manager.updateGif(el, zoom);
        }
      }
    },

    updateGif(el, zoom) {
      const img = noteImage(el);
      if (!img) return;
      if (zoom < GIF_PAUSE_BELOW) {
        if (img.dataset.gifPaused === '1') return;
        const current = img.getAttribute('src');
        if (current && current !== PLACEHOLDER_SRC) img.dataset.gifOriginalSrc = current;
        img.dataset.gifPaused = '1';
        img.src = PLACEHOLDER_SRC;
      } else if (img.dataset.gifPaused === '1') {
        let src = img.dataset.gifOriginalSrc || '';
        if (!src && img.dataset.resId && isValidResId(img.dataset.resId) && rm()) src = rm().resolveContent('ref:' + img.dataset.resId);
        delete img.dataset.gifPaused;
        delete img.dataset.gifOriginalSrc;
        if (src) {
          img.src = src;
          img.classList.add('loaded');
        }
      }
    },

    onResourceLODReady(resId) {
      for (const id of manager.visibleNotes) {
        const el = document.getElementById(id);
        const img = el && noteImage(el);
        if (img && img.dataset.resId === resId) {
          // New tiers: the recorded quality is chosen again.
          delete img.dataset.lodQuality;
          manager.updateVisibleLODs();
          return;
        }
      }
    },
  };
  manager.updateItemLODs = manager.updateVisibleLODs;
  manager.refreshVisibleImages = manager.updateVisibleLODs;

  VisibilityManager = manager;
  window.visibilityManager = manager;
})();
