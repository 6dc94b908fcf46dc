// Sign-in relay: the browser lands here after the identity provider, with the sign-in result in
// the query and the fragment, and is sent on to the desktop application's deep link.
(function () {
  'use strict';
  var DEFAULT_TARGET = 'pinwhirl://auth/callback';
  var NAVIGATE_AFTER_MS = 60;
  var GIVE_UP_AFTER_MS = 900;

  // Only the application's own scheme may be the target: anything else falls back to the
  // default, so this page can never be used to send a sign-in result elsewhere.
  function targetFrom(asked) {
    if (asked) {
      try {
        var url = new URL(asked);
        if (url.protocol === 'pinwhirl:') return url;
      } catch (e) { /* not an address */ }
    }
    return new URL(DEFAULT_TARGET);
  }

  function relayAddress(pageUrl) {
    var here = new URL(pageUrl);
    var target = targetFrom(here.searchParams.get('deep_link'));
    // The target's own parameters come first; every incoming one except deep_link follows.
    here.searchParams.forEach(function (value, key) {
      if (key !== 'deep_link') target.searchParams.append(key, value);
    });
    target.hash = here.hash.replace(/^#/, '');
    return target.href;
  }

  window.PinwhirlRelay = { relayAddress: relayAddress };

  var status = document.getElementById('relay-status');
  var hint = document.getElementById('relay-hint');
  var link = document.getElementById('relay-link');
  var address = relayAddress(window.location.href);
  if (link) link.href = address;
  if (status) status.textContent = 'Returning to Pinwhirl...';

  setTimeout(function () {
    window.location.href = address;
    setTimeout(function () {
      if (status) status.textContent = 'You can close this tab now.';
      if (hint) hint.hidden = false;
      try { window.close(); } catch (e) { /* a tab the page did not open stays */ }
    }, GIVE_UP_AFTER_MS);
  }, NAVIGATE_AFTER_MS);
})();
