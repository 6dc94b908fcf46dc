// pinwhirl-server: the cloud backend and web deployment of Pinwhirl in one process.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app_context.h"
#include "app_router.h"
#include "auth/account_purge.h"
#include "http/http_server.h"
#include "realtime/realtime_service.h"
#include "realtime/realtime_socket.h"
#include "settings.h"
#include "store/migrations.h"
#include "store/sqlite_database.h"
#include "util/clock.h"
#include "util/crypto.h"

using namespace pinwhirl::server;

// Brings the process up in a fixed order: settings, database and migrations, leftover cleanup,
// purge, services, then the listener. It returns 2 for bad settings, 1 when the database or the
// listener fails, and 0 after help or a normal stop.
int main(int argc, char** argv) {
  init_crypto();
  auto loaded = load_settings(argc, argv);
  if (loaded.show_help) {
    std::cout << settings_help();
    return 0;
  }
  if (!loaded.error.empty()) {
    std::cerr << "pinwhirl-server: " << loaded.error << "\n";
    return 2;
  }
  Settings settings = loaded.settings;
  if (auto err = finish_settings(settings, argc > 0 ? argv[0] : ""); !err.empty()) {
    std::cerr << "pinwhirl-server: " << err << "\n";
    return 2;
  }

  // The offset is in place before the context, the database and the purge are set up.
  set_clock_offset(std::chrono::seconds(settings.clock_offset_seconds));
  AppContext ctx(settings);
  try {
    // Opening and migrating share one try block, so a failed migration ends the start before
    // anything can be served.
    ctx.db = std::make_unique<SqliteDatabase>(settings.data_dir + "/pinwhirl.sqlite3",
                                              settings.sqlite_synchronous, settings.group_commit);
    migrate(*ctx.db);
  } catch (const std::exception& e) {
    std::cerr << "pinwhirl-server: database: " << e.what() << "\n";
    return 1;
  }

  // Bodies still being received when the server last stopped are of no use to anyone.
  std::error_code ignored;
  // This must come before the server starts, because new uploads are streamed into the same
  // folder. A failure here does not stop the start.
  std::filesystem::remove_all(ctx.uploads_dir(), ignored);

  // Accounts past their deletion date go at start, then on every purge interval.
  try {
    if (const int n = purge_due_accounts(ctx); n > 0)
      std::cout << "Purged " << n << " account" << (n == 1 ? "" : "s") << " past their deletion date\n";
  } catch (const std::exception& e) {
    // A failed purge is only reported; the start goes on and the periodic job is still created.
    std::cerr << "pinwhirl-server: account purge: " << e.what() << "\n";
  }
  // An interval of 0 or less becomes one second.
  PurgeJob purge(ctx, std::chrono::seconds(std::max(1, settings.purge_interval_seconds)));

  RealtimeService realtime(ctx);
  AppRouter router(ctx, &realtime);
  HttpServerOptions options;
  options.address = settings.listen_address;
  options.port = settings.port;
  options.threads = settings.threads;
  options.max_connections = settings.max_connections;
  options.tls_certificate_file = settings.tls_certificate_file;
  options.tls_private_key_file = settings.tls_private_key_file;
  options.max_connections_per_address = settings.max_connections_per_address;
  options.header_timeout_seconds = settings.header_timeout_seconds;
  options.min_body_bytes_per_second = settings.min_body_bytes_per_second;
  options.upload_dir = ctx.uploads_dir();
  options.slow_workers = settings.password_workers;
  options.slow_queue = settings.password_queue;
  // The callbacks hold references to router and realtime. The server is declared after them and so
  // is destroyed first, which keeps those references valid for its whole life.
  HttpServer server(
      options, [&router](const Request& r) { return router.handle(r); },
      [&router](const std::string& m, const std::string& t) { return router.body_limit(m, t); });
  // The two lambdas have the same body; the stream type each is called with picks the plain or the
  // TLS overload of accept_realtime_socket.
  server.set_upgrade({RealtimeService::kSocketPath,
                      [&realtime](auto&& stream, auto&& req) {
                        accept_realtime_socket(realtime, std::move(stream), std::move(req));
                      },
                      [&realtime](auto&& stream, auto&& req) {
                        accept_realtime_socket(realtime, std::move(stream), std::move(req));
                      }});
  server.set_planner([&router](const Request& head) { return router.plan(head); });
  if (auto err = server.start(); !err.empty()) {
    std::cerr << "pinwhirl-server: " << err << "\n";
    return 1;
  }
  // With the signal ignored, writing to a connection the peer has closed returns an error instead
  // of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  // The public URL follows the bound port when port 0 asked for any free one.
  std::string url = settings.public_url;
  if (settings.port == 0) {
    // The text after the last colon is replaced by the bound port, which is known only once
    // start() has succeeded. The context gets the new URL too, before run() begins to serve.
    url = url.substr(0, url.rfind(':')) + ":" + std::to_string(server.port());
    ctx.settings.public_url = url;
  }
  std::cout << "Pinwhirl server listening on " << settings.listen_address << ":" << server.port() << "\n"
            << "Open the board: " << url << "/canvas/index.html\n"
            << "Anonymous key: " << ctx.anon_key << "\n"
            << "Data folder: " << settings.data_dir << "  Web root: " << settings.web_root << std::endl;
  server.run();
  std::cout << "Pinwhirl server stopped" << std::endl;
  return 0;
}
