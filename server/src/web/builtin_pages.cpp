#include "web/builtin_pages.h"

namespace pinwhirl::server {

const char* const kRelayPageHtml = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Returning to Pinwhirl</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<script src="desktop-oauth-callback.js"></script></head>
<body style="font-family:system-ui,sans-serif;text-align:center;margin-top:4rem">
<p>Returning to Pinwhirl&hellip;</p>
<p><a id="open-app" href="pinwhirl://auth/callback">Open Pinwhirl</a> if nothing happens.</p>
</body></html>
)";

// Hands the sign-in result to the desktop app: every query parameter except deep_link goes
// to the deep link's query, the fragment is carried over as is.
const char* const kRelayPageScript = R"((function () {
  'use strict';
  var DEFAULT_TARGET = 'pinwhirl://auth/callback';
  var here = new URL(window.location.href);
  var target = DEFAULT_TARGET;
  var asked = here.searchParams.get('deep_link');
  if (asked) {
    try { if (new URL(asked).protocol === 'pinwhirl:') target = asked; } catch (e) { /* keep the default */ }
  }
  var out = new URL(target);
  here.searchParams.forEach(function (value, key) {
    if (key !== 'deep_link') out.searchParams.append(key, value);
  });
  var address = out.toString().split('#')[0] + (here.hash || '');
  window.addEventListener('DOMContentLoaded', function () {
    var link = document.getElementById('open-app');
    if (link) link.setAttribute('href', address);
  });
  setTimeout(function () { window.location.replace(address); }, 60);
})();
)";

}  // namespace pinwhirl::server
