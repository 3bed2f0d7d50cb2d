// The desktop's notification of a finished refresh, through the
// org.freedesktop.Notifications service on the session bus.
#pragma once

#include <string>

namespace tarvik::console {

// Asks the desktop to show one notification from "Tarvik" with Tarvik's icon.
// The call goes out without waiting for its answer; without a session bus or
// a notification service nothing is shown and nothing fails.
void ShowDesktopNotification(const std::string& summary, const std::string& body);

// Sends what the notifications have left to send, before the process ends.
void FlushDesktopNotifications();

}  // namespace tarvik::console
