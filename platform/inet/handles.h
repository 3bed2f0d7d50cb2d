// The client's handle tree: sessions, the connections below them and the requests below
// those, how a handle is checked before a call uses it, and how it is closed.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/inet/client_hooks.h"
#include "platform/inet/curl_owners.h"
#include "platform/inet/internet.h"
#include "platform/inet/proxy.h"
#include "platform/inet/transfer.h"

// A handle and the handles opened below it. Closing a handle leaves those below it allocated
// (their owner still closes them) but takes from them everything that needs the closed one.
struct InternetHandle {
  using Kind = tarvik::inet::HandleType;

  InternetHandle(Kind handleKind, InternetHandle* parentHandle);
  virtual ~InternetHandle();
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;

  void Disable();

  // Drops what this handle holds on libcurl.
  virtual void Release() {}

  const Kind kind;
  InternetHandle* parent;
  std::vector<InternetHandle*> children;
  bool usable = true;
};

namespace tarvik::inet {

struct Session final : InternetHandle {
  Session(std::string userAgent, ProxySettings proxySettings, UniqueCurlMulti multiHandle);
  ~Session() override { Release(); }

  void Release() override;

  std::string agent;
  ProxySettings proxy;
  UniqueCurlMulti multi;
};

// Where requests go: the scheme's server, port and credentials.
struct Server {
  bool secure = false;
  std::string host;  // an IPv6 literal without brackets
  INTERNET_PORT port = 0;
  std::string userName;
  std::string password;
};

struct Connection final : InternetHandle {
  Connection(InternetHandle* session, Server target)
      : InternetHandle(HandleType::kConnection, session), server(std::move(target)) {}
  Server server;
};

struct Request final : InternetHandle {
  Request(InternetHandle* parentHandle, Server target)
      : InternetHandle(HandleType::kRequest, parentHandle), server(std::move(target)) {}
  ~Request() override { Release(); }

  void Release() override { transfer.reset(); }

  Session* OwningSession() const;

  Server server;
  std::string objectName;
  bool headOnly = false;
  bool http10 = false;
  std::string referrer;
  std::vector<std::string> acceptHeaders;
  DWORD flags = 0;
  std::unique_ptr<Transfer> transfer;
};

// The handle as the kind a call needs, or null with the last error set.
template <typename Handle>
Handle* Checked(HINTERNET handle, HandleType kind) {
  if (!handle || !handle->usable) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (handle->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return static_cast<Handle*>(handle);
}

// Unhooks a handle from the tree, disables the ones below it and frees it.
void CloseHandle(InternetHandle* handle);

// The error that installed hooks ask the call to fail with, set as the last error; 0 when
// the call is to run.
DWORD InjectedFailure(FailingCall call);

}  // namespace tarvik::inet
