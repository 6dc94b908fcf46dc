/*
 * Serves HTTP, over TLS when a certificate is configured, on Boost.Asio and Beast. A socket that
 * passes the connection limits becomes a Session, kept alive by the shared pointers in its pending
 * callbacks and gone when the last is dropped. Each request runs from header to planner, then to
 * an early answer or a body read into memory or a temporary file, then to the handler, on an I/O
 * thread or in the worker pool; a kept-alive connection then waits for the next header. An upgrade
 * request leaves this path right after its header. start() has to succeed before run(), which
 * blocks until stop().
 */
#include "http/http_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/version.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "util/crypto.h"

namespace pinwhirl::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;  // bulk deletes put ~10 KB of ids in the URL
constexpr auto kIdleTimeout = std::chrono::seconds(60);
// One deadline for a whole answer: write() sets it once and progress does not renew it.
constexpr auto kWriteTimeout = std::chrono::seconds(300);
// After answering a request whose body was never read, the rest of it is read and dropped for
// a short while so that closing the socket does not reset the connection before the client
// has read the answer.
constexpr auto kLingerTime = std::chrono::seconds(3);
// 16 shifted by 20 bits is 16777216 bytes, 16 MiB.
constexpr std::uint64_t kLingerBytes = 16u << 20;

// Splits the target at the first '?': /a?b=1 gives path /a and query b=1. Header names are
// lower-cased, so lookups have to use lower case. The body is left for dispatch to fill in.
template <class Header>
Request to_request_head(const Header& in, const std::string& remote) {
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
  r.remote_address = remote;
  return r;
}

// The size is read before the body is moved out, because a HEAD answer reports the length of the
// body it leaves out. Length and keep-alive are set after the handler's headers and so override
// them, while a Server header from the handler replaces the default.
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

// Only 413 has a code of its own; the other statuses share PGRST400.
Response limit_response(int status, const std::string& message) {
  return json_response(status, {{"code", status == 413 ? "PGRST413" : "PGRST400"},
                                {"message", message},
                                {"error", message},
                                {"details", nullptr},
                                {"hint", nullptr}});
}

Response busy_response() {
  const std::string message = "The server is busy, please try again shortly";
  Response r = json_response(429, {{"code", "over_request_rate_limit"},
                                   {"error_code", "over_request_rate_limit"},
                                   {"message", message},
                                   {"msg", message},
                                   {"error", message}});
  r.set_header("Retry-After", "1");
  return r;
}

// Connections are counted per client: an IPv4 address, or the /64 prefix of an IPv6 one
// (one host usually owns the whole prefix).
std::string address_key(const asio::ip::address& a) {
  if (a.is_v6()) {
    const auto v6 = a.to_v6();
    // An IPv4 client reaching an IPv6 socket shows up as a mapped address; unwrapping it gives the
    // same key as a plain IPv4 connection, and keeps all such clients out of one common /64.
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
    return asio::ip::address_v6(bytes).to_string() + "/64";
  }
  return a.to_string();
}

// A few threads for slow, memory-hungry work (password hashing) with a bounded queue, so the
// I/O threads keep answering and the work in flight stays bounded.
class WorkerPool {
 public:
  ~WorkerPool() { stop(); }

  // Runs at least one thread. A queue limit of 0 is valid: jobs are then accepted only while a
  // worker is idle.
  void start(int threads, int queue_limit) {
    limit_ = static_cast<std::size_t>(std::max(0, queue_limit));
    for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { work(); });
  }

  // False when the queue is full (or the pool is stopping): the caller answers "busy".
  bool try_post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Idle workers add to the limit because each will take a job at once: with a limit of 2 and
      // one idle worker, 3 jobs fit, one to run and two to wait. A woken worker counts as idle
      // until it holds the lock again, and its job is still in the queue until then, so both sides
      // of the comparison stay in step.
      if (stopping_ || queue_.size() >= limit_ + idle_) return false;
      queue_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
  }

  // Waits for running jobs but drops queued ones without running them. A second call finds no
  // threads and does nothing, so the destructor may follow an explicit stop.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    queue_.clear();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        // Checked before taking a job, so stopping wins over a queue that still has entries.
        if (stopping_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs without the lock; otherwise other workers and try_post would wait for the whole job.
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t limit_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace

// State shared by the sessions, which hold a plain reference to it and so must not outlive it.
// Member order matters: destroying `io` destroys callbacks still pending, and with them sessions
// whose destructor updates the counters and `per_address`, so those are declared before `io`.
struct HttpServer::Impl {
  HttpServerOptions options;
  Handler handler;
  std::optional<UpgradeHandler> upgrade;
  Planner planner;
  std::atomic<int> open_connections{0};
  std::mutex per_address_mutex;
  std::unordered_map<std::string, int> per_address;
  asio::io_context io;
  // Set only when a certificate is configured; accept() picks the session type by it.
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  asio::signal_set signals{io, SIGINT, SIGTERM};
  int bound_port = 0;
  // Declared after `io`: stopped (and its queued sessions released) before `io` goes.
  WorkerPool slow_pool;

  Impl(HttpServerOptions o, Handler h, BodyLimit b) : options(std::move(o)), handler(std::move(h)) {
    // The default planner applies only the body limit, asked with the method and the target put
    // together again from path and query. set_planner replaces it, and the limit function is then
    // no longer consulted.
    planner = [limit = std::move(b)](const Request& head) {
      RequestPlan plan;
      plan.body_limit = limit(head.method, head.query.empty() ? head.path : head.path + "?" + head.query);
      return plan;
    };
  }

  // Counts a connection for the key, or refuses it. Each success must be matched by one release(),
  // which the Session destructor makes.
  bool admit(const std::string& key) {
    std::lock_guard<std::mutex> lock(per_address_mutex);
    int& n = per_address[key];
    if (n >= options.max_connections_per_address) {
      // operator[] has just created this entry if the limit is 0 or less; erasing it keeps the map
      // to keys with open connections.
      if (n == 0) per_address.erase(key);
      return false;
    }
    ++n;
    return true;
  }

  void release(const std::string& key) {
    std::lock_guard<std::mutex> lock(per_address_mutex);
    const auto it = per_address.find(key);
    if (it != per_address.end() && --it->second <= 0) per_address.erase(it);
  }

  // Turns a handler's exception into a 500 whose text goes to the log and not to the client.
  // Called from I/O threads and pool workers, so the handler must cope with concurrent calls.
  Response run_handler(const Request& req) {
    try {
      return handler(req);
    } catch (const std::exception& e) {
      std::cerr << "[server] handler failed: " << e.what() << "\n";
      return json_response(
          500,
          {{"code", "XX000"}, {"message", "internal server error"}, {"details", nullptr}, {"hint", nullptr}});
    }
  }

  // One connection, over plain TCP or TLS. Its callbacks run on the strand its socket was accepted
  // with, so its members need no lock. Work in the pool must post back to that strand before
  // touching them.
  template <class Stream>
  class Session : public std::enable_shared_from_this<Session<Stream>> {
   public:
    Session(Impl& impl, Stream stream, std::string remote, std::string address_key)
        : impl_(impl), stream_(std::move(stream)), remote_(std::move(remote)), key_(std::move(address_key)) {
      ++impl_.open_connections;
    }
    ~Session() {
      remove_temp_file();
      impl_.release(key_);
      --impl_.open_connections;
    }

    void start() {
      if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
        read_header();
      } else {
        // The handshake gets the header deadline as well, so a client that connects and stays
        // silent is dropped.
        beast::get_lowest_layer(stream_).expires_after(header_timeout());
        stream_.async_handshake(asio::ssl::stream_base::server,
                                [self = this->shared_from_this()](beast::error_code ec) {
                                  if (!ec) self->read_header();
                                });
      }
    }

   private:
    std::chrono::seconds header_timeout() const {
      return std::chrono::seconds(std::max(1, impl_.options.header_timeout_seconds));
    }

    // A kept-alive connection may sit idle for a while; once the next request starts, its
    // header has to arrive within the header deadline.
    void wait_for_request() {
      // The client may have sent its next request along with the last one. Those bytes are already
      // in the buffer, and waiting on the socket for more could stall.
      if (buffer_.size() > 0) return read_header();
      beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
      stream_.async_read_some(buffer_.prepare(4096),
                              [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                                if (ec) return self->shutdown();
                                self->buffer_.commit(n);
                                self->read_header();
                              });
    }

    void read_header() {
      // A Beast parser handles a single message, so each request gets a new one.
      parser_.emplace();
      parser_->header_limit(kHeaderLimit);
      // The body is not read by this parser: its limit comes from the plan (on_header).
      parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
      beast::get_lowest_layer(stream_).expires_after(header_timeout());
      http::async_read_header(
          stream_, buffer_, *parser_,
          [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    // Passes on the parsed header, since its bytes have been taken from the socket and cannot be
    // read there again. The stream is moved out, so this session must not use it afterwards; with
    // no callback pending, it ends.
    void hand_over() {
      UpgradeHandler::Request req{std::move(parser_->release().base())};
      if constexpr (std::is_same_v<Stream, beast::tcp_stream>)
        impl_.upgrade->plain(std::move(stream_), std::move(req));
      else
        impl_.upgrade->tls(std::move(stream_), std::move(req));
    }

    void on_header(beast::error_code ec) {
      if (ec == beast::error::timeout) return;  // the stream is closed already
      // Only an oversized header is answered, with 431; other read errors, such as the client
      // closing, end the connection without an answer.
      if (ec) return close(ec == http::error::header_limit ? 431 : 0, "request header too large");
      const auto& req = parser_->get();
      // The path must match exactly, without its query. An upgrade is handed over before the
      // planner runs, so no plan applies to it, and an upgrade request for another path is treated
      // as an ordinary one.
      if (impl_.upgrade && beast::websocket::is_upgrade(req) &&
          req.target().substr(0, req.target().find('?')) == impl_.upgrade->path)
        return hand_over();
      version_ = req.version();
      keep_alive_ = req.keep_alive();
      head_ = req.method() == http::verb::head;
      Request head = to_request_head(req, remote_);
      try {
        plan_ = impl_.planner(head);
      } catch (const std::exception& e) {
        std::cerr << "[server] request planning failed: " << e.what() << "\n";
        plan_ = RequestPlan{};
        plan_.answer = limit_response(500, "internal server error");
      }
      if (plan_.answer) return answer_early(std::move(*plan_.answer));
      // A declared length over the limit is refused before the body is read. A chunked body
      // declares none, so its limit is enforced while reading, in on_body_some.
      if (parser_->content_length() && *parser_->content_length() > plan_.body_limit)
        return answer_early(limit_response(413, "request body too large"));
      if (plan_.body_to_file) {
        // Beast lets a parser change its body type while no body has been read, so the parsed
        // header carries over. Resetting parser_ also tells answer_early that it can no longer
        // assume the request has no body.
        file_parser_.emplace(std::move(*parser_));
        parser_.reset();
        file_parser_->body_limit(plan_.body_limit);
        if (!open_temp_file(file_parser_->get().body()))
          return answer_early(limit_response(500, "cannot store the upload"));
        return continue_body(*file_parser_);
      }
      string_parser_.emplace(std::move(*parser_));
      parser_.reset();
      string_parser_->body_limit(plan_.body_limit);
      continue_body(*string_parser_);
    }

    bool open_temp_file(http::file_body::value_type& body) {
      const auto& dir = impl_.options.upload_dir;
      std::error_code fec;
      std::filesystem::create_directories(dir, fec);
      // Tries up to four random names. O_EXCL fails on a name that exists instead of reusing that
      // file, and mode 0600 keeps it to the server's own account. Beast then reopens the file it
      // finds there.
      for (int attempt = 0; attempt < 4 && temp_file_.empty(); ++attempt) {
        const std::string path = dir + "/upload-" + random_token(12);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        ::close(fd);
        temp_file_ = path;
      }
      if (temp_file_.empty()) return false;
      beast::error_code ec;
      body.open(temp_file_.c_str(), beast::file_mode::write_existing, ec);
      return !ec;
    }

    // Clearing the name makes repeated calls harmless, so every exit path may call this, and the
    // destructor covers the rest.
    void remove_temp_file() {
      if (temp_file_.empty()) return;
      std::error_code ec;
      std::filesystem::remove(temp_file_, ec);
      temp_file_.clear();
    }

    // Reads the body piece by piece: the client gets the header deadline as a grace period
    // plus one second for every `min_body_bytes_per_second` bytes it has sent.
    template <class Parser>
    void continue_body(Parser& parser) {
      // A request without a body is complete already and goes straight to the handler.
      if (parser.is_done()) return dispatch(parser);
      body_started_ = std::chrono::steady_clock::now();
      body_received_ = 0;
      read_body_some(parser);
    }

    template <class Parser>
    void read_body_some(Parser& parser) {
      // At least 1, because it divides below.
      const std::uint64_t rate = std::max<std::uint64_t>(1, impl_.options.min_body_bytes_per_second);
      // An absolute deadline, so trickling bytes does not restart the clock. With a header timeout
      // of 10 s and a rate of 1000, a client that has sent 5000 bytes has until 15 s after the
      // body began.
      beast::get_lowest_layer(stream_).expires_at(body_started_ + header_timeout() +
                                                  std::chrono::seconds(body_received_ / rate));
      // `parser` refers to a member of this session; `self` keeps it alive until the callback.
      http::async_read_some(stream_, buffer_, parser,
                            [self = this->shared_from_this(), &parser](beast::error_code ec, std::size_t n) {
                              self->on_body_some(parser, ec, n);
                            });
    }

    template <class Parser>
    void on_body_some(Parser& parser, beast::error_code ec, std::size_t n) {
      body_received_ += n;
      // On a timeout Beast has closed the socket, so only the file is left to clean up.
      if (ec == beast::error::timeout) return remove_temp_file();
      if (ec == http::error::body_limit) return close(413, "request body too large");
      if (ec)
        return close(ec == http::error::end_of_stream || ec == asio::error::eof ? 0 : 400,
                     "malformed request");
      if (!parser.is_done()) return read_body_some(parser);
      dispatch(parser);
    }

    // Builds the request from the finished message and runs the handler, directly or in the pool.
    // The temporary file exists only until the handler returns, so a handler that wants to keep
    // the upload must copy or move it by then.
    template <class Parser>
    void dispatch(Parser& parser) {
      auto msg = parser.release();
      Request req = to_request_head(msg, remote_);
      if constexpr (std::is_same_v<Parser, http::request_parser<http::file_body>>) {
        beast::error_code ec;
        // Closed before the handler opens the file by name, so that it sees all the data.
        msg.body().file().close(ec);
        req.body_file = temp_file_;
        std::error_code fec;
        req.body_file_size = std::filesystem::file_size(temp_file_, fec);
      } else {
        req.body = std::move(msg.body());
      }
      // The message has been released from its parser, and this destroys the object `parser`
      // refers to: nothing below may use it.
      file_parser_.reset();
      string_parser_.reset();
      if (!plan_.slow) {
        Response res = impl_.run_handler(req);
        remove_temp_file();
        return respond(std::move(res));
      }
      auto self = this->shared_from_this();
      const bool queued = impl_.slow_pool.try_post([self, req = std::move(req)]() mutable {
        auto res = std::make_shared<Response>(self->impl_.run_handler(req));
        // Goes back to the session's strand, because the stream and the members belong to it.
        // `self` keeps the session alive while the job waits and runs.
        asio::post(self->stream_.get_executor(), [self, res] {
          self->remove_temp_file();
          self->respond(std::move(*res));
        });
      });
      // The body has been read in full, so even a busy answer can keep the connection open.
      if (!queued) {
        remove_temp_file();
        respond(busy_response());
      }
    }

    void respond(Response&& res) {
      write(to_beast(std::move(res), version_, keep_alive_, head_), !keep_alive_);
    }

    // Answers from the header alone. A request without a body keeps its connection; with one,
    // the body is never read and the connection ends after the answer.
    void answer_early(Response&& res) {
      remove_temp_file();
      // The header parser is done only when no body follows. Otherwise unread body bytes would be
      // taken for the next request, so the connection has to end.
      if (parser_ && parser_->is_done()) return respond(std::move(res));
      write(to_beast(std::move(res), version_, false, head_), true, true);
    }

    void write(http::response<http::string_body>&& res, bool close_after, bool linger = false) {
      // Held in a shared pointer because async_write only refers to the message, which must live
      // until the callback.
      auto msg = std::make_shared<http::response<http::string_body>>(std::move(res));
      beast::get_lowest_layer(stream_).expires_after(kWriteTimeout);
      http::async_write(
          stream_, *msg,
          [self = this->shared_from_this(), msg, close_after, linger](beast::error_code ec, std::size_t) {
            if (ec) return self->shutdown();
            if (!close_after) return self->wait_for_request();
            // The sending side is shut down first, so that the client sees the end of the answer
            // while the rest of its body is dropped.
            self->shutdown();
            if (linger) self->drain();
          });
    }

    // Reads and drops what the client still sends, until it closes, the linger time ends or
    // enough has been dropped for the answer to have reached it.
    void drain() {
      // Set once for the whole drain; drain_some does not renew it, so a slow sender cannot
      // stretch the 3 seconds.
      beast::get_lowest_layer(stream_).expires_after(kLingerTime);
      buffer_.clear();
      body_received_ = 0;
      drain_some();
    }

    // Reads below the TLS layer, as dropped bytes need no decryption. The prepared space is not
    // committed, so the buffer does not grow. When no further read is started, the session ends
    // and the socket closes.
    void drain_some() {
      beast::get_lowest_layer(stream_).async_read_some(
          buffer_.prepare(16384), [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
            self->body_received_ += n;
            if (!ec && self->body_received_ < kLingerBytes) self->drain_some();
          });
    }

    // Answers an unreadable request once (when `status` is set) and ends the connection.
    void close(int status, const std::string& message) {
      remove_temp_file();
      if (status == 0) return shutdown();
      // 11 is Beast's number for HTTP/1.1; the request's own version may be unknown here.
      write(to_beast(limit_response(status, message), 11, false, false), true, true);
    }

    // Closes only the sending direction; the socket itself closes when the session is destroyed.
    // Errors are ignored, as the peer may be gone already.
    void shutdown() {
      beast::error_code ec;
      beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    Impl& impl_;
    Stream stream_;
    std::string remote_;
    std::string key_;
    beast::flat_buffer buffer_;
    // The header is read alone; the body then goes to memory or to a temporary file.
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::optional<http::request_parser<http::string_body>> string_parser_;
    std::optional<http::request_parser<http::file_body>> file_parser_;
    // Replaced for each request; dispatch still reads `slow` from it after the body has arrived.
    RequestPlan plan_;
    std::string temp_file_;
    std::chrono::steady_clock::time_point body_started_;
    // Body bytes of the current request, used again by drain() to count dropped bytes.
    std::uint64_t body_received_ = 0;
    unsigned version_ = 11;
    bool keep_alive_ = false;
    bool head_ = false;
  };

  void accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        // A failed accept is retried while the acceptor is open; stop() closes it, which ends the
        // loop.
        if (acceptor.is_open()) accept();
        return;
      }
      beast::error_code rec;
      const auto endpoint = socket.remote_endpoint(rec);
      const std::string remote = rec ? "" : endpoint.address().to_string();
      const std::string key = rec ? "" : address_key(endpoint.address());
      // The order matters: admit() counts the connection, and only a Session's destructor takes
      // that back, so it must run last and only when a session follows. Refused sockets are closed
      // without an answer.
      if (open_connections.load() >= options.max_connections || !admit(key)) {
        beast::error_code ignored;
        socket.close(ignored);
      } else if (tls) {
        std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
            *this, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls), remote,
            key)
            ->start();
      } else {
        std::make_shared<Session<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)), remote, key)
            ->start();
      }
      accept();
    });
  }
};

HttpServer::HttpServer(HttpServerOptions options, Handler handler, BodyLimit body_limit)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler), std::move(body_limit))) {}

// Defined here, where Impl is a complete type, as destroying impl_ needs it.
HttpServer::~HttpServer() = default;

// Sessions read the upgrade handler and the planner without a lock, so both must be set before
// run().
void HttpServer::set_upgrade(UpgradeHandler upgrade) { impl_->upgrade = std::move(upgrade); }
void HttpServer::set_planner(Planner planner) { impl_->planner = std::move(planner); }

// Returns "" on success and otherwise the reason. The certificate is loaded before the port is
// opened, so a bad one leaves nothing listening. Connections are not served until run().
std::string HttpServer::start() {
  auto& o = impl_->options;
  if (!o.tls_certificate_file.empty()) {
    try {
      impl_->tls.emplace(asio::ssl::context::tls_server);
      // Excluding these protocols leaves TLS 1.2 and newer.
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
  // Read back from the socket because port 0 lets the system choose one.
  impl_->bound_port = acc.local_endpoint().port();
  if (o.upload_dir.empty()) o.upload_dir = std::filesystem::temp_directory_path().string();
  impl_->slow_pool.start(o.slow_workers, o.slow_queue);
  impl_->accept();
  // Ctrl-C and service managers end the server cleanly (open transactions roll back).
  impl_->signals.async_wait([this](beast::error_code wait_ec, int) {
    if (!wait_ec) stop();
  });
  return "";
}

// The calling thread serves too: 4 threads means 3 new ones plus the caller, and 1 or less means
// the caller alone.
void HttpServer::run() {
  std::vector<std::thread> workers;
  for (int i = 1; i < impl_->options.threads; ++i) workers.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& t : workers) t.join();
}

void HttpServer::stop() {
  // Posted, so it may be called from any thread and returns before the server has stopped.
  // io.stop() makes each run() return without waiting for open connections.
  asio::post(impl_->io, [this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
    impl_->signals.cancel(ec);
    impl_->io.stop();
  });
}

int HttpServer::port() const { return impl_->bound_port; }

}  // namespace pinwhirl::server
