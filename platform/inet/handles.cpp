/*
 * Keeps the handle tree consistent while handles open, close and stop being usable. Constructing a
 * handle lists it under its parent, and CloseHandle takes it out again before the object is freed.
 * Closing also disables the whole subtree, whose objects stay allocated until each is closed
 * itself. Two process-wide atomics hold the count of live handles and the installed hooks.
 */
#include "platform/inet/handles.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

std::atomic<std::size_t> gOpenHandles{0};
std::atomic<tarvik::inet::ClientHooks*> gHooks{nullptr};

}  // namespace

InternetHandle::InternetHandle(Kind handleKind, InternetHandle* parentHandle) : kind(handleKind), parent(parentHandle) {
  if (parent) parent->children.push_back(this);
  ++gOpenHandles;
}

InternetHandle::~InternetHandle() { --gOpenHandles; }

void InternetHandle::Disable() {
  usable = false;
  // Children go before this handle's own Release, since a request's transfer works on the multi
  // handle that its session frees there.
  for (InternetHandle* child : children) child->Disable();
  Release();
}

namespace tarvik::inet {

Session::Session(std::string userAgent, ProxySettings proxySettings, UniqueCurlMulti multiHandle)
    : InternetHandle(HandleType::kSession, nullptr), agent(std::move(userAgent)), proxy(std::move(proxySettings)),
      multi(std::move(multiHandle)) {}

void Session::Release() {
  // Every transfer below was released first, so the multi handle holds no easy handle and
  // its cleanup has nothing left that could fail.
  multi.reset();
}

Session* Request::OwningSession() const {
  for (InternetHandle* handle = parent; handle; handle = handle->parent) {
    if (handle->kind == HandleType::kSession) return static_cast<Session*>(handle);
  }
  return nullptr;
}

void CloseHandle(InternetHandle* handle) {
  const std::unique_ptr<InternetHandle> closed(handle);
  for (InternetHandle* child : handle->children) {
    child->Disable();
    // The child outlives this handle, so a later close of it must not reach for the freed parent's
    // list.
    child->parent = nullptr;
  }
  handle->children.clear();
  if (handle->parent) {
    auto& siblings = handle->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), handle), siblings.end());
  }
}

DWORD InjectedFailure(FailingCall call) {
  ClientHooks* hooks = InstalledClientHooks();
  const DWORD error = hooks ? hooks->FailureFor(call) : 0;
  if (error) SetLastError(error);
  return error;
}

void InstallClientHooks(ClientHooks* hooks) { gHooks.store(hooks); }

ClientHooks* InstalledClientHooks() { return gHooks.load(); }

std::size_t OpenHandleCount() { return gOpenHandles.load(); }

}  // namespace tarvik::inet
