/*
 * Turns the state of the device folders into text, and for the orbit data also into a fresh or
 * stale verdict. Each function looks the device root up again, so none depends on an earlier call.
 * An empty root ends all three early with opposite results: MissingHandheldLine returns a message,
 * the two reports return nullopt.
 */
#include "platform/console/device_check.h"

#include "platform/files/data_age.h"
#include "platform/files/device_root.h"

#include <algorithm>
#include <vector>

namespace tarvik::console {

std::optional<std::string> MissingHandheldLine() {
  const files::DeviceRoot root = files::FindDeviceRoot();
  const std::string chosen = files::DescribeRootSource(root);
  if (root.folder.empty()) return "no device root: it comes from " + chosen;
  const std::string missing = files::MissingDeviceFolder(root.folder);
  if (missing.empty()) return std::nullopt;
  // The missing folder can be the root itself; its own wording avoids naming the same path twice.
  if (missing == root.folder) return "the device root " + root.folder + " is missing; it comes from " + chosen;
  return "the folder " + missing + " is missing; the device root " + root.folder + " comes from " + chosen;
}

std::optional<std::string> DeviceRootReport() {
  const files::DeviceRoot root = files::FindDeviceRoot();
  if (root.folder.empty()) return std::nullopt;
  return root.folder + "\nfrom " + files::DescribeRootSource(root) + "\n";
}

}  // namespace tarvik::console

namespace tarvik::console {

std::optional<DataStatus> DataStatusReport(std::chrono::seconds maxAge) {
  const files::DeviceRoot root = files::FindDeviceRoot();
  if (root.folder.empty()) return std::nullopt;
  // One clock reading serves the ages and the verdict, so they are measured from the same moment.
  const auto now = std::chrono::system_clock::now();
  DataStatus status;
  status.text = root.folder + "\nfrom " + files::DescribeRootSource(root) + "\n";
  const std::vector<files::DeviceFileState> states = files::DeviceFileStates(root.folder);
  std::size_t width = 0;
  for (const files::DeviceFileState& file : states) width = std::max(width, file.name.size());
  for (const files::DeviceFileState& file : states) {
    // With a longest name of 16 characters, a 7-character one gets 16 - 7 + 2 = 11 spaces.
    std::string line = file.name + std::string(width - file.name.size() + 2, ' ');
    if (!file.present) {
      line += "missing";
    } else {
      line += std::to_string(file.size) + (file.size == 1 ? " byte  " : " bytes  ") + files::DescribeAgeOf(file, now);
    }
    status.text += line + "\n";
  }
  const files::DeviceFileState orbit = files::OrbitDataState(root.folder);
  status.fresh = !files::IsStale(orbit, maxAge, now);
  const std::string limit = files::DescribeDuration(maxAge);
  if (!orbit.present) {
    status.text += "The orbit data is missing: " + orbit.name + " needs a refresh.\n";
  } else if (status.fresh) {
    status.text += "The orbit data is fresh: " + files::DescribeAgeOf(orbit, now) + ", not older than " + limit + ".\n";
  } else if (orbit.modified > now) {
    status.text += "The orbit data is stale: " + orbit.name + " is dated in the future.\n";
  } else {
    status.text += "The orbit data is stale: " + files::DescribeAgeOf(orbit, now) + ", older than " + limit + ".\n";
  }
  return status;
}

}  // namespace tarvik::console
