// The device tree against links, abrupt ends and large writes: a link below the
// root never leads a file out of it, a killed writer's temporary file is swept
// by the next replacement while a live writer's is kept, and a body block goes
// to the file whole.
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/downloader_dlg.h"
#include "build_settings.h"
#include "platform/files/device_files.h"
#include "tests/support/files.h"
#include "platform/windows/last_error.h"
#include "tests/support/null_screen.h"
#include "platform/text/text_encoding.h"
#include "tests/support/loopback_server.h"

namespace fs = std::filesystem;

namespace {

constexpr char kLto[] = "\\Application Data\\Global Locate\\Gpsct\\lto.dat";
constexpr char kGpsct[] = "Application Data/Global Locate/Gpsct";

using tarvik::test::ReadFile;
using tarvik::test::WriteFile;

bool WriteText(const std::string& text, ReplacementFile* file) {
  return WriteReplacementBlock(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), file);
}

// Every name below a folder with what it is: the link's text, or a file's content.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> names;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), folder).string();
    if (it->is_symlink()) {
      names[name] = "link to " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      names[name] = "folder";
    } else {
      names[name] = "file " + ReadFile(it->path());
    }
  }
  return names;
}

// The names in a folder, links and folders included.
std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The names in a folder that have the shape of lto.dat's temporary files.
std::set<std::string> LtoTemporaries(const fs::path& folder) {
  std::set<std::string> names;
  for (const std::string& name : NamesIn(folder)) {
    if (name.size() != 15 || name.rfind(".lto.dat.", 0) != 0) continue;
    if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 9) == std::string::npos) {
      names.insert(name);
    }
  }
  return names;
}

std::set<std::string> Minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> rest;
  for (const std::string& name : a) {
    if (!b.count(name)) rest.insert(name);
  }
  return rest;
}

// ---------------------------------------------------------------------------
// Links below the root, with openat2 and with the openat walk.

struct LinkCase {
  const char* name;
  // Builds the tree below the device root; `outside` is a folder beside the root.
  std::function<void(const fs::path& device, const fs::path& outside)> arrange;
  DWORD error;          // the last error of a refused open, 0 when the file is written
  const char* landsAt;  // where the new content must be, below the root, when written
};

class DeviceTreeLinks : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvik-links-XXXXXX";
    base_ = mkdtemp(pattern);
    device_ = base_ / "device";
    outside_ = base_ / "outside";
    fs::create_directories(device_);
    fs::create_directories(outside_);
    setenv("TARVIK_DEVICE_ROOT", device_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TARVIK_DEVICE_ROOT");
    fs::remove_all(base_);
  }

  // Runs the body as it is, or where openat2 is missing so that the openat walk resolves.
  void Resolving(const std::function<void()>& body) {
    if (GetParam()) {
      body();
    } else {
      tarvik::test::RunWithoutOpenat2(body);
    }
  }

  fs::path base_;
  fs::path device_;
  fs::path outside_;
};

TEST_P(DeviceTreeLinks, NoLinkBelowTheRootLeadsOutOfIt) {
  Resolving([&] {
    const auto gpsctOutside = [](const fs::path& outside) {
      fs::create_directories(outside / "Gpsct");
      WriteFile(outside / "Gpsct/lto.dat", "outside orbit data");
    };
    const LinkCase cases[] = {
        {"folder link out of the root",
         [&](const fs::path& device, const fs::path& outside) {
           gpsctOutside(outside);
           fs::create_directories(device / "Application Data/Global Locate");
           fs::create_directory_symlink(outside / "Gpsct", device / kGpsct);
         },
         ERROR_ACCESS_DENIED, nullptr},
        {"upper folder link out of the root",
         [&](const fs::path& device, const fs::path& outside) {
           fs::create_directories(outside / "AppData/Global Locate/Gpsct");
           fs::create_directory_symlink(outside / "AppData", device / "Application Data");
         },
         ERROR_ACCESS_DENIED, nullptr},
        {"relative folder link out of the root",
         [&](const fs::path& device, const fs::path& outside) {
           gpsctOutside(outside);
           fs::create_directories(device / "Application Data/Global Locate");
           fs::create_directory_symlink("../../../outside/Gpsct", device / kGpsct);
         },
         ERROR_ACCESS_DENIED, nullptr},
        {"dangling folder link",
         [&](const fs::path& device, const fs::path& outside) {
           fs::create_directories(device / "Application Data/Global Locate");
           fs::create_directory_symlink(outside / "missing", device / kGpsct);
         },
         ERROR_ACCESS_DENIED, nullptr},
        // Links are refused within the root too: the handheld has none, and both ways of
        // resolving then agree on every tree.
        {"relative folder link within the root",
         [&](const fs::path& device, const fs::path&) {
           fs::create_directories(device / "Application Data/Global Locate");
           fs::create_directories(device / "Elsewhere");
           fs::create_directory_symlink("../../Elsewhere", device / kGpsct);
         },
         ERROR_ACCESS_DENIED, nullptr},
        {"absolute folder link within the root",
         [&](const fs::path& device, const fs::path&) {
           fs::create_directories(device / "Application Data/Global Locate");
           fs::create_directories(device / "Elsewhere");
           fs::create_directory_symlink(device / "Elsewhere", device / kGpsct);
         },
         ERROR_ACCESS_DENIED, nullptr},
        {"a file where a folder should be",
         [&](const fs::path& device, const fs::path&) {
           fs::create_directories(device / "Application Data");
           WriteFile(device / "Application Data/Global Locate", "not a folder");
         },
         ERROR_PATH_NOT_FOUND, nullptr},
        {"missing folder",
         [&](const fs::path& device, const fs::path&) {
           fs::create_directories(device / "Application Data/Global Locate");
         },
         ERROR_PATH_NOT_FOUND, nullptr},
        {"file link out of the root is replaced",
         [&](const fs::path& device, const fs::path& outside) {
           fs::create_directories(device / kGpsct);
           WriteFile(outside / "target.dat", "outside orbit data");
           fs::create_symlink(outside / "target.dat", device / kGpsct / "lto.dat");
         },
         0, "Application Data/Global Locate/Gpsct/lto.dat"},
        {"file link to a read-only file is replaced",
         [&](const fs::path& device, const fs::path& outside) {
           fs::create_directories(device / kGpsct);
           WriteFile(outside / "target.dat", "outside orbit data");
           fs::permissions(outside / "target.dat", fs::perms::owner_read);
           fs::create_symlink(outside / "target.dat", device / kGpsct / "lto.dat");
         },
         0, "Application Data/Global Locate/Gpsct/lto.dat"},
        {"dangling file link is replaced",
         [&](const fs::path& device, const fs::path& outside) {
           fs::create_directories(device / kGpsct);
           fs::create_symlink(outside / "missing.dat", device / kGpsct / "lto.dat");
         },
         0, "Application Data/Global Locate/Gpsct/lto.dat"},
        {"plain folders",
         [&](const fs::path& device, const fs::path&) {
           fs::create_directories(device / kGpsct);
           WriteFile(device / kGpsct / "lto.dat", "previous orbit data");
         },
         0, "Application Data/Global Locate/Gpsct/lto.dat"},
    };

    for (const LinkCase& c : cases) {
      SCOPED_TRACE(c.name);
      fs::remove_all(device_);
      fs::remove_all(outside_);
      fs::create_directories(device_);
      fs::create_directories(outside_);
      c.arrange(device_, outside_);
      const auto outsideBefore = Snapshot(outside_);
      const auto deviceBefore = Snapshot(device_);

      SetLastError(0);
      ReplacementFile* file = OpenReplacementFile(kLto);
      if (c.error != 0) {
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        DiscardReplacementFile(file);
        EXPECT_EQ(Snapshot(device_), deviceBefore) << "nothing may be written below the root";
      } else {
        ASSERT_NE(file, nullptr) << GetLastError();
        ASSERT_TRUE(WriteText("new orbit data", file));
        ASSERT_TRUE(CommitReplacementFile(file)) << GetLastError();
        const fs::path landed = device_ / c.landsAt;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(landed))) << "the link itself is replaced";
        EXPECT_EQ(ReadFile(landed), "new orbit data");
        EXPECT_TRUE(LtoTemporaries(landed.parent_path()).empty());
      }
      EXPECT_EQ(Snapshot(outside_), outsideBefore) << "nothing may change outside the root";
    }
  });
}

// The root itself may be a link: the user may keep the tree anywhere.
TEST_P(DeviceTreeLinks, TheRootMayBeALink) {
  Resolving([&] {
    fs::create_directories(device_ / kGpsct);
    WriteFile(device_ / kGpsct / "lto.dat", "previous orbit data");
    fs::create_directory_symlink(device_, base_ / "root-link");
    setenv("TARVIK_DEVICE_ROOT", (base_ / "root-link").c_str(), 1);

    ReplacementFile* file = OpenReplacementFile(kLto);
    ASSERT_NE(file, nullptr) << GetLastError();
    ASSERT_TRUE(WriteText("new orbit data", file));
    ASSERT_TRUE(CommitReplacementFile(file));
    EXPECT_EQ(ReadFile(device_ / kGpsct / "lto.dat"), "new orbit data");
    EXPECT_TRUE(fs::is_symlink(base_ / "root-link"));
  });
}

// The folder is held open from the check to the rename: swapping it for a link
// meanwhile cannot send the file elsewhere.
TEST_P(DeviceTreeLinks, AFolderSwappedForALinkAfterTheOpenKeepsTheFile) {
  Resolving([&] {
    fs::create_directories(device_ / kGpsct);
    WriteFile(device_ / kGpsct / "lto.dat", "previous orbit data");
    fs::create_directories(outside_ / "Gpsct");

    ReplacementFile* file = OpenReplacementFile(kLto);
    ASSERT_NE(file, nullptr) << GetLastError();
    fs::rename(device_ / kGpsct, device_ / "Application Data/Global Locate/Gpsct-moved");
    fs::create_directory_symlink(outside_ / "Gpsct", device_ / kGpsct);
    ASSERT_TRUE(WriteText("new orbit data", file));
    ASSERT_TRUE(CommitReplacementFile(file));

    EXPECT_EQ(ReadFile(device_ / "Application Data/Global Locate/Gpsct-moved/lto.dat"), "new orbit data");
    EXPECT_TRUE(fs::is_empty(outside_ / "Gpsct"));
  });
}

INSTANTIATE_TEST_SUITE_P(Resolution, DeviceTreeLinks, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Openat2") : std::string("OpenatWalk");
                         });

// ---------------------------------------------------------------------------
// Stale temporary files on the file systems a handheld's storage may use.

// Runs a command line quietly; true when it succeeded.
bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A scratch file system of one kind, mounted for one test where the machine allows it.
class ScratchFileSystem {
 public:
  enum class Kind { kTempFolder, kTmpfs, kVfat };

  explicit ScratchFileSystem(Kind kind) {
    char pattern[] = "/tmp/tarvik-fs-XXXXXX";
    base_ = mkdtemp(pattern);
    folder_ = base_ / "mnt";
    fs::create_directory(folder_);
    switch (kind) {
      case Kind::kTempFolder:
        break;
      case Kind::kTmpfs:
        if (mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=8m") == 0) {
          unmount_ = "umount";
        } else {
          UseShmFolder();
        }
        break;
      case Kind::kVfat:
        MountVfat();
        break;
    }
  }
  ~ScratchFileSystem() {
    if (!unmount_.empty()) Run(unmount_ + " '" + folder_.string() + "'");
    if (!shm_.empty()) {
      std::error_code ignored;
      fs::remove_all(shm_, ignored);
    }
    // A FUSE mount point may stay busy for a moment after its unmount returns.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::error_code error;
      fs::remove_all(base_, error);
      if (!error) break;
      usleep(20000);
    }
  }
  ScratchFileSystem(const ScratchFileSystem&) = delete;
  ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;

  const fs::path& Folder() const { return folder_; }
  const std::string& SkipReason() const { return skipReason_; }

 private:
  // Without the right to mount, /dev/shm is a tmpfs on most machines.
  void UseShmFolder() {
    const std::string reason = std::string("cannot mount a tmpfs (") + std::strerror(errno) + ")";
    struct statfs info {};
    char pattern[] = "/dev/shm/tarvik-fs-XXXXXX";
    if (statfs("/dev/shm", &info) != 0 || info.f_type != 0x01021994 /* TMPFS_MAGIC */ || !mkdtemp(pattern)) {
      skipReason_ = reason + " and /dev/shm is no tmpfs";
      return;
    }
    shm_ = pattern;
    folder_ = shm_;
  }

  // The kernel's vfat through a loop device, else the same image through fusefat
  // where the kernel has no vfat.
  void MountVfat() {
    const fs::path image = base_ / "fat.img";
    if (!Run("truncate -s 16M '" + image.string() + "' && mkfs.vfat '" + image.string() + "'")) {
      skipReason_ = "mkfs.vfat (dosfstools) is not installed";
      return;
    }
    if (Run("mount -t vfat -o loop '" + image.string() + "' '" + folder_.string() + "'")) {
      unmount_ = "umount";
    } else if (Run("fusefat -o rw+ '" + image.string() + "' '" + folder_.string() + "'")) {
      unmount_ = "fusermount -u";
      ::testing::Test::RecordProperty("vfat", "the kernel mounts no vfat here: the image is mounted through fusefat");
    } else {
      skipReason_ = "the machine mounts no vfat image: no loop mount of vfat, and no fusefat";
      return;
    }
    // MSDOS_SUPER_MAGIC for the kernel's vfat, FUSE_SUPER_MAGIC for fusefat.
    struct statfs info {};
    if (statfs(folder_.c_str(), &info) != 0 || (info.f_type != 0x4d44 && info.f_type != 0x65735546)) {
      skipReason_ = "the vfat image did not mount: the mount command ran, but no FAT is at the mount point";
    }
  }

  fs::path base_;
  fs::path folder_;
  fs::path shm_;
  std::string unmount_;
  std::string skipReason_;
};

// A child that starts replacing a file, writes part of the body and waits; its
// temporary file stays locked while it lives. Killing it is the abrupt end.
class WriterChild {
 public:
  explicit WriterChild(const char* devicePath) {
    int ready[2];
    int hold[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(hold[1]);
      ReplacementFile* file = OpenReplacementFile(devicePath);
      // 0 once the body is being written, else the Windows error number.
      DWORD status = file ? 0 : GetLastError();
      if (file && !WriteText("half a body", file)) status = ERROR_WRITE_FAULT;
      (void)!write(ready[1], &status, sizeof status);
      char wait = 0;
      (void)!read(hold[0], &wait, 1);  // until killed, or the parent goes
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    hold_ = hold[1];
    if (pid_ < 0 || read(ready[0], &error_, sizeof error_) != sizeof error_) error_ = ERROR_WRITE_FAULT;
    close(ready[0]);
  }
  ~WriterChild() {
    Kill();
    if (hold_ >= 0) close(hold_);
  }
  WriterChild(const WriterChild&) = delete;
  WriterChild& operator=(const WriterChild&) = delete;

  // 0 when the child is writing, else why it is not.
  DWORD Error() const { return error_; }
  // kill -9: no destructor, no discard, the kernel drops the lock.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  DWORD error_ = ERROR_WRITE_FAULT;
};

class StaleTemporaries : public ::testing::TestWithParam<ScratchFileSystem::Kind> {
 protected:
  void SetUp() override {
    scratch_.emplace(GetParam());
    if (!scratch_->SkipReason().empty()) GTEST_SKIP() << scratch_->SkipReason();
    folder_ = scratch_->Folder() / kGpsct;
    fs::create_directories(folder_);
    setenv("TARVIK_DEVICE_ROOT", scratch_->Folder().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TARVIK_DEVICE_ROOT");
    scratch_.reset();
  }

  std::optional<ScratchFileSystem> scratch_;
  fs::path folder_;
};

TEST_P(StaleTemporaries, TheNextReplacementSweepsOnlyWhatNoLiveWriterHolds) {
  WriteFile(folder_ / "lto.dat", "previous orbit data");

  // Two writers in children, one to be killed, and one in this process: flock
  // belongs to the open file, so this process's own writer is protected too.
  WriterChild killed(kLto);
  ASSERT_EQ(killed.Error(), 0u);
  const std::set<std::string> killedName = LtoTemporaries(folder_);
  ASSERT_EQ(killedName.size(), 1u);
  WriterChild alive(kLto);
  ASSERT_EQ(alive.Error(), 0u);
  const std::set<std::string> aliveName = Minus(LtoTemporaries(folder_), killedName);
  ASSERT_EQ(aliveName.size(), 1u) << "a live writer's file is kept";
  ReplacementFile* inProcess = OpenReplacementFile(kLto);
  ASSERT_NE(inProcess, nullptr) << GetLastError();

  // Names that look alike but are not lto.dat's temporary files, and one that is.
  const std::map<std::string, std::string> decoys = {
      {".svstatus.txt.AbC123", "another file's temporary"},
      {".lto.dat.AbC12", "five random characters"},
      {".lto.dat.AbC1234", "seven random characters"},
      {".lto.dat.AbC-23", "a character mkstemp never uses"},
      {"lto.dat.AbC123", "no leading dot"},
      {"x.lto.dat.AbC123", "another prefix"},
      {"svstatus.txt", "another file"},
  };
  for (const auto& [name, content] : decoys) WriteFile(folder_ / name, content);
  fs::create_directory(folder_ / ".lto.dat.Dir123");
  std::error_code linkError;  // vfat has no links
  WriteFile(scratch_->Folder() / "target.txt", "a link's target");
  fs::create_symlink(scratch_->Folder() / "target.txt", folder_ / ".lto.dat.Lnk123", linkError);
  WriteFile(folder_ / ".lto.dat.Stale9", "left by an earlier run");
  std::set<std::string> kept = {".lto.dat.Dir123"};
  if (!linkError) kept.insert(".lto.dat.Lnk123");

  killed.Kill();
  const std::set<std::string> beforeSweep = LtoTemporaries(folder_);
  ReplacementFile* file = OpenReplacementFile(kLto);
  ASSERT_NE(file, nullptr) << GetLastError();
  const std::set<std::string> afterSweep = LtoTemporaries(folder_);
  std::set<std::string> swept = killedName;
  swept.insert(".lto.dat.Stale9");
  EXPECT_EQ(Minus(beforeSweep, afterSweep), swept) << "the killed writer's and the stale file only";
  EXPECT_EQ(Minus(afterSweep, beforeSweep).size(), 1u) << "the new writer's own";

  ASSERT_TRUE(WriteText("new orbit data", file));
  ASSERT_TRUE(CommitReplacementFile(file));
  DiscardReplacementFile(inProcess);
  std::set<std::string> expected = kept;
  expected.insert(*aliveName.begin());
  EXPECT_EQ(LtoTemporaries(folder_), expected);
  EXPECT_EQ(ReadFile(folder_ / "lto.dat"), "new orbit data");
  for (const auto& [name, content] : decoys) EXPECT_EQ(ReadFile(folder_ / name), content) << name;
  EXPECT_EQ(ReadFile(scratch_->Folder() / "target.txt"), "a link's target");

  // Once the live writer is killed too, the next replacement takes its file as well.
  alive.Kill();
  file = OpenReplacementFile(kLto);
  ASSERT_NE(file, nullptr) << GetLastError();
  DiscardReplacementFile(file);
  EXPECT_EQ(LtoTemporaries(folder_), kept);
  EXPECT_EQ(ReadFile(folder_ / "lto.dat"), "new orbit data");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, StaleTemporaries,
                         ::testing::Values(ScratchFileSystem::Kind::kTempFolder, ScratchFileSystem::Kind::kTmpfs,
                                           ScratchFileSystem::Kind::kVfat),
                         [](const ::testing::TestParamInfo<ScratchFileSystem::Kind>& info) {
                           switch (info.param) {
                             case ScratchFileSystem::Kind::kTempFolder:
                               return std::string("TempFolder");
                             case ScratchFileSystem::Kind::kTmpfs:
                               return std::string("Tmpfs");
                             case ScratchFileSystem::Kind::kVfat:
                               return std::string("Vfat");
                           }
                           return std::string();
                         });

// FAT holds no mode per file: on it the new file has the mount's mode, whatever the
// umask, the old file replaced as well as a file made anew.
TEST(FatModes, TheNewFileHasTheMountsModeWhateverTheUmask) {
  ScratchFileSystem scratch(ScratchFileSystem::Kind::kVfat);
  if (!scratch.SkipReason().empty()) GTEST_SKIP() << scratch.SkipReason();
  const fs::path folder = scratch.Folder() / kGpsct;
  fs::create_directories(folder);
  WriteFile(folder / "lto.dat", "previous orbit data");
  struct stat planted {};
  ASSERT_EQ(stat((folder / "lto.dat").c_str(), &planted), 0);
  setenv("TARVIK_DEVICE_ROOT", scratch.Folder().c_str(), 1);
  const mode_t saved = umask(077);
  for (const char* path : {kLto, "\\Application Data\\Global Locate\\Gpsct\\svstatus.txt"}) {
    ReplacementFile* file = OpenReplacementFile(path);
    ASSERT_NE(file, nullptr) << path << ": " << GetLastError();
    EXPECT_TRUE(WriteText("new data", file));
    EXPECT_TRUE(CommitReplacementFile(file)) << path << ": " << GetLastError();
  }
  umask(saved);
  unsetenv("TARVIK_DEVICE_ROOT");
  for (const char* name : {"lto.dat", "svstatus.txt"}) {
    struct stat written {};
    ASSERT_EQ(stat((folder / name).c_str(), &written), 0) << name;
    EXPECT_EQ(written.st_mode & 07777, planted.st_mode & 07777) << name;
    EXPECT_EQ(ReadFile(folder / name), "new data") << name;
  }
}

// ---------------------------------------------------------------------------
// Block writes.

class ReplacementBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvik-blocks-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / kGpsct);
    setenv("TARVIK_DEVICE_ROOT", root_.c_str(), 1);
    WriteFile(Lto(), "previous orbit data");
  }
  void TearDown() override {
    unsetenv("TARVIK_DEVICE_ROOT");
    fs::remove_all(root_);
  }
  fs::path Lto() const { return root_ / kGpsct / "lto.dat"; }

  fs::path root_;
};

TEST_F(ReplacementBlocks, BlocksLandWholeAndInOrder) {
  std::vector<BYTE> everyValue(256);
  for (int value = 0; value < 256; ++value) everyValue[static_cast<std::size_t>(value)] = static_cast<BYTE>(value);
  // Several receive buffers' worth, each block different, then a short tail.
  std::vector<std::vector<BYTE>> blocks = {everyValue};
  for (int block = 0; block < 5; ++block) {
    std::vector<BYTE> bytes(4096);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>((i * 7 + block * 31) % 256);
    blocks.push_back(bytes);
  }
  blocks.push_back({});
  blocks.push_back({0, 255, 10, 13, 26});

  ReplacementFile* file = OpenReplacementFile(kLto);
  ASSERT_NE(file, nullptr);
  std::string expected;
  for (const std::vector<BYTE>& block : blocks) {
    ASSERT_TRUE(WriteReplacementBlock(block.data(), static_cast<DWORD>(block.size()), file));
    expected.append(block.begin(), block.end());
  }
  EXPECT_EQ(ReadFile(Lto()), "previous orbit data") << "nothing shows before the commit";
  ASSERT_TRUE(CommitReplacementFile(file));
  EXPECT_EQ(ReadFile(Lto()), expected);
  EXPECT_EQ(NamesIn(Lto().parent_path()), std::set<std::string>{"lto.dat"});
}

// Blocks that no longer fit on the disk fail once they reach it, later blocks fail too, and the
// commit reports a full disk; also when only the commit's own last write meets the limit.
TEST_F(ReplacementBlocks, AFailedBlockIsReportedAtTheCommitAndKeepsTheFile) {
  struct sigaction ignore {};
  struct sigaction previousAction {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previousAction);
  rlimit previousLimit{};
  getrlimit(RLIMIT_FSIZE, &previousLimit);

  const std::vector<BYTE> block(4096, 'x');
  for (const int blocks : {2, 200}) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks");
    ReplacementFile* file = OpenReplacementFile(kLto);
    ASSERT_NE(file, nullptr);
    rlimit limit = previousLimit;
    limit.rlim_cur = 6000;  // part of the second block goes in, then the file system says no
    setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<bool> written;
    for (int i = 0; i < blocks; ++i) {
      written.push_back(WriteReplacementBlock(block.data(), static_cast<DWORD>(block.size()), file));
    }
    SetLastError(0);
    const bool committed = CommitReplacementFile(file);
    const DWORD error = GetLastError();
    setrlimit(RLIMIT_FSIZE, &previousLimit);

    // Once one block has failed, every later one fails without another try.
    const auto firstFailed = std::find(written.begin(), written.end(), false);
    EXPECT_TRUE(std::all_of(firstFailed, written.end(), [](bool ok) { return !ok; }));
    if (blocks == 200) {
      EXPECT_NE(firstFailed, written.end()) << "200 blocks do not all wait in memory";
    }
    EXPECT_FALSE(committed);
    EXPECT_EQ(error, ERROR_DISK_FULL);
    EXPECT_EQ(ReadFile(Lto()), "previous orbit data");
    EXPECT_EQ(NamesIn(Lto().parent_path()), std::set<std::string>{"lto.dat"});
  }
  sigaction(SIGXFSZ, &previousAction, nullptr);
}

// ---------------------------------------------------------------------------
// The fetch as the user sees it: a refused folder is one message box, and a body
// of several blocks arrives byte for byte.

class TestDialog : public CDownloaderDlg {
 public:
  using CDownloaderDlg::DownloadFile;
};

class FetchIntoTheTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvik-fetch-tree-XXXXXX";
    base_ = mkdtemp(pattern);
    device_ = base_ / "device";
    outside_ = base_ / "outside";
    fs::create_directories(device_ / "Application Data/Global Locate");
    fs::create_directories(outside_ / "Gpsct");
    WriteFile(outside_ / "Gpsct/lto.dat", "outside orbit data");
    setenv("TARVIK_DEVICE_ROOT", device_.c_str(), 1);
    setenv("http_proxy", server_.BaseUrl().c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
  }
  void TearDown() override {
    unsetenv("http_proxy");
    unsetenv("TARVIK_DEVICE_ROOT");
    fs::remove_all(base_);
  }

  // Fetches the vendor's lto.dat into the tree; the texts of the boxes it showed.
  std::vector<std::u16string> Fetch() {
    screen_->messageBoxes.clear();
    bool ran = false;
    screen_->onModal = [&](HWND) {
      dialog_.DownloadFile(CString(tarvik::FromUtf8("http://" + vendor_ + "/lto.dat")), kLto);
      ran = true;
    };
    dialog_.DoModal();
    screen_->onModal = nullptr;
    EXPECT_TRUE(ran);
    std::vector<std::u16string> texts;
    for (const auto& box : screen_->messageBoxes) texts.push_back(box.text);
    return texts;
  }

  ScopedNullScreen screen_;
  tarvik::test::LoopbackServer server_;
  TestDialog dialog_;
  const std::string vendor_ = tarvik::ToUtf8(TARVIK_VENDOR_HOST);
  fs::path base_;
  fs::path device_;
  fs::path outside_;
};

TEST_F(FetchIntoTheTree, ALinkedFolderIsRefusedAndAPlainOneGetsEveryByte) {
  std::string body;
  for (int i = 0; i < 3 * 4096 + 300; ++i) body += static_cast<char>((i * 13 + i / 4096) % 256);
  tarvik::test::Reply reply;
  reply.status = 200;
  reply.body = body;
  server_.Route(vendor_, "/lto.dat", reply);

  fs::create_directory_symlink(outside_ / "Gpsct", device_ / kGpsct);
  const auto outsideBefore = Snapshot(outside_);
  EXPECT_EQ(Fetch(), std::vector<std::u16string>{u"Cannot write \\Application Data\\Global Locate\\Gpsct\\lto.dat: 5"});
  EXPECT_EQ(Snapshot(outside_), outsideBefore);

  fs::remove(device_ / kGpsct);
  fs::create_directory(device_ / kGpsct);
  EXPECT_TRUE(Fetch().empty());
  EXPECT_EQ(ReadFile(device_ / kGpsct / "lto.dat"), body);
  EXPECT_EQ(NamesIn(device_ / kGpsct), std::set<std::string>{"lto.dat"});
}

}  // namespace
