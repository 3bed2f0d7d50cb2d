// The base of fixtures whose tests must reach 127.0.0.1 directly: no proxy variable is set
// while a test runs, unless the test sets one itself, and all come back as they were after.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scoped_environment.h"

namespace tarvik::test {

class ProxylessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& name : ProxyVariables()) proxyless_.Unset(name);
  }

 private:
  // The base's own, so that it is put back last, after whatever a fixture's own set.
  ScopedEnvironment proxyless_;
};

}  // namespace tarvik::test
