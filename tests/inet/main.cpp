// The HTTP client's tests talk to 127.0.0.1 only: no proxy from the surroundings may step in,
// neither from the environment nor from the desktop's settings.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/scoped_environment.h"

int main(int argc, char** argv) {
  tarvik::test::ClearProxyEnvironment();
  // GNOME's resolver on settings held in memory: "none" until a test writes its own, and
  // nothing read from the user's desktop or asked of the network.
  setenv("GIO_USE_PROXY_RESOLVER", "gnome", 1);
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // GIO keeps its resolver, and what it opens, for the process's life: open it before any
  // test counts descriptors.
  gchar** proxies = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), "http://127.0.0.1/", nullptr, nullptr);
  g_strfreev(proxies);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
