/*
 * Reads the kernel's link to the running executable, growing the buffer until the path fits.
 */
#include "platform/gtk/program_file.h"

#include <unistd.h>

#include <algorithm>

namespace tarvik {

std::string ProgramFilePath() {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", target.data(), target.size());
    if (length < 0) return {};
    // readlink truncates silently, so a full 256 bytes may be cut: retry with 512.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      break;
    }
    target.resize(target.size() * 2);
  }
  std::replace(target.begin(), target.end(), '\\', '/');
  return target;
}

}  // namespace tarvik
