#include "functions/multipart.h"

#include <cctype>

namespace pinwhirl::server {

namespace {

constexpr std::size_t kMaxPartHeader = 8192;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of `key=` among "; "-separated parameters, unquoted.
std::string parameter(std::string_view header, std::string_view key) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    auto semi = header.find(';', pos);
    if (semi == std::string_view::npos) return "";
    pos = semi + 1;
    std::string_view rest = trim(header.substr(pos));
    const auto eq = rest.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower(trim(rest.substr(0, eq))) != key) continue;
    std::string_view value = rest.substr(eq + 1);
    if (!value.empty() && value.front() == '"') {
      std::string out;
      for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
          out += value[++i];
        } else if (value[i] == '"') {
          return out;
        } else {
          out += value[i];
        }
      }
      return "";  // unterminated quote
    }
    const auto end = value.find(';');
    return std::string(trim(value.substr(0, end)));
  }
  return "";
}

}  // namespace

std::string media_type(std::string_view content_type) {
  return lower(trim(content_type.substr(0, content_type.find(';'))));
}

bool parse_multipart(std::string_view content_type, std::string_view body, std::vector<MultipartPart>& parts,
                     std::string& error, std::size_t max_parts) {
  parts.clear();
  if (media_type(content_type) != "multipart/form-data") {
    error = "expected multipart/form-data";
    return false;
  }
  const std::string boundary = parameter(content_type, "boundary");
  if (boundary.empty() || boundary.size() > 200) {
    error = "missing multipart boundary";
    return false;
  }
  const std::string delimiter = "--" + boundary;
  std::size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) {
    error = "multipart body without parts";
    return false;
  }
  pos += delimiter.size();
  for (;;) {
    if (body.substr(pos, 2) == "--") return true;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") {
      error = "malformed multipart delimiter";
      return false;
    }
    pos += 2;
    const auto header_end = body.find("\r\n\r\n", pos);
    if (header_end == std::string_view::npos || header_end - pos > kMaxPartHeader) {
      error = "malformed multipart part header";
      return false;
    }
    MultipartPart part;
    std::string_view headers = body.substr(pos, header_end - pos);
    while (!headers.empty()) {
      const auto eol = headers.find("\r\n");
      const std::string_view line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string name = lower(trim(line.substr(0, colon)));
      const std::string_view value = trim(line.substr(colon + 1));
      if (name == "content-disposition") {
        part.name = parameter(value, "name");
        part.filename = parameter(value, "filename");
      } else if (name == "content-type") {
        part.content_type = std::string(value);
      }
    }
    pos = header_end + 4;
    const std::string closing = "\r\n" + delimiter;
    const auto end = body.find(closing, pos);
    if (end == std::string_view::npos) {
      error = "unterminated multipart part";
      return false;
    }
    part.body = std::string(body.substr(pos, end - pos));
    parts.push_back(std::move(part));
    if (parts.size() > max_parts) {
      error = "too many multipart parts";
      return false;
    }
    pos = end + closing.size();
  }
}

}  // namespace pinwhirl::server
