#pragma once
#include <atomic>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/http_types.h"

namespace pinwhirl::server {

struct HttpServerOptions {
  std::string address = "127.0.0.1";
  int port = 0;
  int threads = 4;
  int max_connections = 512;
  std::string tls_certificate_file;  // both empty: plain HTTP
  std::string tls_private_key_file;
  // Connections one client address may hold open (IPv6: one /64 counts as one address).
  int max_connections_per_address = 64;
  // Time to deliver a whole request header; then, for the body, the same grace period plus
  // one second per `min_body_bytes_per_second` bytes received.
  int header_timeout_seconds = 10;
  std::uint64_t min_body_bytes_per_second = 8192;
  // Bodies planned `to_file` are streamed into temporary files here (removed after the
  // handler unless it moved them).
  std::string upload_dir;
  // The bounded pool that runs `slow` handlers (password hashing): its threads, and how many
  // requests may wait for one before the rest are answered 429.
  int slow_workers = 2;
  int slow_queue = 32;
};

// What to do with a request once its header has arrived, before any of its body is read.
struct RequestPlan {
  std::uint64_t body_limit = 64 * 1024;
  bool body_to_file = false;       // stream the body into Request::body_file, not memory
  bool slow = false;               // run the handler on the bounded worker pool
  std::optional<Response> answer;  // answer at once (401, 413, 429); the body is never read
};

// A WebSocket endpoint: a request for `path` that asks for an upgrade is handed over with
// its connection as soon as its header has been read; the HTTP session ends there.
struct UpgradeHandler {
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  std::string path;
  std::function<void(boost::beast::tcp_stream&&, Request&&)> plain;
  std::function<void(boost::beast::ssl_stream<boost::beast::tcp_stream>&&, Request&&)> tls;
};

// HTTP/1.1 with keep-alive over asio. Handlers run on the I/O threads and return a whole
// response.
class HttpServer {
 public:
  using Handler = std::function<Response(const Request&)>;
  // The largest body accepted for a request, chosen from its method and target once the
  // header has arrived (uploads may be larger than JSON bodies).
  using BodyLimit = std::function<std::uint64_t(const std::string& method, const std::string& target)>;

  // Plans a request from its header (`Request::body` empty). Decides authentication and size
  // limits before the body is read.
  using Planner = std::function<RequestPlan(const Request& head)>;

  HttpServer(HttpServerOptions options, Handler handler, BodyLimit body_limit);
  // Replaces the body limit: every request is planned from its header.
  void set_planner(Planner planner);
  ~HttpServer();

  // Before start(): the WebSocket endpoint.
  void set_upgrade(UpgradeHandler upgrade);
  // Binds and listens; returns an error text or "" (then port() is the bound port).
  std::string start();
  // Serves until stop() from any thread (or a signal handler via request_stop).
  void run();
  void stop();
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pinwhirl::server
