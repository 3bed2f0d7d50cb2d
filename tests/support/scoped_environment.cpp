/*
 * Changes process-wide environment variables through Set and Unset, which save the former state
 * first for the destructor to put back.
 */
#include "tests/support/scoped_environment.h"

#include <stdlib.h>

namespace tarvik::test {

ScopedEnvironment::~ScopedEnvironment() {
  // Put back in reverse order, so that a variable changed twice ends as it began.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    // No value means the variable was absent, which differs from present but empty, so it is
    // removed again.
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void ScopedEnvironment::Remember(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  // Copied at once, because a later setenv or unsetenv may invalidate what getenv returned.
  saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void ScopedEnvironment::Set(const std::string& name, const std::string& value) {
  Remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::Unset(const std::string& name) {
  Remember(name);
  ::unsetenv(name.c_str());
}

const std::vector<std::string>& ProxyVariables() {
  static const std::vector<std::string> names = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                 "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  return names;
}

// Nothing is saved here, so no destructor undoes this removal.
void ClearProxyEnvironment() {
  for (const std::string& name : ProxyVariables()) ::unsetenv(name.c_str());
}

}  // namespace tarvik::test
