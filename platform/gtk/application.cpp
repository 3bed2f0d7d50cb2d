#include "platform/gtk/application.h"

#include <gtk/gtk.h>

#include <utility>

#include "platform/gtk/display_backends.h"

namespace {

// The GtkApplication with what GTK 3 leaves out: a Wayland activation token
// travels with the activation beside the X11 startup id, and the running copy
// learns both before its "activate" handler runs.
struct TarvikApplication {
  GtkApplication parent;
  tarvik::Application* owner;
};

struct TarvikApplicationClass {
  GtkApplicationClass parent;
};

G_DEFINE_TYPE(TarvikApplication, tarvik_application, GTK_TYPE_APPLICATION)

// The running copy's activation carries what the launch gave the new one;
// GTK 3 itself sends only the X11 startup id.
void AddPlatformData(GApplication* application, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(tarvik_application_parent_class)->add_platform_data(application, builder);
  const char* token = g_getenv("XDG_ACTIVATION_TOKEN");
  if (token && *token) g_variant_builder_add(builder, "{sv}", "activation-token", g_variant_new_string(token));
}

void BeforeEmit(GApplication* application, GVariant* platformData) {
  // GTK's part hands the startup id to the display for the next present.
  G_APPLICATION_CLASS(tarvik_application_parent_class)->before_emit(application, platformData);
  tarvik::Activation activation;
  const char* text = nullptr;
  if (g_variant_lookup(platformData, "desktop-startup-id", "&s", &text)) activation.startupId = text;
  if (g_variant_lookup(platformData, "activation-token", "&s", &text)) activation.activationToken = text;
  if (!activation.activationToken.empty()) {
    tarvik::UseActivationToken(gdk_display_get_default(), activation.activationToken.c_str());
  }
  if (auto* owner = reinterpret_cast<TarvikApplication*>(application)->owner) {
    owner->BeforeActivation(std::move(activation));
  }
}

void OnActivate(GApplication* application) {
  if (auto* owner = reinterpret_cast<TarvikApplication*>(application)->owner) owner->Activated();
}

void tarvik_application_class_init(TarvikApplicationClass* type) {
  GApplicationClass* application = G_APPLICATION_CLASS(type);
  application->add_platform_data = &AddPlatformData;
  application->before_emit = &BeforeEmit;
  application->activate = &OnActivate;
}

void tarvik_application_init(TarvikApplication* application) { application->owner = nullptr; }

}  // namespace

namespace tarvik {

std::string BusNameFor(std::string_view programPath) {
  g_autofree gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(programPath.data()),
                                              programPath.size());
  // Sixty-four bits of the hash tell program files apart; a bus name
  // element may not start with a digit.
  return std::string(kDesktopId) + ".Path_" + std::string(digest, 16);
}

Application::Application(std::string_view programPath) {
  const std::string id = BusNameFor(programPath);
#if GLIB_CHECK_VERSION(2, 74, 0)
  constexpr GApplicationFlags kFlags = G_APPLICATION_DEFAULT_FLAGS;
#else
  constexpr GApplicationFlags kFlags = G_APPLICATION_FLAGS_NONE;
#endif
  auto* application = static_cast<TarvikApplication*>(
      g_object_new(tarvik_application_get_type(), "application-id", id.c_str(), "flags", kFlags, nullptr));
  application->owner = this;
  app_.reset(GTK_APPLICATION(application));
}

void Application::Release::operator()(GtkApplication* application) const { g_object_unref(application); }

Application::~Application() { reinterpret_cast<TarvikApplication*>(app_.get())->owner = nullptr; }

Application::Start Application::Register(std::string& why) {
  GApplication* application = G_APPLICATION(app_.get());
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    why = error ? error->message : "the application could not be registered";
    return Start::kUnchecked;
  }
  registered_ = true;
  // GApplication goes on without uniqueness when it cannot reach the bus.
  if (!g_application_get_dbus_connection(application)) {
    // GApplication keeps the reason to itself; asking again gives it.
    [[maybe_unused]] g_autoptr(GDBusConnection) again = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    why = error ? error->message : "the session bus could not be reached";
    return Start::kUnchecked;
  }
  if (!g_application_get_is_remote(application)) return Start::kFirstCopy;

  // The run of a remote application hands its activation over, sends it
  // off and leaves the bus: a call without a reply, nothing to wait for.
  g_application_run(application, 0, nullptr);
  return Start::kOtherCopyActivated;
}

int Application::Run(const std::function<int()>& main) {
  // An application that could not register runs without GApplication.
  if (!registered_) return main();
  main_ = &main;
  g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
  main_ = nullptr;
  return mainResult_;
}

void Application::Activated() {
  // The first activation is the application's own, from its run.
  if (main_) {
    const std::function<int()>* main = std::exchange(main_, nullptr);
    GApplication* application = G_APPLICATION(app_.get());
    g_application_hold(application);
    mainResult_ = (*main)();
    g_application_release(application);
    return;
  }
  const Activation activation = std::exchange(pending_, {});
  if (activated_) activated_(activation);
}

}  // namespace tarvik
