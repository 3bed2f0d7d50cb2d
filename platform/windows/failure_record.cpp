#include "platform/windows/failure_record.h"

#include <optional>
#include <vector>

#include "platform/text/printable.h"
#include "platform/text/text_encoding.h"
#include "platform/windows/last_error.h"

namespace {

thread_local std::optional<FailureRecord> latest_record;

// Built on first use: the layers add their words while the program's statics are set up.
std::vector<FailureWords>& AddedWords() {
  static std::vector<FailureWords> words;
  return words;
}

bool IsDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

// Whether the text ends with the number as "%lu" writes it, with no digit before it.
bool ShowsNumber(std::u16string_view text, DWORD number) {
  const std::string digits = std::to_string(number);
  if (text.size() < digits.size()) return false;
  const std::size_t start = text.size() - digits.size();
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (text[start + i] != static_cast<char16_t>(digits[i])) return false;
  }
  return start == 0 || !IsDigit(text[start - 1]);
}

// A text such as "Failed to open WinInet" names no number: it is about the last-error code.
bool ShowsNoNumber(std::u16string_view text) { return text.empty() || !IsDigit(text.back()); }

}  // namespace

void RecordFailure(FailureRecord record) {
  if (record.kind != FailureRecord::Kind::kHttpStatus) SetLastError(record.number);
  latest_record = std::move(record);
}

const FailureRecord* LatestFailureRecord() { return latest_record ? &*latest_record : nullptr; }

void ForgetFailureRecord() { latest_record.reset(); }

void AddFailureWords(FailureWords words) { AddedWords().push_back(words); }

const char* SystemMessageOf(DWORD number) {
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
    default: return nullptr;
  }
}

std::string FailureWordsOf(DWORD number) {
  for (FailureWords words : AddedWords()) {
    if (const char* text = words(number)) return text;
  }
  const char* text = SystemMessageOf(number);
  return text ? text : "";
}

std::u16string TakeFailureExplanation(std::u16string_view message) {
  const DWORD lastError = GetLastError();
  const bool showsNone = ShowsNoNumber(message);
  const FailureRecord* record = LatestFailureRecord();
  // A status is no last-error code: only a box that shows it may take its record.
  const bool recordShown =
      record && record->number != ERROR_SUCCESS &&
      (ShowsNumber(message, record->number) ||
       (showsNone && record->kind != FailureRecord::Kind::kHttpStatus && record->number == lastError));
  std::string text;
  if (recordShown) {
    text = record->explanation;
    ForgetFailureRecord();
  } else if (lastError != ERROR_SUCCESS && (showsNone || ShowsNumber(message, lastError))) {
    // Without its record a number is explained only while it is the thread's last error:
    // a status or a count that happens to look like an error number is not one.
    text = FailureWordsOf(lastError);
  }
  // Whatever layer wrote it, no control may reach a terminal, a message box or the journal.
  return tarvik::FromUtf8(tarvik::PrintableText(text));
}
