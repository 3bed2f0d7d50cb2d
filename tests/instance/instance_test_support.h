// What the single-instance tests share: temporary folders, environment
// changes that are undone, another user to be hostile as, and a record of a
// file tree to show that nothing in it was touched.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tarvik::testing {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path);

// A temporary folder that goes with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Sets or, given null, removes an environment variable, and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// A user and group id that no account on this machine has, for files and
// processes of "another user". The tests run as root, so they can make both.
uid_t OtherUser();
// Why a test that acts as another user cannot run here; empty when it can.
std::string WhyNoOtherUser();

// Makes a folder or an empty file with exactly `mode`, owned by `uid`.
void MakeFolder(const fs::path& path, mode_t mode, uid_t uid);
void MakeFile(const fs::path& path, mode_t mode, uid_t uid);
// Makes a symbolic link owned by `uid`.
void MakeLink(const fs::path& target, const fs::path& link, uid_t uid);

// Everything about the tree at `path` that a write, a new file, a change of
// mode or owner, or a new link would change, one line per entry; access
// times are left out. Reading it changes none of it.
std::string TreeRecord(const fs::path& path);

}  // namespace tarvik::testing
