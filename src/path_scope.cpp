/*
 * Decides whether a path is covered by a grant. Each grant keeps two spellings, the normalised
 * text and the form with links resolved, so a path may use either. locate compares text only and
 * splits a path into a root and the names below it; check then follows those names on disk with
 * walk_beneath. Denied trees are tested on the text first and also passed along as refused names,
 * so the walk can stop at a link leading into one.
 */
#include "path_scope.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace pinwhirl {

namespace {

// The character after the prefix must be a slash, so "/data/ab" is not within "/data/a".
bool is_within(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

std::string join_below(const std::string& folder, const std::vector<std::string>& names) {
  std::string out = folder == "/" ? "" : folder;
  for (const auto& n : names) out += "/" + n;
  return out.empty() ? "/" : out;
}

// The host's own folders and the user's picks are trusted: the longest existing part is
// resolved with realpath and the rest (not there yet) appended.
std::string resolve_existing_part(const std::string& normalised) {
  std::vector<std::string> parts = split_components(normalised);
  std::vector<std::string> rest;
  // Trailing names are dropped until realpath succeeds. If only /a exists, /a/b/c is tried, then
  // /a/b, then /a, and "b" and "c" are appended to the real path of /a.
  while (true) {
    const std::string head = join_below("/", parts);
    char buf[PATH_MAX];
    if (realpath(head.c_str(), buf)) return join_below(buf, rest);
    if (parts.empty()) return normalised;
    rest.insert(rest.begin(), parts.back());
    parts.pop_back();
  }
}

std::optional<std::vector<std::string>> names_below(const std::string& path, const std::string& folder) {
  if (!is_within(path, folder)) return std::nullopt;
  return split_components(path.substr(folder == "/" ? 0 : folder.size()));
}

}  // namespace

void PathScope::allow_tree(const std::string& folder) {
  const auto n = normalise_lexically(folder);
  // An empty or relative folder adds no grant.
  if (!n) return;
  const std::string r = resolve_existing_part(*n);
  trees_.push_back({{*n, r}, r});
}

void PathScope::allow_picked(const std::string& path) {
  const auto n = normalise_lexically(path);
  if (!n || *n == "/") return;
  const std::string r = resolve_existing_part(*n);
  struct stat st;
  if (stat(r.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    trees_.push_back({{*n, r}, r});
  else
    files_.push_back({{*n, r}, r});
}

void PathScope::deny_tree(const std::string& folder) {
  const auto n = normalise_lexically(folder);
  if (!n) return;
  const std::string r = resolve_existing_part(*n);
  denied_.push_back({{*n, r}, r});
}

std::optional<ScopedPath> PathScope::locate(const std::string& path) const {
  const auto n = normalise_lexically(path);
  if (!n) return std::nullopt;
  auto is_denied = [this](const std::string& p) {
    for (const auto& d : denied_)
      for (const auto& alias : d.aliases)
        if (is_within(p, alias)) return true;
    return false;
  };
  if (is_denied(*n)) return std::nullopt;

  for (const auto& t : trees_) {
    if (is_denied(t.resolved)) continue;
    for (const auto& alias : t.aliases) {
      auto names = names_below(*n, alias);
      if (!names) continue;
      ScopedPath out{*n, t.resolved, t.aliases, std::move(*names), true, {}};
      // Denied trees are expressed as names below this root: root /d with /d/up denied gives
      // {"up"}. Denied trees elsewhere yield nothing here.
      for (const auto& d : denied_)
        if (auto below = names_below(d.resolved, t.resolved)) out.refused.push_back(std::move(*below));
      return out;
    }
  }
  for (const auto& f : files_) {
    if (is_denied(f.resolved)) continue;
    for (const auto& alias : f.aliases) {
      if (*n != alias) continue;
      // A file grant becomes its parent folder plus one name: /d/a.txt gives root /d and name
      // "a.txt". The false for whole_tree makes the walk refuse a link in that place.
      const auto slash = f.resolved.find_last_of('/');
      const std::string parent = slash == 0 ? "/" : f.resolved.substr(0, slash);
      return ScopedPath{*n, parent, {}, {f.resolved.substr(slash + 1)}, false, {}};
    }
  }
  return std::nullopt;
}

std::optional<std::string> PathScope::check(const std::string& path) const {
  const auto scoped = locate(path);
  if (!scoped) return std::nullopt;
  try {
    // kAllow lets a path that does not exist yet pass. The walk reports a refusal or a system
    // error by throwing, and both become nullopt here.
    const WalkEnd end = walk_beneath(*scoped, MissingParts::kAllow);
    return join_below(scoped->root, end.where);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace pinwhirl
