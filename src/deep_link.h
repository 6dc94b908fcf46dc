#pragma once
#include <string>
#include <vector>

namespace pinwhirl {

// The arguments that are URLs of the application's own scheme ("pinwhirl:…"), in order.
std::vector<std::string> deep_link_urls(const std::vector<std::string>& args);

// Quotes a path for the Exec key of a desktop entry.
std::string desktop_exec_quote(const std::string& path);
std::string desktop_entry_text(const std::string& executable);

// Writes $XDG_DATA_HOME/applications/<bundle id>.desktop declaring the scheme handler and
// makes it the default for x-scheme-handler/pinwhirl. Returns "" or the error text.
std::string register_url_scheme_with_desktop(const std::string& executable);

}  // namespace pinwhirl
