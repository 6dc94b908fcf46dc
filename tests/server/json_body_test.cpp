/*
 * Checks the parsers for JSON bodies and multipart forms on literal inputs. Both return a bool and
 * fill output arguments; for JSON the exact error text is compared as well, so changing a message
 * breaks the table.
 */
#include "util/json_body.h"

#include <gtest/gtest.h>

#include "functions/multipart.h"

using namespace pinwhirl::server;

namespace {

// Untrusted request bodies: what is accepted, and the reason given for what is not. The inputs
// of these tables also seed the JSON/multipart fuzz target (tests/server/fuzz/corpus/json_body).
TEST(JsonBody, AcceptsOneJsonTextWithinTheLimits) {
  struct Case {
    const char* text;
    JsonLimits limits;
    const char* error;  // "" when accepted
  };
  // The outer object counts as a level: with a limit of 5, an object around four arrays fits and a
  // fifth array is too deep. The size limit counts bytes, so {"a":1} with its 7 bytes exceeds 6.
  // The byte \xff is refused because it is not valid UTF-8.
  const Case cases[] = {
      {R"({"email":"a@b.test","password":"secret1"})", {}, ""},
      {R"([{"item_id":"note-1","data":{"x":1}}])", {}, ""},
      {R"({"p_items":[[[[1]]]]})", {5, 1000}, ""},
      {R"({"p_items":[[[[[1]]]]]})", {5, 1000}, "JSON nested too deeply"},
      {R"({"s":"[[[[[[[[[["})", {2, 1000}, ""},  // brackets inside strings do not count
      {R"({"a":1})", {128, 6}, "request body too large"},
      {R"({"a":1} {"b":2})", {}, "request body is not valid JSON"},
      {R"({"a":)", {}, "request body is not valid JSON"},
      {"{\"a\":\"\xff\"}", {}, "request body is not valid JSON"},
      {"", {}, "request body is not valid JSON"},
  };
  for (const auto& c : cases) {
    nlohmann::json out;
    std::string error;
    const bool ok = parse_json_body(c.text, c.limits, out, error);
    // An empty expected error stands for acceptance.
    EXPECT_EQ(ok, *c.error == '\0') << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(Multipart, FormsAsTheClientLibrarySendsThem) {
  const std::string form =
      "--XyZ\r\nContent-Disposition: form-data; name=\"fileName\"\r\n\r\nplan.pinwhirl\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"plan.pinwhirl\"\r\n"
      "Content-Type: application/zip\r\n\r\nPK\x03\x04 bytes\r\n--XyZ--\r\n";
  std::vector<MultipartPart> parts;
  std::string error;
  ASSERT_TRUE(parse_multipart("multipart/form-data; boundary=XyZ", form, parts, error)) << error;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "fileName");
  EXPECT_EQ(parts[0].body, "plan.pinwhirl");
  EXPECT_EQ(parts[1].filename, "plan.pinwhirl");
  EXPECT_EQ(parts[1].content_type, "application/zip");
  // The line break before the closing boundary belongs to the boundary, not to the body.
  EXPECT_EQ(parts[1].body, "PK\x03\x04 bytes");
  for (const char* broken :
       {"--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end", "no boundary at all", ""}) {
    // Drops the parts of the previous parse, so every input starts from an empty list.
    parts.clear();
    EXPECT_FALSE(parse_multipart("multipart/form-data; boundary=XyZ", broken, parts, error)) << broken;
  }
}

}  // namespace
