/*
 * Finds files compiled into the program by request path and decompresses them on demand. A request
 * passes through normalize_request_path to become a key, through find to reach its entry, and
 * through load to be decoded out of the shared blob. The table keeps pointers to the entries and
 * the blob without copying either, so both must outlive it.
 */
#include "asset_table.h"

#include <brotli/decode.h>

namespace pinwhirl {

AssetTable::AssetTable(const PackedAsset* entries, size_t count, const unsigned char* blob) : blob_(blob) {
  index_.reserve(count);
  // The key is a copy of the path. If two entries share a path, emplace keeps the first.
  for (size_t i = 0; i < count; ++i) index_.emplace(entries[i].path, &entries[i]);
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> AssetTable::normalize_request_path(std::string_view request_path) {
  const auto cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);

  std::string decoded;
  decoded.reserve(request_path.size());
  for (size_t i = 0; i < request_path.size(); ++i) {
    char c = request_path[i];
    if (c == '%') {
      // Both hex digits must be present: in "a%2" the % sits at 1, and 1 + 2 >= 3 refuses it.
      if (i + 2 >= request_path.size()) return std::nullopt;
      const int hi = hex_value(request_path[i + 1]);
      const int lo = hex_value(request_path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so %00 and %5C are refused like the raw characters. A decoded %2F
    // becomes an ordinary separator below.
    if (c == '\0' || c == '\\') return std::nullopt;
    decoded += c;
  }

  std::string out;
  size_t start = 0;
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string_view segment(decoded.data() + start, end - start);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") {
      if (!out.empty()) out += '/';
      out.append(segment);
    }
    start = end + 1;
  }
  // "/" and "" leave no key, so the root does not reach the index.html fallback in find.
  if (out.empty()) return std::nullopt;
  return out;
}

const PackedAsset* AssetTable::find(std::string_view request_path) const {
  const auto key = normalize_request_path(request_path);
  if (!key) return nullptr;
  auto it = index_.find(*key);
  // A folder address ("canvas/", as the page's own address cleaning leaves it) serves the
  // folder's index document, so a reload finds the board again.
  if (it == index_.end()) it = index_.find(*key + "/index.html");
  return it == index_.end() ? nullptr : it->second;
}

std::optional<LoadedAsset> AssetTable::load(std::string_view request_path) const {
  const PackedAsset* asset = find(request_path);
  if (!asset) return std::nullopt;
  LoadedAsset out{asset->mime, std::string(asset->raw_size, '\0')};
  // Goes in as the buffer's capacity and comes back as the count of bytes produced, so a short
  // result is caught too.
  size_t decoded_size = asset->raw_size;
  if (asset->raw_size > 0) {
    const auto result = BrotliDecoderDecompress(asset->br_size, blob_ + asset->offset, &decoded_size,
                                                reinterpret_cast<uint8_t*>(out.bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset->raw_size) return std::nullopt;
  }
  return out;
}

}  // namespace pinwhirl
