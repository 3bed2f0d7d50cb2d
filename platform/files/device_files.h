// The handheld's file tree on the host. A local path such as
// "\Application Data\Global Locate\Gpsct\lto.dat" names a file below the device
// root, the folder that device_root.h works out afresh for every file: a
// folder named for the process, TARVIK_DEVICE_ROOT, the person's saved choice,
// a mounted volume that holds the handheld's folders, else
// $XDG_DATA_HOME/tarvik/device. Nothing here creates a folder.
#pragma once

#include <string>

#include "platform/windows/types.h"

// The folder that stands for the handheld's root, or "" when none can be
// worked out; tarvik::files::FindDeviceRoot also says how it was chosen.
std::string DeviceRootFolder();

// The host path of a local path: it starts with "\" and has no empty, "." or
// ".." component, so it never leaves the device root by its text. False, with
// the last error set (ERROR_INVALID_NAME, ERROR_PATH_NOT_FOUND), for any other
// path. Opening goes further than the text: see OpenReplacementFile.
bool MapDevicePath(const char* devicePath, std::string* hostPath);

// The new content of one local file. It goes to a temporary file
// ".NAME.XXXXXX" in the same folder and takes the file's place only when
// committed, so a transfer that fails half-way never costs the user the file
// they had.
//
// The folders below the root are opened from the root's descriptor, one
// component at a time, and a symbolic link anywhere below the root refuses
// the path, whether it points out of the root or stays within it; the handheld's
// file system has no links, and a link is the one way out of the root. The root
// itself may be a link. A link at the file's own place is replaced by the new
// file; its target is neither read nor written.
//
// The new file is the running user's. It takes the permission bits of the file
// it replaces when that file is the same user's, never its set-ID or sticky
// bits; otherwise, and when there was no file, 0666 less the umask. On FAT,
// which holds no mode per file, it has the mount's mode.
//
// The writer holds an flock on its temporary file until the commit or discard.
// Opening a replacement first removes the temporaries of the same file that no
// one holds locked: those left by a process that was killed or lost its power.
struct ReplacementFile;

// Starts replacing the file at a local path, as opening it with mode "wb"
// would: byte mode, no newline translation. Null, with the last error set
// (Windows numbers: 3 path not found, 5 access denied, ...), when the file
// could not be written: a missing folder, a read-only file or folder, a
// folder that is a link.
ReplacementFile* OpenReplacementFile(const char* devicePath);

// Appends a block of bytes. Blocks are gathered in a buffer of the file's own,
// made when it opened, and go to the file system a few hundred kilobytes at a
// time; nothing is allocated per block. False once a write to the file system
// has failed; the failure stays recorded, so the commit reports it, also one
// that only the commit's last write meets.
bool WriteReplacementBlock(const BYTE* bytes, DWORD count, ReplacementFile* file);

// Makes the new content the file's: fsync, rename within the opened folder,
// fsync of the folder. Releases the replacement either way; on failure the
// previous file stays as it was and the last error says why (112 for a full
// disk).
bool CommitReplacementFile(ReplacementFile* file);

// Drops the new content: the temporary file is removed and the previous file
// stays as it was. Releases the replacement; null is allowed and does nothing.
// It closes descriptors and frees memory, so call it from ordinary code, for
// example once a flag set by a signal handler has been seen, never from the
// handler itself. A process that ends without calling it leaves a temporary
// file that the next replacement of the same file removes.
void DiscardReplacementFile(ReplacementFile* file);

namespace tarvik::files {

// Removes the temporary files of the replacements still open, for a process
// that must end at once (its display is gone) and cannot unwind. It only
// calls unlinkat on names kept in a fixed table, so it is safe to call from
// an X I/O error handler or a signal handler just before _exit.
void RemoveOpenTemporariesAtExit();

}  // namespace tarvik::files
