// What the latest failing call worked on, beside its last-error code, so that a message
// box that shows the code can also say in plain words what happened and what to do.
// The calls that fail record it (the HTTP client, the file tree); the framework's message
// box takes it. The program's own code never sees a record.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/types.h"

struct FailureRecord {
  enum class Kind {
    kNetwork,     // an HTTP client call failed; number is its last-error code
    kHttpStatus,  // a reply came with a status outside 200-299; number is the status
    kFile,        // a local file could not be written; number is its last-error code
  };
  // Why a file could not be written, finer than its error number tells.
  enum class FileCause {
    kOther,
    kNoDeviceRoot,   // no root folder could be worked out at all
    kMissingRoot,    // the device root folder does not exist
    kMissingFolder,  // a folder below the root does not exist
    kReadOnly,       // the file or its folder may not be written
    kLink,           // a folder on the way is a symbolic link
    kIsFolder,       // a folder stands where the file goes
    kDiskFull,
  };

  // Why a network call failed, finer than its error number tells.
  enum class NetworkCause {
    kOther,
    kWebPage,            // a success whose body is a web page (a network's sign-in page), not the file
    kTooManyRedirects,   // the redirects went on past the client's limit
    kRedirectScheme,     // a redirect to redirectTarget, an address that is not http or https
    kRedirectInvalid,    // a redirect to redirectTarget, which is no address at all
    kRedirectInsecure,   // a redirect from https to redirectTarget, a plain http address
    kProxyNoHost,        // the proxy setting names no proxy server
    kProxyBadName,       // the proxy setting's server name holds a blank or a control character
    kProxyBadPort,       // the proxy setting's port is not a number from 1 to 65535
    kProxyUnknownKind,   // the proxy setting's scheme is no kind of proxy the client speaks
  };

  Kind kind = Kind::kNetwork;
  DWORD number = 0;

  // kNetwork, kHttpStatus: the server the request was for. All text in a record is UTF-8 as
  // it came, from a server or the environment; the explanation makes it safe to show.
  std::string host;  // an IPv6 literal without brackets
  unsigned port = 0;
  // The proxy the request went through, and the setting that named it: its name, such as
  // "http_proxy" (empty when it has none), and its value as given.
  bool throughProxy = false;
  std::string proxyHost;
  unsigned proxyPort = 0;
  std::string proxySettingName;
  std::string proxySetting;
  NetworkCause networkCause = NetworkCause::kOther;
  // kRedirectScheme, kRedirectInvalid, kRedirectInsecure: where the refused redirect pointed.
  std::string redirectTarget;
  // kNetwork with ERROR_INTERNET_TIMEOUT: the time that ran out.
  std::chrono::milliseconds timeout{0};
  // kHttpStatus: the reason phrase of the status line, and the URL's path.
  std::string reason;
  std::string path;

  // kFile: the host path that was tried, and the folder that is missing.
  std::string hostPath;
  std::string missingFolder;
  FileCause cause = FileCause::kOther;
  // kNoDeviceRoot, kMissingRoot, kMissingFolder: how the device root was chosen and
  // what to do about it, from the file tree, which knows the root's sources.
  std::string rootAdvice;
};

// Keeps the record as the calling thread's latest failure. A record of a failed call also
// sets the last-error code to its number; a status record leaves the code alone.
void RecordFailure(FailureRecord record);

// The calling thread's latest record, if nothing has set the last-error code since.
const FailureRecord* LatestFailureRecord();

// Drops the latest record: SetLastError does, as a new code is no longer that failure's.
void ForgetFailureRecord();

// The secondary text for a message box that is about to show `message`: the plain-words
// explanation of the failure that the message's trailing number names (or, for a message
// without one, of the last-error code), from the latest record when it is that failure's,
// else from the number alone. Takes the record, so it explains one box only. Empty when
// there is nothing to explain.
std::u16string TakeFailureExplanation(std::u16string_view message);

// The explanation of one error number, as the system words it; with a record, it names
// what the failed call worked on, with any control character in the record's text written
// as "\xNN". Empty for a number it does not know.
std::u16string ExplainFailure(DWORD number, const FailureRecord* record);
