// Files for tests: reading and writing them whole, and a device root of a test's own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/scoped_environment.h"

namespace tarvik::test {

// The whole file, byte for byte; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces the file with exactly these bytes, creating the folders it needs.
void WriteFile(const std::filesystem::path& path, const std::string& content);

// Runs work on a thread of its own on which openat2 fails with ENOSYS, as on kernels
// before 5.6, and waits for it. Fails the test when the kernel cannot be told to.
void RunWithoutOpenat2(const std::function<void()>& work);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The folders of the GPS software that the program writes into.
inline const std::vector<std::filesystem::path> kDeviceFolders = {"Application Data/Global Locate/Gpsct",
                                                                  "Application Data/Global Locate/Lto Manager"};

// A fresh folder under /tmp that stands for the handheld's root while alive: TARVIK_DEVICE_ROOT
// points at it and the given folders exist in it. Everything goes on destruction,
// read-only files and folders included.
class TemporaryDeviceRoot {
 public:
  explicit TemporaryDeviceRoot(const std::vector<std::filesystem::path>& folders = kDeviceFolders);
  ~TemporaryDeviceRoot();
  TemporaryDeviceRoot(const TemporaryDeviceRoot&) = delete;
  TemporaryDeviceRoot& operator=(const TemporaryDeviceRoot&) = delete;

  const std::filesystem::path& Path() const { return root_; }
  std::filesystem::path operator/(const std::filesystem::path& below) const { return root_ / below; }

 private:
  TemporaryFolder folder_;
  const std::filesystem::path& root_ = folder_.Path();
  ScopedEnvironment environment_;
};

}  // namespace tarvik::test
