// The file tree's explanations of its failures: which host path could not be written and why,
// in the plain words a message box shows below its text.
#pragma once

#include <string>

#include "platform/windows/failure_record.h"
#include "platform/windows/types.h"

namespace tarvik::files {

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

// What a failed write worked on. The paths are UTF-8 as the host has them.
struct FileFailure {
  FileCause cause = FileCause::kOther;
  // The host path that was tried, and the folder that is missing.
  std::string hostPath;
  std::string missingFolder;
  // kNoDeviceRoot, kMissingRoot, kMissingFolder: how the device root was chosen and what to
  // do about it (DeviceRootAdvice).
  std::string rootAdvice;
};

// The explanation of a write that failed with the system's error number, naming the host
// path, with any control character in it written as "\xNN".
std::string ExplainFileFailure(DWORD number, const FileFailure& failure);

// The record a failed write leaves for the message box.
FailureRecord FileFailureRecord(DWORD number, const FileFailure& failure);

}  // namespace tarvik::files
