#include "tests/support/files.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace tarvik::test {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (fs::temp_directory_path() / "tarvik-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // A test may have taken write access away; give it back so that everything can go.
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ignored);
    if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_exec, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

TemporaryDeviceRoot::TemporaryDeviceRoot(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) fs::create_directories(root_ / folder);
  environment_.Set("TARVIK_DEVICE_ROOT", root_.string());
}

TemporaryDeviceRoot::~TemporaryDeviceRoot() = default;

}  // namespace tarvik::test
