#pragma once
#include <string>
#include <vector>

namespace pinwhirl::server {

// Where sign-in flows may send a browser. A pattern is an exact address, or ends in "*" to
// allow everything below a prefix that ends in "/". Query and fragment of the candidate are
// ignored for matching (the relay page carries its own query), but a candidate with
// credentials, control characters or an unparseable scheme never matches.
class RedirectAllowList {
 public:
  RedirectAllowList() = default;
  explicit RedirectAllowList(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}
  bool allows(const std::string& url) const;
  const std::vector<std::string>& patterns() const { return patterns_; }

 private:
  std::vector<std::string> patterns_;
};

// The defaults: the desktop deep link, the relay page and the board on the server's own origin.
std::vector<std::string> default_redirect_patterns(const std::string& public_url);

}  // namespace pinwhirl::server
