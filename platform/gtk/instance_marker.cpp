#include "platform/gtk/instance_marker.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tarvik {

namespace {

constexpr std::string_view kMarkerPrefix = "tarvik-instance-";
constexpr std::string_view kMarkerSuffix = ".lock";
// Beside the marker: taken for the moment of the claim, so that two copies
// starting together cannot both see a free marker.
constexpr std::string_view kGuardSuffix = ".guard";

std::string ReadLink(const std::string& link) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::string WithForwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// FNV-1a: small, and the same in every build, which the name needs.
std::uint64_t HashOf(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The marker's file name without its suffix, short enough for either suffix.
std::string MarkerBaseName(std::string_view programPath) {
  std::string escaped;
  for (char c : programPath) {
    if (c == '%') {
      escaped += "%25";
    } else if (c == '/') {
      escaped += "%2F";
    } else {
      escaped += c;
    }
  }
  std::string name = std::string(kMarkerPrefix) + escaped;
  const std::size_t limit = NAME_MAX - std::max(kMarkerSuffix.size(), kGuardSuffix.size());
  if (name.size() <= limit) return name;

  // Keep the end of the path, which tells programs apart best, and let the
  // hash of the whole path tell apart the rest.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(HashOf(programPath)));
  const std::size_t keep = limit - kMarkerPrefix.size() - 1 - 16;
  return std::string(kMarkerPrefix) + escaped.substr(escaped.size() - keep) + "-" + hash;
}

// A folder that only its owner, this user, can reach: nobody else can put a
// file into it, take one away or hold a lock on one.
bool IsPrivateFolder(const struct stat& status) {
  return S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// A file that this user made and that has no other name: not a link to a
// file elsewhere, not another user's, not a device or a pipe.
bool IsOwnPlainFile(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_nlink == 1;
}

// Opens `path` when it is a private folder itself, not a link to one. It is
// checked by name first and again once opened, so that nothing swapped in
// between the two is used.
int OpenPrivateFolder(const std::string& path) {
  struct stat named;
  if (lstat(path.c_str(), &named) != 0 || !IsPrivateFolder(named)) return -1;
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !IsPrivateFolder(opened) || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Folder {
  int fd = -1;
  std::string path;
};

Folder OpenMarkerFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    const int fd = OpenPrivateFolder(runtime);
    if (fd >= 0) return {fd, runtime};
  }

  // Without a runtime folder of the user's own, one is made in the
  // temporary folder. Its name is easy to guess, so another user may have
  // taken it first; then the checks refuse it.
  const char* temporary = std::getenv("TMPDIR");
  std::string base = temporary && temporary[0] == '/' ? temporary : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string path = (base == "/" ? "" : base) + "/tarvik-" + std::to_string(geteuid());
  const bool made = mkdir(path.c_str(), S_IRWXU) == 0;
  const int fd = OpenPrivateFolder(path);
  if (fd < 0) return {};
  // The umask may have taken the owner's own rights off a new folder.
  if (made) fchmod(fd, S_IRWXU);
  return {fd, path};
}

// Opens, or makes, the file `name` in the private folder `folder`. Another
// user's file, a link or anything but a plain file is refused without being
// opened; what is opened is checked once more.
int OpenOwnFile(int folder, const std::string& name) {
  struct stat status;
  if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!IsOwnPlainFile(status)) return -1;
  } else if (errno != ENOENT) {
    return -1;
  }
  int fd;
  do {
    fd = openat(folder, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (fstat(fd, &status) != 0 || !IsOwnPlainFile(status)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Takes a lock on `fd`, trying again for up to `bound` while another process
// holds a lock in the way. 0 when taken, else the reason: EWOULDBLOCK when
// the lock stayed busy.
int LockWithin(int fd, int operation, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (std::chrono::steady_clock::now() >= deadline) return EWOULDBLOCK;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::string ProgramFilePath() { return WithForwardSlashes(ReadLink("/proc/self/exe")); }

std::string ProgramFilePathOf(long pid) {
  if (pid <= 0) return {};
  return WithForwardSlashes(ReadLink("/proc/" + std::to_string(pid) + "/exe"));
}

std::string InstanceMarkerFolder() {
  const Folder folder = OpenMarkerFolder();
  if (folder.fd >= 0) close(folder.fd);
  return folder.path;
}

std::string InstanceMarkerPath(std::string_view programPath) {
  const std::string folder = InstanceMarkerFolder();
  if (folder.empty()) return {};
  return folder + "/" + MarkerBaseName(programPath) + std::string(kMarkerSuffix);
}

InstanceMarker::InstanceMarker(std::string_view programPath) : baseName_(MarkerBaseName(programPath)) {
  const Folder folder = OpenMarkerFolder();
  folderFd_ = folder.fd;
  if (folderFd_ >= 0) path_ = folder.path + "/" + baseName_ + std::string(kMarkerSuffix);
}

InstanceMarker::~InstanceMarker() {
  if (fd_ >= 0) close(fd_);
  if (folderFd_ >= 0) close(folderFd_);
}

bool InstanceMarker::Open() {
  if (fd_ < 0 && folderFd_ >= 0) fd_ = OpenOwnFile(folderFd_, baseName_ + std::string(kMarkerSuffix));
  return fd_ >= 0;
}

InstanceMarker::Claim InstanceMarker::ClaimFirst(std::chrono::milliseconds bound) {
  if (held_) return Claim::kClaimed;
  if (!Open()) return Claim::kNoMarker;

  // Without the guard the claim goes on: only the moment of two copies
  // starting together is then left open.
  const int guard = OpenOwnFile(folderFd_, baseName_ + std::string(kGuardSuffix));
  if (guard >= 0 && LockWithin(guard, LOCK_EX, bound) != 0) {
    // Another copy is in the middle of its claim, or stuck in it.
    close(guard);
    return Claim::kHeldByAnother;
  }

  Claim claim = Claim::kHeldByAnother;
  const int tested = LockWithin(fd_, LOCK_EX, std::chrono::milliseconds(0));
  if (tested == 0) {
    // Nobody holds it. Other copies must be able to join later, so keep it
    // shared; the guard keeps anyone from testing it in between.
    if (LockWithin(fd_, LOCK_SH, bound) == 0) {
      held_ = true;
      claim = Claim::kClaimed;
    } else {
      claim = Claim::kNoMarker;
    }
  } else if (tested != EWOULDBLOCK) {
    claim = Claim::kNoMarker;
  }

  if (guard >= 0) close(guard);
  return claim;
}

bool InstanceMarker::Hold(std::chrono::milliseconds bound) {
  if (held_) return true;
  if (!Open()) return false;
  held_ = LockWithin(fd_, LOCK_SH, bound) == 0;
  return held_;
}

}  // namespace tarvik
