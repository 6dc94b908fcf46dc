// libFuzzer target: untrusted JSON request bodies (depth and size limits) and multipart forms.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "functions/multipart.h"
#include "util/json_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pinwhirl::server;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json out;
  std::string error;
  // Nesting stops at 32 levels and size at 1 << 20 = 1048576 bytes.
  JsonLimits limits{32, 1 << 20};
  // The value is used only after a successful parse, and may then be of any JSON type, not just an
  // object.
  if (parse_json_body(text, limits, out, error)) {
    (void)out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    (void)string_field(out, "email");
  }
  std::vector<MultipartPart> parts;
  // The boundary is fixed so that inputs can hit it with "--XyZ".
  parse_multipart("multipart/form-data; boundary=XyZ", text, parts, error);
  return 0;
}
