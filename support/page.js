// Support and legal pages: take the board's theme from its stored settings, as the board does
// before its first paint, so a page opened from the board looks like the board.
(function () {
  'use strict';
  var THEMES = ['dark', 'midnight', 'amoled', 'high-contrast', 'sepia', 'neon', 'blush', 'mint'];
  var KEYS = ['pinwhirl.settings.v1', 'quibbNotesConfigV4_0'];
  try {
    for (var i = 0; i < KEYS.length; i++) {
      var raw = window.localStorage.getItem(KEYS[i]);
      if (raw === null || raw === '') continue;
      var cfg = JSON.parse(raw);
      if (cfg && typeof cfg === 'object' && THEMES.indexOf(cfg.theme) !== -1) {
        document.documentElement.classList.add(cfg.theme + '-mode');
      }
      return;
    }
  } catch (e) { /* no storage or a broken entry: the light page */ }
})();
