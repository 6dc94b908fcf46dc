#include "window_state.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "atomic_write.h"

namespace pinwhirl {

namespace {
using Json = nlohmann::json;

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

template <typename T>
void read_field(const Json& j, const char* key, T& out) {
  if (!j.contains(key)) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (j[key].is_boolean()) out = j[key].get<bool>();
  } else {
    if (j[key].is_number_integer()) {
      const auto v = j[key].get<long long>();
      if (v > -100000 && v < 100000) out = static_cast<T>(v);
    }
  }
}

WindowStateRecord from_json(const Json& j) {
  WindowStateRecord s;
  read_field(j, "width", s.width);
  read_field(j, "height", s.height);
  read_field(j, "x", s.x);
  read_field(j, "y", s.y);
  read_field(j, "prev_x", s.prev_x);
  read_field(j, "prev_y", s.prev_y);
  read_field(j, "has_position", s.has_position);
  read_field(j, "maximized", s.maximized);
  read_field(j, "visible", s.visible);
  read_field(j, "decorated", s.decorated);
  read_field(j, "fullscreen", s.fullscreen);
  if (s.width < 0) s.width = 0;
  if (s.height < 0) s.height = 0;
  return s;
}
}  // namespace

std::map<std::string, WindowStateRecord> load_window_states(const std::string& file) {
  std::map<std::string, WindowStateRecord> out;
  std::ifstream in(file);
  if (!in) return out;
  std::stringstream text;
  text << in.rdbuf();
  const Json doc = Json::parse(text.str(), nullptr, false);
  if (!doc.is_object()) return out;
  for (const auto& [label, value] : doc.items())
    if (value.is_object()) out[label] = from_json(value);
  return out;
}

std::string save_window_states(const std::string& file,
                               const std::map<std::string, WindowStateRecord>& states) {
  Json doc = Json::object();
  for (const auto& [label, s] : states) doc[label] = to_json(s);
  return write_file_atomically(file, doc.dump(2) + "\n");
}

}  // namespace pinwhirl
