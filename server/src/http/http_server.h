#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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
};

// HTTP/1.1 with keep-alive over asio. Handlers run on the I/O threads and return a whole
// response. A WebSocket endpoint can later be added through `upgrade`: a request that asks
// for an upgrade is offered to it before the ordinary handler sees it.
class HttpServer {
 public:
  using Handler = std::function<Response(const Request&)>;
  // The largest body accepted for a request, chosen from its method and target once the
  // header has arrived (uploads may be larger than JSON bodies).
  using BodyLimit = std::function<std::uint64_t(const std::string& method, const std::string& target)>;

  HttpServer(HttpServerOptions options, Handler handler, BodyLimit body_limit);
  ~HttpServer();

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
