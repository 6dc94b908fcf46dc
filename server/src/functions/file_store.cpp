#include "functions/file_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "util/clock.h"
#include "util/crypto.h"
#include "util/ids.h"

namespace pinwhirl::server {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> split_path(const std::string& p) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto slash = p.find('/', start);
    out.push_back(p.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void sync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::optional<std::string> safe_name(const std::string& raw) {
  std::string out;
  for (char c : raw) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
        c == '-')
      out += c;
  }
  if (out.empty() || out.size() > 200 || out.find_first_not_of('.') == std::string::npos) return std::nullopt;
  return out;
}

std::optional<AssetKind> parse_asset_kind(const std::string& kind) {
  if (kind == "asset") return AssetKind::asset;
  if (kind == "thumbnail") return AssetKind::thumbnail;
  if (kind == "font") return AssetKind::font;
  return std::nullopt;
}

std::string project_file_path(const std::string& project_id, AssetKind kind,
                              const std::string& safe_resource) {
  switch (kind) {
    case AssetKind::thumbnail:
      return project_id + "/thumbnail.jpg";
    case AssetKind::font:
      return project_id + "/fonts/" + safe_resource;
    case AssetKind::asset:
      break;
  }
  return project_id + "/assets/" + safe_resource;
}

FileStore::FileStore(const AppContext& ctx) : root_(ctx.files_dir()) {}

std::string FileStore::archive_path(const std::string& user_id, const std::string& safe_file) {
  return user_id + "/" + safe_file;
}

bool FileStore::is_archive_of(const std::string& logical, const std::string& user_id) {
  static const std::string ext = ".pinwhirl";
  if (!is_uuid(user_id) || logical.size() <= user_id.size() + 1 + ext.size()) return false;
  if (logical.compare(0, user_id.size(), user_id) != 0 || logical[user_id.size()] != '/') return false;
  const std::string name = logical.substr(user_id.size() + 1);
  const auto clean = safe_name(name);
  return clean && *clean == name && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

std::optional<std::string> FileStore::disk_path(const std::string& logical) const {
  const auto parts = split_path(logical);
  if (parts.empty() || !is_uuid(parts[0])) return std::nullopt;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto clean = safe_name(parts[i]);
    if (!clean || *clean != parts[i]) return std::nullopt;
  }
  if (parts.size() == 2 && parts[1] == "thumbnail.jpg") return root_ + "/projects/" + logical;
  if (parts.size() == 3 && (parts[1] == "assets" || parts[1] == "fonts"))
    return root_ + "/projects/" + logical;
  if (parts.size() == 2) return root_ + "/archives/" + logical;
  return std::nullopt;
}

template <class Fill>
bool FileStore::store(Connection& c, const std::string& logical, std::uint64_t size, const std::string& mime,
                      const std::string& owner_id, const std::string& project_id, std::string& error,
                      Fill&& fill) {
  const auto target = disk_path(logical);
  if (!target) {
    error = "invalid storage path";
    return false;
  }
  const fs::path file(*target);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const fs::path tmp = file.parent_path() / (".upload-" + random_token(8));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot store the file";
    return false;
  }
  const bool ok = fill(fd) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    fs::remove(tmp, ec);
    error = "cannot store the file";
    return false;
  }
  fs::rename(tmp, file, ec);
  if (ec) {
    fs::remove(tmp, ec);
    error = "cannot store the file";
    return false;
  }
  sync_dir(file.parent_path());
  c.query(
      "INSERT INTO stored_files (path, owner_id, project_id, mime_type, size_bytes, updated_at) VALUES (?, "
      "?, ?, ?, ?, ?) "
      "ON CONFLICT (path) DO UPDATE SET owner_id = excluded.owner_id, project_id = excluded.project_id, "
      "mime_type = excluded.mime_type, size_bytes = excluded.size_bytes, updated_at = excluded.updated_at",
      {logical, owner_id, project_id.empty() ? SqlValue(nullptr) : SqlValue(project_id), mime,
       static_cast<std::int64_t>(size), now_text()});
  return true;
}

bool FileStore::write(Connection& c, const std::string& logical, const std::string& bytes,
                      const std::string& mime, const std::string& owner_id, const std::string& project_id,
                      std::string& error) {
  return store(c, logical, bytes.size(), mime, owner_id, project_id, error,
               [&](int fd) { return write_all(fd, bytes); });
}

bool FileStore::write_range(Connection& c, const std::string& logical, const std::string& source_file,
                            std::uint64_t offset, std::uint64_t size, const std::string& mime,
                            const std::string& owner_id, const std::string& project_id, std::string& error) {
  const int in = ::open(source_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = "cannot read the upload";
    return false;
  }
  const bool ok = store(c, logical, size, mime, owner_id, project_id, error, [&](int out) {
    std::string buffer(1 << 20, '\0');
    std::uint64_t done = 0;
    while (done < size) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
      const ssize_t n = ::pread(in, buffer.data(), want, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      if (!write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return false;
      done += static_cast<std::uint64_t>(n);
    }
    return true;
  });
  ::close(in);
  return ok;
}

FileStore::Usage FileStore::usage(Connection& c, const std::string& owner_id) {
  const auto rs = c.query(
      "SELECT COALESCE(SUM(size_bytes), 0), COALESCE(MAX(size_bytes), 0) FROM stored_files WHERE owner_id = "
      "?",
      {owner_id});
  Usage u;
  if (!rs.rows.empty()) {
    if (auto n = std::get_if<std::int64_t>(&rs.rows[0][0]))
      u.used = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *n));
    if (auto n = std::get_if<std::int64_t>(&rs.rows[0][1]))
      u.largest = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *n));
  }
  return u;
}

std::uint64_t FileStore::stored_size(Connection& c, const std::string& logical) {
  const auto rs = c.query("SELECT size_bytes FROM stored_files WHERE path = ?", {logical});
  if (rs.rows.empty()) return 0;
  const auto n = std::get_if<std::int64_t>(&rs.rows[0][0]);
  return n && *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
}

bool FileStore::read(Connection& c, const std::string& logical, std::string& bytes, std::string& mime) const {
  const auto source = disk_path(logical);
  if (!source) return false;
  std::ifstream in(*source, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const auto rs = c.query("SELECT mime_type FROM stored_files WHERE path = ?", {logical});
  mime = rs.rows.empty() ? "application/octet-stream" : cell_text(rs.rows[0][0]);
  return true;
}

bool FileStore::exists(const std::string& logical) const {
  const auto p = disk_path(logical);
  std::error_code ec;
  return p && fs::is_regular_file(*p, ec);
}

void FileStore::remove(Connection& c, const std::string& logical) {
  if (const auto p = disk_path(logical)) {
    std::error_code ec;
    fs::remove(*p, ec);
  }
  c.query("DELETE FROM stored_files WHERE path = ?", {logical});
}

void FileStore::remove_project(Connection& c, const std::string& project_id) {
  if (!is_uuid(project_id)) return;
  std::error_code ec;
  fs::remove_all(fs::path(root_) / "projects" / project_id, ec);
  c.query("DELETE FROM stored_files WHERE project_id = ? AND path LIKE ?", {project_id, project_id + "/%"});
}

}  // namespace pinwhirl::server
