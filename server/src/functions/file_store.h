#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app_context.h"

namespace pinwhirl::server {

// Files live under <data_dir>/files:
//   projects/<project id>/assets/<resource id>     media of a project
//   projects/<project id>/thumbnail.jpg            its cover
//   projects/<project id>/fonts/<resource id>      its fonts
//   archives/<user id>/<file name>                 project archives; the client knows them as
//                                                  "<user id>/<file name>" (projects.storage_path)
// Every name that reaches a path passes safe_name first, so nothing can climb out.

// The "archive safe id" rule: drop every character outside [A-Za-z0-9_.-]; names made only of
// dots, and empty results, are refused (nullopt). At most 200 characters.
std::optional<std::string> safe_name(const std::string& raw);

enum class AssetKind { asset, thumbnail, font };
std::optional<AssetKind> parse_asset_kind(const std::string& kind);

// "<pid>/assets/<rid>", "<pid>/thumbnail.jpg", "<pid>/fonts/<rid>" (the client's path).
std::string project_file_path(const std::string& project_id, AssetKind kind,
                              const std::string& safe_resource);

class FileStore {
 public:
  explicit FileStore(const AppContext& ctx);

  // Writes atomically (temporary file, fsync, rename) and records type, size and owner.
  bool write(Connection& c, const std::string& logical_path, const std::string& bytes,
             const std::string& mime, const std::string& owner_id, const std::string& project_id,
             std::string& error);
  // The same for `size` bytes at `offset` of another file (a streamed upload), copied in
  // pieces.
  bool write_range(Connection& c, const std::string& logical_path, const std::string& source_file,
                   std::uint64_t offset, std::uint64_t size, const std::string& mime,
                   const std::string& owner_id, const std::string& project_id, std::string& error);
  bool read(Connection& c, const std::string& logical_path, std::string& bytes, std::string& mime) const;
  bool exists(const std::string& logical_path) const;
  void remove(Connection& c, const std::string& logical_path);
  void remove_project(Connection& c, const std::string& project_id);

  // Bytes stored for files the user owns (their archives and their projects' media, covers
  // and fonts), and the size of the largest one (what one upload could replace).
  struct Usage {
    std::uint64_t used = 0;
    std::uint64_t largest = 0;
  };
  static Usage usage(Connection& c, const std::string& owner_id);
  static std::uint64_t stored_size(Connection& c, const std::string& logical_path);

  // Logical path of an archive: "<user id>/<safe file name>".
  static std::string archive_path(const std::string& user_id, const std::string& safe_file);
  // True only for "<user id>/<name>.pinwhirl" with a plain name: the form upload-project gives
  // an archive in that user's folder. A project's storage_path must have this form for its
  // owner, or a row could point at someone else's archive or at another project's files.
  static bool is_archive_of(const std::string& logical_path, const std::string& user_id);

 private:
  // Maps a logical path onto disk; nullopt when it has no valid form.
  std::optional<std::string> disk_path(const std::string& logical_path) const;
  // Creates a temporary file next to the target, lets `fill` write it, syncs it and renames
  // it into place, then records the file.
  template <class Fill>
  bool store(Connection& c, const std::string& logical, std::uint64_t size, const std::string& mime,
             const std::string& owner_id, const std::string& project_id, std::string& error, Fill&& fill);
  std::string root_;
};

}  // namespace pinwhirl::server
