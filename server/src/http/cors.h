#pragma once
#include <string>
#include <vector>

#include "http/http_types.h"

namespace pinwhirl::server {

// Cross-origin rules for the board running inside the desktop host (its own asset scheme)
// and on other configured web origins. The server's own origin needs none.
class CorsPolicy {
 public:
  explicit CorsPolicy(std::vector<std::string> origins) : origins_(std::move(origins)) {}
  bool allows(const std::string& origin) const;
  // Adds the headers for an allowed origin to an ordinary answer.
  void decorate(const Request& req, Response& res) const;
  // The answer to an OPTIONS preflight.
  Response preflight(const Request& req) const;

 private:
  std::vector<std::string> origins_;
};

std::vector<std::string> default_cors_origins(const std::string& public_url);
std::string origin_of_url(const std::string& url);

}  // namespace pinwhirl::server
