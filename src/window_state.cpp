/*
 * Converts window records to and from one JSON object keyed by window label. Loading drops bad
 * input at the smallest level it can: a file that is not a JSON object yields an empty map, while
 * a single bad record is skipped and the others are kept. Saving writes the whole map as the new
 * file content, so a label missing from the map is gone from the file afterwards.
 */
#include "window_state.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "atomic_write.h"

namespace pinwhirl {

namespace {
using Json = nlohmann::json;

// The keys must match those in from_json: a key renamed on one side only would make each saved
// record fail to load.
Json to_json(const WindowStateRecord& s) {
  return {{"width", s.width},
          {"height", s.height},
          {"x", s.x},
          {"y", s.y},
          {"prev_x", s.prev_x},
          {"prev_y", s.prev_y},
          {"has_position", s.has_position},
          {"maximized", s.maximized},
          {"visible", s.visible},
          {"decorated", s.decorated},
          {"fullscreen", s.fullscreen}};
}

// Sizes and positions beyond what a window system can place (16-bit coordinates).
constexpr long long kMaxSide = 32767;
// The signed 16-bit range; negative positions are valid, while sizes start at 1.
constexpr long long kMinCoordinate = -32768;
constexpr long long kMaxCoordinate = 32767;

// Writes out only on success. A number with a fraction part, such as 800.0, is stored as a float
// and refused.
bool read_int(const Json& j, const char* key, long long low, long long high, int& out) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return false;
  // Large unsigned values must be caught before the signed read below: 18446744073709551615 would
  // turn into -1 there and pass as a position. The cast of high relies on high not being negative.
  if (it->is_number_unsigned() && it->get<unsigned long long>() > static_cast<unsigned long long>(high))
    return false;
  const long long v = it->get<long long>();
  if (v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

bool read_bool(const Json& j, const char* key, bool& out) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// A record is used only when every field is there with its type and within range; anything
// else is a damaged record and the window opens with its configured defaults instead.
std::optional<WindowStateRecord> from_json(const Json& j) {
  WindowStateRecord s;
  // The chain stops at the first field that fails; s may then be partly filled, which is why it is
  // discarded as a whole.
  const bool ok = read_int(j, "width", 1, kMaxSide, s.width) &&
                  read_int(j, "height", 1, kMaxSide, s.height) &&
                  read_int(j, "x", kMinCoordinate, kMaxCoordinate, s.x) &&
                  read_int(j, "y", kMinCoordinate, kMaxCoordinate, s.y) &&
                  read_int(j, "prev_x", kMinCoordinate, kMaxCoordinate, s.prev_x) &&
                  read_int(j, "prev_y", kMinCoordinate, kMaxCoordinate, s.prev_y) &&
                  read_bool(j, "has_position", s.has_position) && read_bool(j, "maximized", s.maximized) &&
                  read_bool(j, "visible", s.visible) && read_bool(j, "decorated", s.decorated) &&
                  read_bool(j, "fullscreen", s.fullscreen);
  if (!ok) return std::nullopt;
  return s;
}
}  // namespace

std::map<std::string, WindowStateRecord> load_window_states(const std::string& file) {
  std::map<std::string, WindowStateRecord> out;
  std::ifstream in(file);
  if (!in) return out;
  std::stringstream text;
  text << in.rdbuf();
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception, and the is_object() test below turns that away along with arrays and plain values.
  const Json doc = Json::parse(text.str(), nullptr, false);
  if (!doc.is_object()) return out;
  for (const auto& [label, value] : doc.items())
    if (value.is_object())
      if (auto record = from_json(value)) out[label] = *record;
  return out;
}

std::string save_window_states(const std::string& file,
                               const std::map<std::string, WindowStateRecord>& states) {
  Json doc = Json::object();
  for (const auto& [label, s] : states) doc[label] = to_json(s);
  return write_file_atomically(file, doc.dump(2) + "\n");
}

}  // namespace pinwhirl
