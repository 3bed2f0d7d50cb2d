/*
 * Gives tests whole-file reads and a uniquely named folder that is removed on destruction.
 */
#include "tests/instance/instance_test_support.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace tarvik::testing {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tarvik-instance-test-XXXXXX").string();
  // mkdtemp fills in the pattern in place; on failure the path stays empty and nothing is removed
  // later.
  path_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

}  // namespace tarvik::testing
