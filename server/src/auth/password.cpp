/*
 * Hashes and checks passwords through libsodium, whose result string carries its own salt and cost
 * settings.
 */
#include "auth/password.h"

#include <sodium.h>

#include <stdexcept>

namespace pinwhirl::server {

std::string hash_password(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool verify_password(const std::string& password, const std::string& stored_hash) {
  // Anything without the Argon2id prefix, or too long for libsodium's buffer with its terminating
  // zero, counts as a mismatch.
  if (stored_hash.rfind("$argon2id$", 0) != 0 || stored_hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

void burn_password_check(const std::string& password) {
  // Made once, on the first call, which therefore also pays for a hash.
  static const std::string dummy = hash_password("not a real password");
  (void)verify_password(password, dummy);
}

}  // namespace pinwhirl::server
