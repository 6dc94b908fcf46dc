#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pinwhirl::server {

// Every tunable of the server. Defaults are safe for a local run; a config file (JSON),
// then environment variables, then command-line options override them in that order.
struct Settings {
  std::string listen_address = "127.0.0.1";
  int port = 8787;
  std::string data_dir = "data";
  std::string public_url;  // default: http(s)://<listen_address>:<port>
  std::string web_root;    // default: the checkout found next to the executable
  std::string jwt_secret;  // default: generated once into <data_dir>/jwt_secret (mode 0600)
  std::vector<std::string> redirect_allow_list;  // added to the deep link, relay page and own origin
  std::vector<std::string> cors_origins;         // added to the host asset origin and own origin
  std::string tls_certificate_file;
  std::string tls_private_key_file;
  bool confirm_signups = false;
  // The development stand-in for Google sign-in: anyone who reaches it signs in as any Google
  // account, so it stays off unless turned on (make run does, for a local run).
  bool dev_identity_provider = false;
  int threads = 4;
  int max_connections = 512;
  std::uint64_t max_json_body_bytes = 8ull << 20;  // table and procedure bodies of signed-in users
  std::uint64_t max_archive_bytes = 512ull << 20;
  std::uint64_t max_asset_bytes = 10ull << 20;
  std::size_t max_json_depth = 128;
  std::size_t max_rows = 10000;
  int sign_in_attempts_per_window = 20;
  int sign_in_window_seconds = 300;
  int chat_messages_per_window = 3;  // per user in chat_window_seconds
  int chat_window_seconds = 10;
  int access_token_seconds = 3600;
  int refresh_reuse_seconds = 10;
  std::string sqlite_synchronous = "FULL";
  bool group_commit = true;           // writes queued during one commit share the next one (one fsync)
  int purge_interval_seconds = 3600;  // how often accounts past their deletion date are purged
  int account_deletion_grace_days = 14;
  // Test clocks: seconds added to the real time wherever the server reads the clock.
  std::int64_t clock_offset_seconds = 0;
  // Real-time channels: a socket that sends nothing (no heartbeat, no pong) for this long is
  // dropped and its presence leaves; messages a socket may send per second; the largest
  // message read; the most bytes queued towards one socket before it counts as too slow.
  int realtime_heartbeat_timeout_ms = 60000;
  int realtime_messages_per_second = 50;
  std::uint64_t realtime_max_message_bytes = 16ull << 20;
  std::uint64_t realtime_max_outbound_bytes = 32ull << 20;
  std::uint64_t max_auth_body_bytes = 64ull << 10;  // auth, function and anonymous JSON bodies
  int max_connections_per_address = 64;
  int header_timeout_seconds = 10;
  std::uint64_t min_body_bytes_per_second = 8192;
  int password_workers = 2;       // threads hashing passwords (each hash takes 64 MiB)
  int password_queue = 32;        // sign-ups and sign-ins waiting for one; more are answered 429
  int sign_ups_per_address = 10;  // per sign_up_window_seconds
  int sign_ups_per_account = 5;   // per e-mail address, per sign_up_window_seconds
  int sign_up_window_seconds = 3600;
  int sign_in_attempts_per_account = 10;           // failed ones, per sign_in_window_seconds
  std::uint64_t storage_quota_bytes = 2ull << 30;  // per user: archives, media, covers and fonts

  bool tls_enabled() const { return !tls_certificate_file.empty(); }
  bool dev_identity_enabled() const { return dev_identity_provider; }
};

struct SettingsResult {
  Settings settings;
  std::string error;  // non-empty: refuse to start with this message
  bool show_help = false;
};

// argv and the process environment; the config file is named by --config or PINWHIRL_CONFIG.
SettingsResult load_settings(int argc, char** argv);
// Fills derived defaults (public URL, web root) and creates the data folder and JWT secret.
std::string finish_settings(Settings& s, const std::string& executable_path);
std::string settings_help();

}  // namespace pinwhirl::server
