// Tests of the device's file tree below the device root, on a temporary folder.
#include "platform/files/device_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "platform/windows/last_error.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"

namespace fs = std::filesystem;

// Every umask() call in this test program comes here, so a test can tell whether
// the code under test set the mask (the only way umask() has to read it).
std::atomic<int> umaskCalls{0};
extern "C" mode_t umask(mode_t mask) noexcept {
  ++umaskCalls;
  return static_cast<mode_t>(syscall(SYS_umask, mask));
}

namespace {

using tarvik::test::ReadFile;
using tarvik::test::WriteFile;

// A device root of its own for each test, holding the GPS software's folders.
class DeviceRoot : public ::testing::Test {
 protected:
  // Names in the folder other than the ones given: temporary files left behind.
  int EntriesIn(const fs::path& folder) const {
    return static_cast<int>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  tarvik::test::TemporaryDeviceRoot device_{{"Application Data/Global Locate/Gpsct"}};
  const fs::path& root_ = device_.Path();
  const char* const lto_ = "\\Application Data\\Global Locate\\Gpsct\\lto.dat";
  fs::path LtoPath() const { return root_ / "Application Data/Global Locate/Gpsct/lto.dat"; }
};

TEST_F(DeviceRoot, MapsHandheldPathsBelowTheRootOnly) {
  struct Case {
    const char* devicePath;
    const char* expected;  // below the root, or null when refused
  };
  const Case cases[] = {
      {"\\kestrune.txt", "/kestrune.txt"},
      {"\\Application Data\\Global Locate\\Lto Manager\\NtpList.txt",
       "/Application Data/Global Locate/Lto Manager/NtpList.txt"},
      {"\\..\\etc\\passwd", nullptr},
      {"\\a\\..\\..\\b", nullptr},
      {"\\a\\.\\b", nullptr},
      {"\\a\\\\b", nullptr},
      {"\\a\\", nullptr},
      {"\\", nullptr},
      {"", nullptr},
      {"relative\\path", nullptr},
      {"\\a/../../b", nullptr},
      {"\\..", nullptr},
  };
  for (const Case& c : cases) {
    std::string mapped;
    SetLastError(0);
    const bool ok = MapDevicePath(c.devicePath, &mapped);
    if (c.expected) {
      EXPECT_TRUE(ok) << c.devicePath;
      EXPECT_EQ(mapped, root_.string() + c.expected) << c.devicePath;
    } else {
      EXPECT_FALSE(ok) << c.devicePath;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << c.devicePath;
    }
  }
  EXPECT_FALSE(MapDevicePath(nullptr, nullptr));
}

TEST(DeviceRootFolder, FallsBackToTheUsersDataFolder) {
  tarvik::test::ScopedEnvironment environment;
  environment.Unset("TARVIK_DEVICE_ROOT");
  environment.Set("XDG_DATA_HOME", "/data/home");
  EXPECT_EQ(DeviceRootFolder(), "/data/home/tarvik/device");
  environment.Unset("XDG_DATA_HOME");
  environment.Set("HOME", "/home/user");
  EXPECT_EQ(DeviceRootFolder(), "/home/user/.local/share/tarvik/device");
}

TEST_F(DeviceRoot, CommittedReplacementHoldsEveryByteValue) {
  WriteFile(LtoPath(), "old content");
  ReplacementFile* file = OpenReplacementFile(lto_);
  ASSERT_NE(file, nullptr);
  std::string expected;
  for (int round = 0; round < 3; ++round) {
    for (int value = 0; value < 256; ++value) {
      const BYTE byte = static_cast<BYTE>(value);
      ASSERT_TRUE(WriteReplacementBlock(&byte, 1, file));
      expected += static_cast<char>(value);
    }
  }
  // Until the commit, the file is what it was.
  EXPECT_EQ(ReadFile(LtoPath()), "old content");
  ASSERT_TRUE(CommitReplacementFile(file));
  EXPECT_EQ(ReadFile(LtoPath()), expected);
  EXPECT_EQ(EntriesIn(LtoPath().parent_path()), 1);
}

TEST_F(DeviceRoot, EmptyCommitLeavesAnEmptyFileAndKeepsTheMode) {
  WriteFile(LtoPath(), "old");
  fs::permissions(LtoPath(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ReplacementFile* file = OpenReplacementFile(lto_);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(CommitReplacementFile(file));
  EXPECT_EQ(fs::file_size(LtoPath()), 0u);
  EXPECT_EQ(fs::status(LtoPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(DeviceRoot, DiscardKeepsThePreviousFileAndLeavesNothingBehind) {
  WriteFile(LtoPath(), "good orbit data");
  ReplacementFile* file = OpenReplacementFile(lto_);
  ASSERT_NE(file, nullptr);
  const std::string half = "half a bod";
  ASSERT_TRUE(WriteReplacementBlock(reinterpret_cast<const BYTE*>(half.data()), half.size(), file));
  DiscardReplacementFile(file);
  EXPECT_EQ(ReadFile(LtoPath()), "good orbit data");
  EXPECT_EQ(EntriesIn(LtoPath().parent_path()), 1);
}

TEST_F(DeviceRoot, RefusesWhatCannotBeWrittenWithWindowsErrorNumbers) {
  // A missing folder: path not found.
  SetLastError(0);
  EXPECT_EQ(OpenReplacementFile("\\Application Data\\Global Locate\\Lto Manager\\NtpList.txt"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // A read-only file: access denied, and the file is left alone.
  WriteFile(LtoPath(), "read-only data");
  fs::permissions(LtoPath(), fs::perms::owner_read);
  SetLastError(0);
  EXPECT_EQ(OpenReplacementFile(lto_), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadFile(LtoPath()), "read-only data");

  // A read-only folder: access denied for a new file.
  const fs::path folder = LtoPath().parent_path();
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  SetLastError(0);
  EXPECT_EQ(OpenReplacementFile("\\Application Data\\Global Locate\\Gpsct\\svstatus.txt"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(EntriesIn(folder), 1);

  // A path that names a folder.
  SetLastError(0);
  EXPECT_EQ(OpenReplacementFile("\\Application Data"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The replacement's mode, from the owner and mode of the file it replaces and the umask.
struct ModeCase {
  const char* name;
  enum class Old { kNone, kOurs, kOthers } old;
  mode_t oldMode;
  mode_t mask;
  mode_t expected;
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class ReplacementModes : public DeviceRoot, public ::testing::WithParamInterface<ModeCase> {
 protected:
  void TearDown() override { umask(savedMask_); }
  const mode_t savedMask_ = umask(022);
};

// Another user's: nobody's on Debian.
constexpr uid_t kOtherUser = 65534;

TEST_P(ReplacementModes, ComeFromOurOwnFileOnlyAndNeverCarrySetIdBits) {
  const ModeCase& c = GetParam();
  if (c.old != ModeCase::Old::kNone) {
    WriteFile(LtoPath(), "old");
    if (c.old == ModeCase::Old::kOthers && chown(LtoPath().c_str(), kOtherUser, kOtherUser) != 0) {
      GTEST_SKIP() << "giving the old file to another user needs root (chown: " << std::strerror(errno) << ")";
    }
    // After the chown, which clears set-ID bits.
    ASSERT_EQ(chmod(LtoPath().c_str(), c.oldMode), 0) << std::strerror(errno);
    struct stat planted {};
    ASSERT_EQ(stat(LtoPath().c_str(), &planted), 0);
    ASSERT_EQ(planted.st_mode & 07777, c.oldMode) << "the old file holds the mode to be tried";
  }
  umask(c.mask);
  ReplacementFile* file = OpenReplacementFile(lto_);
  ASSERT_NE(file, nullptr) << GetLastError();
  ASSERT_TRUE(CommitReplacementFile(file));
  struct stat replaced {};
  ASSERT_EQ(stat(LtoPath().c_str(), &replaced), 0);
  EXPECT_EQ(replaced.st_mode & 07777, c.expected)
      << std::oct << "0" << (replaced.st_mode & 07777) << " instead of 0" << c.expected;
  EXPECT_EQ(replaced.st_uid, geteuid());
}

using Old = ModeCase::Old;
const ModeCase kModeCases[] = {
    // Our own file keeps its permission bits whatever the umask, without set-ID or sticky bits.
    {"OursSetIdAndSticky", Old::kOurs, 07777, 022, 0777},
    {"OursSetId", Old::kOurs, 06755, 077, 0755},
    {"OursSticky", Old::kOurs, 01644, 022, 0644},
    {"OursWorldWritable", Old::kOurs, 0666, 022, 0666},
    {"OursPrivate", Old::kOurs, 0600, 002, 0600},
    {"OursGroupReadable", Old::kOurs, 0640, 077, 0640},
    // Another user's file says nothing about ours: 0666 less the umask.
    {"OthersSetIdAndSticky", Old::kOthers, 06777, 022, 0644},
    {"OthersWorldWritable", Old::kOthers, 0666, 022, 0644},
    {"OthersWorldWritableMask002", Old::kOthers, 0666, 002, 0664},
    {"OthersPrivateMask002", Old::kOthers, 0600, 002, 0664},
    {"OthersWorldWritableMask077", Old::kOthers, 0666, 077, 0600},
    // No old file: 0666 less the umask.
    {"NoneMask022", Old::kNone, 0, 022, 0644},
    {"NoneMask002", Old::kNone, 0, 002, 0664},
    {"NoneMask077", Old::kNone, 0, 077, 0600},
    {"NoneMask027", Old::kNone, 0, 027, 0640},
};

INSTANTIATE_TEST_SUITE_P(Table, ReplacementModes, ::testing::ValuesIn(kModeCases),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceRoot, ReadingTheUmaskLeavesItAlone) {
  const mode_t saved = umask(027);
  umaskCalls = 0;
  ReplacementFile* file = OpenReplacementFile(lto_);
  const int calls = umaskCalls;
  ASSERT_NE(file, nullptr) << GetLastError();
  ASSERT_TRUE(CommitReplacementFile(file));
  umask(saved);
  // Setting the mask to read it would give another thread's new file a wrong mode meanwhile.
  EXPECT_EQ(calls, 0) << "umask() was called to read the mask";
  EXPECT_EQ(fs::status(LtoPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
