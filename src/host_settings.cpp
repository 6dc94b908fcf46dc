/*
 * Builds the host's settings in layers: built-in defaults first, then the JSON file, then
 * environment variables. Only after the last layer is every origin parsed, checked and rewritten
 * by checked_origin, so a bad value is caught whichever layer it came from. Malformed input ends
 * in std::runtime_error, never in a partly filled result.
 */
#include "host_settings.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "url_parts.h"

namespace pinwhirl {

namespace {

// A host name or IPv4 address as a policy source may spell it: letters, digits, '-' and '.'.
// The URL parser accepts (and percent-decodes) far more, such as "a.example; script-src *",
// which would add a directive of its own to the policy.
bool is_plain_host(const std::string& host) {
  // An empty name or one with a dot at either end, such as ".example" or "example.", is refused
  // before the characters are looked at.
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

// Returns the origin rebuilt from the parsed parts instead of the raw text; what only names the
// setting in the message.
std::string checked_origin(const std::string& value, const char* what) {
  const auto url = parse_url(value);
  if (!url || !is_plain_host(url->host) || (url->scheme != "http" && url->scheme != "https"))
    throw std::runtime_error(std::string("setting ") + what + " is not an http(s) origin: " + value);
  return origin_of(*url);
}

// A variable that is set but empty counts as unset and leaves target alone.
void apply_env(const char* name, std::string& target) {
  if (const char* v = std::getenv(name); v && *v) target = v;
}

}  // namespace

HostSettings parse_host_settings_json(const std::string& json_text, HostSettings base) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json_text);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("host settings are not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) throw std::runtime_error("host settings must be a JSON object");
  // An absent key keeps the base value; a present key of another type, null included, is an error.
  auto read = [&](const char* key, std::string& target) {
    if (!doc.contains(key)) return;
    if (!doc[key].is_string()) throw std::runtime_error(std::string("setting ") + key + " must be a string");
    target = doc[key].get<std::string>();
  };
  read("backend_origin", base.backend_origin);
  read("web_service_origin", base.web_service_origin);
  read("identity_origin", base.identity_origin);
  if (doc.contains("script_origins")) {
    if (!doc["script_origins"].is_array()) throw std::runtime_error("setting script_origins must be a list");
    // A list in the file replaces the base list, so [] empties it.
    base.script_origins.clear();
    for (const auto& v : doc["script_origins"]) {
      if (!v.is_string()) throw std::runtime_error("setting script_origins must hold strings");
      base.script_origins.push_back(v.get<std::string>());
    }
  }
  return base;
}

HostSettings load_host_settings() {
  HostSettings settings;
  std::string path;
  if (const char* p = std::getenv("PINWHIRL_HOST_CONFIG"); p && *p) {
    path = p;
  } else {
    path = std::string(g_get_user_config_dir()) + "/pinwhirl/host.json";
  }
  std::ifstream in(path);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    // The defaults go in as the base, so keys missing from the file keep them.
    settings = parse_host_settings_json(text.str(), settings);
  } else if (std::getenv("PINWHIRL_HOST_CONFIG")) {
    // With the variable unset, a missing file is normal and the defaults stand.
    throw std::runtime_error("host settings file cannot be read: " + path);
  }
  apply_env("PINWHIRL_BACKEND_ORIGIN", settings.backend_origin);
  apply_env("PINWHIRL_WEB_ORIGIN", settings.web_service_origin);
  apply_env("PINWHIRL_IDENTITY_ORIGIN", settings.identity_origin);

  settings.backend_origin = checked_origin(settings.backend_origin, "backend_origin");
  settings.web_service_origin = checked_origin(settings.web_service_origin, "web_service_origin");
  settings.identity_origin = checked_origin(settings.identity_origin, "identity_origin");
  for (auto& o : settings.script_origins) o = checked_origin(o, "script_origins");
  return settings;
}

}  // namespace pinwhirl
