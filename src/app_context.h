#pragma once
#include <memory>
#include <string>

#include "asset_table.h"
#include "host_settings.h"
#include "known_dirs.h"

namespace pinwhirl {

// Everything compiled in or read once at start: settings, the policy text, the asset index
// and the folders the page may reach.
struct AppContext {
  HostSettings settings;
  std::string content_policy;
  AssetTable assets;
  KnownDirs dirs;
};

// Builds the context; throws std::runtime_error with the reason when it cannot.
std::unique_ptr<AppContext> build_app_context();

// Runs build_app_context on a worker thread with an 8 MiB stack and joins it. On failure
// prints the reason and exits: 101 when building failed inside the worker.
std::unique_ptr<AppContext> build_app_context_on_worker();

}  // namespace pinwhirl
