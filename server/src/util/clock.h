#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace pinwhirl::server {

// The one clock behind row timestamps and get_server_time, so the two always agree.
using Timestamp = std::chrono::system_clock::time_point;

Timestamp now();
// Shifts now() by a fixed amount (a test clock setting); zero unless set at start.
void set_clock_offset(std::chrono::seconds offset);
// "2026-03-07T12:34:56.789012+00:00", the form Postgres prints and browsers parse.
std::string format_timestamp(Timestamp t);
std::string now_text();
std::int64_t to_unix_seconds(Timestamp t);
// Accepts ISO 8601 with optional fraction and a "Z" or "+hh:mm" offset.
std::optional<Timestamp> parse_timestamp(const std::string& text);

}  // namespace pinwhirl::server
