#include "platform/files/device_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/windows/last_error.h"

namespace {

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

bool Fail(int error) {
  SetLastError(WindowsErrorOf(error));
  return false;
}

ReplacementFile* FailToOpen(int error) {
  Fail(error);
  return nullptr;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The handheld's read-only attribute holds even for its administrator, so a
// file or folder without any write bit counts as read-only for root as well.
bool IsReadOnly(const std::string& path, const struct stat& info) {
  const bool noWriteBits = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  return noWriteBits || access(path.c_str(), W_OK) != 0;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

void Release(ReplacementFile* file) {
  if (file->stream) std::fclose(file->stream);
  file->stream = nullptr;
  unlink(file->temporaryPath.c_str());
  delete file;
}

}  // namespace

std::string DeviceRootFolder() {
  if (const char* root = std::getenv("TARVIK_DEVICE_ROOT"); root && *root) return root;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::string(data) + "/tarvik/device";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/tarvik/device";
  return "";
}

bool MapDevicePath(const char* devicePath, std::string* hostPath) {
  if (!devicePath || devicePath[0] != '\\') {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::string root = DeviceRootFolder();
  if (root.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  std::string mapped = root;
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
    mapped += '/';
    mapped += component;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  *hostPath = std::move(mapped);
  return true;
}

ReplacementFile* OpenReplacementFile(const char* devicePath) {
  std::string finalPath;
  if (!MapDevicePath(devicePath, &finalPath)) return nullptr;

  const std::string folder = FolderOf(finalPath);
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) return FailToOpen(errno);
  if (!S_ISDIR(info.st_mode)) return FailToOpen(ENOTDIR);
  if (IsReadOnly(folder, info)) return FailToOpen(EACCES);

  mode_t mode = NewFileMode();
  if (stat(finalPath.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return FailToOpen(EISDIR);
    if (IsReadOnly(finalPath, info)) return FailToOpen(EACCES);
    mode = info.st_mode & 07777;
  } else if (errno != ENOENT) {
    return FailToOpen(errno);
  }

  std::string temporaryPath = folder + "/." + finalPath.substr(folder.size() + 1) + ".XXXXXX";
  const int descriptor = mkostemp(temporaryPath.data(), O_CLOEXEC);
  if (descriptor < 0) return FailToOpen(errno);
  if (fchmod(descriptor, mode) != 0) {
    const int error = errno;
    close(descriptor);
    unlink(temporaryPath.c_str());
    return FailToOpen(error);
  }
  std::FILE* stream = fdopen(descriptor, "wb");
  if (!stream) {
    const int error = errno;
    close(descriptor);
    unlink(temporaryPath.c_str());
    return FailToOpen(error);
  }
  return new ReplacementFile{stream, 0, std::move(temporaryPath), std::move(finalPath)};
}

bool CommitReplacementFile(ReplacementFile* file) {
  int error = file->error;
  if (error == 0 && std::fflush(file->stream) != 0) error = errno;
  if (error == 0 && fsync(fileno(file->stream)) != 0) error = errno;
  if (error == 0) {
    const int closed = std::fclose(file->stream);
    file->stream = nullptr;
    if (closed != 0) error = errno;
  }
  if (error == 0 && rename(file->temporaryPath.c_str(), file->finalPath.c_str()) != 0) error = errno;
  if (error == 0) {
    // The rename itself must survive a power cut too.
    const int folder = open(FolderOf(file->finalPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      fsync(folder);
      close(folder);
    }
    delete file;
    return true;
  }
  Release(file);
  return Fail(error);
}

void DiscardReplacementFile(ReplacementFile* file) { Release(file); }
