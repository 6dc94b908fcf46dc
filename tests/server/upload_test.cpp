// Multipart bodies read from a file (streamed uploads) give the same parts as from memory,
// however the delimiters fall against the file's read window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "functions/multipart.h"

using namespace pinwhirl::server;

namespace {

// Keeps the given bytes in a file of its own under /tmp while the object lives, for parsers that
// take a path.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& bytes) {
    // A writable array, since mkstemp puts the final name over the X characters; path is copied
    // after that.
    char name[] = "/tmp/pinwhirl-multipart-XXXXXX";
    const int fd = ::mkstemp(name);
    path = name;
    // The unnamed stream is flushed and closed here, so the file is complete when the constructor
    // ends.
    std::ofstream(path, std::ios::binary) << bytes;
    if (fd >= 0) ::close(fd);
  }
  ~TempFile() { std::remove(path.c_str()); }
};

// Builds a body of two parts, a short text field and then the file. file_bytes must not contain
// the delimiter, or the part would end early.
std::string form(const std::string& file_bytes, const std::string& boundary = "xyzzy") {
  return "--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"fileName\"\r\n\r\nmy board.pinwhirl\r\n--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.pinwhirl\"\r\nContent-Type: "
         "application/zip\r\n\r\n" +
         file_bytes + "\r\n--" + boundary + "--\r\n";
}

}  // namespace

TEST(MultipartFile, SameAsInMemoryAcrossReadWindows) {
  // The sizes below reach the edges only if this equals the window parse_multipart_file reads
  // with.
  const std::size_t window = 1 << 20;
  // The search for a part's end reads windows from the part's start: these sizes put the
  // closing delimiter ("\r\n--xyzzy", 9 bytes) before, across and after a window's end.
  for (std::size_t size : {std::size_t{0}, std::size_t{5}, window - 9, window - 8, window - 5, window - 1,
                           window, 3 * window + 17}) {
    std::string bytes(size, '\0');
    // The pattern repeats every 251 bytes, which does not divide the window, so bytes taken from
    // the wrong window would not match. A 13 (`\r`) is always followed by 144, never by `\n`, so
    // no delimiter can turn up inside.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) % 251);
    const std::string body = form(bytes);
    const TempFile file(body);
    std::vector<MultipartPart> mem, disk;
    std::string e1, e2;
    ASSERT_TRUE(parse_multipart("multipart/form-data; boundary=xyzzy", body, mem, e1)) << e1;
    ASSERT_TRUE(parse_multipart_file("multipart/form-data; boundary=xyzzy", file.path, disk, e2, 32, 64))
        << e2;
    ASSERT_EQ(mem.size(), 2u);
    ASSERT_EQ(disk.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(disk[i].name, mem[i].name);
      EXPECT_EQ(disk[i].filename, mem[i].filename);
      EXPECT_EQ(disk[i].content_type, mem[i].content_type);
      EXPECT_EQ(disk[i].offset, mem[i].offset);
      EXPECT_EQ(disk[i].size, mem[i].size);
    }
    EXPECT_EQ(mem[1].size, size);
    EXPECT_EQ(mem[1].body, bytes);
    // Offsets count from the start of the whole body, so the disk part's numbers cut the same
    // bytes out of it.
    EXPECT_EQ(body.substr(disk[1].offset, disk[1].size), bytes);
    EXPECT_EQ(disk[0].body, "my board.pinwhirl");      // small fields are read in
    // Sizes 0 and 5 come back as bytes; from window - 9 up, body stays empty and offset and size
    // lead to the content.
    EXPECT_EQ(disk[1].body, size <= 64 ? bytes : "");  // large ones only located
  }
}

TEST(MultipartFile, MalformedFilesAreRefusedNotCrashed) {
  const std::string good = form(std::string(5000, 'z'));
  // Cutting 40 bytes takes the 13-byte closing delimiter and 27 of the z's, so the file part never
  // ends.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "multipart body without parts"},
      {good.substr(0, good.size() - 40), "unterminated multipart part"},
      {"--xyzzy\r\n" + std::string(20000, 'h'), "malformed multipart part header"},
      {"--xyzzyJUNK", "malformed multipart delimiter"},
  };
  for (const auto& [body, why] : cases) {
    const TempFile file(body);
    std::vector<MultipartPart> parts;
    std::string error;
    EXPECT_FALSE(parse_multipart_file("multipart/form-data; boundary=xyzzy", file.path, parts, error));
    EXPECT_EQ(error, why);
  }
  std::vector<MultipartPart> parts;
  std::string error;
  // A path that cannot be opened is reported like a malformed body, by false and a message.
  EXPECT_FALSE(
      parse_multipart_file("multipart/form-data; boundary=xyzzy", "/nonexistent/upload", parts, error));
  EXPECT_EQ(error, "cannot read the upload");
}
