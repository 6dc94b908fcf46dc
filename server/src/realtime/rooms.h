#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "realtime/wire.h"

namespace pinwhirl::server::realtime {

// One serialised frame, shared by every subscriber it is queued on.
struct Frame {
  std::shared_ptr<const std::string> bytes;
  bool binary = false;
};

Frame text_frame(std::string text);

// A connected socket as the rooms see it. deliver() may be called from any thread; it
// queues the frame behind earlier ones (or drops it when the socket is closing).
class Peer {
 public:
  explicit Peer(Vsn vsn) : vsn_(vsn) {}
  virtual ~Peer() = default;
  virtual void deliver(const Frame& frame) = 0;
  Vsn vsn() const { return vsn_; }

 private:
  Vsn vsn_;
};

// A room message encoded lazily: at most once per framing, whatever the number of
// subscribers.
class Encoded {
 public:
  // A control message (presence_state, presence_diff) with this serialised payload.
  static Encoded message(const std::string& topic, std::string event, std::string payload_json);
  // A user broadcast with this serialised user payload.
  static Encoded broadcast(const std::string& topic, std::string event, std::string user_payload_json);
  const Frame& frame(Vsn vsn);

 private:
  const std::string* topic_ = nullptr;
  std::string event_;
  std::string payload_;
  bool is_broadcast_ = false;
  Frame frames_[2];
};

// One topic. Members are subscriptions (a socket may hold one per topic); presence records
// are kept per subscription under the member's presence key.
class Room {
 public:
  explicit Room(std::string topic) : topic_(std::move(topic)) {}
  const std::string& topic() const { return topic_; }

  // Adds the member and queues `reply` and then the full presence state on it, before any
  // later room message can reach it.
  void join(std::shared_ptr<Peer> peer, std::uint64_t sub_id, bool self, const Frame& reply);
  // Removes the member and its presence records (a leave diff for the others).
  void leave(std::uint64_t sub_id);
  // To every member but the sending subscription (unless it asked for its own).
  void broadcast(const std::string& event, std::string user_payload_json, std::uint64_t from_sub);
  void track(std::uint64_t sub_id, const std::string& key, nlohmann::json record);
  void untrack(std::uint64_t sub_id);
  bool empty() const;
  std::size_t size() const;

 private:
  struct Member {
    std::shared_ptr<Peer> peer;
    std::uint64_t sub_id;
    bool self;
  };
  struct Meta {
    std::uint64_t sub_id;
    nlohmann::json record;  // with "phx_ref"
  };
  void send_diff_locked(const nlohmann::json& joins, const nlohmann::json& leaves);
  nlohmann::json state_locked() const;
  bool remove_meta_locked(std::uint64_t sub_id, nlohmann::json& leaves);

  const std::string topic_;
  mutable std::mutex mutex_;
  std::vector<Member> members_;
  std::map<std::string, std::vector<Meta>> presence_;
};

// Every room by topic; a room lives while it has members.
class Hub {
 public:
  // Finds or creates the room and joins it in one step, so a room that empties meanwhile
  // is never joined after it was dropped.
  std::shared_ptr<Room> join(const std::string& topic, std::shared_ptr<Peer> peer, std::uint64_t sub_id,
                             bool self, const Frame& reply);
  void leave(const std::shared_ptr<Room>& room, std::uint64_t sub_id);
  std::shared_ptr<Room> find(const std::string& topic) const;
  std::size_t room_count() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Room>> rooms_;
};

std::string next_presence_ref();

}  // namespace pinwhirl::server::realtime
