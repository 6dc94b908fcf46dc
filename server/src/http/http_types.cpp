/*
 * Builds the responses that handlers return and reads and edits headers. Response names compare
 * without regard to case, while a request lookup is an exact match on keys already in lower case.
 * The builders start from a default Response and add headers through set_header, so a repeated
 * name replaces the earlier value instead of adding a second entry.
 */
#include "http/http_types.h"

#include <algorithm>
#include <cctype>

namespace pinwhirl::server {

namespace {
bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts keep bytes above 127 from reaching tolower as negative values, for which
           // its behaviour is undefined.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

const std::string& Request::header(const std::string& lower_name) const {
  // The shared empty string lets a missing header return a reference that stays valid after the
  // call.
  static const std::string empty;
  const auto it = headers.find(lower_name);
  return it == headers.end() ? empty : it->second;
}

void Response::set_header(const std::string& name, const std::string& value) {
  for (auto& h : headers) {
    if (same_name(h.first, name)) {
      // The first match keeps its place and its spelling: setting "content-type" over
      // "Content-Type" changes the value alone.
      h.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

bool Response::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); });
}

std::string json_text(const nlohmann::json& value) {
  // Stored text may hold byte sequences that are not UTF-8; replace them rather than fail.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Response json_response(int status, const nlohmann::json& body) {
  Response r;
  r.status = status;
  r.body = json_text(body);
  r.set_header("Content-Type", "application/json; charset=utf-8");
  return r;
}

Response text_response(int status, const std::string& body, const std::string& content_type) {
  Response r;
  r.status = status;
  r.body = body;
  r.set_header("Content-Type", content_type);
  return r;
}

Response empty_response(int status) {
  Response r;
  r.status = status;
  return r;
}

Response redirect_response(const std::string& location, int status) {
  Response r;
  r.status = status;
  r.set_header("Location", location);
  r.set_header("Cache-Control", "no-store");
  return r;
}

}  // namespace pinwhirl::server
