/*
 * Runs one WebSocket connection of the real-time service, from the accepted upgrade to the end of
 * its subscriptions. Incoming messages are read one at a time, decoded, checked against the rate
 * limit and dispatched by event, while a one-second timer closes subscriptions whose token has
 * expired. Rooms push frames in through deliver, which may run on another thread, so the outgoing
 * queue has a mutex and a single writer drains it. Pending handlers hold a shared pointer to the
 * socket, which keeps it alive until the last of them has run. A failed read leads to finish,
 * which leaves the rooms.
 */
#include "realtime/realtime_socket.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>

#include "http/url_codec.h"
#include "realtime/service_impl.h"
#include "util/clock.h"
#include "util/json_body.h"

namespace pinwhirl::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using nlohmann::json;
using realtime::Frame;
using realtime::InMessage;
using realtime::Vsn;

namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
// An expired token is noticed at the next tick, so up to about a second late.
constexpr auto kTick = std::chrono::seconds(1);

// The serializer version named in the socket address ("?vsn=2.0.0"); 1.0.0 without one.
Vsn vsn_of(const std::string& target) {
  const auto q = target.find('?');
  std::vector<std::pair<std::string, std::string>> pairs;
  // A target without a query or with a malformed escape falls back to v1, as does any version
  // other than "2.0.0".
  if (q == std::string::npos || !parse_query_pairs(std::string_view(target).substr(q + 1), pairs))
    return Vsn::v1;
  for (const auto& [name, value] : pairs)
    if (name == "vsn") return value == "2.0.0" ? Vsn::v2 : Vsn::v1;
  return Vsn::v1;
}

// One lasting object lets object_at return a reference even when nothing was found.
const json kEmpty = json::object();

// The object at `key`, or an empty one.
const json& object_at(const json& object, const char* key) {
  if (!object.is_object()) return kEmpty;
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : kEmpty;
}

// Only a JSON true counts; a missing key, 1 or "true" gives false. The argument must be an object
// or null, which object_at ensures.
bool flag_at(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::string sub_topic(const std::string& topic) {
  return topic.rfind("realtime:", 0) == 0 ? topic.substr(9) : topic;
}

// Next is the transport below the WebSocket, a plain TCP stream or a TLS stream. The object must
// be owned by a shared_ptr before start is called, because start uses shared_from_this.
template <class Next>
class Socket : public realtime::Peer, public std::enable_shared_from_this<Socket<Next>> {
 public:
  Socket(RealtimeService::Impl& service, Next&& next, Vsn vsn)
      : Peer(vsn), service_(service), ws_(std::move(next)), tick_(ws_.get_executor()) {
    // The count follows the object's lifetime, so a socket still in its handshake is included in
    // the stats.
    ++service_.sockets;
  }
  ~Socket() override { --service_.sockets; }

  void start(http::request<http::string_body>&& request) {
    // Stored in the object so that the request outlives this call while the handshake is under
    // way.
    request_ = std::move(request);
    const Settings& s = service_.ctx.settings;
    // The connection's own deadline is replaced by the WebSocket's: an idle socket is pinged
    // at half the heartbeat time-out and dropped when nothing at all came back in time.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout opt;
    opt.handshake_timeout = kHandshakeTimeout;
    // The floor keeps a setting of 0 from dropping connections at once: it becomes 100 ms.
    opt.idle_timeout = std::chrono::milliseconds(std::max(100, s.realtime_heartbeat_timeout_ms));
    opt.keep_alive_pings = true;
    ws_.set_option(opt);
    ws_.read_message_max(s.realtime_max_message_bytes);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "pinwhirl-server"); }));
    ws_.async_accept(request_, [self = this->shared_from_this()](beast::error_code ec) {
      // After a failed handshake no new handler is started, so the last shared pointer goes and
      // the socket is destroyed.
      if (ec) return;
      self->window_start_ = std::chrono::steady_clock::now();
      self->schedule_tick();
      self->read();
    });
  }

  // Any thread. Frames keep their order; a socket that cannot keep up is disconnected
  // instead of letting its queue grow.
  void deliver(const Frame& frame) override {
    std::unique_lock<std::mutex> lock(out_mutex_);
    if (closed_) return;
    const std::size_t size = frame.bytes->size();
    // An empty queue takes a frame of any size, so one large message alone does not cut the
    // connection. With a limit of 100 and 80 bytes queued, 20 more still fit and 30 more
    // disconnect. The frame being written counts as queued until its write completes.
    if (!queue_.empty() && queued_bytes_ + size > service_.ctx.settings.realtime_max_outbound_bytes) {
      closed_ = true;
      queue_.clear();
      queued_bytes_ = 0;
      lock.unlock();
      // The caller may be on another thread, so closing the stream is posted to its executor.
      // closed_ is already set, so later frames are dropped in the meantime.
      asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
        std::cerr << "[realtime] disconnected a subscriber that could not keep up\n";
        self->abort();
      });
      return;
    }
    queue_.push_back(frame);
    queued_bytes_ += size;
    // At most one async_write may be outstanding on a WebSocket stream. While writing_ is set, the
    // running write chain picks up this frame when it gets there.
    if (writing_) return;
    writing_ = true;
    lock.unlock();
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->write_next(); });
  }

 private:
  struct Subscription {
    std::uint64_t id = 0;
    json join_ref;
    std::shared_ptr<realtime::Room> room;
    RealtimeGrant grant;
    bool ack = false;
  };

  // ---- outbound ----

  void write_next() {
    Frame frame;
    {
      std::lock_guard<std::mutex> lock(out_mutex_);
      // Clearing writing_ under the same lock that guards the queue means a frame added just
      // afterwards starts a new chain and is not left waiting.
      if (closed_ || queue_.empty()) {
        writing_ = false;
        return;
      }
      frame = queue_.front();
    }
    ws_.binary(frame.binary);
    // The handler captures the frame so that its bytes stay alive during the write, even if the
    // queue is cleared meanwhile.
    ws_.async_write(asio::buffer(*frame.bytes),
                    [self = this->shared_from_this(), frame](beast::error_code ec, std::size_t) {
                      {
                        std::lock_guard<std::mutex> lock(self->out_mutex_);
                        if (ec) {
                          self->closed_ = true;
                          self->queue_.clear();
                          self->queued_bytes_ = 0;
                          self->writing_ = false;
                        } else if (!self->queue_.empty()) {
                          self->queued_bytes_ -= self->queue_.front().bytes->size();
                          self->queue_.pop_front();
                        }
                      }
                      // Closing the socket makes the pending read fail, and that read's handler
                      // calls finish.
                      if (ec) return self->abort();
                      self->write_next();
                    });
  }

  void send(const std::string& topic, const json& join_ref, const json& ref, const std::string& event,
            const json& payload) {
    deliver(realtime::text_frame(realtime::encode_text(vsn(), join_ref, ref, topic, event, payload.dump())));
  }

  void reply(const InMessage& m, const char* status, const json& response = json::object()) {
    // A message without a ref expects no answer, so nothing is sent.
    if (m.ref.is_null()) return;
    send(m.topic, m.join_ref, m.ref, "phx_reply", {{"status", status}, {"response", response}});
  }

  void system_error(const std::string& topic, const std::string& message) {
    // Both refs are null because this is a notice from the server, not an answer to a message.
    send(topic, nullptr, nullptr, "system",
         {{"status", "error"}, {"message", message}, {"extension", "system"}, {"channel", sub_topic(topic)}});
  }

  // ---- inbound ----

  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish();
      const bool binary = self->ws_.got_binary();
      std::string text = beast::buffers_to_string(self->buffer_.data());
      // async_read appends to the buffer, so without this the next message would begin with the
      // bytes of this one.
      self->buffer_.consume(self->buffer_.size());
      try {
        self->handle(text, binary);
      } catch (const std::exception& e) {
        // A message this code did not foresee ends this socket, never the server.
        std::cerr << "[realtime] message handling failed: " << e.what() << "\n";
        self->abort();
        // No read is pending at this point that could fail and clean up, so finish is called
        // directly.
        return self->finish();
      }
      // The next read starts only after this message has been handled, which keeps messages in
      // order and one at a time.
      self->read();
    });
  }

  void handle(const std::string& text, bool binary) {
    InMessage m;
    const std::size_t depth = service_.ctx.settings.max_json_depth;
    const std::string error =
        binary ? realtime::decode_binary(text, depth, m) : realtime::decode_text(vsn(), text, depth, m);
    // A message that cannot be decoded is ignored without a reply, and the connection stays open.
    if (!error.empty()) return;
    if (m.topic == "phoenix" && m.event == "heartbeat") return reply(m, "ok");
    // Leaves skip the limit so that a client over its rate can still give up a channel. Joins are
    // counted.
    if (m.event != "phx_leave" && !within_rate(m)) return;
    if (m.event == "phx_join") return join(m);
    auto it = subscriptions_.find(m.topic);
    if (it == subscriptions_.end()) return reply(m, "error", {{"reason", "unmatched topic"}});
    Subscription& sub = it->second;
    if (m.event == "phx_leave") {
      // This erases the entry sub refers to, so only m may be used from here on.
      leave(it);
      return reply(m, "ok");
    }
    if (m.event == "access_token") return refresh(m, sub);
    if (m.event == "broadcast") return broadcast(m, sub);
    if (m.event == "presence") return presence(m, sub);
    reply(m, "error", {{"reason", "unknown event"}});
  }

  // A fixed one-second window per connection. The first refused message of a window is
  // answered with a system error on its channel; heartbeats and leaves are never counted.
  bool within_rate(const InMessage& m) {
    const int limit = service_.ctx.settings.realtime_messages_per_second;
    if (limit <= 0) return true;
    const auto t = std::chrono::steady_clock::now();
    // The window restarts with the first message at least a second after the last start, not on a
    // clock boundary. With a limit of 5, messages 1 to 5 of a window pass and the sixth is
    // refused.
    if (t - window_start_ >= std::chrono::seconds(1)) {
      window_start_ = t;
      window_count_ = 0;
      window_warned_ = false;
    }
    if (++window_count_ <= limit) return true;
    const std::string message = "Too many messages per second: rate limit exceeded";
    if (!window_warned_) {
      window_warned_ = true;
      if (subscriptions_.count(m.topic)) system_error(m.topic, message);
    }
    // A refused broadcast gets no reply of its own, even when its channel asked for
    // acknowledgements.
    if (m.event != "broadcast") reply(m, "error", {{"reason", message}});
    return false;
  }

  void join(const InMessage& m) {
    const std::string token = m.payload.is_object() ? string_field(m.payload, "access_token") : "";
    RealtimeGrant g = service_.grant(token, m.topic);
    // The grant is checked before the old subscription is touched, so a refused second join leaves
    // the first one working.
    if (!g.error.empty()) return reply(m, "error", {{"reason", g.error}});
    // Joining the same topic again replaces the old subscription, which keeps one entry per topic
    // on this connection.
    if (auto old = subscriptions_.find(m.topic); old != subscriptions_.end()) leave(old);
    const json& config = m.payload.is_object() ? object_at(m.payload, "config") : kEmpty;
    const json& broadcast = object_at(config, "broadcast");
    Subscription sub;
    sub.id = ++service_.next_subscription;
    // A join without a join_ref is known by its own ref, so ref "3" becomes the join_ref "3" that
    // a later phx_close carries.
    sub.join_ref = m.join_ref.is_null() ? m.ref : m.join_ref;
    sub.grant = std::move(g);
    sub.ack = flag_at(broadcast, "ack");
    const bool self = flag_at(broadcast, "self");
    const Frame ok = realtime::text_frame(realtime::encode_text(
        vsn(), sub.join_ref, m.ref, m.topic, "phx_reply", R"({"status":"ok","response":{}})"));
    // The ok reply is handed to the hub together with the join instead of being sent from here.
    // The id marks this subscription in later leave, track and broadcast calls.
    sub.room = service_.hub.join(m.topic, this->shared_from_this(), sub.id, self, ok);
    subscriptions_.emplace(m.topic, std::move(sub));
  }

  void leave(typename std::map<std::string, Subscription>::iterator it) {
    // The room is left first, because erasing the entry destroys the pointer and id this call
    // needs.
    service_.hub.leave(it->second.room, it->second.id);
    subscriptions_.erase(it);
  }

  // Ends one subscription from this side: a system error saying why, then the close the
  // client library reports as "CLOSED".
  void close_subscription(const std::string& topic, const std::string& reason) {
    auto it = subscriptions_.find(topic);
    if (it == subscriptions_.end()) return;
    system_error(topic, reason);
    // These sends need the stored join_ref, so they come before leave erases the entry.
    send(topic, it->second.join_ref, it->second.join_ref, "phx_close", json::object());
    leave(it);
  }

  // A refreshed token keeps the subscription when it is valid, belongs to the same user and
  // that user still has access; the access level follows the project's current rules.
  void refresh(const InMessage& m, Subscription& sub) {
    const std::string token = m.payload.is_object() ? string_field(m.payload, "access_token") : "";
    RealtimeGrant g = service_.grant(token, m.topic);
    if (g.error.empty() && g.user_id != sub.grant.user_id) g.error = "access token belongs to another user";
    // close_subscription erases the entry sub refers to, so the method must return at once.
    if (!g.error.empty()) return close_subscription(m.topic, g.error);
    // Replacing the whole grant also moves the expiry time forward and applies a changed access
    // level to later broadcasts.
    sub.grant = std::move(g);
    reply(m, "ok");
  }

  void broadcast(const InMessage& m, Subscription& sub) {
    if (!m.payload.is_object()) return;
    const std::string event = string_field(m.payload, "event");
    json user_payload = m.payload.value("payload", json::object());
    std::string serialised;
    if (!RealtimeService::Impl::prepare_broadcast(event, user_payload, sub.grant, serialised)) {
      // Refusals cover an empty event name, a payload that is not an object and a viewer's item
      // event. Without ack they stay silent.
      if (sub.ack) reply(m, "error", {{"reason", "not allowed"}});
      return;
    }
    // The subscription id tells the room who sent this, where the HTTP route passes 0.
    sub.room->broadcast(event, std::move(serialised), sub.id);
    if (sub.ack) reply(m, "ok");
  }

  // Presence records are filed under the user's id, and their `user_id` is that id.
  void presence(const InMessage& m, Subscription& sub) {
    const std::string event = m.payload.is_object() ? string_field(m.payload, "event") : "";
    if (event == "track") {
      json record = m.payload.value("payload", json::object());
      // Any other JSON type is replaced by an empty object, since the user_id below needs an
      // object to be written into.
      if (!record.is_object()) record = json::object();
      record["user_id"] = sub.grant.user_id;
      sub.room->track(sub.id, sub.grant.user_id, std::move(record));
      return reply(m, "ok");
    }
    if (event == "untrack") {
      sub.room->untrack(sub.id);
      return reply(m, "ok");
    }
    reply(m, "error", {{"reason", "unknown presence event"}});
  }

  // ---- lifetime ----

  void schedule_tick() {
    tick_.expires_after(kTick);
    tick_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      // The timer may have fired just before finish cancelled it, and then ec is clear; finished_
      // stops the chain in that case.
      if (ec || self->finished_) return;
      self->expire_tokens();
      self->schedule_tick();
    });
  }

  void expire_tokens() {
    const std::int64_t now_s = to_unix_seconds(now());
    std::vector<std::string> expired;
    // Topics are copied out first, because close_subscription erases from the map and would
    // invalidate this loop. A grant that expires at 1000 is closed once the clock reads 1000, and
    // 0 means no expiry.
    for (const auto& [topic, sub] : subscriptions_)
      if (sub.grant.expires_at > 0 && sub.grant.expires_at <= now_s) expired.push_back(topic);
    for (const auto& topic : expired) close_subscription(topic, "access token has expired");
  }

  void abort() {
    beast::error_code ignored;
    // This closes the TCP socket below TLS and WebSocket without a closing handshake, so pending
    // operations end with an error.
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // The socket is gone (closed, timed out, failed or dropped as too slow): its
  // subscriptions leave their rooms, which tells the others.
  void finish() {
    // A second call does nothing, so the rooms are left only once.
    if (finished_) return;
    finished_ = true;
    for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
      service_.hub.leave(it->second.room, it->second.id);
      it = subscriptions_.erase(it);
    }
    tick_.cancel();
    // Rooms on other threads may still be calling deliver; setting closed_ under the lock makes
    // them drop their frames.
    std::lock_guard<std::mutex> lock(out_mutex_);
    closed_ = true;
    queue_.clear();
    queued_bytes_ = 0;
  }

  RealtimeService::Impl& service_;
  http::request<http::string_body> request_;
  websocket::stream<Next> ws_;
  beast::flat_buffer buffer_;
  asio::steady_timer tick_;
  // Subscriptions and the rate window are used by the read and timer handlers without a lock, so
  // they must not be touched from deliver.
  std::map<std::string, Subscription> subscriptions_;
  std::chrono::steady_clock::time_point window_start_{};
  int window_count_ = 0;
  bool window_warned_ = false;
  bool finished_ = false;

  // Guards the four members below, which deliver shares with the write and shutdown steps.
  std::mutex out_mutex_;
  std::deque<Frame> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
};

template <class Next>
void start_socket(RealtimeService& service, Next&& stream, http::request<http::string_body>&& request) {
  const Vsn vsn = vsn_of(std::string(request.target()));
  // The local shared pointer ends here; the handler of the asynchronous accept then keeps the
  // socket alive.
  std::make_shared<Socket<Next>>(service.impl(), std::move(stream), vsn)->start(std::move(request));
}

}  // namespace

void accept_realtime_socket(RealtimeService& service, beast::tcp_stream&& stream,
                            http::request<http::string_body>&& request) {
  start_socket(service, std::move(stream), std::move(request));
}

void accept_realtime_socket(RealtimeService& service, beast::ssl_stream<beast::tcp_stream>&& stream,
                            http::request<http::string_body>&& request) {
  start_socket(service, std::move(stream), std::move(request));
}

}  // namespace pinwhirl::server
