// File utilities (module FileUtil): paths, files on disk and in the setup
// archive. The string and path helpers below them (PathAppend, StrDup,
// HexToBytes, MultiSz*) are the base layer's (setup/base/misc_supp.h,
// included here). Paths are ANSI texts in buffers of 260 bytes; returned
// strings come from the runtime's memory manager and are freed by the
// caller (FreeString). Failures return false or
// null and leave the reason in the thread's last error (87 for a missing
// argument).
#pragma once
#include <cstdint>

#include "setup/base/misc_supp.h"

// The rule for the name of a file-block entry, which comes from a script:
// null when name is a plain relative path that stays below its block's
// folder, else why not (an empty or rooted name, a drive or stream ':',
// a '.' or '..' part, an empty part, a part ending in a dot or a blank, a
// device name such as CON or COM1.txt, a character Windows refuses). The
// install script's reader and the file-block builder both apply it.
// EntryNameFault gives the reason as a number (NAME_FINE: none), whose text
// for the user is string IDS_NAME_FAULT + number of the user's set;
// UnsafeEntryName gives it in English (the script reader's errors, tools).
enum {
    NAME_FINE,
    NAME_EMPTY,
    NAME_ROOTED,
    NAME_DRIVE_OR_STREAM,
    NAME_BAD_CHARACTER,
    NAME_EMPTY_PART,
    NAME_DOTS,
    NAME_TRAILING,
    NAME_DEVICE,
};
int EntryNameFault(const char* name);
const char* UnsafeEntryName(const char* name);
bool DirExists(const char* path);
// Creates the directory and its missing parents; path is restored.
bool CreateDirectoryTree(char* path);
// The path opens as a file for reading and writing.
bool IsExistingFile(const char* path);

bool FileExists(const char* path);
bool ArchiveFileExists(const char* name);
bool DiskFileSize(const char* path, uint32_t* size);
bool ArchiveFileSize(const char* name, uint32_t* size);
// The whole file in a new buffer of size + 2 bytes, 0 at offset size.
char* ReadDiskFileAll(const char* path, uint32_t* size);
char* ReadArchiveFileAll(const char* name, uint32_t* size);
// Opens path for reading, so that others may read it but never write,
// rename or delete it while it stays open, and compares its content with
// size bytes of data: the open file (a KOSFILE, closed with KOsFileClose)
// when they are equal, else KOS_INVALID_FILE. Code from outside the
// archive is checked and held this way until it is loaded.
intptr_t HoldFileIfEqual(const char* path, const char* data, uint32_t size);

// The Windows and the system directory without a trailing backslash. With
// fatal set a failure ends the setup with the helper's message (strings
// IDS_NO_WINDOWS_DIR, IDS_NO_SYSTEM_DIR); otherwise it gives null.
char* GetWindowsDir(char* buffer, uint32_t size, bool fatal);
char* GetSystemDir(char* buffer, uint32_t size, bool fatal);

// Operating-system services of these helpers (file_util_win.cpp; host
// stand-ins in host_posix.cpp). Directories are made with the OS layer's
// KOsMakeDirectory (kelda/core/os.h), which fails with 183 when the path
// exists.
bool FsCurrentDirectory(char* buffer, uint32_t size);
bool FsSetCurrentDirectory(const char* path);
bool FsWindowsDirectory(char* buffer, uint32_t size);
bool FsSystemDirectory(char* buffer, uint32_t size);
