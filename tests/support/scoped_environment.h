// Environment variables set or removed for one test and put back afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvik::test {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  void Remember(const std::string& name);

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every variable through which libcurl or the client could pick a proxy.
const std::vector<std::string>& ProxyVariables();

// Removes them all, for a test run that must only ever talk to 127.0.0.1 directly.
void ClearProxyEnvironment();

}  // namespace tarvik::test
