#pragma once
#include <string>
#include <vector>

#include "bridge_dispatch.h"
#include "known_dirs.h"

namespace pinwhirl {

// Pure path arithmetic on "/"-separated paths; nothing here touches the disk.
namespace pathops {
std::string basename(const std::string& path);
std::string dirname(const std::string& path);
std::string extname(const std::string& path);  // without the dot; "" when none
bool is_absolute(const std::string& path);
std::string normalize(const std::string& path);
std::string join(const std::vector<std::string>& parts);
std::string resolve(const std::vector<std::string>& parts, const std::string& cwd);
}  // namespace pathops

void register_path_service(BridgeDispatcher& bridge, const KnownDirs& dirs);

}  // namespace pinwhirl
