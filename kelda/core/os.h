// The operating-system layer of the runtime. Everything portable in kelda/
// reaches the platform only through these functions; os_win.cpp implements
// them with Win32, os_posix.cpp with POSIX stand-ins for host builds.
#pragma once
#include <cstdint>
#include <cstddef>

// Locks. Storage large enough for a CRITICAL_SECTION or a pthread mutex.
struct KOSLOCK {
    alignas(8) unsigned char storage[40];
};
void KOsLockInit(KOSLOCK* lock);
void KOsLockEnter(KOSLOCK* lock);
void KOsLockLeave(KOSLOCK* lock);
void KOsLockDelete(KOSLOCK* lock);

// Interlocked counters and one-time initialisation of process-wide state.
int32_t KOsInterlockedIncrement(volatile int32_t* value);
int32_t KOsInterlockedDecrement(volatile int32_t* value);
int32_t KOsInterlockedExchange(volatile int32_t* value, int32_t v);
int32_t KOsInterlockedCompareExchange(volatile int32_t* value, int32_t v, int32_t comparand);
void KOsYield();

// Virtual memory. Reserve address space (no access; 64 KB aligned, in whole
// 64 KB units), commit read/write pages inside a reservation, release a
// whole reservation by its base (size: the size it was reserved with).
void* KOsReserve(size_t size);
bool KOsCommit(void* address, size_t size);
bool KOsRelease(void* base, size_t size);
// Reserve and commit in one step; the region starts on a 64 KB boundary.
void* KOsReserveCommit(size_t size);
uint32_t KOsPageSize();

// The operating system's per-thread last error.
void KOsSetLastError(uint32_t code);
uint32_t KOsGetLastError();

// Full path of the running program, and the text of a system error code
// (false when the system has none).
bool KOsModulePath(char* buffer, size_t size);
bool KOsSystemMessage(uint32_t code, char* buffer, size_t size);
// The text of a code from the program's own message table (false when the
// program has none or the code is not in it).
bool KOsModuleMessage(uint32_t code, char* buffer, size_t size);
// The program's file name as the file system spells it, without directory.
bool KOsProgramName(char* buffer, size_t size);
// A string resource of the program, false when absent.
bool KOsLoadString(uint32_t id, char* buffer, size_t size);

// Registry options. hive: 0 local machine, 1 current user. type receives the
// Windows value type (1 string, 3 binary, 4 DWORD); length the bytes read.
enum { KOS_REG_SZ = 1, KOS_REG_BINARY = 3, KOS_REG_DWORD = 4 };
bool KOsRegRead(int hive, const char* keyPath, const char* valueName,
                uint32_t* type, void* buffer, uint32_t size, uint32_t* length,
                bool* keyOpened);

// The report box. buttons: 0 OK/Cancel, 1 Yes/No/Cancel. Returns one of
// KOS_ID_*. On the host the text goes to standard error and the answer is OK.
enum { KOS_ID_OK = 1, KOS_ID_CANCEL = 2, KOS_ID_YES = 6, KOS_ID_NO = 7 };
int KOsReportBox(const char* title, const char* text, int buttons);
void KOsDebugOutput(const char* line);
void KOsDebugBreak();
// Ends the process at once with the exit code. The terminate hook, when one
// is set, runs first (once): the one clean-up a fatal end still makes, such
// as removing a temporary folder. Returns the hook it replaces.
[[noreturn]] void KOsTerminate(uint32_t exitCode);
typedef void (*KOSTERMINATEHOOK)();
KOSTERMINATEHOOK KOsSetTerminateHook(KOSTERMINATEHOOK hook);
// Runs the terminate hook and clears it (KOsTerminate calls it).
void KOsRunTerminateHook();
// The process's id, and the system's directory for temporary files (with a
// trailing separator; false when it has none or it does not fit).
uint32_t KOsProcessId();
bool KOsTempDirectory(char* buffer, size_t size);
// size bytes nobody can predict, from the system's cryptographic random
// source; where the system has none (Windows 95 without CryptoAPI), a mix of
// timers and ids, and the answer is false.
bool KOsRandomBytes(void* buffer, size_t size);
// True when the process is already on its way out (older Windows family only).
bool KOsProcessExiting();

// Files. A KOSFILE is the platform's file handle (a HANDLE on Windows, a file
// descriptor on the host); KOS_INVALID_FILE marks a failed open. Failures
// leave the reason in the operating system's last error. Positions are
// 64-bit so that large files can at least be measured and refused cleanly.
typedef intptr_t KOSFILE;
const KOSFILE KOS_INVALID_FILE = -1;
enum { KOS_FILE_READ = 0, KOS_FILE_READWRITE = 1 };
enum {
    KOS_OPEN_EXISTING = 0,   // fail when missing
    KOS_CREATE_NEW = 1,      // fail when present
    KOS_CREATE_ALWAYS = 2,   // create or truncate
    KOS_OPEN_ALWAYS = 3,     // open or create
};
enum { KOS_SEEK_SET = 0, KOS_SEEK_CUR = 1, KOS_SEEK_END = 2 };
// Open hints: KOS_FILE_SEQUENTIAL for front-to-back reading.
enum : uint32_t { KOS_FILE_SEQUENTIAL = 0x1 };
// Others may read (never write or delete) while the file is open.
KOSFILE KOsFileOpen(const char* path, int access, int creation, uint32_t hints);
// Short reads at the end of a file succeed with *done < count.
bool KOsFileRead(KOSFILE file, void* buffer, uint32_t count, uint32_t* done);
bool KOsFileWrite(KOSFILE file, const void* buffer, uint32_t count, uint32_t* done);
bool KOsFileSeek(KOSFILE file, int64_t distance, int method, uint64_t* position);
bool KOsFileSize(KOSFILE file, uint64_t* size);
// Cuts or extends the file at the current position.
bool KOsFileSetEnd(KOSFILE file);
bool KOsFileClose(KOSFILE file);
bool KOsFileDelete(const char* path);
// 0 missing, 1 a file, 2 a directory.
int KOsPathKind(const char* path);
// Writes what the system still holds of the file to the disk.
bool KOsFileFlush(KOSFILE file);
// A new directory (fails when it exists); an empty directory removed.
bool KOsMakeDirectory(const char* path);
// A new directory that only the current user, the administrators and the
// system may open (its own access list, none inherited from its parent; on
// the Windows 95 family, which has no access lists, a plain directory).
bool KOsMakePrivateDirectory(const char* path);
bool KOsRemoveDirectory(const char* path);
// The full form of a path relative to the current directory.
bool KOsFullPath(const char* path, char* buffer, size_t size);

// The file calls above go through this table (the platform's functions,
// KOsSys*, unless a test has put others in): the one seam over the file
// system, through which fault-injection tests make the k-th call fail.
// Nothing in the shipped programs changes it.
struct KOsFileCalls {
    KOSFILE (*open)(const char* path, int access, int creation, uint32_t hints);
    bool (*read)(KOSFILE file, void* buffer, uint32_t count, uint32_t* done);
    bool (*write)(KOSFILE file, const void* buffer, uint32_t count, uint32_t* done);
    bool (*seek)(KOSFILE file, int64_t distance, int method, uint64_t* position);
    bool (*size)(KOSFILE file, uint64_t* size);
    bool (*setEnd)(KOSFILE file);
    bool (*close)(KOSFILE file);
    bool (*remove)(const char* path);
    int (*pathKind)(const char* path);
    // Writes what the system holds of the file to the disk.
    bool (*flush)(KOSFILE file);
    bool (*makeDirectory)(const char* path);
    bool (*removeDirectory)(const char* path);
    bool (*makePrivateDirectory)(const char* path);
};
extern KOsFileCalls kosFileCalls;
extern const KOsFileCalls kosSystemFileCalls;
KOSFILE KOsSysFileOpen(const char* path, int access, int creation, uint32_t hints);
bool KOsSysFileRead(KOSFILE file, void* buffer, uint32_t count, uint32_t* done);
bool KOsSysFileWrite(KOSFILE file, const void* buffer, uint32_t count, uint32_t* done);
bool KOsSysFileSeek(KOSFILE file, int64_t distance, int method, uint64_t* position);
bool KOsSysFileSize(KOSFILE file, uint64_t* size);
bool KOsSysFileSetEnd(KOSFILE file);
bool KOsSysFileClose(KOSFILE file);
bool KOsSysFileDelete(const char* path);
// Sets last error 2 or 3 for a missing path, another code when the query
// itself failed.
int KOsSysPathKind(const char* path);
bool KOsSysFileFlush(KOSFILE file);
bool KOsSysMakeDirectory(const char* path);
bool KOsSysRemoveDirectory(const char* path);
bool KOsSysMakePrivateDirectory(const char* path);

// Events (manual or automatic reset), for signalling finished reads.
void* KOsEventCreate(bool manualReset, bool signalled);
bool KOsEventSet(void* event);
bool KOsEventReset(void* event);
// true when signalled within milliseconds (0xFFFFFFFF waits forever).
bool KOsEventWait(void* event, uint32_t milliseconds);
void KOsEventClose(void* event);

// A record of the layout of the system's asynchronous-read record
// (OVERLAPPED on Windows): the read offset goes in offset/offsetHigh, the
// finished read leaves its status in internal and its byte count in
// internalHigh and signals event when there is one.
struct KOSOVERLAPPED {
    uintptr_t internal;
    uintptr_t internalHigh;
    uint32_t offset;
    uint32_t offsetHigh;
    void* event;
};

// Libraries loaded at run time. KOsLibraryLoad first looks for an
// in-process stand-in given with KOsLibraryProvide (the host has no DLLs;
// tests use them for missing or partial libraries), then for the system's
// library of that name. Failures leave the reason in the last error (126
// when the library or function is not there).
typedef void* (*KOSPROCRESOLVER)(const char* name);
// Registers (or, with a null resolver, removes) a stand-in under a file name
// (no directory); a load by a path matches its file name part. At most 8.
bool KOsLibraryProvide(const char* name, KOSPROCRESOLVER resolver);
void* KOsLibraryLoad(const char* name);
void* KOsLibraryProc(void* library, const char* name);
void KOsLibraryFree(void* library);
// The platform's own loader, behind the stand-ins.
void* KOsSystemLibraryLoad(const char* name);
void* KOsSystemLibraryProc(void* library, const char* name);
void KOsSystemLibraryFree(void* library);
