// How old the handheld's files are: each of the four files' size and time of
// its last change, read from the file system below a device root, and the
// words a person reads for an age.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::files {

// One of the files a run writes, as it is now below a root.
struct DeviceFileState {
  std::string name;          // "lto.dat"
  std::string relativePath;  // "Application Data/Global Locate/Gpsct/lto.dat"
  bool present = false;      // a regular file is there
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified{};
};

// The four files in the order a run fetches them: DownloadTime.txt,
// NtpList.txt, lto.dat, svstatus.txt.
std::vector<DeviceFileState> DeviceFileStates(const std::string& root);

// The orbit data's file (lto.dat) below the root, as DeviceFileStates reads it.
DeviceFileState OrbitDataState(const std::string& root);

// Whether the orbit data needs a refresh: it is missing, older than maxAge, or
// dated after now, when its true age cannot be known.
bool IsStale(const DeviceFileState& orbit, std::chrono::seconds maxAge,
             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// An age in the largest whole unit that fits, rounded down: "less than a minute
// old", "1 minute old", "5 hours old", "3 days old"; an age below zero (a clock
// set back, a card from a host with another time) is "dated in the future".
std::string DescribeAge(std::chrono::seconds age);

// A length of time in the largest unit that measures it whole: "90 minutes",
// "20 hours", "2 days".
std::string DescribeDuration(std::chrono::seconds length);

// The age of a file's last change at now, in DescribeAge's words.
std::string DescribeAgeOf(const DeviceFileState& file,
                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Reads a duration as a person types it: a whole number followed by "m"
// (minutes), "h" (hours) or "d" (days), or alone for hours: "90m", "20h", "2d",
// "36". Empty when the text is none of these.
std::optional<std::chrono::seconds> ParseDuration(const std::string& text);

}  // namespace tarvik::files
