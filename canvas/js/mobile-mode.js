// Decides, before anything else runs, whether this page gets the touch interface.
// The answer is left on the window for the state module, which is not loaded yet.
(function () {
  'use strict';

  function queryOverride() {
    try {
      const value = new URLSearchParams(window.location.search).get('mobile');
      if (value === null) return null;
      const v = value.trim().toLowerCase();
      if (v === '1' || v === 'true') return true;
      if (v === '0' || v === 'false') return false;
    } catch (e) { /* no URL support: fall through to detection */ }
    return null;
  }

  function isTouchDevice() {
    return (navigator.maxTouchPoints || 0) > 0 || 'ontouchstart' in window;
  }

  // A mouse or touch pad anywhere (a touch-screen laptop, a tablet with a keyboard cover) means
  // the desktop interface, where touch drags pan like the move tool.
  function hasFinePointer() {
    try {
      return !!(window.matchMedia && window.matchMedia('(any-pointer: fine)').matches);
    } catch (e) {
      return false;
    }
  }

  function detect() {
    if (!isTouchDevice() || hasFinePointer()) return false;
    const ua = navigator.userAgent || '';
    if (/Android|iPhone|iPad|iPod|Mobile|Windows Phone|webOS|BlackBerry/i.test(ua)) return true;
    const screenW = (window.screen && window.screen.width) || 0;
    const screenH = (window.screen && window.screen.height) || 0;
    const shortEdge = Math.min(screenW, screenH);
    if (shortEdge > 0 && shortEdge <= 1280) return true;
    return (window.innerWidth || 0) <= 1180;
  }

  const forced = queryOverride();
  window.PINWHIRL_MOBILE_MODE = forced !== null ? forced : detect();
})();
