#include "platform/files/device_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/files/device_root.h"
#include "platform/files/failure_words.h"
#include "platform/windows/failure_record.h"
#include "platform/windows/last_error.h"
#include "platform/windows/unique_fd.h"

// Blocks are gathered into this many bytes before they go to the file system:
// one system call per 4096-byte block costs more than the network does.
constexpr std::size_t kWriteBufferSize = 256 * 1024;

using tarvik::UniqueFd;

// The descriptors close in the reverse of this order: the temporary file's
// lock goes before the folder does.
struct ReplacementFile {
  UniqueFd folder;      // the folder that holds both names, opened once
  UniqueFd descriptor;  // the temporary file, flock-ed until released
  int error = 0;        // errno of the first failed write, 0 while all is well
  std::string temporaryName;
  std::string finalName;
  std::string hostPath;  // where the file is, for the explanation of a failure
  // Allocated once when the file opens, so a block costs no allocation.
  std::unique_ptr<BYTE[]> buffer = std::make_unique<BYTE[]>(kWriteBufferSize);
  std::size_t buffered = 0;
};

namespace {

// The temporary files being written, by folder descriptor and name, for a
// last-moment removal when the process must end at once. A fixed table with
// names in place, so that the removal needs no allocation and no lock.
struct OpenTemporary {
  volatile sig_atomic_t used;
  int folder;
  char name[NAME_MAX + 1];
};
constexpr std::size_t kOpenTemporaries = 8;
OpenTemporary openTemporaries[kOpenTemporaries];

void RecordOpenTemporary(int folder, const std::string& name) {
  if (name.size() > NAME_MAX) return;
  for (OpenTemporary& entry : openTemporaries) {
    if (entry.used) continue;
    entry.folder = folder;
    std::memcpy(entry.name, name.c_str(), name.size() + 1);
    entry.used = 1;
    return;
  }
  // More at once than the table holds are left to the next replacement's sweep.
}

void ForgetOpenTemporary(int folder) {
  for (OpenTemporary& entry : openTemporaries) {
    if (entry.used && entry.folder == folder) entry.used = 0;
  }
}

// Random characters of a temporary name, the same set mkstemp uses.
constexpr std::string_view kNameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLength = 6;

DWORD WindowsErrorOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ELOOP:
    case EXDEV:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EIO:
      return ERROR_IO_DEVICE;
    default:
      return ERROR_WRITE_FAULT;
  }
}

using Cause = tarvik::files::FileCause;

Cause CauseOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return Cause::kMissingFolder;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return Cause::kReadOnly;
    case ELOOP:
    case EXDEV:
      return Cause::kLink;
    case EISDIR:
      return Cause::kIsFolder;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return Cause::kDiskFull;
    default:
      return Cause::kOther;
  }
}

// The first folder on the way to the file that is not there, by the path's text alone:
// it only names the folder in the explanation, long after the walk that failed.
std::string MissingFolderOf(const std::string& hostPath) {
  std::size_t end = hostPath.find('/', 1);
  while (end != std::string::npos) {
    const std::string folder = hostPath.substr(0, end);
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return folder;
    end = hostPath.find('/', end + 1);
  }
  return hostPath.substr(0, hostPath.rfind('/'));
}

tarvik::files::FileFailure FailureOf(Cause cause, const std::string& hostPath) {
  tarvik::files::FileFailure failure;
  failure.cause = cause;
  failure.hostPath = hostPath;
  // A root that is missing or bare most often means the handheld is not there.
  if (cause == Cause::kNoDeviceRoot || cause == Cause::kMissingRoot || cause == Cause::kMissingFolder) {
    failure.rootAdvice = tarvik::files::DeviceRootAdvice(tarvik::files::FindDeviceRoot());
  }
  return failure;
}

// Sets the last error for errno, with what was tried, so that the message box that
// shows the number can say which host path failed and why.
bool Fail(int error, const std::string& hostPath) {
  tarvik::files::FileFailure failure = FailureOf(CauseOf(error), hostPath);
  if (failure.cause == Cause::kMissingFolder) failure.missingFolder = MissingFolderOf(hostPath);
  RecordFailure(tarvik::files::FileFailureRecord(WindowsErrorOf(error), failure));
  return false;
}

ReplacementFile* FailToOpen(int error, const std::string& hostPath) {
  Fail(error, hostPath);
  return nullptr;
}

// The components of a local path, or false with the last error set.
bool SplitDevicePath(const char* devicePath, std::vector<std::string>* components) {
  if (!devicePath || devicePath[0] != '\\') {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::string_view rest(devicePath + 1);
  while (true) {
    const std::size_t end = rest.find('\\');
    const std::string_view component = rest.substr(0, end);
    // "/" is the host's separator and would open a way out of the component.
    const bool bad = component.empty() || component == "." || component == ".." ||
                     component.find('/') != std::string_view::npos;
    if (bad) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    components->emplace_back(component);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return true;
}

// The folders below the root by openat, one at a time, refusing any link.
int WalkBeneath(int root, const std::vector<std::string>& folders) {
  UniqueFd current(fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return -1;
  for (const std::string& name : folders) {
    const int next = openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int error = errno;
      // O_NOFOLLOW on a link gives ELOOP; make sure a link never reads as a missing folder.
      struct stat info {};
      if (error == ENOTDIR && fstatat(current.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        errno = ELOOP;
      } else {
        errno = error;
      }
      return -1;
    }
    current.reset(next);
  }
  return current.release();
}

// The folders below the root in one call where the kernel offers openat2: it
// refuses links and any step out of the root itself, however the tree changes
// meanwhile. -1 with errno ENOSYS when the kernel does not have it.
int OpenBeneath(int root, const std::vector<std::string>& folders) {
  std::string relative;
  for (const std::string& name : folders) {
    if (!relative.empty()) relative += '/';
    relative += name;
  }
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // EAGAIN means a rename raced with the lookup; the kernel asks for a retry.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const long fd = syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
  }
  return -1;
}

// The folder that holds the file, or -1 with errno; ELOOP or EXDEV when the
// way there goes through a link or out of the root.
int OpenFolderBelow(int root, const std::vector<std::string>& folders) {
  if (folders.empty()) return fcntl(root, F_DUPFD_CLOEXEC, 0);
  const int fd = OpenBeneath(root, folders);
  // A sandbox may answer EPERM for a system call it does not know.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
  return WalkBeneath(root, folders);
}

// The handheld's read-only attribute holds even for its administrator, so a
// file or folder without any write bit counts as read-only for root as well.
bool IsReadOnly(int folder, const char* name, const struct stat& info) {
  const bool noWriteBits = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  return noWriteBits || faccessat(folder, name, W_OK, 0) != 0;
}

// The process's file mode creation mask as /proc/self/status shows it, or -1
// where that line cannot be read (no /proc, a kernel older than 4.7). Reading
// it there leaves it as it is: umask() can only be read by setting it, and for
// that moment a file another thread creates would get the wrong mode.
int MaskFromProc() {
  const UniqueFd fd(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return -1;
  char text[4096];
  std::size_t length = 0;
  while (length < sizeof text - 1) {
    const ssize_t count = read(fd.get(), text + length, sizeof text - 1 - length);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    length += static_cast<std::size_t>(count);
  }
  const std::string_view status(text, length);
  constexpr std::string_view kKey = "\nUmask:";
  const std::size_t at = status.find(kKey);
  if (at == std::string_view::npos) return -1;
  std::size_t position = at + kKey.size();
  while (position < status.size() && (status[position] == ' ' || status[position] == '\t')) ++position;
  unsigned mask = 0;
  const auto [end, error] = std::from_chars(status.data() + position, status.data() + status.size(), mask, 8);
  return error == std::errc() && mask <= 0777 ? static_cast<int>(mask) : -1;
}

// Where /proc cannot tell, the mask as it was when the program started: read
// the only way there is, by setting it and back, while static initialisation
// runs on the one thread there is and no file is being made. Tarvik never
// changes its mask, so the value stays true.
mode_t MaskAtStart() {
  if (const int mask = MaskFromProc(); mask >= 0) return static_cast<mode_t>(mask);
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

const mode_t maskAtStart = MaskAtStart();

mode_t CurrentMask() {
  const int mask = MaskFromProc();
  return mask >= 0 ? static_cast<mode_t>(mask) : maskAtStart;
}

// The mode a new file gets, as open() would give it with 0666.
mode_t DefaultFileMode() { return 0666 & ~CurrentMask(); }

// The replacement keeps the permissions the user gave their own file. A file
// of another owner's (planted in a shared folder, or a user's file that root
// now replaces) says nothing about what ours should be, and set-ID and sticky
// bits are never carried over: with root running the fetch they would make
// the new file a set-user-ID program of root's.
mode_t ReplacementMode(const struct stat& old) {
  if (old.st_uid != geteuid()) return DefaultFileMode();
  return old.st_mode & 0777;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// ".NAME.XXXXXX" for this file's name and no other.
bool IsTemporaryNameOf(std::string_view name, std::string_view finalName) {
  if (name.size() != finalName.size() + 2 + kRandomLength) return false;
  if (name[0] != '.' || name.substr(1, finalName.size()) != finalName || name[finalName.size() + 1] != '.') {
    return false;
  }
  for (const char c : name.substr(finalName.size() + 2)) {
    if (kNameCharacters.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Removes one temporary file if no one holds its lock. The lock stays held
// across the check and the unlink, so a writer that has just made the name and
// not yet locked it sees its lock refused and starts over with another name.
void RemoveIfStale(int folder, const std::string& name) {
  struct stat seen {};
  if (fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) return;
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd file(openat(folder, name.c_str(), O_RDONLY | flags));
  // A temporary file takes the mode of the file it replaces, which may lack a read bit.
  if (file.get() < 0 && errno == EACCES) file.reset(openat(folder, name.c_str(), O_WRONLY | flags));
  if (file.get() < 0) return;
  struct stat opened {};
  if (fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || !SameFile(seen, opened)) return;
  if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;  // a live writer has it
  struct stat now {};
  if (fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, opened)) return;
  unlinkat(folder, name.c_str(), 0);
}

struct DirectoryClose {
  void operator()(DIR* directory) const { closedir(directory); }
};

// Removes what earlier replacements of the file left when their process ended
// without a commit or discard: a kill, a crash, a power cut.
void SweepStaleTemporaries(int folder, const std::string& finalName) {
  UniqueFd listing(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return;
  // The stream takes the descriptor over once it is open, and closes it with itself.
  const std::unique_ptr<DIR, DirectoryClose> directory(fdopendir(listing.get()));
  if (!directory) return;
  listing.release();
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(directory.get())) {
    if (IsTemporaryNameOf(entry->d_name, finalName)) stale.emplace_back(entry->d_name);
  }
  for (const std::string& name : stale) RemoveIfStale(folder, name);
}

std::string RandomCharacters() {
  unsigned char bytes[kRandomLength] = {};
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Early in boot there may be no entropy yet; the name need only be unlikely to exist.
    static std::atomic<unsigned> counter{0};
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                             (static_cast<unsigned long long>(getpid()) << 20) ^ (counter++ * 0x9E3779B97F4A7C15ull);
    for (unsigned char& byte : bytes) {
      byte = static_cast<unsigned char>(mix);
      mix = (mix >> 8) | (mix << 56);
    }
  }
  std::string text;
  for (const unsigned char byte : bytes) text += kNameCharacters[byte % kNameCharacters.size()];
  return text;
}

// Makes and locks a new temporary file in the folder. The name is checked
// again once the lock is held: a sweep that took the file between its making
// and the lock has removed it, and another name is tried.
int MakeTemporary(int folder, const std::string& finalName, std::string* temporaryName) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "." + finalName + "." + RandomCharacters();
    UniqueFd file(openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // A file system without flock leaves the file unlocked; its sweep cannot lock it either.
    if (flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    struct stat opened {};
    struct stat named {};
    if (fstat(file.get(), &opened) != 0) return -1;
    if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(opened, named)) continue;
    *temporaryName = std::move(name);
    return file.release();
  }
  errno = EEXIST;
  return -1;
}

// Removes the temporary file, then lets go of its lock and the folder.
void Release(std::unique_ptr<ReplacementFile> file) {
  unlinkat(file->folder.get(), file->temporaryName.c_str(), 0);
  ForgetOpenTemporary(file->folder.get());
}

}  // namespace

bool MapDevicePath(const char* devicePath, std::string* hostPath) {
  std::vector<std::string> components;
  if (!SplitDevicePath(devicePath, &components)) return false;
  std::string root = DeviceRootFolder();
  if (root.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string mapped = root;
  for (const std::string& component : components) {
    mapped += '/';
    mapped += component;
  }
  *hostPath = std::move(mapped);
  return true;
}

ReplacementFile* OpenReplacementFile(const char* devicePath) {
  std::vector<std::string> components;
  if (!SplitDevicePath(devicePath, &components)) return nullptr;
  const std::string rootPath = DeviceRootFolder();
  if (rootPath.empty()) {
    RecordFailure(tarvik::files::FileFailureRecord(ERROR_PATH_NOT_FOUND, FailureOf(Cause::kNoDeviceRoot, "")));
    return nullptr;
  }
  std::string hostPath = rootPath;
  while (hostPath.size() > 1 && hostPath.back() == '/') hostPath.pop_back();
  for (const std::string& component : components) hostPath += '/' + component;

  // The root is the one place a link is followed: the user may keep the tree anywhere.
  const UniqueFd root(open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) {
    if (errno != ENOENT) return FailToOpen(errno, hostPath);
    tarvik::files::FileFailure failure = FailureOf(Cause::kMissingRoot, hostPath);
    failure.missingFolder = rootPath;
    RecordFailure(tarvik::files::FileFailureRecord(ERROR_PATH_NOT_FOUND, failure));
    return nullptr;
  }
  const std::string finalName = components.back();
  components.pop_back();
  UniqueFd folder(OpenFolderBelow(root.get(), components));
  if (folder.get() < 0) return FailToOpen(errno, hostPath);

  struct stat info {};
  if (fstat(folder.get(), &info) != 0) return FailToOpen(errno, hostPath);
  if (IsReadOnly(folder.get(), ".", info)) return FailToOpen(EACCES, hostPath);

  mode_t mode = DefaultFileMode();
  if (fstatat(folder.get(), finalName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(info.st_mode)) return FailToOpen(EISDIR, hostPath);
    // A link is replaced like a missing file: what it points at is never looked at.
    if (!S_ISLNK(info.st_mode)) {
      if (IsReadOnly(folder.get(), finalName.c_str(), info)) return FailToOpen(EACCES, hostPath);
      mode = ReplacementMode(info);
    }
  } else if (errno != ENOENT) {
    return FailToOpen(errno, hostPath);
  }

  SweepStaleTemporaries(folder.get(), finalName);

  std::string temporaryName;
  UniqueFd temporary(MakeTemporary(folder.get(), finalName, &temporaryName));
  if (temporary.get() < 0) return FailToOpen(errno, hostPath);
  // FAT holds no per-file mode: the kernel's vfat refuses one it cannot show
  // (EPERM) and others have no chmod at all. The new file keeps the mount's mode.
  if (fchmod(temporary.get(), mode) != 0 && errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) {
    const int error = errno;
    unlinkat(folder.get(), temporaryName.c_str(), 0);
    return FailToOpen(error, hostPath);
  }
  RecordOpenTemporary(folder.get(), temporaryName);
  // The caller owns the replacement until it commits or discards it.
  auto file = std::make_unique<ReplacementFile>();
  file->folder = std::move(folder);
  file->descriptor = std::move(temporary);
  file->temporaryName = std::move(temporaryName);
  file->finalName = finalName;
  file->hostPath = std::move(hostPath);
  return file.release();
}

namespace {

// Writes all of [bytes, bytes + count) to the temporary file, or records why not.
bool WriteAll(ReplacementFile* file, const BYTE* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(file->descriptor.get(), bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      file->error = written < 0 ? errno : EIO;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool FlushBuffer(ReplacementFile* file) {
  const std::size_t count = file->buffered;
  file->buffered = 0;
  return WriteAll(file, file->buffer.get(), count);
}

}  // namespace

bool WriteReplacementBlock(const BYTE* bytes, DWORD count, ReplacementFile* file) {
  if (file->error != 0) return false;
  // An empty block may come without any bytes at all, and memcpy takes no null source.
  if (count == 0) return true;
  if (file->buffered + count > kWriteBufferSize && !FlushBuffer(file)) return false;
  // A block as large as the buffer gains nothing from a copy.
  if (count >= kWriteBufferSize) return WriteAll(file, bytes, count);
  std::memcpy(file->buffer.get() + file->buffered, bytes, count);
  file->buffered += count;
  return true;
}

bool CommitReplacementFile(ReplacementFile* replacement) {
  std::unique_ptr<ReplacementFile> file(replacement);
  if (file->error == 0) FlushBuffer(file.get());
  int error = file->error;
  if (error == 0 && fsync(file->descriptor.get()) != 0) error = errno;
  // The lock is held until the new name is in place, so no sweep can take the file first.
  const int folder = file->folder.get();
  if (error == 0 && renameat(folder, file->temporaryName.c_str(), folder, file->finalName.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    const std::string hostPath = file->hostPath;
    Release(std::move(file));
    return Fail(error, hostPath);
  }
  // The temporary name is gone with the rename; nothing is left to remove.
  ForgetOpenTemporary(folder);
  // The rename itself must survive a power cut too.
  fsync(folder);
  return true;
}

void DiscardReplacementFile(ReplacementFile* file) {
  if (file) Release(std::unique_ptr<ReplacementFile>(file));
}

namespace tarvik::files {

void RemoveOpenTemporariesAtExit() {
  for (OpenTemporary& entry : openTemporaries) {
    if (entry.used) unlinkat(entry.folder, entry.name, 0);
  }
}

}  // namespace tarvik::files
