/*
 * Covers signing and checking of tokens and hashing of passwords. Tokens are built with jwt_sign()
 * or assembled by hand from their parts, then passed to jwt_verify() with an explicit time, so no
 * result depends on the clock.
 */
#include <gtest/gtest.h>

#include "auth/jwt.h"
#include "auth/password.h"
#include "util/crypto.h"

using namespace pinwhirl::server;

namespace {

const std::string kSecret = "0123456789abcdef0123456789abcdef-test";

// The constructor of this global runs before main(), so the crypto library is ready before any
// test uses it.
struct Init {
  Init() { init_crypto(); }
} init;

// Swaps the header and keeps the payload and signature, which therefore no longer match it.
std::string with_header(const std::string& token, const std::string& header_json) {
  return base64url_encode(header_json) + token.substr(token.find('.'));
}

TEST(Jwt, VerifiesItsOwnTokensAndRefusesEveryForgery) {
  const nlohmann::json claims = {{"sub", "u1"}, {"role", "authenticated"}, {"exp", 2000}};
  const std::string good = jwt_sign(claims, kSecret);
  const auto ok = jwt_verify(good, kSecret, 1000);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.claims["sub"], "u1");

  // Takes the text between the two dots, still encoded.
  const std::string payload = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
  struct Case {
    std::string token;
    std::int64_t now;
    JwtStatus expected;
  };
  // A token whose exp equals the current time has already expired. The rows with a swapped header
  // carry a wrong signature too, yet expect bad_algorithm: the algorithm is judged before the
  // signature.
  const Case cases[] = {
      {good, 2000, JwtStatus::expired},
      {jwt_sign(claims, kSecret + "x"), 1000, JwtStatus::bad_signature},
      {good.substr(0, good.size() - 2) + "AA", 1000, JwtStatus::bad_signature},
      {base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + payload + ".", 1000,
       JwtStatus::bad_algorithm},
      {base64url_encode(R"({"alg":"None"})") + "." + payload + ".", 1000, JwtStatus::bad_algorithm},
      {with_header(good, R"({"alg":"HS512","typ":"JWT"})"), 1000, JwtStatus::bad_algorithm},
      {with_header(good, R"({"alg":"RS256","typ":"JWT"})"), 1000, JwtStatus::bad_algorithm},
      {jwt_sign({{"sub", "u1"}}, kSecret), 1000, JwtStatus::missing_expiry},
      {"not.a.token", 1000, JwtStatus::malformed},
      {"", 1000, JwtStatus::malformed},
      {good + ".extra", 1000, JwtStatus::malformed},
  };
  for (const auto& c : cases) {
    const auto r = jwt_verify(c.token, kSecret, c.now);
    EXPECT_FALSE(r.ok()) << c.token;
    // Malformed rows only need to be refused; which status they get is left open.
    if (c.expected != JwtStatus::malformed) {
      EXPECT_EQ(r.status, c.expected) << c.token;
    }
  }
}

TEST(Jwt, ExpiryMayBeOptionalForLongLivedKeys) {
  // This token has no exp claim, so the flag alone decides between the two results.
  const std::string anon = jwt_sign({{"role", "anon"}}, kSecret);
  EXPECT_TRUE(jwt_verify(anon, kSecret, 1000, /*require_expiry=*/false).ok());
  EXPECT_FALSE(jwt_verify(anon, kSecret, 1000, /*require_expiry=*/true).ok());
}

TEST(Password, Argon2idHashesAreSaltedAndVerified) {
  const std::string a = hash_password("correct horse");
  const std::string b = hash_password("correct horse");
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(a.rfind("$argon2id$", 0), 0u);
  EXPECT_NE(a, b);  // salted
  EXPECT_EQ(a.find("correct horse"), std::string::npos);
  EXPECT_TRUE(verify_password("correct horse", a));
  EXPECT_FALSE(verify_password("correct horsE", a));
  EXPECT_FALSE(verify_password("", a));
  // A stored value that is no Argon2id hash gives false and does not throw, and the argon2i
  // variant counts as such a value.
  EXPECT_FALSE(verify_password("correct horse", "plain text"));
  EXPECT_FALSE(verify_password("correct horse", "$argon2i$v=19$m=16,t=2,p=1$c2FsdA$aGFzaA"));
}

}  // namespace
