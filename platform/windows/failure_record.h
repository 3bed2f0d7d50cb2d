// What the latest failing call said about itself, beside its last-error code, so that a
// message box that shows the code can also say in plain words what happened and what to do.
// The layer that fails words the explanation, because only it knows what it worked on (the
// HTTP client its server and proxy, the file tree its host path); this layer keeps the record
// and hands it to the framework's message box. The program's own code never sees a record.
#pragma once

#include <string>
#include <string_view>

#include "platform/windows/types.h"

struct FailureRecord {
  enum class Kind {
    kNetwork,     // an HTTP client call failed; number is its last-error code
    kHttpStatus,  // a reply came with a status outside 200-299; number is the status
    kFile,        // a local file could not be written; number is its last-error code
  };

  Kind kind = Kind::kNetwork;
  DWORD number = 0;
  // UTF-8, from the layer that failed; whatever came from outside in it is already written
  // printable there, and the box filters it once more.
  std::string explanation;
};

// Keeps the record as the calling thread's latest failure. A record of a failed call also
// sets the last-error code to its number; a status record leaves the code alone.
void RecordFailure(FailureRecord record);

// The calling thread's latest record, if nothing has set the last-error code since.
const FailureRecord* LatestFailureRecord();

// Drops the latest record: SetLastError does, as a new code is no longer that failure's.
void ForgetFailureRecord();

// A layer's words for its own error numbers, for a code that comes without its record (the
// record was taken, or the call only set the code); null for a number it does not know.
using FailureWords = const char* (*)(DWORD number);

// Adds a layer's words; a layer adds them once, as its code is linked in.
void AddFailureWords(FailureWords words);

// The system's own message for one of its error numbers (a file, memory, a parameter), as
// its message table words it; null for a number it does not know.
const char* SystemMessageOf(DWORD number);

// The words of a number without its record: a layer's, else the system's; "" when none knows it.
std::string FailureWordsOf(DWORD number);

// The secondary text for a message box that is about to show `message`: the explanation of
// the latest record, when the box shows that record's number at the end of its text, or when
// it shows no number and the record's is the last-error code; else the words of the last-error
// code, when the box shows that code or no number. Takes the record, so it explains one box
// only. Empty when there is nothing to explain.
std::u16string TakeFailureExplanation(std::u16string_view message);
