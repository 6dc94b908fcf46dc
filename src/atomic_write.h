#pragma once
#include <string>
#include <string_view>

namespace pinwhirl {

// Replaces the file at path with data so that a reader (or a crash) only ever sees the old
// or the new content: a temporary file in the same folder is written, flushed to disk and
// renamed over the target, then the folder entry is flushed. On failure the target is
// untouched, the temporary file removed, and the error text returned; "" on success.
std::string write_file_atomically(const std::string& path, std::string_view data);

}  // namespace pinwhirl
