// Fuzzes the mapping of handheld paths below the device root: whatever the
// input, a mapped path stays below the root and has no "." or ".." step.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/files/device_files.h"

namespace {

constexpr std::string_view kRoot = "/device-root";

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool rootSet = (setenv("TARVIK_DEVICE_ROOT", std::string(kRoot).c_str(), 1), true);
  (void)rootSet;

  const std::string devicePath(reinterpret_cast<const char*>(data), size);
  std::string mapped;
  if (!MapDevicePath(devicePath.c_str(), &mapped)) return 0;

  Check(mapped.size() > kRoot.size() + 1);
  Check(mapped.compare(0, kRoot.size() + 1, std::string(kRoot) + "/") == 0);
  std::string_view rest(mapped);
  rest.remove_prefix(kRoot.size() + 1);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view step = rest.substr(0, slash);
    Check(!step.empty() && step != "." && step != "..");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return 0;
}
