/*
 * Translates between socket frames and channel messages for both protocol framings. The two
 * decoders check a frame's shape and fill the same InMessage, so later code need not care which
 * form arrived; they return an empty string on success and a reason otherwise. The encoders splice
 * in payloads that are already serialised, so one serialised payload can be framed several ways.
 * No state is kept between calls.
 */
#include "realtime/wire.h"

#include "util/json_body.h"

namespace pinwhirl::server::realtime {

using nlohmann::json;

namespace {

constexpr unsigned char kUserBroadcastPush = 3;
constexpr unsigned char kUserBroadcast = 4;
constexpr unsigned char kJsonEncoding = 1;

// Integer refs become strings, so 7 and "7" both yield "7"; fractions, booleans, arrays and
// objects yield null.
json ref_value(const json& v) {
  if (v.is_string()) return v;
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  return nullptr;
}

// A JSON string literal; bytes that are not UTF-8 (a binary frame's topic) become U+FFFD.
std::string quote(const std::string& s) {
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Drops the parser's own error text, since the decoders report a fixed reason instead.
bool parse(std::string_view text, std::size_t max_depth, json& out) {
  std::string error;
  return parse_json_body(text, JsonLimits{max_depth, text.size() + 1}, out, error);
}

}  // namespace

std::string decode_text(Vsn vsn, std::string_view frame, std::size_t max_depth, InMessage& out) {
  json doc;
  if (!parse(frame, max_depth, doc)) return "malformed message";
  if (vsn == Vsn::v2) {
    // The size is checked before any element is indexed, and `out` is still untouched when this
    // fails.
    if (!doc.is_array() || doc.size() != 5 || !doc[2].is_string() || !doc[3].is_string())
      return "malformed message";
    out.join_ref = ref_value(doc[0]);
    out.ref = ref_value(doc[1]);
    out.topic = doc[2].get<std::string>();
    out.event = doc[3].get<std::string>();
    out.payload = std::move(doc[4]);
    return "";
  }
  if (!doc.is_object()) return "malformed message";
  const auto topic = doc.find("topic");
  const auto event = doc.find("event");
  if (topic == doc.end() || event == doc.end() || !topic->is_string() || !event->is_string())
    return "malformed message";
  out.topic = topic->get<std::string>();
  out.event = event->get<std::string>();
  // contains() is asked first because operator[] on a mutable object would insert a missing key.
  out.join_ref = doc.contains("join_ref") ? ref_value(doc["join_ref"]) : json(nullptr);
  out.ref = doc.contains("ref") ? ref_value(doc["ref"]) : json(nullptr);
  // Without a payload key `out.payload` keeps whatever the caller passed in, so a reused InMessage
  // would carry over the previous payload.
  if (const auto p = doc.find("payload"); p != doc.end()) out.payload = std::move(*p);
  return "";
}

std::string decode_binary(std::string_view frame, std::size_t max_depth, InMessage& out) {
  // kind, join_ref length, ref length, topic length, event length, metadata length, encoding
  constexpr std::size_t header = 7;
  if (frame.size() < header) return "malformed binary message";
  // Plain char may be signed; without the cast a length of 200 would turn negative and then into a
  // huge size.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(frame[i]); };
  if (byte(0) != kUserBroadcastPush) return "unsupported binary message";
  const std::size_t join_len = byte(1), ref_len = byte(2), topic_len = byte(3), event_len = byte(4),
                    meta_len = byte(5);
  if (byte(6) != kJsonEncoding) return "binary broadcast payloads are not accepted";
  std::size_t at = header;
  // Five one-byte lengths add up to at most 1275, so the sum cannot overflow. With lengths 1, 1,
  // 4, 6 and 0 the frame needs 7 + 12 = 19 bytes, and the JSON payload starts at offset 19.
  if (frame.size() < at + join_len + ref_len + topic_len + event_len + meta_len)
    return "malformed binary message";
  // Each call moves `at` forward, so the calls below must follow the field order of the frame, and
  // the metadata has to be taken just to step over it.
  const auto take = [&](std::size_t n) {
    std::string_view s = frame.substr(at, n);
    at += n;
    return s;
  };
  const auto join_ref = take(join_len);
  const auto ref = take(ref_len);
  out.topic = std::string(take(topic_len));
  const std::string user_event(take(event_len));
  take(meta_len);  // only "persist", which a stand-in channel has no use for
  json user_payload;
  // The topic is already stored by now, so `out` is half filled when this fails and must not be
  // used.
  if (!parse(frame.substr(at), max_depth, user_payload)) return "malformed broadcast payload";
  out.join_ref = join_ref.empty() ? json(nullptr) : json(std::string(join_ref));
  out.ref = ref.empty() ? json(nullptr) : json(std::string(ref));
  out.event = "broadcast";
  out.payload = {{"type", "broadcast"}, {"event", user_event}, {"payload", std::move(user_payload)}};
  return "";
}

// Topic and event are quoted here, but `payload_json` goes in as it is: text that is not valid
// JSON would spoil the whole frame.
std::string encode_text(Vsn vsn, const json& join_ref, const json& ref, const std::string& topic,
                        const std::string& event, const std::string& payload_json) {
  const std::string t = quote(topic);
  const std::string e = quote(event);
  const std::string j = join_ref.dump();
  const std::string r = ref.dump();
  std::string out;
  // The fixed v1 text takes 49 characters and v2 fewer, so 64 spares the appends a reallocation.
  out.reserve(payload_json.size() + t.size() + e.size() + j.size() + r.size() + 64);
  if (vsn == Vsn::v2) {
    out.append("[").append(j).append(",").append(r).append(",").append(t).append(",").append(e);
    out.append(",").append(payload_json).append("]");
  } else {
    out.append("{\"topic\":").append(t).append(",\"event\":").append(e);
    out.append(",\"payload\":").append(payload_json);
    out.append(",\"ref\":").append(r).append(",\"join_ref\":").append(j).append("}");
  }
  return out;
}

std::string broadcast_envelope(const std::string& event, const std::string& user_payload_json) {
  std::string out = "{\"type\":\"broadcast\",\"event\":";
  out.append(quote(event)).append(",\"payload\":").append(user_payload_json).append("}");
  return out;
}

std::string encode_binary_broadcast(const std::string& topic, const std::string& event,
                                    const std::string& user_payload_json) {
  // A length of 256 would wrap to 0 in its byte and shift every later field. A 4-byte topic with a
  // 6-byte event gives the header 4, 4, 6, 0, 1 and a payload starting at offset 15.
  if (topic.size() > 255 || event.size() > 255) return "";
  std::string out;
  out.reserve(5 + topic.size() + event.size() + user_payload_json.size());
  out.push_back(static_cast<char>(kUserBroadcast));
  out.push_back(static_cast<char>(topic.size()));
  out.push_back(static_cast<char>(event.size()));
  out.push_back(0);  // no metadata
  out.push_back(static_cast<char>(kJsonEncoding));
  out.append(topic).append(event).append(user_payload_json);
  return out;
}

}  // namespace pinwhirl::server::realtime
