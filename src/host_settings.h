#pragma once
#include <string>
#include <vector>

namespace pinwhirl {

// Deployment settings of the host. Defaults point at the local cloud server; a JSON file
// (PINWHIRL_HOST_CONFIG, else $XDG_CONFIG_HOME/pinwhirl/host.json) and environment
// variables override them, the environment winning.
struct HostSettings {
  std::string backend_origin = "http://127.0.0.1:8787";      // hosted backend (REST, auth, realtime)
  std::string web_service_origin = "http://127.0.0.1:8787";  // product web service (updates, relay page)
  std::string identity_origin = "http://127.0.0.1:8787";     // sign-in provider's page
  std::vector<std::string> script_origins;                   // extra script sources; none needed
};

// Throws std::runtime_error with a readable message when a file or value is malformed.
HostSettings load_host_settings();
HostSettings parse_host_settings_json(const std::string& json_text, HostSettings base);

}  // namespace pinwhirl
