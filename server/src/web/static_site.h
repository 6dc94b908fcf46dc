#pragma once
#include <optional>
#include <string>

#include "app_context.h"
#include "http/http_types.h"

namespace pinwhirl::server {

// Maps a URL path onto a file below one of the board's public folders (canvas, assets, ico,
// support) of the web root. Refuses anything that would leave them: "..", encoded slashes,
// NUL bytes, backslashes, symlinks pointing out. A path ending in "/" names the folder's
// index.html. Returns the file path or nothing.
std::optional<std::string> resolve_public_file(const std::string& web_root, const std::string& url_path);

// The content-security policy for board documents served by this deployment.
std::string deployment_csp(const std::string& public_url);

// The product web service's pages: the board, support pages, the relay page, the release
// manifest, shared-project links and the cloud configuration script.
std::optional<Response> handle_web(const AppContext& ctx, const Request& req);

}  // namespace pinwhirl::server
