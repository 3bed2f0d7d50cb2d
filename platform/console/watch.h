// tarvik-fetch --watch: stays running on GIO's main loop, follows the mount
// list, and refreshes a handheld whose orbit data is stale as soon as it is
// plugged in, one refresh at a time.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace tarvik::console {

// What one refresh came to, as its caller counts it.
struct RefreshOutcome {
  bool succeeded = false;
  // "4 of 4 files updated", "3 of 4 files updated; the previous file was kept".
  std::string summary;
};

struct WatchSettings {
  std::chrono::seconds maxAge{0};
  bool notify = true;
  // Null prints only the failures.
  std::FILE* out = nullptr;
  std::FILE* failures = nullptr;
  std::string programName;
};

// Looks at the device root once at the start and again whenever a volume is
// mounted or unmounted. A root that holds the handheld's folders and was not
// there at the last look (the default folder is no handheld) is refreshed by
// `refresh` when its orbit data is older than maxAge, with the root held for
// the whole refresh. A handheld that goes away during its refresh ends it at
// the next wait, as a failure. Each refresh ends with a line and, unless
// turned off, a desktop notification. Returns when an ending signal arrives;
// install the ending signals first.
void Watch(const WatchSettings& settings, const std::function<RefreshOutcome()>& refresh);

}  // namespace tarvik::console
