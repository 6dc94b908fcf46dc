#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pinwhirl {

// One compiled-in file: its path relative to the interface root, its Content-Type and where
// its brotli-compressed bytes sit in the packed blob.
struct PackedAsset {
  const char* path;
  const char* mime;
  size_t offset;
  size_t br_size;
  size_t raw_size;
};

// Provided by the generated asset source (see tools/asset_packer.cpp).
const PackedAsset* packed_assets();
size_t packed_asset_count();
const unsigned char* packed_asset_blob();

struct LoadedAsset {
  std::string mime;
  std::string bytes;
};

// Read-only index over the packed interface tree. Lookups are exact matches on the
// normalised request path, so nothing outside the compiled-in tree can ever be served.
class AssetTable {
 public:
  AssetTable(const PackedAsset* entries, size_t count, const unsigned char* blob);

  // Turns a request path ("/canvas/a%20b.js?x#y") into a table key ("canvas/a b.js").
  // Empty and "." segments are dropped; "..", backslashes, NUL and bad escapes are refused.
  static std::optional<std::string> normalize_request_path(std::string_view request_path);

  const PackedAsset* find(std::string_view request_path) const;
  // Decompressed file; nullopt when unknown or when the stored bytes do not decode.
  std::optional<LoadedAsset> load(std::string_view request_path) const;
  size_t size() const { return index_.size(); }

 private:
  std::unordered_map<std::string, const PackedAsset*> index_;
  const unsigned char* blob_;
};

}  // namespace pinwhirl
