#pragma once
#include <atomic>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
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

  HttpServer(HttpServerOptions options, Handler handler, BodyLimit body_limit);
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
