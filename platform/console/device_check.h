// What tarvik-fetch checks before it sends anything: that the device root and
// the two folders the files go into are there.
#pragma once

#include <optional>
#include <string>

namespace tarvik::console {

// The one line that says which folder is missing and how the root was chosen,
// for the device root as it is now; empty when the handheld's folders are there.
std::optional<std::string> MissingHandheldLine();

// The device root that a run would use, on the first line, and how it was
// chosen, on the second; empty when no root can be worked out at all.
std::optional<std::string> DeviceRootReport();

}  // namespace tarvik::console
