#include "cli/fetch_options.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "platform/files/data_age.h"

namespace tarvik::cli {

namespace {

struct FileName {
  std::string_view name;
  FetchFile file;
};

constexpr std::array kFileNames{
    FileName{"time", FetchFile::kTime},
    FileName{"ntp", FetchFile::kNtp},
    FileName{"orbit", FetchFile::kOrbit},
    FileName{"status", FetchFile::kStatus},
};

// The short forms, each a letter for one long option, as getopt reads them: several may share
// one "-" ("-q7"), and one that takes a value takes the rest of its argument or the next one.
struct ShortOption {
  char letter;
  std::string_view name;
  bool takesValue;
};

constexpr std::array kShortOptions{
    ShortOption{'7', "--seven-days", false}, ShortOption{'m', "--mirror", false},
    ShortOption{'d', "--device-root", true},  ShortOption{'q', "--quiet", false},
    ShortOption{'h', "--help", false},        ShortOption{'V', "--version", false},
};

// Whether an argument is one or more short options after one "-".
bool IsShortCluster(const std::string& argument) {
  return argument.size() >= 2 && argument[0] == '-' && argument[1] != '-';
}

// Replaces the short options of arguments[at] by their long forms, a value inline after "=",
// so that one reading serves both. The cluster is expanded only when the reading reaches it,
// so the value of a long option ("--device-root -x") is never taken for short options. A
// failure names the short option as it was typed.
std::optional<std::string> ExpandShortCluster(std::vector<std::string>& arguments, std::size_t at) {
  const std::string cluster = arguments[at];
  std::vector<std::string> expanded;
  std::size_t used = 1;
  for (std::size_t letterAt = 1; letterAt < cluster.size(); ++letterAt) {
    const char letter = cluster[letterAt];
    const auto* option = std::find_if(kShortOptions.begin(), kShortOptions.end(),
                                      [letter](const ShortOption& o) { return o.letter == letter; });
    if (option == kShortOptions.end()) return "unknown option '-" + std::string(1, letter) + "'";
    if (!option->takesValue) {
      expanded.emplace_back(option->name);
      continue;
    }
    std::string value = cluster.substr(letterAt + 1);
    if (value.empty()) {
      if (at + 1 == arguments.size()) return "option '-" + std::string(1, letter) + "' needs a value";
      value = arguments[at + 1];
      used = 2;
    }
    expanded.push_back(std::string(option->name) + "=" + value);
    break;
  }
  const auto first = arguments.begin() + static_cast<std::ptrdiff_t>(at);
  arguments.erase(first, first + static_cast<std::ptrdiff_t>(used));
  arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(at), expanded.begin(), expanded.end());
  return std::nullopt;
}

// Splits "--name=value" into its two parts; an option without "=" has no inline value.
std::pair<std::string, std::optional<std::string>> SplitInlineValue(const std::string& argument) {
  const std::size_t equals = argument.find('=');
  if (argument.rfind("--", 0) != 0 || equals == std::string::npos) return {argument, std::nullopt};
  return {argument.substr(0, equals), argument.substr(equals + 1)};
}

std::optional<std::string> ReadMaxAge(const std::string& text, FetchOptions& options) {
  const std::optional<std::chrono::seconds> age = files::ParseDuration(text);
  if (!age) return "invalid age '" + text + "' for --max-age (use e.g. 90m, 20h or 2d)";
  options.maxAge = *age;
  return std::nullopt;
}

// A later --only replaces an earlier one, as a later value of any option would.
std::optional<std::string> ReadFileList(const std::string& list, FetchOptions& options) {
  return ParseFileList(list, options.files);
}

std::optional<std::string> ReadDeviceRoot(const std::string& folder, FetchOptions& options) {
  options.deviceRoot = folder;
  if (folder.empty()) return "the folder of --device-root is empty";
  return std::nullopt;
}

// A long option: either a switch, which sets its field and takes no value, or an option
// that hands its value to its reader, which says what is wrong with it.
struct LongOption {
  std::string_view name;
  bool FetchOptions::*field = nullptr;
  bool setTo = true;
  std::optional<std::string> (*read)(const std::string& value, FetchOptions& options) = nullptr;
};

constexpr std::array kLongOptions{
    LongOption{.name = "--seven-days", .field = &FetchOptions::sevenDays},
    LongOption{.name = "--mirror", .field = &FetchOptions::mirror},
    LongOption{.name = "--quiet", .field = &FetchOptions::quiet},
    LongOption{.name = "--if-present", .field = &FetchOptions::ifPresent},
    LongOption{.name = "--show-device-root", .field = &FetchOptions::showDeviceRoot},
    LongOption{.name = "--status", .field = &FetchOptions::status},
    LongOption{.name = "--watch", .field = &FetchOptions::watch},
    LongOption{.name = "--no-notify", .field = &FetchOptions::notify, .setTo = false},
    LongOption{.name = "--max-age", .read = &ReadMaxAge},
    LongOption{.name = "--help", .field = &FetchOptions::help},
    LongOption{.name = "--version", .field = &FetchOptions::version},
    LongOption{.name = "--only", .read = &ReadFileList},
    LongOption{.name = "--device-root", .read = &ReadDeviceRoot},
};

const LongOption* FindLongOption(std::string_view name) {
  const auto* option = std::find_if(kLongOptions.begin(), kLongOptions.end(),
                                    [name](const LongOption& o) { return o.name == name; });
  return option == kLongOptions.end() ? nullptr : option;
}

// Reads the long option arguments[at] into options. An option that takes a value and has
// none after "=" takes the next argument, and `at` moves past it. Returns what is wrong.
std::optional<std::string> ReadLongOption(const std::vector<std::string>& arguments, std::size_t& at,
                                          FetchOptions& options) {
  const auto [name, inlineValue] = SplitInlineValue(arguments[at]);
  const LongOption* option = FindLongOption(name);
  if (!option) return "unknown option '" + arguments[at] + "'";
  if (!option->read) {
    if (inlineValue) return "option '" + name + "' takes no value";
    options.*option->field = option->setTo;
    return std::nullopt;
  }
  if (inlineValue) return option->read(*inlineValue, options);
  if (at + 1 == arguments.size()) return "option '" + name + "' needs a value";
  return option->read(arguments[++at], options);
}

// --watch keeps running, and the answers that only print something end at once.
std::optional<std::string> WatchConflict(const FetchOptions& options) {
  if (!options.watch || !(options.status || options.showDeviceRoot)) return std::nullopt;
  return std::string("--watch cannot go with ") + (options.status ? "--status" : "--show-device-root");
}

}  // namespace

std::optional<std::string> ParseFileList(const std::string& list, bool files[4]) {
  if (list.empty()) return "the list of --only is empty";
  bool chosen[4] = {false, false, false, false};
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty()) return "the list of --only has an empty item: '" + list + "'";
    bool known = false;
    for (const FileName& entry : kFileNames) {
      if (entry.name == item) {
        chosen[static_cast<int>(entry.file)] = true;
        known = true;
      }
    }
    if (!known) return "unknown file '" + item + "' in --only (use time, ntp, orbit, status)";
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (int i = 0; i < 4; ++i) files[i] = chosen[i];
  return std::nullopt;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& given) {
  ParsedCommandLine parsed;
  bool optionsEnded = false;
  std::vector<std::string> arguments = given;

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!optionsEnded && IsShortCluster(arguments[i])) {
      parsed.error = ExpandShortCluster(arguments, i);
      if (parsed.error) return parsed;
    }
    if (optionsEnded || arguments[i].rfind("-", 0) != 0 || arguments[i] == "-") {
      parsed.error = "unexpected argument '" + arguments[i] + "'";
      return parsed;
    }
    if (arguments[i] == "--") {
      optionsEnded = true;
      continue;
    }
    parsed.error = ReadLongOption(arguments, i, parsed.options);
    if (parsed.error) return parsed;
  }
  parsed.error = WatchConflict(parsed.options);
  return parsed;
}

std::string UsageText(const std::string& programName) {
  return "Usage: " + programName + " [OPTION]...\n"
         "Refreshes the GPS receiver's assistance-data files below the device root,\n"
         "as one press of Connect in Tarvik's window does, without a window.\n"
         "\n"
         "  -7, --seven-days       fetch the seven-day orbit data instead of the two-day data\n"
         "  -m, --mirror           fetch from the mirror server instead of the vendor server\n"
         "      --only LIST        fetch only the files in LIST, a comma list of\n"
         "                         time, ntp, orbit and status (default: all four)\n"
         "  -d, --device-root DIR  write below DIR instead of the handheld's folder found\n"
         "                         by TARVIK_DEVICE_ROOT, the saved choice or the mounts\n"
         "      --if-present       when the handheld's folders are missing, send nothing\n"
         "                         and exit 0 instead of 1\n"
         "      --show-device-root print the device root and how it was chosen, and exit\n"
         "      --status           print each file's size and age below the device root,\n"
         "                         and exit 0 if the orbit data is fresh, 1 if not\n"
         "      --max-age AGE      orbit data older than AGE is stale (default 20h);\n"
         "                         AGE is a whole number of minutes (90m), hours (20h\n"
         "                         or 20) or days (2d)\n"
         "      --watch            stay running; whenever a handheld is plugged in\n"
         "                         whose orbit data is stale, refresh it at once\n"
         "      --no-notify        with --watch, show no desktop notification\n"
         "  -q, --quiet            print nothing but failures and their summary\n"
         "  -h, --help             print this help and exit\n"
         "  -V, --version          print the version and exit\n"
         "\n"
         "Short options may share one dash (-q7); -d takes its DIR as -dDIR or -d DIR.\n"
         "\n"
         "Exit status: 0 when every file was replaced, 1 when any failed or the\n"
         "handheld's folders are missing (0 with --if-present), 2 for a usage error.\n"
         "--watch runs until it is stopped by a signal.\n";
}

}  // namespace tarvik::cli
