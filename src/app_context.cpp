/*
 * Assembles the application context once at start and hands ownership to the caller.
 * build_app_context does the work and throws on failure; the worker variant runs it on a thread
 * with a larger stack, carries the error text back and ends the process if no context results.
 */
#include "app_context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "content_policy.h"

namespace pinwhirl {

std::unique_ptr<AppContext> build_app_context() {
  HostSettings settings = load_host_settings();
  std::string policy = build_content_security_policy(settings);
  AssetTable assets(packed_assets(), packed_asset_count(), packed_asset_blob());
  if (!assets.find("canvas/index.html"))
    throw std::runtime_error("the interface document canvas/index.html is not compiled in");
  // The braces fill AppContext by position, so this order must follow the order of its fields.
  return std::unique_ptr<AppContext>(
      new AppContext{std::move(settings), std::move(policy), std::move(assets), discover_known_dirs()});
}

namespace {
struct WorkerResult {
  std::unique_ptr<AppContext> context;
  std::string error;
};

void* build_on_worker(void* arg) {
  auto* result = static_cast<WorkerResult*>(arg);
  // An exception leaving a thread function would end the process without the message, so its text
  // is stored for the joining thread.
  try {
    result->context = build_app_context();
  } catch (const std::exception& e) {
    result->error = e.what();
  }
  return nullptr;
}
}  // namespace

std::unique_ptr<AppContext> build_app_context_on_worker() {
  constexpr size_t kStackSize = 8 * 1024 * 1024;
  WorkerResult result;
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kStackSize) == 0 &&
                 pthread_create(&thread, &attr, build_on_worker, &result) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  // The worker writes into result on this stack, so it must be joined before result is read or
  // goes out of scope.
  pthread_join(thread, nullptr);
  if (!result.context) {
    std::fprintf(stderr, "the application context failed during creation: %s\n", result.error.c_str());
    std::exit(101);
  }
  return std::move(result.context);
}

}  // namespace pinwhirl
