// What the one-copy tests share: temporary folders and reading a whole file.
#pragma once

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

}  // namespace tarvik::testing
