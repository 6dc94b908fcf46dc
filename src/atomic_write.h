#pragma once
#include <string>
#include <string_view>

namespace pinwhirl {

// Replaces the file at path with data so that a reader (or a crash) only ever sees the old
// or the new content: a temporary file in the same folder is written, flushed to disk and
// renamed over the target, then the folder entry is flushed. On failure the target is
// untouched, the temporary file removed, and the error text returned; "" on success.
// The file gets mode 0644 less the umask; a replaced file keeps narrower read/write bits
// (0600 stays 0600) but never an executable, set-id or sticky bit.
std::string write_file_atomically(const std::string& path, std::string_view data);

// The same inside the folder open as dir_fd (an O_PATH descriptor is enough): the temporary
// file is created and renamed relative to that descriptor, so the write lands in exactly that
// folder whatever happens to the path meanwhile. shown names the target in error texts.
std::string write_file_atomically_at(int dir_fd, const std::string& name, std::string_view data,
                                     const std::string& shown);

}  // namespace pinwhirl
