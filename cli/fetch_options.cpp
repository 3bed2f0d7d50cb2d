#include "cli/fetch_options.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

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
  FetchOptions& options = parsed.options;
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
    // Plain variables: clang 14 cannot capture a structured binding in the lambdas below.
    std::string name;
    std::optional<std::string> inlineValue;
    std::tie(name, inlineValue) = SplitInlineValue(arguments[i]);

    // The options that take a value read it here, from "=" or from the next argument.
    const auto takeValue = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 < arguments.size()) return arguments[++i];
      parsed.error = "option '" + name + "' needs a value";
      return std::nullopt;
    };
    const auto refuseValue = [&]() {
      if (inlineValue) parsed.error = "option '" + name + "' takes no value";
      return !inlineValue;
    };

    if (name == "--seven-days") {
      if (refuseValue()) options.sevenDays = true;
    } else if (name == "--mirror") {
      if (refuseValue()) options.mirror = true;
    } else if (name == "--quiet") {
      if (refuseValue()) options.quiet = true;
    } else if (name == "--if-present") {
      if (refuseValue()) options.ifPresent = true;
    } else if (name == "--show-device-root") {
      if (refuseValue()) options.showDeviceRoot = true;
    } else if (name == "--status") {
      if (refuseValue()) options.status = true;
    } else if (name == "--watch") {
      if (refuseValue()) options.watch = true;
    } else if (name == "--no-notify") {
      if (refuseValue()) options.notify = false;
    } else if (name == "--max-age") {
      if (std::optional<std::string> text = takeValue()) {
        if (const std::optional<std::chrono::seconds> age = files::ParseDuration(*text)) {
          options.maxAge = *age;
        } else {
          parsed.error = "invalid age '" + *text + "' for --max-age (use e.g. 90m, 20h or 2d)";
        }
      }
    } else if (name == "--help") {
      if (refuseValue()) options.help = true;
    } else if (name == "--version") {
      if (refuseValue()) options.version = true;
    } else if (name == "--only") {
      // A later --only replaces an earlier one, as a later value of any option would.
      if (std::optional<std::string> list = takeValue()) parsed.error = ParseFileList(*list, options.files);
    } else if (name == "--device-root") {
      if (std::optional<std::string> folder = takeValue()) {
        if (folder->empty()) parsed.error = "the folder of --device-root is empty";
        options.deviceRoot = *folder;
      }
    } else {
      parsed.error = "unknown option '" + arguments[i] + "'";
    }
    if (parsed.error) return parsed;
  }
  if (options.watch && (options.status || options.showDeviceRoot)) {
    parsed.error = std::string("--watch cannot go with ") + (options.status ? "--status" : "--show-device-root");
  }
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
