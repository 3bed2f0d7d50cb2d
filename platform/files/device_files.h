// The handheld's file tree on the host. A local path such as
// "\Application Data\Global Locate\Gpsct\lto.dat" names a file below the device
// root: the folder in TARVIK_DEVICE_ROOT, else $XDG_DATA_HOME/tarvik/device
// (~/.local/share/tarvik/device). Nothing here creates a folder.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/windows/types.h"

// The folder that stands for the handheld's root, or "" when none can be
// worked out (no TARVIK_DEVICE_ROOT, XDG_DATA_HOME or HOME).
std::string DeviceRootFolder();

// The host path of a local path: it starts with "\" and has no empty, "." or
// ".." component, so it never leaves the device root. False, with the last
// error set (ERROR_INVALID_NAME, ERROR_PATH_NOT_FOUND), for any other path.
bool MapDevicePath(const char* devicePath, std::string* hostPath);

// The new content of one local file. It goes to a temporary file in the same
// folder and takes the file's place only when committed, so a transfer that
// fails half-way never costs the user the file they had.
struct ReplacementFile {
  std::FILE* stream;
  int error;  // errno of the first failed write, 0 while all is well
  std::string temporaryPath;
  std::string finalPath;
};

// Starts replacing the file at a local path, as opening it with mode "wb"
// would: byte mode, no newline translation. Null, with the last error set
// (Windows numbers: 3 path not found, 5 access denied, ...), when the file
// could not be written: a missing folder, a read-only file or folder.
ReplacementFile* OpenReplacementFile(const char* devicePath);

// Appends one byte through the stream's own buffer. False once a write has failed.
inline bool WriteReplacementByte(int byte, ReplacementFile* file) {
  if (putc_unlocked(byte, file->stream) != EOF) return true;
  if (file->error == 0) file->error = errno;
  return false;
}

// Makes the new content the file's: flush, fsync, rename. Releases the
// replacement either way; on failure the previous file stays as it was and
// the last error says why (112 for a full disk).
bool CommitReplacementFile(ReplacementFile* file);

// Drops the new content; the previous file stays as it was.
void DiscardReplacementFile(ReplacementFile* file);
