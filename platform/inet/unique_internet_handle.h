// One owner for a handle of the client. Close() closes it at the point the caller's order
// puts it; whatever is still open when the owner goes is closed then, so no path misses one.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/inet/internet.h"

namespace tarvik::inet {

class UniqueInternetHandle {
 public:
  UniqueInternetHandle() = default;
  explicit UniqueInternetHandle(HINTERNET handle) : handle_(handle) {}
  ~UniqueInternetHandle() { Close(); }

  UniqueInternetHandle(UniqueInternetHandle&& other) noexcept : handle_(other.release()) {}
  UniqueInternetHandle& operator=(UniqueInternetHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueInternetHandle(const UniqueInternetHandle&) = delete;
  UniqueInternetHandle& operator=(const UniqueInternetHandle&) = delete;

  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  friend bool operator==(const UniqueInternetHandle& owner, std::nullptr_t) { return owner.handle_ == nullptr; }

  // Closing an empty owner does nothing, so a second Close() is harmless.
  void Close() { reset(); }

  void reset(HINTERNET handle = nullptr) {
    if (HINTERNET old = std::exchange(handle_, handle)) InternetCloseHandle(old);
  }

  [[nodiscard]] HINTERNET release() { return std::exchange(handle_, nullptr); }

 private:
  HINTERNET handle_ = nullptr;
};

}  // namespace tarvik::inet
