#include "platform/gtk/instance_marker.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

std::string RuntimeDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime ? runtime : "/tmp";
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

int OpenLockFile(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int Flock(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace

std::string ProgramFilePath() { return WithForwardSlashes(ReadLink("/proc/self/exe")); }

std::string ProgramFilePathOf(long pid) {
  if (pid <= 0) return {};
  return WithForwardSlashes(ReadLink("/proc/" + std::to_string(pid) + "/exe"));
}

std::string InstanceMarkerPath(std::string_view programPath) {
  return RuntimeDirectory() + "/" + MarkerBaseName(programPath) + std::string(kMarkerSuffix);
}

InstanceMarker::InstanceMarker(std::string_view programPath) : path_(InstanceMarkerPath(programPath)) {}

InstanceMarker::~InstanceMarker() {
  if (fd_ >= 0) close(fd_);
}

bool InstanceMarker::Open() {
  if (fd_ < 0) fd_ = OpenLockFile(path_);
  return fd_ >= 0;
}

InstanceMarker::Claim InstanceMarker::ClaimFirst() {
  if (held_) return Claim::kClaimed;
  if (!Open()) return Claim::kNoMarker;

  const std::string guardPath = path_.substr(0, path_.size() - kMarkerSuffix.size()) + std::string(kGuardSuffix);
  const int guard = OpenLockFile(guardPath);
  if (guard >= 0) Flock(guard, LOCK_EX);

  Claim claim = Claim::kHeldByAnother;
  if (Flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds it. Other copies must be able to join later, so keep it
    // shared; the guard keeps anyone from testing it in between.
    if (Flock(fd_, LOCK_SH) == 0) {
      held_ = true;
      claim = Claim::kClaimed;
    } else {
      claim = Claim::kNoMarker;
    }
  } else if (errno != EWOULDBLOCK) {
    claim = Claim::kNoMarker;
  }

  if (guard >= 0) close(guard);
  return claim;
}

bool InstanceMarker::Hold() {
  if (held_) return true;
  if (!Open()) return false;
  held_ = Flock(fd_, LOCK_SH) == 0;
  return held_;
}

}  // namespace tarvik
