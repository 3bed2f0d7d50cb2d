// Fuzzes the URL split: whatever the input and the buffer sizes, it writes
// nothing beyond the caller's buffers and a success hands back NUL-ended parts
// whose lengths fit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/inet/internet.h"

namespace {

constexpr WCHAR kGuard = 0xBEEF;
constexpr std::size_t kGuardLength = 16;

void Check(bool condition) {
  if (!condition) std::abort();
}

// A buffer of `size` characters with guard characters on both sides.
struct GuardedBuffer {
  explicit GuardedBuffer(std::size_t size) : storage(size + 2 * kGuardLength, kGuard), size(size) {}
  WCHAR* data() { return storage.data() + kGuardLength; }
  bool GuardsIntact() const {
    for (std::size_t i = 0; i < kGuardLength; ++i) {
      if (storage[i] != kGuard || storage[kGuardLength + size + i] != kGuard) return false;
    }
    return true;
  }
  std::vector<WCHAR> storage;
  std::size_t size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the buffer sizes, the rest is the URL in UTF-16.
  const std::size_t hostSize = data[0] % 64 + 1;
  const std::size_t pathSize = data[1] * 4 + 1;
  std::vector<WCHAR> url((size - 2) / 2 + 1, 0);
  std::memcpy(url.data(), data + 2, (size - 2) / 2 * sizeof(WCHAR));

  GuardedBuffer host(hostSize);
  GuardedBuffer path(pathSize);
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host.data();
  parts.dwHostNameLength = static_cast<DWORD>(hostSize);
  parts.lpszUrlPath = path.data();
  parts.dwUrlPathLength = static_cast<DWORD>(pathSize);

  const BOOL split = InternetCrackUrlW(url.data(), 0, 0, &parts);
  Check(host.GuardsIntact());
  Check(path.GuardsIntact());
  if (split) {
    Check(parts.dwHostNameLength < hostSize);
    Check(parts.dwUrlPathLength < pathSize);
    Check(host.data()[parts.dwHostNameLength] == 0);
    Check(path.data()[parts.dwUrlPathLength] == 0);
  }
  return 0;
}
