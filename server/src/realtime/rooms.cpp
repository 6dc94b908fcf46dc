/*
 * Fans channel messages out to the sockets subscribed to a topic and keeps each topic's presence
 * records. Hub maps topics to rooms, a room walks its members, and Encoded turns one message into
 * at most one frame per framing before Peer::deliver queues it. A presence change and the diff
 * announcing it happen under one hold of the room's mutex, so members are sent diffs in the order
 * the changes were made. Where both locks are held, the hub's is taken first. deliver() runs with
 * the room's mutex held, so an implementation that called back into the room would deadlock.
 */
#include "realtime/rooms.h"

#include <algorithm>

namespace pinwhirl::server::realtime {

using nlohmann::json;

Frame text_frame(std::string text) {
  return Frame{std::make_shared<const std::string>(std::move(text)), false};
}

// The counter is atomic and shared by all rooms, so two threads never get the same ref: the first
// call gives "P1", the next "P2".
std::string next_presence_ref() {
  static std::atomic<std::uint64_t> counter{0};
  return "P" + std::to_string(++counter);
}

// Keeps only the address of `topic`, so that string must outlive the result; Room passes its own
// constant topic_.
Encoded Encoded::message(const std::string& topic, std::string event, std::string payload_json) {
  Encoded e;
  e.topic_ = &topic;
  e.event_ = std::move(event);
  e.payload_ = std::move(payload_json);
  return e;
}

Encoded Encoded::broadcast(const std::string& topic, std::string event, std::string user_payload_json) {
  Encoded e = message(topic, std::move(event), std::move(user_payload_json));
  e.is_broadcast_ = true;
  return e;
}

// A null `bytes` marks a framing not encoded yet. The cache has no lock, so an Encoded must stay
// within one thread, as the local ones in Room do.
const Frame& Encoded::frame(Vsn vsn) {
  Frame& f = frames_[vsn == Vsn::v2 ? 1 : 0];
  if (f.bytes) return f;
  if (is_broadcast_ && vsn == Vsn::v2) {
    std::string binary = encode_binary_broadcast(*topic_, event_, payload_);
    // Empty means the topic or event exceeds 255 bytes; v2 members then get the text envelope,
    // cached in the same slot.
    if (!binary.empty()) {
      f = Frame{std::make_shared<const std::string>(std::move(binary)), true};
      return f;
    }
  }
  if (is_broadcast_)
    f = text_frame(
        encode_text(vsn, nullptr, nullptr, *topic_, "broadcast", broadcast_envelope(event_, payload_)));
  else
    f = text_frame(encode_text(vsn, nullptr, nullptr, *topic_, event_, payload_));
  return f;
}

void Room::join(std::shared_ptr<Peer> peer, std::uint64_t sub_id, bool self, const Frame& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  peer->deliver(reply);
  auto state = Encoded::message(topic_, "presence_state", state_locked().dump());
  peer->deliver(state.frame(peer->vsn()));
  // Comes last because `peer` is moved from here and the lines above still use it.
  members_.push_back(Member{std::move(peer), sub_id, self});
}

void Room::leave(std::uint64_t sub_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  members_.erase(
      std::remove_if(members_.begin(), members_.end(), [&](const Member& m) { return m.sub_id == sub_id; }),
      members_.end());
  json leaves = json::object();
  // The member is already out of members_, so it is not sent its own leave diff.
  if (remove_meta_locked(sub_id, leaves)) send_diff_locked(json::object(), leaves);
}

void Room::broadcast(const std::string& event, std::string user_payload_json, std::uint64_t from_sub) {
  auto message = Encoded::broadcast(topic_, event, std::move(user_payload_json));
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& m : members_) {
    if (m.sub_id == from_sub && !m.self) continue;
    m.peer->deliver(message.frame(m.peer->vsn()));
  }
}

// Replaces the subscription's earlier record, even one under another key. If that had ref "P7", a
// single diff carries the old record in leaves and the new one in joins, with a fresh phx_ref and
// phx_ref_prev "P7".
void Room::track(std::uint64_t sub_id, const std::string& key, json record) {
  std::lock_guard<std::mutex> lock(mutex_);
  json leaves = json::object();
  std::string previous_ref;
  for (auto& [k, metas] : presence_) {
    for (const auto& meta : metas)
      if (meta.sub_id == sub_id) previous_ref = meta.record.value("phx_ref", "");
  }
  remove_meta_locked(sub_id, leaves);
  record["phx_ref"] = next_presence_ref();
  if (!previous_ref.empty()) record["phx_ref_prev"] = previous_ref;
  // Copies the record, which the next line moves into presence_.
  json joins = {{key, {{"metas", json::array({record})}}}};
  presence_[key].push_back(Meta{sub_id, std::move(record)});
  send_diff_locked(joins, leaves);
}

void Room::untrack(std::uint64_t sub_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  json leaves = json::object();
  // Unlike in leave(), the subscription is still a member and receives this diff too.
  if (remove_meta_locked(sub_id, leaves)) send_diff_locked(json::object(), leaves);
}

bool Room::empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return members_.empty();
}

std::size_t Room::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return members_.size();
}

bool Room::remove_meta_locked(std::uint64_t sub_id, json& leaves) {
  bool removed = false;
  for (auto it = presence_.begin(); it != presence_.end();) {
    auto& metas = it->second;
    for (auto m = metas.begin(); m != metas.end();) {
      if (m->sub_id == sub_id) {
        // Indexing creates the key's entry on first use, giving {key: {"metas": [record, ...]}},
        // the same shape as joins and the full state.
        leaves[it->first]["metas"].push_back(m->record);
        m = metas.erase(m);
        removed = true;
      } else {
        ++m;
      }
    }
    // Keys without records are dropped, so the presence state never lists an empty one.
    it = metas.empty() ? presence_.erase(it) : std::next(it);
  }
  return removed;
}

json Room::state_locked() const {
  json state = json::object();
  for (const auto& [key, metas] : presence_) {
    json list = json::array();
    for (const auto& m : metas) list.push_back(m.record);
    state[key] = {{"metas", std::move(list)}};
  }
  return state;
}

void Room::send_diff_locked(const json& joins, const json& leaves) {
  auto diff = Encoded::message(topic_, "presence_diff", json{{"joins", joins}, {"leaves", leaves}}.dump());
  for (const auto& m : members_) m.peer->deliver(diff.frame(m.peer->vsn()));
}

std::shared_ptr<Room> Hub::join(const std::string& topic, std::shared_ptr<Peer> peer, std::uint64_t sub_id,
                                bool self, const Frame& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& room = rooms_[topic];
  if (!room) room = std::make_shared<Room>(topic);
  room->join(std::move(peer), sub_id, self, reply);
  return room;
}

void Hub::leave(const std::shared_ptr<Room>& room, std::uint64_t sub_id) {
  room->leave(sub_id);
  std::lock_guard<std::mutex> lock(mutex_);
  // Between the two locks another thread may join this room, or drop it and create a new one for
  // the topic. Asking empty() again spares the refilled room, and comparing pointers spares the
  // new one.
  auto it = rooms_.find(room->topic());
  if (it != rooms_.end() && it->second == room && room->empty()) rooms_.erase(it);
}

std::shared_ptr<Room> Hub::find(const std::string& topic) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = rooms_.find(topic);
  return it == rooms_.end() ? nullptr : it->second;
}

std::size_t Hub::room_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rooms_.size();
}

}  // namespace pinwhirl::server::realtime
