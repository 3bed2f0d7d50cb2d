#include "platform/windows/failure_record.h"

#include <cstdio>
#include <optional>

#include "platform/text/text_encoding.h"
#include "platform/windows/last_error.h"

namespace {

thread_local std::optional<FailureRecord> latest_record;

using Cause = FailureRecord::FileCause;

// The plain-words text of an error number that needs no subject, as the system's own
// message table gives it. The HTTP client's numbers are listed by value: this layer knows
// the message table, not the client.
const char* MessageOf(DWORD number) {
  switch (number) {
    case ERROR_FILE_NOT_FOUND: return "The file could not be found.";
    case ERROR_PATH_NOT_FOUND: return "The folder could not be found.";
    case ERROR_TOO_MANY_OPEN_FILES: return "Too many files are open at once.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is not valid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "There is not enough memory to finish this.";
    case ERROR_WRITE_FAULT: return "The disk could not be written.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_DISK_FULL: return "The disk is full.";
    case ERROR_INSUFFICIENT_BUFFER: return "The buffer is too small for the answer.";
    case ERROR_INVALID_NAME: return "The file or folder name is not valid.";
    case ERROR_FILENAME_EXCED_RANGE: return "The file name or path is too long.";
    case ERROR_IO_DEVICE: return "The device could not be read or written.";
    case ERROR_CANNOT_FIND_WND_CLASS: return "The window class could not be found.";
    case 12002: return "The server did not answer in time. Try again later.";
    case 12004: return "The HTTP client failed inside. Try again; if it keeps failing, restart the program.";
    case 12005: return "The address is not a valid URL.";
    case 12006: return "Only http and https addresses can be opened.";
    case 12007: return "The server name could not be found. Check the network connection, then try again.";
    case 12017: return "The request was cancelled.";
    case 12018: return "The handle is of the wrong type for this call.";
    case 12019: return "The handle is not in the state this call needs.";
    case 12029: return "Could not connect to the server. Check the network connection, then try again.";
    case 12030:
    case 12031: return "The connection closed before the whole file arrived; the previous file was kept. Try again later.";
    case 12037: return "The server's security certificate has expired or is not valid yet. Check the computer's date and time.";
    case 12038: return "The server's security certificate was issued for another name.";
    case 12044: return "The server asks for a client certificate, which this program cannot give.";
    case 12045: return "The server's security certificate is not signed by an authority this computer trusts.";
    case 12150: return "The reply has no such header.";
    case 12152: return "The server sent a reply that is not valid HTTP. Try again later.";
    case 12153: return "The header text is not valid.";
    case 12154: return "The query for reply information is not valid.";
    case 12156: return "The server redirected the request too many times, or to an address that is not http or https.";
    case 12157: return "A secure connection to the server could not be set up. Check the computer's date and time, then try again.";
    case 12175: return "The reply could not be decoded.";
    default: return nullptr;
  }
}

// "host:port", with an IPv6 literal in brackets.
std::string Endpoint(const FailureRecord& record) {
  std::string text = record.host.find(':') != std::string::npos ? "[" + record.host + "]" : record.host;
  if (record.port != 0) text += ":" + std::to_string(record.port);
  return text;
}

// The thing a network failure names: the server, or the proxy the request went through.
std::string Where(const FailureRecord& record) {
  return (record.throughProxy ? "the proxy server " : "") + Endpoint(record);
}

std::string Capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// "30 seconds", "1 second", "0.3 seconds".
std::string Duration(std::chrono::milliseconds time) {
  const long long ms = time.count();
  if (ms == 1000) return "1 second";
  char text[32];
  if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "%lld seconds", ms / 1000);
  } else {
    std::snprintf(text, sizeof text, "%.3g seconds", static_cast<double>(ms) / 1000.0);
  }
  return text;
}

std::string NetworkText(DWORD number, const FailureRecord& record) {
  const std::string where = Where(record);
  switch (number) {
    case 12002:
      return Capitalised(where) + " did not answer for " + Duration(record.timeout) +
             ". The server or the network may be busy or down; try again later.";
    case 12007:
      return record.throughProxy
                 ? "The proxy server name " + record.host +
                       " could not be found. Check the proxy settings and the network connection, then try again."
                 : "The server name " + record.host +
                       " could not be found. Check the network connection, then try again.";
    case 12029:
      return "Could not connect to " + where +
             ". It is not accepting connections or cannot be reached; check the network connection, then try again.";
    case 12030:
    case 12031:
      return "The connection to " + where +
             " closed before the whole file arrived; the previous file was kept. Try again later.";
    case 12037:
      return "The security certificate of " + where +
             " has expired or is not valid yet. Check the computer's date and time.";
    case 12038:
      return "The security certificate of " + where + " was issued for another name.";
    case 12044:
      return Capitalised(where) + " asks for a client certificate, which this program cannot give.";
    case 12045:
      return "The security certificate of " + where + " is not signed by an authority this computer trusts.";
    case 12152:
      return Capitalised(where) +
             " sent a reply that is not valid HTTP; the previous file was kept. Try again later.";
    case 12156:
      return Capitalised(where) +
             " redirected the request too many times, or to an address that is not http or https; the previous "
             "file was kept.";
    case 12157:
      return "A secure connection to " + where +
             " could not be set up. Check the computer's date and time, then try again.";
    case 12175:
      return "The reply from " + where + " could not be decoded.";
    default: {
      const char* text = MessageOf(number);
      return text ? text : "";
    }
  }
}

std::string StatusHint(DWORD status) {
  if (status == 407) return "The proxy server asks for a user name and password: give them in the proxy setting.";
  if (status == 404 || status == 410) return "The file is not on the server; check the server address.";
  if (status == 401 || status == 403) return "The server refuses to give the file.";
  if (status >= 500) return "The server has a problem; try again later.";
  if (status >= 400) return "The server did not accept the request.";
  return "The server did not send the file.";
}

std::string StatusText(DWORD status, const FailureRecord& record) {
  std::string answer = std::to_string(status);
  if (!record.reason.empty()) answer += " " + record.reason;
  std::string text = "The server " + Endpoint(record) + " answered \"" + answer + "\"";
  if (!record.path.empty()) text += " for " + record.path;
  if (record.throughProxy) text += " (through the proxy)";
  return text + "; the previous file was kept. " + StatusHint(status);
}

// What follows a missing root or folder: the file tree's word on how the root
// was chosen, or a plain one when the record came without it.
std::string RootHint(const FailureRecord& record) {
  return record.rootAdvice.empty() ? "Connect the handheld, then try again." : record.rootAdvice;
}

std::string FileText(DWORD number, const FailureRecord& record) {
  const std::string tried = "Could not write " + record.hostPath;
  switch (record.cause) {
    case Cause::kNoDeviceRoot:
      return "No folder stands for the handheld. " + RootHint(record);
    case Cause::kMissingRoot:
      return tried + ": the device root folder " + record.missingFolder + " does not exist. " + RootHint(record);
    case Cause::kMissingFolder:
      return tried + ": the folder " + record.missingFolder + " does not exist. " + RootHint(record);
    case Cause::kReadOnly:
      return tried + ": the file or its folder is read-only; the previous file was kept. Make it writable, then "
                     "try again.";
    case Cause::kLink:
      return tried + ": a folder on the way is a symbolic link, and links below the device root are refused. "
                     "Put a real folder in its place, or point TARVIK_DEVICE_ROOT at a tree without links.";
    case Cause::kIsFolder:
      return tried + ": a folder of that name is in the way.";
    case Cause::kDiskFull:
      return tried + ": the disk is full; the previous file was kept. Free some space, then try again.";
    case Cause::kOther:
      break;
  }
  const char* text = MessageOf(number);
  return text ? tried + ": " + text : tried + ".";
}

// The decimal number at the end of a message, as "%lu" puts it there.
std::optional<DWORD> TrailingNumber(std::u16string_view message) {
  std::size_t start = message.size();
  while (start > 0 && message[start - 1] >= u'0' && message[start - 1] <= u'9') --start;
  const std::size_t digits = message.size() - start;
  if (digits == 0 || digits > 10) return std::nullopt;
  unsigned long long value = 0;
  for (std::size_t i = start; i < message.size(); ++i) value = value * 10 + (message[i] - u'0');
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<DWORD>(value);
}

}  // namespace

void RecordFailure(FailureRecord record) {
  if (record.kind != FailureRecord::Kind::kHttpStatus) SetLastError(record.number);
  latest_record = std::move(record);
}

const FailureRecord* LatestFailureRecord() { return latest_record ? &*latest_record : nullptr; }

void ForgetFailureRecord() { latest_record.reset(); }

std::u16string ExplainFailure(DWORD number, const FailureRecord* record) {
  std::string text;
  if (!record) {
    const char* message = MessageOf(number);
    if (message) text = message;
  } else {
    switch (record->kind) {
      case FailureRecord::Kind::kNetwork:
        text = NetworkText(number, *record);
        break;
      case FailureRecord::Kind::kHttpStatus:
        text = StatusText(number, *record);
        break;
      case FailureRecord::Kind::kFile:
        text = FileText(number, *record);
        break;
    }
  }
  return tarvik::FromUtf8(text);
}

std::u16string TakeFailureExplanation(std::u16string_view message) {
  const std::optional<DWORD> shown = TrailingNumber(message);
  const DWORD number = shown.value_or(GetLastError());
  if (number == ERROR_SUCCESS) return {};
  const FailureRecord* record = LatestFailureRecord();
  // A status is no last-error code: only a message that shows it may take its record.
  const bool recordMatches =
      record && record->number == number && (shown || record->kind != FailureRecord::Kind::kHttpStatus);
  // Without its record a number is explained only while it is the thread's last error:
  // a status or a count that happens to look like an error number is not one.
  if (!recordMatches && number != GetLastError()) return {};
  std::u16string text = ExplainFailure(number, recordMatches ? record : nullptr);
  if (recordMatches) ForgetFailureRecord();
  return text;
}
