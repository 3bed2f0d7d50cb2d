// Which folder is the device root, and how it was chosen: the sources in their
// order, and the volumes that count as the handheld's. The volumes are real
// mounts (a FAT image through the kernel or fusefat, a tmpfs) made under /media
// in a mount namespace of the test's own, so no other process sees them, with
// an empty tmpfs over /media and /run/media so that the machine's own mounts
// cannot count. Mounting needs root; without it those tests are skipped.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/device_files.h"
#include "platform/files/device_root.h"
#include "platform/files/mounted_volume.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"

namespace fs = std::filesystem;
using tarvik::files::DeviceRoot;
using tarvik::files::RootSource;

namespace {

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Enters a mount namespace of the process's own, once, and covers the places
// where desktops mount volumes. Empty when that worked, else why not.
const std::string& PrivateMounts() {
  static const std::string reason = [] () -> std::string {
    if (geteuid() != 0) return "mounting needs root";
    if (unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of its own: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("cannot make the mounts private: ") + std::strerror(errno);
    }
    for (const char* place : {"/media", "/run/media"}) {
      std::error_code ignored;
      fs::create_directories(place, ignored);
      if (mount("tmpfs", place, "tmpfs", 0, "mode=0755") != 0) {
        return std::string("cannot cover ") + place + ": " + std::strerror(errno);
      }
    }
    return "";
  }();
  return reason;
}

// A file system mounted at a folder below /media for as long as it lives.
class Volume {
 public:
  enum class Kind { kFat, kTmpfs };

  Volume(Kind kind, const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    if (kind == Kind::kTmpfs) {
      if (mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=4m") == 0) unmount_ = "umount";
      else failure_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    const fs::path image = images_.Path() / "card.img";
    if (!Run("truncate -s 8M " + Quoted(image) + " && mkfs.vfat " + Quoted(image))) {
      failure_ = "mkfs.vfat (dosfstools) is not installed";
    } else if (Run("mount -t vfat -o loop " + Quoted(image) + " " + Quoted(at_))) {
      unmount_ = "umount";
    } else if (Run("fusefat -o rw+ " + Quoted(image) + " " + Quoted(at_))) {
      unmount_ = "fusermount -u";
    } else {
      failure_ = "no FAT image mounts here: no loop mount of vfat, and no fusefat";
    }
  }
  ~Volume() { Unmount(); }
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  void Unmount() {
    if (!unmount_.empty()) Run(unmount_ + " " + Quoted(at_));
    unmount_.clear();
  }
  // Folders made through the mount, so a FAT card keeps their names' case as given.
  void MakeFolders(const fs::path& below) const { fs::create_directories(at_ / below); }

  const fs::path& Path() const { return at_; }
  const std::string& Failure() const { return failure_; }

 private:
  tarvik::test::TemporaryFolder images_;
  fs::path at_;
  std::string unmount_;
  std::string failure_;
};

class MountedVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateMounts().empty()) GTEST_SKIP() << PrivateMounts();
    static int made = 0;
    media_ = fs::path("/media/tarvik-" + std::to_string(getpid()) + "-" + std::to_string(++made));
  }
  void TearDown() override {
    volumes_.clear();
    std::error_code ignored;
    fs::remove_all(media_, ignored);
  }

  // Mounts a volume at /media/.../<name>; null, with the test skipped, where the machine cannot.
  Volume* Mount(Volume::Kind kind, const std::string& name) {
    volumes_.push_back(std::make_unique<Volume>(kind, media_ / name));
    if (!volumes_.back()->Failure().empty()) return nullptr;
    return volumes_.back().get();
  }

  fs::path media_;
  std::vector<std::unique_ptr<Volume>> volumes_;
};

#define MOUNT_OR_SKIP(variable, kind, name)                                       \
  Volume* variable = Mount(kind, name);                                           \
  if (!variable) GTEST_SKIP() << volumes_.back()->Failure();

TEST_F(MountedVolumes, ACardThatHoldsTheFoldersIsFoundByItsName) {
  MOUNT_OR_SKIP(card, Volume::Kind::kFat, "HANDHELD");
  EXPECT_FALSE(tarvik::files::FindHandheldVolume()) << "a card without the GPS software's folders";
  card->MakeFolders("Application Data/Global Locate");
  const auto found = tarvik::files::FindHandheldVolume();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->folder, card->Path().string());
  EXPECT_EQ(found->name, "HANDHELD");
}

TEST_F(MountedVolumes, ACardThatFoldsCaseCountsWithItsNamesInAnyCase) {
  MOUNT_OR_SKIP(card, Volume::Kind::kFat, "CARD");
  card->MakeFolders("APPLICATION DATA/global locate/GPSCT");
  card->MakeFolders("APPLICATION DATA/global locate/lto manager");
  const auto found = tarvik::files::FindHandheldVolume();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->folder, card->Path().string());
  EXPECT_EQ(tarvik::files::MissingDeviceFolder(card->Path().string()), "");

  // The downloads reach the card by the names the program uses.
  tarvik::test::ScopedEnvironment environment;
  environment.Unset("TARVIK_DEVICE_ROOT");
  environment.Set("XDG_CONFIG_HOME", (media_ / "no-config").string());
  EXPECT_EQ(DeviceRootFolder(), card->Path().string());
  ReplacementFile* file = OpenReplacementFile("\\Application Data\\Global Locate\\Gpsct\\lto.dat");
  ASSERT_NE(file, nullptr);
  const BYTE bytes[] = {'o', 'k'};
  ASSERT_TRUE(WriteReplacementBlock(bytes, sizeof bytes, file));
  ASSERT_TRUE(CommitReplacementFile(file));
  EXPECT_EQ(tarvik::test::ReadFile(card->Path() / "APPLICATION DATA/global locate/GPSCT/lto.dat"), "ok");
}

TEST_F(MountedVolumes, OnlyWhatTheDesktopWouldShowCounts) {
  // A tmpfs is a system file system to GIO, and a mount below a dot folder is hidden on purpose.
  MOUNT_OR_SKIP(system, Volume::Kind::kTmpfs, "RAM");
  system->MakeFolders("Application Data/Global Locate");
  MOUNT_OR_SKIP(hidden, Volume::Kind::kFat, ".hidden/CARD");
  hidden->MakeFolders("Application Data/Global Locate");
  EXPECT_FALSE(tarvik::files::FindHandheldVolume());

  MOUNT_OR_SKIP(shown, Volume::Kind::kFat, "SHOWN");
  shown->MakeFolders("Application Data/Global Locate");
  const auto found = tarvik::files::FindHandheldVolume();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->folder, shown->Path().string());
}

TEST_F(MountedVolumes, OfTwoCardsTheOneMountedLastCounts) {
  // Names that sort the other way round, so the order of the names cannot pass for the order of mounting.
  MOUNT_OR_SKIP(first, Volume::Kind::kFat, "ZULU");
  first->MakeFolders("Application Data/Global Locate");
  MOUNT_OR_SKIP(second, Volume::Kind::kFat, "ALPHA");
  second->MakeFolders("Application Data/Global Locate");
  auto found = tarvik::files::FindHandheldVolume();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "ALPHA");

  // Unplugged and plugged in again, the first card is now the later one.
  first->Unmount();
  volumes_.erase(volumes_.begin());
  found = tarvik::files::FindHandheldVolume();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "ALPHA");
  MOUNT_OR_SKIP(again, Volume::Kind::kFat, "ZULU");
  again->MakeFolders("Application Data/Global Locate");
  found = tarvik::files::FindHandheldVolume();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "ZULU");
}

// The sources in their order: each of the four before the default folder present or not.
TEST_F(MountedVolumes, TheFirstSourcePresentIsTheRoot) {
  MOUNT_OR_SKIP(card, Volume::Kind::kFat, "HANDHELD");
  const tarvik::test::TemporaryFolder folder;
  const fs::path given = folder.Path() / "given";
  const fs::path variable = folder.Path() / "variable";
  const fs::path saved = folder.Path() / "saved";
  const fs::path data = folder.Path() / "data";
  tarvik::test::ScopedEnvironment environment;
  environment.Set("XDG_CONFIG_HOME", (folder.Path() / "config").string());
  environment.Set("XDG_DATA_HOME", data.string());

  const struct {
    bool given, variable, saved, mounted;
    RootSource source;
  } cases[] = {
      {true, true, true, true, RootSource::kCommandLine},     {true, false, false, false, RootSource::kCommandLine},
      {true, false, true, true, RootSource::kCommandLine},    {false, true, true, true, RootSource::kEnvironment},
      {false, true, false, false, RootSource::kEnvironment},  {false, true, false, true, RootSource::kEnvironment},
      {false, false, true, true, RootSource::kSavedChoice},   {false, false, true, false, RootSource::kSavedChoice},
      {false, false, false, true, RootSource::kMountedVolume}, {false, false, false, false, RootSource::kDefaultFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "given " << c.given << ", variable " << c.variable << ", saved " << c.saved
                                      << ", mounted " << c.mounted);
    tarvik::files::SetCommandLineDeviceRoot(c.given ? given.string() : "");
    if (c.variable) environment.Set("TARVIK_DEVICE_ROOT", variable.string());
    else environment.Unset("TARVIK_DEVICE_ROOT");
    std::error_code ignored;
    fs::remove_all(folder.Path() / "config", ignored);
    if (c.saved) tarvik::test::WriteFile(folder.Path() / "config/tarvik/tarvik.conf", "[Device]\nRoot=" + saved.string() + "\n");
    // The card counts once it holds the folders, and no longer once they go: nothing is kept between calls.
    fs::remove_all(card->Path() / "Application Data", ignored);
    if (c.mounted) card->MakeFolders("Application Data/Global Locate");

    const DeviceRoot root = tarvik::files::FindDeviceRoot();
    EXPECT_EQ(root.source, c.source);
    const std::string expected = c.source == RootSource::kCommandLine   ? given.string()
                                 : c.source == RootSource::kEnvironment ? variable.string()
                                 : c.source == RootSource::kSavedChoice ? saved.string()
                                 : c.source == RootSource::kMountedVolume ? card->Path().string()
                                                                          : (data / "tarvik/device").string();
    EXPECT_EQ(root.folder, expected);
    EXPECT_EQ(DeviceRootFolder(), expected);
    EXPECT_EQ(root.displayName, fs::path(expected).filename().string());
  }
  tarvik::files::SetCommandLineDeviceRoot("");
}

TEST(DeviceRootSource, AnEmptyVariableCountsAsUnsetAndNoHomeLeavesNoRoot) {
  tarvik::test::ScopedEnvironment environment;
  environment.Set("TARVIK_DEVICE_ROOT", "");
  environment.Unset("XDG_CONFIG_HOME");
  environment.Unset("XDG_DATA_HOME");
  environment.Unset("HOME");
  // Mounts of the machine's own could count here; the test only asks for the variable to be passed over.
  EXPECT_NE(tarvik::files::FindDeviceRoot().source, RootSource::kEnvironment);
  if (tarvik::files::FindDeviceRoot().source == RootSource::kNone) {
    EXPECT_EQ(tarvik::files::FindDeviceRoot().folder, "");
    EXPECT_EQ(DeviceRootFolder(), "");
  }
}

TEST(HandheldFolders, TheWalkNamesTheFirstFolderThatIsMissing) {
  const tarvik::test::TemporaryFolder folder;
  const fs::path root = folder.Path() / "root";
  const std::string base = root.string();
  const struct {
    std::vector<const char*> made;
    std::string missing;  // below the root; "." for the root itself
    bool holds;
  } cases[] = {
      {{}, ".", false},
      {{""}, "/Application Data", false},
      {{"Application Data"}, "/Application Data/Global Locate", false},
      {{"Application Data/Global Locate"}, "/Application Data/Global Locate/Gpsct", true},
      {{"Application Data/Global Locate/Gpsct"}, "/Application Data/Global Locate/Lto Manager", true},
      {{"Application Data/Global Locate/Lto Manager"}, "/Application Data/Global Locate/Gpsct", true},
      {{"Application Data/Global Locate/Gpsct", "Application Data/Global Locate/Lto Manager"}, "", true},
      // This file system keeps case apart, as the downloads' walk does on it.
      {{"APPLICATION DATA/global locate/Gpsct", "APPLICATION DATA/global locate/Lto Manager"}, "/Application Data",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made.empty() ? "nothing" : c.made.back());
    std::error_code ignored;
    fs::remove_all(root, ignored);
    for (const char* made : c.made) fs::create_directories(root / made);
    EXPECT_EQ(tarvik::files::MissingDeviceFolder(base), c.missing == "." ? base : c.missing.empty() ? "" : base + c.missing);
    EXPECT_EQ(tarvik::files::HoldsHandheldFolders(base), c.holds);
  }
  // A link on the way is refused by the downloads, so it holds nothing here either.
  fs::remove_all(root);
  fs::create_directories(folder.Path() / "elsewhere/Global Locate/Gpsct");
  fs::create_directories(folder.Path() / "elsewhere/Global Locate/Lto Manager");
  fs::create_directories(root);
  fs::create_directory_symlink(folder.Path() / "elsewhere", root / "Application Data");
  EXPECT_FALSE(tarvik::files::HoldsHandheldFolders(base));
  EXPECT_EQ(tarvik::files::MissingDeviceFolder(base), base + "/Application Data");
}

TEST(RootAdvice, EachSourceIsNamedAndEachProgramOffersItsOwnWay) {
  const struct {
    DeviceRoot root;
    std::string window;
    std::string fetch;
  } cases[] = {
      {{"/m/H", RootSource::kMountedVolume, "HANDHELD"},
       "The device root comes from the mounted volume HANDHELD. Connect the handheld, or choose its folder with "
       "\u201cHandheld Folder\u2026\u201d in the menu.",
       "The device root comes from the mounted volume HANDHELD. Connect the handheld, or name its folder with "
       "--device-root."},
      {{"/d", RootSource::kDefaultFolder, "device"},
       "The device root comes from the default folder (no handheld is mounted). Connect the handheld, or choose its "
       "folder with \u201cHandheld Folder\u2026\u201d in the menu.",
       "The device root comes from the default folder (no handheld is mounted). Connect the handheld, or name its "
       "folder with --device-root."},
      {{"/e", RootSource::kEnvironment, "e"},
       "The device root comes from TARVIK_DEVICE_ROOT. Point it at the handheld's folder, or unset it to choose the "
       "folder in the menu.",
       "The device root comes from TARVIK_DEVICE_ROOT. Connect the handheld, or name its folder with --device-root."},
      {{"/g", RootSource::kCommandLine, "g"}, "The device root comes from --device-root. Connect the handheld, or choose its folder with \u201cHandheld Folder\u2026\u201d in the menu.",
       "The device root comes from --device-root. Connect the handheld, or name its folder with --device-root."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root.folder);
    EXPECT_EQ(tarvik::files::DeviceRootAdvice(c.root), c.window);
    tarvik::files::SetRootAdvice(tarvik::files::RootAdvice::kCommandLine);
    EXPECT_EQ(tarvik::files::DeviceRootAdvice(c.root), c.fetch);
    tarvik::files::SetRootAdvice(tarvik::files::RootAdvice::kWindowMenu);
  }
  tarvik::test::ScopedEnvironment environment;
  environment.Set("XDG_CONFIG_HOME", "/config");
  EXPECT_EQ(tarvik::files::DescribeRootSource({"/s", RootSource::kSavedChoice, "s"}),
            "the folder saved in /config/tarvik/tarvik.conf");
}

}  // namespace
