// A descriptor with one owner, closed when the owner goes: every layer that
// opens a file, a folder or a pipe holds it in one, so that no early return
// leaks it and none closes it twice.
#pragma once

#include <unistd.h>

#include <utility>

namespace tarvik {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd`, which may be -1 for a failed open.
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over; the owner is left empty.
  int release() { return std::exchange(fd_, -1); }
  // Closes what the owner holds and takes `fd` instead.
  void reset(int fd = -1) {
    if (const int old = std::exchange(fd_, fd); old >= 0) Close{}(old);
  }

 private:
  // A close that fails still frees the number, so there is nothing to retry.
  struct Close {
    void operator()(int fd) const { ::close(fd); }
  };

  int fd_ = -1;
};

}  // namespace tarvik
