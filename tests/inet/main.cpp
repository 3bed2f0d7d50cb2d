// The HTTP client's tests talk to 127.0.0.1 only: no proxy from the surroundings may step in.
#include <gtest/gtest.h>

#include "tests/support/scoped_environment.h"

int main(int argc, char** argv) {
  tarvik::test::ClearProxyEnvironment();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
