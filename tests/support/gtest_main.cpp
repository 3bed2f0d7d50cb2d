// The in-process tests reach 127.0.0.1 only: the desktop's proxy settings, which GIO reads
// when no proxy variable is set, come from memory here, where they say "none".
#include <gtest/gtest.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  setenv("GIO_USE_PROXY_RESOLVER", "gnome", 1);
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
