/*
 * Picks the application's own URLs out of the program arguments and makes the desktop open such
 * URLs with this program. Registration builds the desktop entry text, writes it if it changed,
 * loads it back through GIO and sets it as the scheme's default handler. Running it again with the
 * same executable leaves a matching file and default as they are.
 */
#include "deep_link.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <fstream>
#include <sstream>

#include "app_identity.h"
#include "atomic_write.h"
#include "url_parts.h"

namespace pinwhirl {

std::vector<std::string> deep_link_urls(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    const auto url = parse_url(a);
    // The argument is passed on as it was given, not rebuilt from its parsed parts.
    if (url && url->scheme == kDeepLinkScheme) out.push_back(a);
  }
  return out;
}

std::string desktop_exec_quote(const std::string& path) {
  // Inside a quoted Exec argument, ", `, $ and \ are backslash-escaped, and the desktop-entry
  // string escaping doubles every backslash again; % must be written %%.
  std::string quoted = "\"";
  // /opt/a$b is written as "/opt/a\\$b": reading the entry's string leaves \$, and unquoting the
  // argument leaves $. A backslash needs four for the same two passes.
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string desktop_entry_text(const std::string& executable) {
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=" << kProductName << "\n"
      << "Exec=" << desktop_exec_quote(executable) << " %u\n"
      << "Icon=" << kBundleId << "\n"
      << "Terminal=false\n"
      << "MimeType=x-scheme-handler/" << kDeepLinkScheme << ";\n"
      << "NoDisplay=true\n";
  return out.str();
}

std::string register_url_scheme_with_desktop(const std::string& executable) {
  const std::string dir = std::string(g_get_user_data_dir()) + "/applications";
  if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) return "cannot create " + dir;
  const std::string file = dir + "/" + kBundleId + ".desktop";
  const std::string text = desktop_entry_text(executable);

  std::ifstream in(file);
  std::stringstream existing;
  if (in) existing << in.rdbuf();
  // A missing or unreadable file leaves the text empty, which differs from the wanted text and
  // leads to a write.
  if (existing.str() != text) {
    const std::string err = write_file_atomically(file, text);
    if (!err.empty()) return err;
  }

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (!info) return "the desktop entry " + file + " is not valid";
  const std::string type = std::string("x-scheme-handler/") + kDeepLinkScheme;
  std::string result;
  GAppInfo* current = g_app_info_get_default_for_type(type.c_str(), FALSE);
  // Compared by desktop file id, so the association is set only when another handler, or none, is
  // the default.
  const bool already =
      current && g_strcmp0(g_app_info_get_id(current), g_app_info_get_id(G_APP_INFO(info))) == 0;
  if (current) g_object_unref(current);
  if (!already) {
    GError* error = nullptr;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error)) {
      result = std::string("cannot register the ") + kDeepLinkScheme + " scheme: " + error->message;
      g_error_free(error);
    }
  }
  // Reached on success and failure alike, since a failed registration only fills result.
  g_object_unref(info);
  return result;
}

}  // namespace pinwhirl
