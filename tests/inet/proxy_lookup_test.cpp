// A desktop proxy lookup that takes long: the screen keeps drawing while it runs, and an end
// request cancels it. The desktop's resolver here is the test's own, registered as GIO's
// default before anything asks for one, which answers only when a test lets it.
// The window system's headers come first: GLib's TRUE and FALSE macros must not meet
// their declarations.
#include "tests/inet/inet_test.h"

#include <gio/gio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/windows/run_ending.h"
#include "tests/support/run_ending_testing.h"

namespace {

// The lookups the test's resolver was asked for and has not answered yet.
struct PendingLookup {
  GTask* task;
  std::string uri;
};
std::vector<PendingLookup> gPending;
std::vector<std::string> gAsked;
int gCancelled = 0;

struct HeldResolver {
  GObject parent;
};
struct HeldResolverClass {
  GObjectClass parent;
};

void held_resolver_iface_init(GProxyResolverInterface* iface);

G_DEFINE_TYPE_WITH_CODE(HeldResolver, held_resolver, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER, held_resolver_iface_init)
                            g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME, g_define_type_id,
                                                           "tarvik-held", 1000))

void held_resolver_init(HeldResolver*) {}
void held_resolver_class_init(HeldResolverClass*) {}

gboolean OnIsSupported(GProxyResolver*) { return TRUE; }

// A blocking lookup takes too long to wait for: it gives up at once.
gchar** OnLookup(GProxyResolver*, const gchar*, GCancellable*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the held resolver never answers a blocking lookup");
  return nullptr;
}

// Runs when a held lookup is cancelled: it answers with the cancellation at once.
void OnLookupCancelled(GCancellable*, gpointer data) {
  auto* task = static_cast<GTask*>(data);
  for (auto it = gPending.begin(); it != gPending.end(); ++it) {
    if (it->task != task) continue;
    gPending.erase(it);
    ++gCancelled;
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
    g_object_unref(task);
    return;
  }
}

void OnLookupAsync(GProxyResolver* resolver, const gchar* uri, GCancellable* cancellable, GAsyncReadyCallback callback,
                   gpointer data) {
  GTask* task = g_task_new(resolver, cancellable, callback, data);
  gAsked.emplace_back(uri);
  gPending.push_back({task, uri});
  if (cancellable) g_cancellable_connect(cancellable, G_CALLBACK(&OnLookupCancelled), task, nullptr);
}

gchar** OnLookupFinish(GProxyResolver*, GAsyncResult* result, GError** error) {
  return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

void held_resolver_iface_init(GProxyResolverInterface* iface) {
  iface->is_supported = &OnIsSupported;
  iface->lookup = &OnLookup;
  iface->lookup_async = &OnLookupAsync;
  iface->lookup_finish = &OnLookupFinish;
}

// Answers every held lookup with one proxy URI.
void AnswerHeldLookups(const std::string& proxy) {
  for (const PendingLookup& pending : std::exchange(gPending, {})) {
    const gchar* answer[] = {proxy.c_str(), nullptr};
    g_task_return_pointer(pending.task, g_strdupv(const_cast<gchar**>(answer)), reinterpret_cast<GDestroyNotify>(g_strfreev));
    g_object_unref(pending.task);
  }
}

}  // namespace

namespace tarvik::test {
namespace {

// Stands for the screen: counts its turns and does what the test asks on a given one.
class CountingObserver : public WaitObserver {
 public:
  CountingObserver(int turn, std::function<void()> action) : turn_(turn), action_(std::move(action)) {}
  void WhileWaiting() override {
    ++turns;
    if (turns == turn_) {
      pendingAtTurn = gPending.size();
      action_();
    }
  }
  int turns = 0;
  std::size_t pendingAtTurn = 0;

 private:
  int turn_;
  std::function<void()> action_;
};

class ProxyLookupTest : public InetTest {
 protected:
  void SetUp() override {
    ASSERT_STREQ(G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default()), "HeldResolver");
    gAsked.clear();
    gCancelled = 0;
  }
  void TearDown() override {
    SetWaitObserver(nullptr);
    ResetEndForTesting();
    InetTest::TearDown();
  }
};

TEST_F(ProxyLookupTest, TheScreenDrawsWhileTheDesktopLooksUpTheProxy) {
  LoopbackServer proxy;
  proxy.Route("files.tarvik.invalid", "/file", Reply::Ok("through the proxy"));
  CountingObserver observer(3, [&] { AnswerHeldLookups("http://127.0.0.1:" + std::to_string(proxy.Port())); });
  SetWaitObserver(&observer);

  const FetchResult fetch = FetchLikeDownload(u"http://files.tarvik.invalid/file");
  ASSERT_TRUE(fetch.sent) << fetch.sendError;
  EXPECT_EQ(fetch.read.body, "through the proxy");
  EXPECT_EQ(observer.pendingAtTurn, 1u) << "the screen drew before the lookup was asked for, or not during it";
  EXPECT_EQ(gAsked, std::vector<std::string>{"http://files.tarvik.invalid:80/file"});
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].requestLine, "GET http://files.tarvik.invalid/file HTTP/1.1");
}

TEST_F(ProxyLookupTest, AnEndRequestCancelsTheLookup) {
  CountingObserver observer(3, [] { RequestEnd(0); });
  SetWaitObserver(&observer);

  const FetchResult fetch = FetchLikeDownload(server_.WideUrl("/file"));
  ASSERT_FALSE(fetch.sent);
  EXPECT_EQ(fetch.sendError, ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_EQ(observer.pendingAtTurn, 1u);
  EXPECT_EQ(observer.turns, 3) << "the wait went on after the end request";
  EXPECT_EQ(gCancelled, 1) << "the lookup was left running";
  EXPECT_TRUE(gPending.empty());
  EXPECT_EQ(server_.ConnectionsAccepted(), 0u);
}

}  // namespace
}  // namespace tarvik::test

int main(int argc, char** argv) {
  tarvik::test::ClearProxyEnvironment();
  // Looking up any proxy kind registers GIO's extension points, which the held resolver joins;
  // then it is the default resolver, before anything has asked for one.
  g_proxy_get_default_for_protocol("none");
  g_type_ensure(held_resolver_get_type());
  setenv("GIO_USE_PROXY_RESOLVER", "tarvik-held", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
