/*
 * Tests asset lookup on small in-memory trees, and the choice of MIME type by extension. Fixture
 * compresses each file with Brotli, joins the results into one blob and records for each file its
 * offset, packed size and original size. table() passes raw pointers into the fixture's own
 * storage, so each test keeps the fixture alive while it uses the table.
 */
#include "asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime_types.h"

using pinwhirl::AssetTable;
using pinwhirl::PackedAsset;

namespace {

// size goes in as the buffer's capacity and comes back as the number of bytes written, so the
// final resize trims the unused tail. Empty input still gives a short, non-empty stream.
std::string compress(const std::string& raw) {
  size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const uint8_t*>(raw.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A small packed tree built the way the packer builds it.
struct Fixture {
  std::string blob;
  std::vector<PackedAsset> entries;
  std::vector<std::string> paths;
  Fixture(std::initializer_list<std::pair<std::string, std::string>> files) {
    // Needed because the entries take c_str() pointers: if the vector grew by reallocation, short
    // strings stored inside their string objects would move and earlier pointers would dangle.
    paths.reserve(files.size());
    for (const auto& [path, content] : files) {
      const std::string br = compress(content);
      paths.push_back(path);
      // blob.size() is read before this file is appended, so it is the file's offset: packed sizes
      // of 30 and 20 bytes give offsets 0 and 30.
      entries.push_back({paths.back().c_str(), pinwhirl::mime_type_for_path(path).data(), blob.size(),
                         br.size(), content.size()});
      blob += br;
    }
  }
  AssetTable table() const {
    return AssetTable(entries.data(), entries.size(), reinterpret_cast<const unsigned char*>(blob.data()));
  }
};

}  // namespace

TEST(AssetTable, ServesDecompressedBytesWithTheirType) {
  Fixture f({{"canvas/index.html", "<!doctype html><p>board</p>"},
             {"canvas/js/state.js", "var state = {};"},
             {"assets/empty.svg", ""}});
  const auto table = f.table();
  const auto page = table.load("/canvas/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->bytes, "<!doctype html><p>board</p>");
  EXPECT_EQ(page->mime, "text/html; charset=utf-8");
  EXPECT_EQ(table.load("/canvas/js/state.js")->mime, "text/javascript; charset=utf-8");
  // An empty asset must come back as a present result with no bytes, not as a missing one.
  EXPECT_EQ(table.load("/assets/empty.svg")->bytes, "");
}

// Escapes have to be decoded before the path is judged: %20 becomes a space in the key, while
// %2e%2e must be refused just like a plain "..". The query and fragment are cut off, and doubled
// slashes and "." vanish. Backslashes, a NUL byte and incomplete or non-hex escapes are refused
// outright, as is a path that leaves no name at all.
TEST(AssetTable, RequestPathsAreNormalisedOrRefused) {
  struct Case {
    const char* request;
    const char* key;  // nullptr: refused
  } cases[] = {
      {"/canvas/index.html", "canvas/index.html"},
      {"canvas//js/./a.js", "canvas/js/a.js"},
      {"/canvas/a%20b.js?v=1#top", "canvas/a b.js"},
      {"/canvas/../src/host_app.cpp", nullptr},
      {"/canvas/%2e%2e/secret", nullptr},
      {"/canvas\\..\\x", nullptr},
      {"/canvas/%00.js", nullptr},
      {"/canvas/%zz", nullptr},
      {"/canvas/%4", nullptr},
      {"/", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto key = AssetTable::normalize_request_path(c.request);
    if (c.key) {
      ASSERT_TRUE(key) << c.request;
      EXPECT_EQ(*key, c.key) << c.request;
    } else {
      EXPECT_FALSE(key) << c.request << " gave " << key.value_or("");
    }
  }
}

// A folder is found with or without the trailing slash, through its index.html. canvas/js holds
// files but no index, so it must give nothing, not a listing or the parent's index.
TEST(AssetTable, FolderAddressServesItsIndexDocument) {
  Fixture f({{"canvas/index.html", "board"}, {"canvas/js/a.js", "a"}});
  const auto table = f.table();
  EXPECT_EQ(table.load("/canvas/")->bytes, "board");
  EXPECT_EQ(table.load("/canvas")->bytes, "board");
  EXPECT_FALSE(table.load("/canvas/js/"));
}

// Lookup is case-sensitive, and ".." is refused even where it would stay inside the tree:
// "/canvas/index.html/.." would otherwise reduce to "/canvas" and serve the index.
TEST(AssetTable, UnknownPathsAndEscapesFindNothing) {
  Fixture f({{"canvas/index.html", "x"}});
  const auto table = f.table();
  for (const char* request : {"/canvas/missing.js", "/canvas/index.html/..", "/../canvas/index.html",
                              "/src/main.cpp", "/canvas/INDEX.HTML", "/etc/passwd"}) {
    EXPECT_FALSE(table.load(request)) << request;
  }
}

// The bytes are altered after Fixture has recorded the sizes, so the entry still describes the
// intact stream. load must then give nothing instead of partly decoded text.
TEST(AssetTable, DamagedCompressedBytesAreNotServed) {
  Fixture f({{"canvas/a.js", std::string(1000, 'a')}});
  f.blob[f.blob.size() / 2] ^= 0x5a;
  f.blob.resize(f.blob.size() - 2);
  EXPECT_FALSE(f.table().load("/canvas/a.js"));
}

// "dir.v1/file" checks that a dot in a folder name is not taken for the start of an extension.
// Unknown and missing extensions share the generic binary type.
TEST(MimeTypes, ByExtensionCaseInsensitive) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"a/index.html", "text/html; charset=utf-8"},
      {"x.mjs", "text/javascript; charset=utf-8"},
      {"s.CSS", "text/css; charset=utf-8"},
      {"f.woff2", "font/woff2"},
      {"i.svg", "image/svg+xml"},
      {"icon.ico", "image/x-icon"},
      {"w.wasm", "application/wasm"},
      {"noext", "application/octet-stream"},
      {"dir.v1/file", "application/octet-stream"},
      {"x.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(pinwhirl::mime_type_for_path(c.path), c.type) << c.path;
}
