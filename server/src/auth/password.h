#pragma once
#include <string>

namespace pinwhirl::server {

// Argon2id (libsodium's crypto_pwhash), salted, in the self-describing "$argon2id$..." form.
std::string hash_password(const std::string& password);
bool verify_password(const std::string& password, const std::string& stored_hash);
// Spends the same effort as a real check, for sign-ins naming no account, so timing does not
// tell which e-mail addresses exist.
void burn_password_check(const std::string& password);

}  // namespace pinwhirl::server
