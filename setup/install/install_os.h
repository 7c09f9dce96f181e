// The install layer's system calls, in one table shaped like the OS layer's
// kosFileCalls (kelda/core/os.h): the registry, the shell link, moves at
// restart, short names, drive types and readiness, the journal key's random
// bytes, and loading the medium's DirectX setup library.
// Files and directories are the OS layer's (KOsFileOpen, KOsMakeDirectory,
// KOsRemoveDirectory...), never a second way here.
//
// installSystemCalls holds the system's functions (OsSys* in
// install_os_win.cpp, RegPlatform* in reg_helpers_win.cpp, OsWriteShortcut
// in link_undo_win.cpp; the layer's host_posix.cpp on the host). installCalls,
// the table every call goes through, starts as a copy of it; a test changes
// members (the fault injection of tests/support/fault_support.h makes the
// k-th call fail) and puts the copy back. Nothing in the shipped programs
// changes it. Failures set the last error.
#pragma once
#include <cstdint>
#include <string>

#include "setup/install/reg_helpers.h"

struct InstallCalls {
    // A replacing move of from to to (to null: a deletion) at the next restart.
    bool (*moveAtRestart)(const char* from, const char* to);
    // The short (8.3) form of an existing path.
    bool (*shortPathName)(const char* path, char* buffer, uint32_t size);
    // The drive type of a root "X:\" as GetDriveType gives it (0 unknown,
    // 1 no root, 2 removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk).
    uint32_t (*driveType)(const char* root);
    // size bytes from the system's random generator (CryptGenRandom); false
    // where the system has none (CryptoAPI is missing before NT 4 and
    // Windows 95 OSR2 with Internet Explorer 3).
    bool (*randomBytes)(void* out, uint32_t size);
    // Bytes that differ from run to run for a key where there is no
    // generator: the performance counter, the tick count, the clock, the
    // process and thread ids, the memory status and the cursor position.
    void (*entropy)(std::string* out);
    // The registry (reg_platform.h).
    REGKEY (*regOpen)(uint32_t root, const char* key, uint32_t access, bool create);
    bool (*regClose)(REGKEY key);
    bool (*regQuery)(REGKEY key, const char* name, uint32_t* type, void* buffer, uint32_t* size);
    bool (*regSet)(REGKEY key, const char* name, uint32_t type, const void* data, uint32_t size);
    bool (*regDeleteValue)(REGKEY key, const char* name);
    uint32_t (*regEnumValue)(REGKEY key, uint32_t index, char* name, uint32_t size);
    uint32_t (*regEnumKey)(REGKEY key, uint32_t index, char* name, uint32_t size);
    bool (*regCount)(REGKEY key, uint32_t* subkeys, uint32_t* values);
    bool (*regDeleteKey)(uint32_t root, const char* key);
    bool (*regRestrict)(uint32_t root, const char* key);
    // The shell link (link_undo.h).
    bool (*writeShortcut)(const char* linkPath, const char* target, const char* arguments, const char* workingDir);
    // The restart request (ExitWindowsEx's flags and reserved word;
    // RestartWindows, directx.h): a test must never restart the machine or
    // end the session.
    int (*exitWindows)(unsigned flags, unsigned long reserved);
    // The process's current directory, and the Windows and the system
    // directory (file_util.h).
    bool (*currentDirectory)(char* buffer, uint32_t size);
    bool (*setCurrentDirectory)(const char* path);
    bool (*windowsDirectory)(char* buffer, uint32_t size);
    bool (*systemDirectory)(char* buffer, uint32_t size);
    // A file's product version (file_version.h).
    bool (*fileVersion)(const char* path, uint32_t* high, uint32_t* low);
    // A drive's cluster size and free space (undo.h), by its letter.
    bool (*driveClusterBytes)(char letter, uint32_t* bytes);
    bool (*driveFreeBytes)(char letter, double* bytes);
    // Whether the drive of path ("X:...", else the current directory's) is
    // ready (DriveReady, safe_kf.h); false with the last error set.
    bool (*driveReady)(const char* path);
    // The running program's full path (GetModuleFileName of the process).
    bool (*programPath)(char* buffer, uint32_t size);
    // A library loaded by its full path, its own folder searched for its
    // helpers (LoadLibraryEx with LOAD_WITH_ALTERED_SEARCH_PATH); null on
    // failure. libraryFunction: an exported function, null when missing.
    // freeLibrary unloads it.
    void* (*loadLibrary)(const char* path);
    void* (*libraryFunction)(void* library, const char* name);
    bool (*freeLibrary)(void* library);
    // A privilege of the process's token enabled or disabled
    // (EnablePrivilege, directx.h).
    bool (*enablePrivilege)(const char* name, bool enable);
};
extern InstallCalls installCalls;
extern const InstallCalls installSystemCalls;

// Thin wrappers over installCalls for the calls that read better as
// functions (also FsCurrentDirectory, FsSetCurrentDirectory,
// FsWindowsDirectory and FsSystemDirectory of file_util.h and
// GetFileProductVersion of file_version.h, OsDriveClusterBytes and
// OsDriveFreeBytes of undo.h, DriveReady of safe_kf.h, EnablePrivilege of
// directx.h).
bool OsMoveFileAtRestart(const char* from, const char* to);
bool OsShortPathName(const char* path, char* buffer, uint32_t size);
uint32_t OsDriveType(const char* root);
bool OsRandomBytes(void* out, uint32_t size);
void OsEntropy(std::string* out);

// The system's functions behind them. The host has no restart: its move at
// restart and its restart request are refused (error 50); every drive is
// fixed and ready, short names are the names themselves, no file has a
// version and no library loads (error 126).
bool OsSysMoveFileAtRestart(const char* from, const char* to);
bool OsSysShortPathName(const char* path, char* buffer, uint32_t size);
uint32_t OsSysDriveType(const char* root);
bool OsSysRandomBytes(void* out, uint32_t size);
void OsSysEntropy(std::string* out);
int OsSysExitWindows(unsigned flags, unsigned long reserved);
bool FsSysCurrentDirectory(char* buffer, uint32_t size);
bool FsSysSetCurrentDirectory(const char* path);
bool FsSysWindowsDirectory(char* buffer, uint32_t size);
bool FsSysSystemDirectory(char* buffer, uint32_t size);
bool OsSysFileVersion(const char* path, uint32_t* high, uint32_t* low);
bool OsSysDriveClusterBytes(char letter, uint32_t* bytes);
bool OsSysDriveFreeBytes(char letter, double* bytes);
bool OsSysDriveReady(const char* path);
bool OsSysProgramPath(char* buffer, uint32_t size);
void* OsSysLoadLibrary(const char* path);
void* OsSysLibraryFunction(void* library, const char* name);
bool OsSysFreeLibrary(void* library);
bool OsSysEnablePrivilege(const char* name, bool enable);
