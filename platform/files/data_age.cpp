/*
 * Looks up four known files below a device root and puts ages and durations into words. StateOf
 * reads one file's state with lstat, IsStale compares its time with a limit, and DescribeAgeOf
 * words it. ParseDuration turns typed text into a duration, and DescribeDuration words one.
 * Nothing is cached, so a state is only as fresh as the call that read it.
 */
#include "platform/files/data_age.h"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <limits>

namespace tarvik::files {

namespace {

struct KnownFile {
  const char* name;
  const char* folder;
};

// In the order of the dialog's file boxes, which is the order of a run.
constexpr std::array kKnownFiles{
    KnownFile{"DownloadTime.txt", "Application Data/Global Locate/Lto Manager"},
    KnownFile{"NtpList.txt", "Application Data/Global Locate/Lto Manager"},
    KnownFile{"lto.dat", "Application Data/Global Locate/Gpsct"},
    KnownFile{"svstatus.txt", "Application Data/Global Locate/Gpsct"},
};
// Counted from zero in kKnownFiles, so 2 is lto.dat; reordering the table means changing this too.
constexpr std::size_t kOrbitData = 2;

// Name and path are filled in even for an absent file, while size stays 0 and modified stays at
// the clock's epoch, so check present before using them. A failed lstat counts as absent, whatever
// its errno.
DeviceFileState StateOf(const std::string& root, const KnownFile& file) {
  DeviceFileState state;
  state.name = file.name;
  state.relativePath = std::string(file.folder) + "/" + file.name;
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  struct stat status {};
  // The walk of the downloads refuses links below the root; a link here is no file of theirs.
  if (lstat((base + "/" + state.relativePath).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return state;
  state.present = true;
  state.size = static_cast<std::uint64_t>(status.st_size);
  state.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
  return state;
}

std::string Counted(long long count, const char* unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s") + " old";
}

}  // namespace

std::vector<DeviceFileState> DeviceFileStates(const std::string& root) {
  std::vector<DeviceFileState> states;
  for (const KnownFile& file : kKnownFiles) states.push_back(StateOf(root, file));
  return states;
}

DeviceFileState OrbitDataState(const std::string& root) { return StateOf(root, kKnownFiles[kOrbitData]); }

// Presence is tested first because an absent file has no real time to compare. The limit itself is
// not stale: with maxAge at 20 h, exactly 20 h passes.
bool IsStale(const DeviceFileState& orbit, std::chrono::seconds maxAge, std::chrono::system_clock::time_point now) {
  if (!orbit.present || orbit.modified > now) return true;
  return now - orbit.modified > maxAge;
}

std::string DescribeAge(std::chrono::seconds age) {
  using std::chrono::duration_cast;
  if (age.count() < 0) return "dated in the future";
  if (age < std::chrono::minutes(1)) return "less than a minute old";
  if (age < std::chrono::hours(1)) return Counted(duration_cast<std::chrono::minutes>(age).count(), "minute");
  // Up to two days the hours say more than "1 day" would.
  if (age < std::chrono::hours(48)) return Counted(duration_cast<std::chrono::hours>(age).count(), "hour");
  // Division drops the remainder: 71 hours are 255600 s, which gives "2 days old".
  return Counted(age.count() / (24 * 60 * 60), "day");
}

std::string DescribeDuration(std::chrono::seconds length) {
  const auto counted = [](long long count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
  };
  const long long seconds = length.count();
  // Zero is kept from the days and comes out as "0 hours"; 129600 s is no whole number of days and
  // gives "36 hours".
  if (seconds != 0 && seconds % (24 * 60 * 60) == 0) return counted(seconds / (24 * 60 * 60), "day");
  if (seconds % (60 * 60) == 0) return counted(seconds / (60 * 60), "hour");
  return counted(seconds / 60, "minute");
}

std::string DescribeAgeOf(const DeviceFileState& file, std::chrono::system_clock::time_point now) {
  return DescribeAge(std::chrono::duration_cast<std::chrono::seconds>(now - file.modified));
}

std::optional<std::chrono::seconds> ParseDuration(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::int64_t unit = 60 * 60;
  std::string_view number = text;
  switch (text.back()) {
    case 'm':
      unit = 60;
      number.remove_suffix(1);
      break;
    case 'h':
      number.remove_suffix(1);
      break;
    case 'd':
      unit = 24 * 60 * 60;
      number.remove_suffix(1);
      break;
    default:
      break;
  }
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), count);
  // The empty test comes before front(), which needs a character; a lone "h" ends here. An end
  // short of the text rejects "1.5h", and the '-' test also catches "-0", which parses as 0.
  if (number.empty() || number.front() == '-' || error != std::errc() || end != number.data() + number.size() || count < 0) {
    return std::nullopt;
  }
  // Dividing the maximum keeps this check from overflowing as the product could.
  if (count > std::numeric_limits<std::int64_t>::max() / unit) return std::nullopt;
  return std::chrono::seconds(count * unit);
}

}  // namespace tarvik::files
