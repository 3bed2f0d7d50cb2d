#include "platform/inet/handles.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

std::atomic<std::size_t> gOpenHandles{0};

// What the tests asked for; guarded, as a test's server threads may open handles too.
std::mutex gTestingMutex;
std::vector<tarvik::inet::HandleType> gClosed;
DWORD gFailures[3] = {};
std::atomic<DWORD> gLastRequestFlags{0};

}  // namespace

InternetHandle::InternetHandle(Kind handleKind, InternetHandle* parentHandle) : kind(handleKind), parent(parentHandle) {
  if (parent) parent->children.push_back(this);
  ++gOpenHandles;
}

InternetHandle::~InternetHandle() { --gOpenHandles; }

void InternetHandle::Disable() {
  usable = false;
  for (InternetHandle* child : children) child->Disable();
  Release();
}

namespace tarvik::inet {

Session::Session(std::string userAgent, ProxySettings proxySettings, CURLM* multiHandle)
    : InternetHandle(HandleType::kSession, nullptr), agent(std::move(userAgent)), proxy(std::move(proxySettings)),
      multi(multiHandle) {}

void Session::Release() {
  // Every transfer below was released first, so the multi handle holds no easy handle and
  // its cleanup has nothing left that could fail.
  if (multi) curl_multi_cleanup(multi);
  multi = nullptr;
}

Session* Request::OwningSession() const {
  for (InternetHandle* handle = parent; handle; handle = handle->parent) {
    if (handle->kind == HandleType::kSession) return static_cast<Session*>(handle);
  }
  return nullptr;
}

void CloseHandle(InternetHandle* handle) {
  for (InternetHandle* child : handle->children) {
    child->Disable();
    child->parent = nullptr;
  }
  handle->children.clear();
  if (handle->parent) {
    auto& siblings = handle->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), handle), siblings.end());
  }
  delete handle;
}

void RecordClose(HandleType kind) {
  // Only the latest closes are kept, so that a long-running program does not grow.
  constexpr std::size_t kKept = 64;
  const std::lock_guard lock(gTestingMutex);
  if (gClosed.size() >= kKept) gClosed.erase(gClosed.begin());
  gClosed.push_back(kind);
}

void RecordRequestFlags(DWORD flags) { gLastRequestFlags = flags; }

DWORD LastRequestFlagsForTesting() { return gLastRequestFlags.load(); }

DWORD InjectedFailure(FailingCall call) {
  const std::lock_guard lock(gTestingMutex);
  return gFailures[static_cast<int>(call)];
}

std::size_t OpenHandleCount() { return gOpenHandles.load(); }

std::vector<HandleType> ClosedHandlesForTesting() {
  const std::lock_guard lock(gTestingMutex);
  return gClosed;
}

void ForgetClosedHandlesForTesting() {
  const std::lock_guard lock(gTestingMutex);
  gClosed.clear();
}

void FailCallForTesting(FailingCall call, DWORD error) {
  const std::lock_guard lock(gTestingMutex);
  gFailures[static_cast<int>(call)] = error;
}

void ClearFailingCallsForTesting() {
  const std::lock_guard lock(gTestingMutex);
  std::fill(std::begin(gFailures), std::end(gFailures), 0);
}

}  // namespace tarvik::inet
