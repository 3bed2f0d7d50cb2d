#include "tests/instance/instance_test_support.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tarvik::testing {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tarvik-instance-test-XXXXXX").string();
  path_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    old_ = old;
    had_ = true;
  }
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

uid_t OtherUser() {
  static const uid_t other = [] {
    for (uid_t uid = 61000; uid < 62000; ++uid) {
      if (!getpwuid(uid)) return uid;
    }
    throw std::runtime_error("no free user id between 61000 and 62000");
  }();
  return other;
}

std::string WhyNoOtherUser() {
  return geteuid() == 0 ? "" : "only root can hand files and processes to another user";
}

namespace {

void Check(bool done, const std::string& what, const fs::path& path) {
  if (!done) throw std::runtime_error("cannot " + what + " " + path.string());
}

}  // namespace

void MakeFolder(const fs::path& path, mode_t mode, uid_t uid) {
  Check(mkdir(path.c_str(), 0700) == 0, "make the folder", path);
  Check(chown(path.c_str(), uid, uid) == 0, "hand over", path);
  Check(chmod(path.c_str(), mode) == 0, "set the mode of", path);
}

void MakeFile(const fs::path& path, mode_t mode, uid_t uid) {
  std::ofstream(path).close();
  Check(fs::is_regular_file(path), "make the file", path);
  Check(chown(path.c_str(), uid, uid) == 0, "hand over", path);
  Check(chmod(path.c_str(), mode) == 0, "set the mode of", path);
}

void MakeLink(const fs::path& target, const fs::path& link, uid_t uid) {
  Check(symlink(target.c_str(), link.c_str()) == 0, "make the link", link);
  Check(lchown(link.c_str(), uid, uid) == 0, "hand over", link);
}

std::string TreeRecord(const fs::path& path) {
  std::vector<fs::path> entries{path};
  std::error_code error;
  struct stat top;
  if (lstat(path.c_str(), &top) == 0 && S_ISDIR(top.st_mode)) {
    for (auto it = fs::recursive_directory_iterator(path, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      entries.push_back(it->path());
    }
  }
  std::sort(entries.begin(), entries.end());
  std::ostringstream record;
  for (const fs::path& entry : entries) {
    struct stat status;
    if (lstat(entry.c_str(), &status) != 0) {
      record << entry.string() << " missing\n";
      continue;
    }
    record << entry.string() << " mode " << std::oct << status.st_mode << std::dec << " owner " << status.st_uid
           << ":" << status.st_gid << " links " << status.st_nlink << " size " << status.st_size << " modified "
           << status.st_mtim.tv_sec << "." << status.st_mtim.tv_nsec << " changed " << status.st_ctim.tv_sec << "."
           << status.st_ctim.tv_nsec;
    if (S_ISLNK(status.st_mode)) record << " -> " << fs::read_symlink(entry, error).string();
    record << "\n";
  }
  return record.str();
}

}  // namespace tarvik::testing
