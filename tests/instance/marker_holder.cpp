// Holds the single-instance marker of a program file, as a copy of it would
// while it is still starting and shows no window, until it is killed.
#include <unistd.h>

#include <cstdio>

#include "platform/gtk/instance_marker.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: marker_holder PROGRAM-PATH\n");
    return 2;
  }
  tarvik::InstanceMarker marker(argv[1]);
  if (!marker.Hold()) {
    std::fprintf(stderr, "marker_holder: cannot hold %s\n", marker.Path().c_str());
    return 1;
  }
  std::printf("held %s\n", marker.Path().c_str());
  std::fflush(stdout);
  for (;;) pause();
}
