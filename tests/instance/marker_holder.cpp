// Holds locks the way another process would, until it is killed:
//   marker_holder PROGRAM-PATH
//     holds the single-instance marker of a program file, as a copy of it
//     would while it is still starting and shows no window;
//   marker_holder --as UID FILE...
//     opens each file, takes an exclusive lock on it and then goes on as the
//     user UID, as another user's process that keeps them locked.
// It prints one line starting with "held" once it holds them.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gtk/instance_marker.h"

namespace {

[[noreturn]] void WaitForTheEnd() {
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--as") {
    const auto uid = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
    for (int i = 3; i < argc; ++i) {
      const int fd = open(argv[i], O_RDONLY | O_NONBLOCK);
      if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "marker_holder: cannot lock %s\n", argv[i]);
        return 1;
      }
    }
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
      std::fprintf(stderr, "marker_holder: cannot become user %u\n", static_cast<unsigned>(uid));
      return 1;
    }
    std::printf("held %d files as %u\n", argc - 3, static_cast<unsigned>(getuid()));
    WaitForTheEnd();
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: marker_holder PROGRAM-PATH | marker_holder --as UID FILE...\n");
    return 2;
  }
  tarvik::InstanceMarker marker(argv[1]);
  if (!marker.Hold()) {
    std::fprintf(stderr, "marker_holder: cannot hold %s\n", marker.Path().c_str());
    return 1;
  }
  std::printf("held %s\n", marker.Path().c_str());
  WaitForTheEnd();
}
