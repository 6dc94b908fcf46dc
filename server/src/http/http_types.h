#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pinwhirl::server {

// A request as the handlers see it, free of the network library's types so handlers can be
// exercised directly in unit tests.
struct Request {
  std::string method;
  std::string path;                            // percent-encoded, without the query
  std::string query;                           // raw text after "?", may be empty
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string remote_address;
  // A body streamed to disk (RequestPlan::body_to_file): its temporary file, else empty.
  // The server removes the file after the handler; a handler keeping it renames it away.
  std::string body_file;
  std::uint64_t body_file_size = 0;

  // Empty when absent.
  const std::string& header(const std::string& lower_name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void set_header(const std::string& name, const std::string& value);
  bool has_header(const std::string& name) const;
};

std::string json_text(const nlohmann::json& value);
Response json_response(int status, const nlohmann::json& body);
Response text_response(int status, const std::string& body,
                       const std::string& content_type = "text/plain; charset=utf-8");
Response empty_response(int status);
Response redirect_response(const std::string& location, int status = 302);

}  // namespace pinwhirl::server
