/*
 * Gives tests whole-file reading and writing, throwaway folders, and a thread on which one system
 * call is refused. TemporaryDeviceRoot builds on TemporaryFolder: it creates the requested folders
 * inside one and then points an environment variable at it. Cleanup runs in destructors and
 * ignores errors, while a failure to create the folder throws.
 */
#include "tests/support/files.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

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
  // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string and
  // is copied to path_ only afterwards.
  std::string pattern = (fs::temp_directory_path() / "tarvik-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // A test may have taken write access away; give it back so that everything can go.
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // Permissions are added before the iterator advances, because advancing opens the directory
    // and needs read and execute on it.
    fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ignored);
    if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_exec, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

TemporaryDeviceRoot::TemporaryDeviceRoot(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) fs::create_directories(root_ / folder);
  environment_.Set("TARVIK_DEVICE_ROOT", root_.string());
}

// Members are destroyed in reverse order, so environment_ goes before folder_ deletes the
// directory.
TemporaryDeviceRoot::~TemporaryDeviceRoot() = default;

void RunWithoutOpenat2(const std::function<void()>& work) {
  std::thread thread([&work] {
    // A filter binds the thread that installs it and what it starts, never the rest of the
    // test program.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without no_new_privs, an unprivileged process may not install a filter. On a match the jump
    // falls through to ENOSYS; any other call number skips one instruction to ALLOW.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ADD_FAILURE() << "openat2 cannot be taken away: errno " << errno;
      return;
    }
    // An exception that escapes here would terminate the whole test program, as it leaves a
    // thread's function.
    work();
  });
  thread.join();
}

}  // namespace tarvik::test
