// One HTTP request and its reply on libcurl's multi interface, driven synchronously: the
// caller's own calls (wait for the reply, read the body) run libcurl until they can answer.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/inet/client_hooks.h"
#include "platform/inet/curl_owners.h"
#include "platform/inet/failure_words.h"
#include "platform/inet/proxy.h"
#include "platform/inet/reply_head.h"
#include "platform/inet/web_page.h"
#include "platform/windows/failure_record.h"
#include "platform/windows/types.h"

namespace tarvik::inet {

struct RequestDetails {
  std::string url;  // absolute http or https URL, UTF-8
  bool headOnly = false;
  bool http10 = false;
  bool followRedirects = true;
  std::string userAgent;
  std::string referrer;
  std::string userName;
  std::string password;
  // Header lines "Name: value" in the order they are sent; "Name:" stops libcurl sending its own.
  std::vector<std::string> headers;
};

class Transfer {
 public:
  // The multi handle and the proxy settings belong to the session and outlive the transfer.
  Transfer(CURLM* multi, const ProxySettings& proxy, RequestDetails details);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sends the request and follows redirects until the final reply's head is in.
  // Returns ERROR_SUCCESS or the error that ended the transfer.
  DWORD WaitForReply();

  // Copies up to size body bytes into out, waiting for them unless the body ends first.
  // A failure is reported once the bytes that arrived before it have been read.
  DWORD Read(char* out, std::size_t size, std::size_t& copied);

  // The final reply's head; complete once WaitForReply has succeeded.
  const ReplyHead& Head() const { return head_; }
  // Whether the request asked for the head alone, so that no body follows it.
  bool HeadOnly() const { return request_.headOnly; }

  // What the current hop worked on when it failed with error: the server, or the proxy
  // it went through, and the time-out that ran out.
  FailureRecord FailureFor(DWORD error) const;
  // The final reply's status as a failure, for a status outside 200-299.
  FailureRecord StatusFailure() const;

 private:
  using Clock = std::chrono::steady_clock;

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  static int OnConnected(void* self, char* remoteAddress, char* localAddress, int remotePort, int localPort);
  static void DispatchFinished(CURLM* multi);
  template <typename Result, typename Work>
  static Result WithoutEscape(Transfer* transfer, Result refused, Work work);

  void StartHop(const std::string& url, bool isRedirect);
  void RefuseRedirect(const std::string& url, NetworkCause cause);
  // Forgets the previous hop: its reply, its server and its proxy.
  void ResetHop(const std::string& url);
  // Chooses the hop's proxy, checks where it would go, and sends the request.
  DWORD OpenHop(const std::string& url, const std::string& scheme, bool sendCredentials);
  DWORD ChooseProxy(const std::string& url, const std::string& scheme);
  DWORD CheckHopProxySetting();
  DWORD RefuseReservedName() const;
  DWORD AddEasy(const std::string& url, bool sendCredentials);
  DWORD ConfigureEasy(const std::string& url, const std::string& proxy, bool sendCredentials);
  void FollowRedirect();
  std::string RedirectTarget() const;
  // False when the reply is refused: the head cannot frame a body.
  bool HeaderLine(std::string_view line);
  // Ends the transfer from inside a callback with error, unless one came first.
  void Refuse(DWORD error);
  void Finished(CURLcode result);
  void Fail(DWORD error);
  void ReleaseEasy();
  // The server of the current hop, and the proxy it goes through.
  NetworkFailure Subject() const;
  template <typename Settled>
  void Pump(Settled settled);

  bool ReplyHeadReady() const { return headComplete_ && !redirectPending_; }
  std::size_t Buffered() const { return writePos_ - readPos_; }
  void Append(const char* data, std::size_t length);

  CURLM* multi_;
  const ProxySettings& proxy_;
  RequestDetails request_;
  Timeouts timeouts_;
  std::string firstOrigin_;
  UniqueCurlList headerList_;
  UniqueCurlEasy easy_;
  bool easyInMulti_ = false;
  char errorText_[CURL_ERROR_SIZE] = {};
  int redirects_ = 0;

  // State of the current hop.
  std::string hopUrl_;
  std::string hopHost_;
  std::string hopPort_;
  std::string hopPath_;
  std::string hopProxy_;
  std::string hopProxySetting_;
  // What the failure of the transfer knows beyond its number.
  NetworkCause cause_ = NetworkCause::kOther;
  std::string refusedTarget_;
  bool connected_ = false;
  bool headComplete_ = false;
  bool redirectPending_ = false;
  bool finished_ = false;
  bool paused_ = false;
  DWORD error_ = 0;
  Clock::time_point lastArrival_;
  ReplyHead head_;

  // While a read waits, the part of its buffer still to fill: body bytes go there first,
  // with one copy, and only what does not fit waits in body_.
  char* readerOut_ = nullptr;
  std::size_t readerRoom_ = 0;
  std::size_t readerFilled_ = 0;

  // Body bytes that arrived and wait for the reader, between readPos_ and writePos_.
  std::vector<char> body_;
  std::size_t readPos_ = 0;
  std::size_t writePos_ = 0;
  // How the body that the reader has taken so far begins.
  WebPageStart bodyStart_;
};

}  // namespace tarvik::inet
