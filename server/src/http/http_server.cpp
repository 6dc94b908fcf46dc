#include "http/http_server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/version.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <iostream>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace pinwhirl::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;  // bulk deletes put ~10 KB of ids in the URL
constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kBodyTimeout = std::chrono::seconds(300);

Request to_request(const http::request<http::string_body>& in, const std::string& remote) {
  Request r;
  r.method = std::string(in.method_string());
  const std::string target(in.target());
  const auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.query = target.substr(q + 1);
  for (const auto& field : in) {
    std::string name(field.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto [it, inserted] = r.headers.emplace(name, std::string(field.value()));
    if (!inserted) it->second += ", " + std::string(field.value());  // repeated headers (Prefer) join
  }
  r.body = in.body();
  r.remote_address = remote;
  return r;
}

http::response<http::string_body> to_beast(Response&& in, unsigned version, bool keep_alive, bool head) {
  http::response<http::string_body> out{static_cast<http::status>(in.status), version};
  out.set(http::field::server, "pinwhirl-server");
  for (auto& [k, v] : in.headers) out.set(k, v);
  const std::size_t size = in.body.size();
  if (!head) out.body() = std::move(in.body);
  out.keep_alive(keep_alive);
  out.content_length(size);
  return out;
}

Response limit_response(int status, const std::string& message) {
  return json_response(status, {{"code", status == 413 ? "PGRST413" : "PGRST400"},
                                {"message", message},
                                {"error", message},
                                {"details", nullptr},
                                {"hint", nullptr}});
}

}  // namespace

struct HttpServer::Impl {
  HttpServerOptions options;
  Handler handler;
  BodyLimit body_limit;
  std::optional<UpgradeHandler> upgrade;
  asio::io_context io;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  asio::signal_set signals{io, SIGINT, SIGTERM};
  std::atomic<int> open_connections{0};
  int bound_port = 0;

  Impl(HttpServerOptions o, Handler h, BodyLimit b)
      : options(std::move(o)), handler(std::move(h)), body_limit(std::move(b)) {}

  template <class Stream>
  class Session : public std::enable_shared_from_this<Session<Stream>> {
   public:
    Session(Impl& impl, Stream stream, std::string remote)
        : impl_(impl), stream_(std::move(stream)), remote_(std::move(remote)) {
      ++impl_.open_connections;
    }
    ~Session() { --impl_.open_connections; }

    void start() {
      if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
        read_header();
      } else {
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
        stream_.async_handshake(asio::ssl::stream_base::server,
                                [self = this->shared_from_this()](beast::error_code ec) {
                                  if (!ec) self->read_header();
                                });
      }
    }

   private:
    void read_header() {
      parser_.emplace();
      parser_->header_limit(kHeaderLimit);
      // The parser checks Content-Length against its limit while reading the header; the
      // route's own limit is applied once the target is known (on_header).
      parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
      beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
      http::async_read_header(
          stream_, buffer_, *parser_,
          [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
      if (ec) return close(ec == http::error::header_limit ? 431 : 0, "request header too large");
      const auto& req = parser_->get();
      if (impl_.upgrade && beast::websocket::is_upgrade(req) &&
          req.target().substr(0, req.target().find('?')) == impl_.upgrade->path)
        return hand_over();
      const std::uint64_t limit =
          impl_.body_limit(std::string(req.method_string()), std::string(req.target()));
      if (parser_->content_length() && *parser_->content_length() > limit)
        return close(413, "request body too large");
      parser_->body_limit(limit);
      beast::get_lowest_layer(stream_).expires_after(kBodyTimeout);
      http::async_read(
          stream_, buffer_, *parser_,
          [self = this->shared_from_this()](beast::error_code ec2, std::size_t) { self->on_body(ec2); });
    }

    void hand_over() {
      auto req = parser_->release();
      if constexpr (std::is_same_v<Stream, beast::tcp_stream>)
        impl_.upgrade->plain(std::move(stream_), std::move(req));
      else
        impl_.upgrade->tls(std::move(stream_), std::move(req));
    }

    void on_body(beast::error_code ec) {
      if (ec == http::error::body_limit) return close(413, "request body too large");
      if (ec) return close(ec == http::error::end_of_stream ? 0 : 400, "malformed request");
      auto req = parser_->release();
      const bool keep_alive = req.keep_alive();
      const bool head = req.method() == http::verb::head;
      Response res;
      try {
        res = impl_.handler(to_request(req, remote_));
      } catch (const std::exception& e) {
        std::cerr << "[server] handler failed: " << e.what() << "\n";
        res = json_response(500, {{"code", "XX000"},
                                  {"message", "internal server error"},
                                  {"details", nullptr},
                                  {"hint", nullptr}});
      }
      write(to_beast(std::move(res), req.version(), keep_alive, head), !keep_alive);
    }

    void write(http::response<http::string_body>&& res, bool close_after) {
      auto msg = std::make_shared<http::response<http::string_body>>(std::move(res));
      beast::get_lowest_layer(stream_).expires_after(kBodyTimeout);
      http::async_write(
          stream_, *msg,
          [self = this->shared_from_this(), msg, close_after](beast::error_code ec, std::size_t) {
            if (ec || close_after)
              self->shutdown();
            else
              self->read_header();
          });
    }

    // Answers an unreadable request once (when `status` is set) and ends the connection.
    void close(int status, const std::string& message) {
      if (status == 0) return shutdown();
      write(to_beast(limit_response(status, message), 11, false, false), true);
    }

    void shutdown() {
      beast::error_code ec;
      beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    Impl& impl_;
    Stream stream_;
    std::string remote_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
  };

  void accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        if (acceptor.is_open()) accept();
        return;
      }
      if (open_connections.load() >= options.max_connections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        beast::error_code rec;
        const auto endpoint = socket.remote_endpoint(rec);
        const std::string remote = rec ? "" : endpoint.address().to_string();
        if (tls) {
          std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
              *this, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls), remote)
              ->start();
        } else {
          std::make_shared<Session<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)), remote)
              ->start();
        }
      }
      accept();
    });
  }
};

HttpServer::HttpServer(HttpServerOptions options, Handler handler, BodyLimit body_limit)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler), std::move(body_limit))) {}

HttpServer::~HttpServer() = default;

void HttpServer::set_upgrade(UpgradeHandler upgrade) { impl_->upgrade = std::move(upgrade); }

std::string HttpServer::start() {
  auto& o = impl_->options;
  if (!o.tls_certificate_file.empty()) {
    try {
      impl_->tls.emplace(asio::ssl::context::tls_server);
      impl_->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                              asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                              asio::ssl::context::no_tlsv1_1);
      impl_->tls->use_certificate_chain_file(o.tls_certificate_file);
      impl_->tls->use_private_key_file(o.tls_private_key_file, asio::ssl::context::pem);
    } catch (const std::exception& e) {
      return std::string("cannot load the TLS certificate or key: ") + e.what();
    }
  }
  beast::error_code ec;
  const auto address = asio::ip::make_address(o.address, ec);
  if (ec) return "bad listen address " + o.address;
  const tcp::endpoint endpoint{address, static_cast<unsigned short>(o.port)};
  auto& acc = impl_->acceptor;
  acc.open(endpoint.protocol(), ec);
  if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(endpoint, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return "cannot listen on " + o.address + ":" + std::to_string(o.port) + ": " + ec.message();
  impl_->bound_port = acc.local_endpoint().port();
  impl_->accept();
  // Ctrl-C and service managers end the server cleanly (open transactions roll back).
  impl_->signals.async_wait([this](beast::error_code wait_ec, int) {
    if (!wait_ec) stop();
  });
  return "";
}

void HttpServer::run() {
  std::vector<std::thread> workers;
  for (int i = 1; i < impl_->options.threads; ++i) workers.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& t : workers) t.join();
}

void HttpServer::stop() {
  asio::post(impl_->io, [this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
    impl_->signals.cancel(ec);
    impl_->io.stop();
  });
}

int HttpServer::port() const { return impl_->bound_port; }

}  // namespace pinwhirl::server
