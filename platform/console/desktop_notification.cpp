#include "platform/console/desktop_notification.h"

#include <gio/gio.h>

namespace tarvik::console {

namespace {

constexpr const char* kApplicationName = "Tarvik";
constexpr const char* kIconName = "io.github.tarvik.tarvik";
// The service answers at once; one that hangs is given up on, and the watch goes on meanwhile.
constexpr int kCallTimeoutMs = 10000;

bool sent = false;

// Runs when the service has answered, or not: a notification that could not be shown is no failure of a refresh.
void OnNotifyAnswered(GObject* connection, GAsyncResult* result, gpointer) {
  g_autoptr(GError) error = nullptr;
  [[maybe_unused]] g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
}

}  // namespace

void ShowDesktopNotification(const std::string& summary, const std::string& body) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The desktop file's name lets the desktop group the notifications under Tarvik.
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kIconName));
  GVariant* parameters = g_variant_new("(susss@asa{sv}i)", kApplicationName, 0u, kIconName, summary.c_str(), body.c_str(),
                                       g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0), &hints, -1);
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &OnNotifyAnswered, nullptr);
  sent = true;
}

void FlushDesktopNotifications() {
  // Only a bus that was opened has anything to send; none is opened here.
  if (!sent) return;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace tarvik::console
