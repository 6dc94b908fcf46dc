#pragma once
#include <webkit2/webkit2.h>

#include "app_context.h"

namespace pinwhirl {

// Serves the compiled-in interface tree on pinwhirl-asset://app/…: decompressed bytes,
// the file's Content-Type, the content-security policy and nosniff on every answer;
// anything not in the tree answers 404.
void register_asset_scheme(WebKitWebContext* web_context, const AppContext& context);

}  // namespace pinwhirl
