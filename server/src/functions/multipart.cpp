/*
 * Splits a multipart/form-data body, held in memory or in a file, into its parts with a single
 * parser template. The boundary comes from the Content-Type header; parse_parts then walks the
 * body from one delimiter to the next and needs nothing from its source but find, read and
 * keep_body. Offsets are 64-bit positions within that source, and a part's bytes are copied into
 * the result only when keep_body agrees. Parts parsed before an error stay in the vector, so
 * callers have to go by the return value.
 */
#include "functions/multipart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace pinwhirl::server {

namespace {

// Counts the header lines of one part without the blank line that ends them.
constexpr std::size_t kMaxPartHeader = 8192;

// The cast to unsigned char is needed because std::tolower is undefined for negative char values,
// which bytes above 127 can be.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns a view into the argument, so it is valid only as long as the caller's text is.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of `key=` among "; "-separated parameters, unquoted.
std::string parameter(std::string_view header, std::string_view key) {
  // The scan begins after the first ';', so the leading value is never taken for a parameter:
  // form-data; name="a" with key "name" gives a. Only the header's side is lower-cased, so `key`
  // must be passed in lower case. A missing parameter, an empty one and an unterminated quote all
  // give "".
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
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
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
    // `rest` runs to the end of the header, so an unquoted value is cut at the next ';'; without
    // one, npos keeps everything.
    const auto end = value.find(';');
    return std::string(trim(value.substr(0, end)));
  }
  return "";
}

}  // namespace

std::string media_type(std::string_view content_type) {
  return lower(trim(content_type.substr(0, content_type.find(';'))));
}

namespace {

// A body held in memory.
class ViewSource {
 public:
  // Keeps only a view: the body must outlive this object.
  explicit ViewSource(std::string_view s) : s_(s) {}
  std::uint64_t size() const { return s_.size(); }
  std::uint64_t find(std::string_view needle, std::uint64_t from, std::uint64_t to) const {
    // `to` bounds the whole match, not just its start: a needle that begins before `to` but ends
    // after it is not found.
    const auto end = std::min<std::uint64_t>(to, s_.size());
    if (from > end) return kNotFound;
    const auto at = s_.substr(0, end).find(needle, from);
    return at == std::string_view::npos ? kNotFound : at;
  }
  std::string read(std::uint64_t off, std::uint64_t len) const {
    return off >= s_.size() ? std::string() : std::string(s_.substr(off, len));
  }
  bool keep_body(std::uint64_t) const { return true; }
  static constexpr std::uint64_t kNotFound = ~std::uint64_t{0};

 private:
  std::string_view s_;
};

// A body in a file, searched through a fixed window.
class FileSource {
 public:
  // Borrows the descriptor; parse_multipart_file opens and closes it.
  FileSource(int fd, std::uint64_t size, std::size_t inline_limit)
      : fd_(fd), size_(size), inline_limit_(inline_limit) {}
  std::uint64_t size() const { return size_; }
  std::uint64_t find(std::string_view needle, std::uint64_t from, std::uint64_t to) const {
    const std::uint64_t end = std::min(to, size_);
    constexpr std::size_t kWindow = 1 << 20;
    while (from < end && end - from >= needle.size()) {
      const std::string chunk = read(from, std::min<std::uint64_t>(kWindow, end - from));
      // A short read means the file ended early or failed, so searching on could not succeed.
      if (chunk.size() < needle.size()) return kNotFound;
      const auto at = std::string_view(chunk).find(needle);
      if (at != std::string_view::npos) return from + at;
      // Steps back by one byte less than the needle: for 10 bytes and a full window of 1048576,
      // the next read starts 1048567 further on and sees the last 9 bytes again. The check above
      // makes each step at least 1, so the loop ends.
      from += chunk.size() - (needle.size() - 1);  // a needle may straddle two windows
    }
    return kNotFound;
  }
  std::string read(std::uint64_t off, std::uint64_t len) const {
    if (off >= size_) return "";
    // Clamped to the file's end before allocating, since callers may ask for more than is left.
    std::string out(static_cast<std::size_t>(std::min(len, size_ - off)), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
      // pread may deliver less than asked, hence the loop; the result is cut to what really
      // arrived.
      const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(off + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
  }
  bool keep_body(std::uint64_t size) const { return size <= inline_limit_; }
  static constexpr std::uint64_t kNotFound = ~std::uint64_t{0};

 private:
  int fd_;
  std::uint64_t size_;
  std::size_t inline_limit_;
};

template <class Source>
bool parse_parts(std::string_view content_type, const Source& body, std::vector<MultipartPart>& parts,
                 std::string& error, std::size_t max_parts) {
  constexpr auto npos = Source::kNotFound;
  // As an upper bound this means "to the end", because both sources clamp it to their size.
  const auto all = ~std::uint64_t{0};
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
  // Bytes before the first delimiter are skipped.
  std::uint64_t pos = body.find(delimiter, 0, all);
  if (pos == npos) {
    error = "multipart body without parts";
    return false;
  }
  pos += delimiter.size();
  for (;;) {
    // The two bytes after a delimiter decide: "--" ends the body and whatever follows is ignored,
    // a line break starts another part, and anything else, a truncated body included, is an error.
    const std::string next = body.read(pos, 2);
    if (next == "--") return true;  // closing delimiter
    if (next != "\r\n") {
      error = "malformed multipart delimiter";
      return false;
    }
    pos += 2;
    // The extra 4 leave room for the blank line, so a header block of exactly 8192 bytes still
    // passes.
    const auto header_end = body.find("\r\n\r\n", pos, pos + kMaxPartHeader + 4);
    if (header_end == npos || header_end - pos > kMaxPartHeader) {
      error = "malformed multipart part header";
      return false;
    }
    MultipartPart part;
    const std::string header_text = body.read(pos, header_end - pos);
    std::string_view headers = header_text;
    while (!headers.empty()) {
      const auto eol = headers.find("\r\n");
      const std::string_view line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
      const auto colon = line.find(':');
      // Lines without a colon and unknown headers are ignored; when a known header repeats, the
      // last one wins.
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
    // The line break before a delimiter belongs to the delimiter, not to the data: abc followed by
    // it has size 3.
    const std::string closing = "\r\n" + delimiter;
    const auto end = body.find(closing, pos, all);
    if (end == npos) {
      error = "unterminated multipart part";
      return false;
    }
    part.offset = pos;
    part.size = end - pos;
    if (body.keep_body(part.size)) part.body = body.read(pos, part.size);
    parts.push_back(std::move(part));
    // Checked after the push, so exactly `max_parts` parts are accepted and one more fails.
    if (parts.size() > max_parts) {
      error = "too many multipart parts";
      return false;
    }
    // Leaves `pos` just behind the delimiter, where the top of the loop expects it.
    pos = end + closing.size();
  }
}

}  // namespace

bool parse_multipart(std::string_view content_type, std::string_view body, std::vector<MultipartPart>& parts,
                     std::string& error, std::size_t max_parts) {
  return parse_parts(content_type, ViewSource(body), parts, error, max_parts);
}

bool parse_multipart_file(std::string_view content_type, const std::string& path,
                          std::vector<MultipartPart>& parts, std::string& error, std::size_t max_parts,
                          std::size_t inline_limit) {
  // Cleared here too, because a failed open returns before parse_parts could do it.
  parts.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    error = "cannot read the upload";
    return false;
  }
  // The result is kept so that the descriptor is closed on success and on failure alike.
  const bool ok =
      parse_parts(content_type, FileSource(fd, static_cast<std::uint64_t>(st.st_size), inline_limit), parts,
                  error, max_parts);
  ::close(fd);
  return ok;
}

}  // namespace pinwhirl::server
