#include "platform/files/failure_words.h"

#include "platform/text/printable.h"

namespace tarvik::files {

namespace {

using Cause = FileCause;

// The replacement file takes the previous one's place only when it is whole: a write that
// fails leaves the previous file as it was.
constexpr const char* kPreviousFileKept = "; the previous file was kept.";

// What follows a missing root or folder: the file tree's word on how the root
// was chosen, or a plain one when the record came without it.
std::string RootHint(const FileFailure& record) {
  return record.rootAdvice.empty() ? "Connect the handheld, then try again." : record.rootAdvice;
}

std::string FileText(DWORD number, const FileFailure& record) {
  const std::string tried = "Could not write " + (record.hostPath.empty() ? "the file" : record.hostPath);
  const std::string folder = record.missingFolder.empty() ? "" : " " + record.missingFolder;
  switch (record.cause) {
    case Cause::kNoDeviceRoot:
      return "No folder stands for the handheld. " + RootHint(record);
    case Cause::kMissingRoot:
      return tried + ": the device root folder" + folder + " does not exist. " + RootHint(record);
    case Cause::kMissingFolder:
      return tried + ": " + (folder.empty() ? "a folder on the way" : "the folder" + folder) + " does not exist. " +
             RootHint(record);
    case Cause::kReadOnly:
      return tried + ": the file or its folder is read-only" + kPreviousFileKept + " Make it writable, then try again.";
    case Cause::kLink:
      return tried + ": a folder on the way is a symbolic link, and links below the device root are refused. "
                     "Put a real folder in its place, or point TARVIK_DEVICE_ROOT at a tree without links.";
    case Cause::kIsFolder:
      return tried + ": a folder of that name is in the way.";
    case Cause::kDiskFull:
      return tried + ": the disk is full" + kPreviousFileKept + " Free some space, then try again.";
    case Cause::kOther:
      break;
  }
  const std::string text = FailureWordsOf(number);
  return text.empty() ? tried + "." : tried + ": " + text;
}

}  // namespace

std::string ExplainFileFailure(DWORD number, const FileFailure& failure) {
  return PrintableText(FileText(number, failure));
}

FailureRecord FileFailureRecord(DWORD number, const FileFailure& failure) {
  return {FailureRecord::Kind::kFile, number, ExplainFileFailure(number, failure)};
}

}  // namespace tarvik::files
