// What tarvik-fetch checks before it sends anything: that the device root and
// the two folders the files go into are there.
#pragma once

#include <chrono>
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

namespace tarvik::console {

// What --status prints, and whether the orbit data is fresh.
struct DataStatus {
  std::string text;
  bool fresh = false;
};

// For the device root that a run would use: the root and how it was chosen,
// each of the four files with its size and age ("lto.dat  204800 bytes  3 days
// old", or "missing"), and a last line that says whether the orbit data is
// older than maxAge. Empty when no root can be worked out at all.
std::optional<DataStatus> DataStatusReport(std::chrono::seconds maxAge);

}  // namespace tarvik::console
