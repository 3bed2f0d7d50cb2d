// The command line of tarvik-fetch: which files, which server, which horizon,
// where the device root is and how much is printed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::cli {

// The four files of one run, in the order the download takes them.
enum class FetchFile { kTime, kNtp, kOrbit, kStatus };

struct FetchOptions {
  bool sevenDays = false;
  bool mirror = false;
  // Every file is fetched unless --only names some.
  bool files[4] = {true, true, true, true};
  // Empty: the device root is left to TARVIK_DEVICE_ROOT and the sources after it.
  std::string deviceRoot;
  // A missing handheld is no failure: its line goes out unless quiet, and the exit is 0.
  bool ifPresent = false;
  // Only print the device root and how it was chosen.
  bool showDeviceRoot = false;
  // Print each file's size and age and whether the orbit data is older than maxAge, and exit.
  bool status = false;
  // Stay running and refresh each handheld that is plugged in with orbit data older than maxAge.
  bool watch = false;
  std::chrono::seconds maxAge = std::chrono::hours(20);
  // The watch's desktop notification after each refresh.
  bool notify = true;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// The outcome of reading the command line: the options, or the one line that
// names what was wrong with it.
struct ParsedCommandLine {
  FetchOptions options;
  std::optional<std::string> error;
};

// Reads the arguments after the program name. Options take their value as the
// next argument or after "=" ("--only=time,ntp"); "--" ends the options. Short
// options may share one dash ("-q7"), and -d takes its value from the rest of
// its argument or the next one ("-dDIR", "-d DIR"). An argument that is not an
// option is an error, since the program takes none.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Reads a --only list: comma-separated names out of time, ntp, orbit and
// status. A name given twice counts once. An empty list, an empty item or an
// unknown name is an error.
std::optional<std::string> ParseFileList(const std::string& list, bool files[4]);

// The usage text, printed for --help.
std::string UsageText(const std::string& programName);

}  // namespace tarvik::cli
