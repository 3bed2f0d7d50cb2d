#include "platform/console/device_check.h"

#include "platform/files/device_root.h"

namespace tarvik::console {

std::optional<std::string> MissingHandheldLine() {
  const files::DeviceRoot root = files::FindDeviceRoot();
  const std::string chosen = files::DescribeRootSource(root);
  if (root.folder.empty()) return "no device root: it comes from " + chosen;
  const std::string missing = files::MissingDeviceFolder(root.folder);
  if (missing.empty()) return std::nullopt;
  if (missing == root.folder) return "the device root " + root.folder + " is missing; it comes from " + chosen;
  return "the folder " + missing + " is missing; the device root " + root.folder + " comes from " + chosen;
}

std::optional<std::string> DeviceRootReport() {
  const files::DeviceRoot root = files::FindDeviceRoot();
  if (root.folder.empty()) return std::nullopt;
  return root.folder + "\nfrom " + files::DescribeRootSource(root) + "\n";
}

}  // namespace tarvik::console
