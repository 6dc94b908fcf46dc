#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pinwhirl::server::realtime {

// The two framings of the channel protocol, chosen by the client with `vsn` in the socket
// address:
//   1.0.0  every frame is JSON text: {"topic","event","payload","ref","join_ref"}
//   2.0.0  JSON text frames are arrays [join_ref, ref, topic, event, payload]; a client's
//          broadcast arrives as a binary "user broadcast push" (kind 3) and broadcasts go out
//          as binary "user broadcast" frames (kind 4).
enum class Vsn { v1, v2 };

// One decoded client message. A binary broadcast push is presented as the JSON form would
// carry it: event "broadcast", payload {type: "broadcast", event, payload}.
struct InMessage {
  nlohmann::json join_ref;  // string or null
  nlohmann::json ref;       // string or null
  std::string topic;
  std::string event;
  nlohmann::json payload;
};

// Returns "" or the reason the frame is unreadable. `max_depth` bounds JSON nesting.
std::string decode_text(Vsn vsn, std::string_view frame, std::size_t max_depth, InMessage& out);
std::string decode_binary(std::string_view frame, std::size_t max_depth, InMessage& out);

// A text frame for one message; `payload_json` is already serialised JSON.
std::string encode_text(Vsn vsn, const nlohmann::json& join_ref, const nlohmann::json& ref,
                        const std::string& topic, const std::string& event, const std::string& payload_json);

// The broadcast envelope {type:"broadcast", event, payload} as JSON text.
std::string broadcast_envelope(const std::string& event, const std::string& user_payload_json);

// A 2.0.0 binary broadcast frame (kind 4, JSON-encoded payload). Empty when the topic or
// event is too long for the one-byte length fields; send the text form then.
std::string encode_binary_broadcast(const std::string& topic, const std::string& event,
                                    const std::string& user_payload_json);

}  // namespace pinwhirl::server::realtime
