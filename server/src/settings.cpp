/*
 * Builds the server's settings in two stages. load_settings applies the config file, then the
 * environment, then the command line, so a later source overrides an earlier one; all three hand
 * text to apply, which parses it by setting name. finish_settings must run afterwards, because it
 * checks combinations, derives values still empty and prepares the data folder and signing secret.
 * Errors travel as text, where an empty string means success, and the first one ends the work.
 */
#include "settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "util/crypto.h"
#include "util/json_body.h"

namespace pinwhirl::server {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Splits at commas and trims spaces and tabs from each piece, so " a, ,b " gives "a" and "b".
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    const auto b = item.find_first_not_of(" \t");
    const auto e = item.find_last_not_of(" \t");
    // A blank piece has no first non-space character and is dropped. Otherwise both positions
    // exist, and the + 1 keeps the last character: " a b" has b = 1 and e = 3, giving length 3.
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
  }
  return out;
}

// Words are matched in lower case only, so "True" fails. On failure out keeps its previous value.
bool parse_bool(const std::string& v, bool& out) {
  // The comma expression stores the value first and then returns true for recognized.
  if (v == "1" || v == "true" || v == "on" || v == "yes") return out = true, true;
  if (v == "0" || v == "false" || v == "off" || v == "no") return out = false, true;
  return false;
}

// One setting by name from text (environment, command line). Unknown names fail.
std::string apply(Settings& s, const std::string& name, const std::string& v) {
  // Parses a non-negative whole number into a field of whatever numeric type the setting has.
  // stoll stops quietly at the first character it cannot use, so used is compared with the full
  // length: "80abc" stops at 2 of 5 and is refused. The catch covers text without digits and
  // values too large for long long.
  auto number = [&](auto& field) -> std::string {
    try {
      std::size_t used = 0;
      const long long n = std::stoll(v, &used);
      if (used != v.size() || n < 0) return name + ": not a number: " + v;
      field = static_cast<std::remove_reference_t<decltype(field)>>(n);
      return "";
    } catch (...) {
      return name + ": not a number: " + v;
    }
  };
  auto flag = [&](bool& field) -> std::string {
    return parse_bool(v, field) ? "" : name + ": expected true or false";
  };
  // The comma form assigns and then returns the empty string that means success; the lines below
  // use it the same way.
  if (name == "listen_address") return s.listen_address = v, "";
  if (name == "port") return number(s.port);
  if (name == "data_dir") return s.data_dir = v, "";
  if (name == "public_url") return s.public_url = v, "";
  if (name == "web_root") return s.web_root = v, "";
  if (name == "jwt_secret") return s.jwt_secret = v, "";
  // A list replaces the earlier one instead of adding to it, so a command line list discards the
  // one from the config file.
  if (name == "redirect_allow_list") return s.redirect_allow_list = split_list(v), "";
  if (name == "cors_origins") return s.cors_origins = split_list(v), "";
  if (name == "tls_certificate_file") return s.tls_certificate_file = v, "";
  if (name == "tls_private_key_file") return s.tls_private_key_file = v, "";
  if (name == "confirm_signups") return flag(s.confirm_signups);
  if (name == "dev_identity_provider") return flag(s.dev_identity_provider);
  if (name == "threads") return number(s.threads);
  if (name == "max_connections") return number(s.max_connections);
  if (name == "max_json_body_bytes") return number(s.max_json_body_bytes);
  if (name == "max_archive_bytes") return number(s.max_archive_bytes);
  if (name == "max_asset_bytes") return number(s.max_asset_bytes);
  if (name == "max_json_depth") return number(s.max_json_depth);
  if (name == "max_rows") return number(s.max_rows);
  if (name == "sign_in_attempts_per_window") return number(s.sign_in_attempts_per_window);
  if (name == "sign_in_window_seconds") return number(s.sign_in_window_seconds);
  if (name == "chat_messages_per_window") return number(s.chat_messages_per_window);
  if (name == "chat_window_seconds") return number(s.chat_window_seconds);
  if (name == "access_token_seconds") return number(s.access_token_seconds);
  if (name == "refresh_reuse_seconds") return number(s.refresh_reuse_seconds);
  if (name == "realtime_heartbeat_timeout_ms") return number(s.realtime_heartbeat_timeout_ms);
  if (name == "realtime_messages_per_second") return number(s.realtime_messages_per_second);
  if (name == "realtime_max_message_bytes") return number(s.realtime_max_message_bytes);
  if (name == "realtime_max_outbound_bytes") return number(s.realtime_max_outbound_bytes);
  if (name == "sqlite_synchronous") {
    // Only these exact upper-case words are accepted, so a misspelt mode stops here with an error.
    if (v != "FULL" && v != "NORMAL" && v != "EXTRA") return name + ": expected FULL, NORMAL or EXTRA";
    return s.sqlite_synchronous = v, "";
  }
  if (name == "group_commit") return flag(s.group_commit);
  if (name == "purge_interval_seconds") return number(s.purge_interval_seconds);
  if (name == "account_deletion_grace_days") return number(s.account_deletion_grace_days);
  // The offset has its own parser because it may be negative, which number refuses.
  if (name == "clock_offset_seconds") {
    try {
      std::size_t used = 0;
      s.clock_offset_seconds = std::stoll(v, &used);
      if (used == v.size()) return "";
    } catch (...) {
    }
    return name + ": not a number: " + v;
  }
  if (name == "max_auth_body_bytes") return number(s.max_auth_body_bytes);
  if (name == "max_connections_per_address") return number(s.max_connections_per_address);
  if (name == "header_timeout_seconds") return number(s.header_timeout_seconds);
  if (name == "min_body_bytes_per_second") return number(s.min_body_bytes_per_second);
  if (name == "password_workers") return number(s.password_workers);
  if (name == "password_queue") return number(s.password_queue);
  if (name == "sign_ups_per_address") return number(s.sign_ups_per_address);
  if (name == "sign_ups_per_account") return number(s.sign_ups_per_account);
  if (name == "sign_up_window_seconds") return number(s.sign_up_window_seconds);
  if (name == "sign_in_attempts_per_account") return number(s.sign_in_attempts_per_account);
  if (name == "storage_quota_bytes") return number(s.storage_quota_bytes);
  // A misspelt name in the config file or on the command line ends loading instead of being
  // ignored. Misspelt environment variables are not noticed, since load_settings looks up known
  // names only.
  return "unknown setting: " + name;
}

// load_settings uses this list to find environment variables, and settings_help prints it. A new
// setting has to be added both here and in apply: left out here, it would still work from the file
// and command line but not from the environment.
const char* const kNames[] = {"listen_address",
                              "port",
                              "data_dir",
                              "public_url",
                              "web_root",
                              "jwt_secret",
                              "redirect_allow_list",
                              "cors_origins",
                              "tls_certificate_file",
                              "tls_private_key_file",
                              "confirm_signups",
                              "dev_identity_provider",
                              "threads",
                              "max_connections",
                              "max_json_body_bytes",
                              "max_archive_bytes",
                              "max_asset_bytes",
                              "max_json_depth",
                              "max_rows",
                              "sign_in_attempts_per_window",
                              "sign_in_window_seconds",
                              "chat_messages_per_window",
                              "chat_window_seconds",
                              "access_token_seconds",
                              "refresh_reuse_seconds",
                              "sqlite_synchronous",
                              "group_commit",
                              "purge_interval_seconds",
                              "account_deletion_grace_days",
                              "clock_offset_seconds",
                              "realtime_heartbeat_timeout_ms",
                              "realtime_messages_per_second",
                              "realtime_max_message_bytes",
                              "realtime_max_outbound_bytes",
                              "max_auth_body_bytes",
                              "max_connections_per_address",
                              "header_timeout_seconds",
                              "min_body_bytes_per_second",
                              "password_workers",
                              "password_queue",
                              "sign_ups_per_address",
                              "sign_ups_per_account",
                              "sign_up_window_seconds",
                              "sign_in_attempts_per_account",
                              "storage_quota_bytes"};

std::string env_name(std::string name) {
  // "data_dir" becomes "PINWHIRL_DATA_DIR". The cast to unsigned char is needed because toupper is
  // undefined for negative values other than EOF.
  for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "PINWHIRL_" + name;
}

// Turns each JSON value back into text so that the file obeys the same parsing rules as the other
// sources. Keys applied before a bad one stay in s, so the caller must give up on an error.
std::string apply_file(Settings& s, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read config file " + path;
  std::stringstream buf;
  buf << in.rdbuf();
  json doc;
  std::string err;
  // Default limits apply to this parse, as the configured ones are not loaded yet.
  if (!parse_json_body(buf.str(), JsonLimits{}, doc, err) || !doc.is_object())
    return "config file " + path + " is not a JSON object";
  for (const auto& [key, value] : doc.items()) {
    std::string text;
    if (value.is_string())
      text = value.get<std::string>();
    else if (value.is_boolean())
      text = value.get<bool>() ? "true" : "false";
    else if (value.is_number_unsigned() || value.is_number_integer())
      text = value.dump();
    else if (value.is_array()) {
      // List entries are joined with commas for split_list to take apart again: ["a", "b"] travels
      // as "a,b". An empty list gives empty text, which clears the setting.
      for (const auto& item : value) {
        if (!item.is_string()) return "config " + key + ": expected a list of strings";
        text += (text.empty() ? "" : ",") + item.get<std::string>();
      }
    } else {
      // Null, nested objects and fractional numbers end up here.
      return "config " + key + ": unsupported value";
    }
    if (auto e = apply(s, key, text); !e.empty()) return "config file: " + e;
  }
  return "";
}

// Keeps the secret in a file so that it stays the same across restarts. An unreadable file or a
// first line under 32 characters leads to a new secret, which replaces the file.
std::string read_or_create_secret(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (in) {
    std::string secret;
    std::getline(in, secret);
    if (secret.size() >= 32) return secret;
  }
  const std::string secret = random_token(48);
  // The text goes to a neighbouring file that is then renamed into place, so the real name never
  // shows a half-written secret.
  const fs::path tmp = file.string() + ".tmp";
  {
    // The mask makes a newly created file private to its owner from the start. It belongs to the
    // whole process, so it is restored as soon as the file is open. The chmod further down covers
    // a leftover temporary file, whose old mode opening would not change.
    const mode_t old = ::umask(077);
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    ::umask(old);
    out << secret << '\n';
    if (!out) return "";
  }
  ::chmod(tmp.c_str(), 0600);
  // The inner block has closed the stream by now, which flushes its buffer; renaming earlier could
  // expose an unfinished file.
  fs::rename(tmp, file);
  return secret;
}

}  // namespace

SettingsResult load_settings(int argc, char** argv) {
  SettingsResult r;
  // Options are collected here and applied last. Applying them while parsing would let the file
  // and environment overwrite them, and --config may come after other options.
  std::vector<std::pair<std::string, std::string>> cli;
  std::string config_file;
  // This path is a default that --config replaces; only one config file is read.
  if (const char* c = std::getenv("PINWHIRL_CONFIG")) config_file = c;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Help returns before any source is read, so a broken config file cannot prevent it.
    if (arg == "-h" || arg == "--help") {
      r.show_help = true;
      return r;
    }
    // Searching backwards from position 0 can match only at the start, so this tests for a leading
    // "--".
    if (arg.rfind("--", 0) != 0) {
      r.error = "unexpected argument: " + arg;
      return r;
    }
    arg = arg.substr(2);
    std::string value;
    if (auto eq = arg.find('='); eq != std::string::npos) {
      // The value must be taken before arg is cut down to the name. Splitting at the first = lets
      // the value contain more of them.
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (i + 1 < argc) {
      // The next argument is the value whatever it looks like, so switches need one as well, as in
      // "--group-commit true".
      value = argv[++i];
    } else {
      r.error = "missing value for --" + arg;
      return r;
    }
    // Only the name is changed, so --data-dir and --data_dir are the same setting, while dashes in
    // the value survive.
    for (auto& c : arg)
      if (c == '-') c = '_';
    if (arg == "config")
      config_file = value;
    else
      cli.emplace_back(arg, value);
  }
  if (!config_file.empty()) {
    if (r.error = apply_file(r.settings, config_file); !r.error.empty()) return r;
  }
  for (const char* name : kNames) {
    // A variable that is set but empty still counts: it clears a text setting and is an error for
    // a number.
    if (const char* v = std::getenv(env_name(name).c_str())) {
      if (r.error = apply(r.settings, name, v); !r.error.empty()) return r;
    }
  }
  // Pairs are applied in the order given, so a repeated option keeps its last value.
  for (const auto& [k, v] : cli) {
    if (r.error = apply(r.settings, k, v); !r.error.empty()) return r;
  }
  return r;
}

std::string finish_settings(Settings& s, const std::string& executable_path) {
  if (s.port < 0 || s.port > 65535) return "port out of range";
  if (s.threads < 1) s.threads = 1;
  // The certificate and key must be given together, otherwise startup ends here.
  if (s.tls_enabled() != !s.tls_private_key_file.empty())
    return "TLS needs both tls_certificate_file and tls_private_key_file";
  if (s.public_url.empty()) {
    const bool v6 = s.listen_address.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + s.listen_address + "]" : s.listen_address;
    s.public_url = std::string(s.tls_enabled() ? "https" : "http") + "://" +
                   (s.listen_address == "0.0.0.0" ? std::string("127.0.0.1") : host) + ":" +
                   std::to_string(s.port);
  }
  while (!s.public_url.empty() && s.public_url.back() == '/') s.public_url.pop_back();

  if (s.web_root.empty()) {
    // The executable lives at <checkout>/build/server/pinwhirl-server.
    std::error_code ec;
    // canonical resolves symbolic links, so the search starts from the real location. If it fails,
    // ec keeps the loop from running and the current folder is used.
    fs::path exe = fs::canonical(executable_path, ec);
    // Climbs until a folder holds both canvas and support. From
    // /src/app/build/server/pinwhirl-server it tries /src/app/build/server, /src/app/build and
    // then /src/app. The root folder itself is not tried.
    for (fs::path dir = exe.parent_path(); !ec && !dir.empty() && dir != dir.root_path();
         dir = dir.parent_path()) {
      if (fs::is_directory(dir / "canvas") && fs::is_directory(dir / "support")) {
        s.web_root = dir.string();
        break;
      }
    }
    if (s.web_root.empty()) s.web_root = fs::current_path().string();
  }

  std::error_code ec;
  // An existing folder is no error here, so restarts pass. This has to precede the secret, which
  // is stored inside the folder.
  fs::create_directories(s.data_dir, ec);
  if (ec) return "cannot create data folder " + s.data_dir + ": " + ec.message();
  ::chmod(s.data_dir.c_str(), 0700);
  if (s.jwt_secret.empty()) {
    // Only a missing secret touches the file; a configured one is used as given and not written to
    // disk.
    s.jwt_secret = read_or_create_secret(fs::path(s.data_dir) / "jwt_secret");
    if (s.jwt_secret.empty()) return "cannot write the JWT secret into " + s.data_dir;
  } else if (s.jwt_secret.size() < 32) {
    // The same minimum of 32 decides whether read_or_create_secret keeps a stored secret.
    return "jwt_secret must be at least 32 characters";
  }
  return "";
}

std::string settings_help() {
  std::string out =
      "Usage: pinwhirl-server [--config FILE] [--<setting> VALUE]...\n"
      "Every setting can also come from a JSON config file or the environment (PINWHIRL_<NAME>).\n"
      "Settings:\n";
  // Each setting is shown with the environment variable that load_settings reads for it, both from
  // the same list.
  for (const char* name : kNames) out += std::string("  ") + name + "  (" + env_name(name) + ")\n";
  return out;
}

}  // namespace pinwhirl::server
