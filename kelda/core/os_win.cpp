// The operating-system layer on Windows: thin wrappers over Win32.
#include "kelda/core/os.h"

#include <windows.h>
#include <wincrypt.h>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "syslib/syslib_win.h"

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(KOSLOCK::storage), "lock storage");

void KOsLockInit(KOSLOCK* lock) { InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(lock->storage)); }
void KOsLockEnter(KOSLOCK* lock) { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(lock->storage)); }
void KOsLockLeave(KOSLOCK* lock) { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(lock->storage)); }
void KOsLockDelete(KOSLOCK* lock) { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(lock->storage)); }

int32_t KOsInterlockedIncrement(volatile int32_t* v) { return InterlockedIncrement(reinterpret_cast<volatile LONG*>(v)); }
int32_t KOsInterlockedDecrement(volatile int32_t* v) { return InterlockedDecrement(reinterpret_cast<volatile LONG*>(v)); }
int32_t KOsInterlockedExchange(volatile int32_t* v, int32_t n) { return InterlockedExchange(reinterpret_cast<volatile LONG*>(v), n); }
// InterlockedCompareExchange is missing from Windows 95's kernel32, so the
// compiler's own lock cmpxchg (i486 and later) is used instead.
int32_t KOsInterlockedCompareExchange(volatile int32_t* v, int32_t n, int32_t cmp) {
    __atomic_compare_exchange_n(v, &cmp, n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return cmp;
}
void KOsYield() { Sleep(0); }

void* KOsReserve(size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS); }
bool KOsCommit(void* address, size_t size) { return VirtualAlloc(address, size, MEM_COMMIT, PAGE_READWRITE) != nullptr; }
bool KOsRelease(void* base, size_t) { return VirtualFree(base, 0, MEM_RELEASE) != 0; }
void* KOsReserveCommit(size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

uint32_t KOsPageSize() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize;
}

void KOsSetLastError(uint32_t code) { SetLastError(code); }
uint32_t KOsGetLastError() { return GetLastError(); }

bool KOsModulePath(char* buffer, size_t size) {
    if (!buffer || !size) return false;
    DWORD n = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
    if (n == 0 || n >= size) { buffer[0] = 0; return false; }
    return true;
}

bool KOsSystemMessage(uint32_t code, char* buffer, size_t size) {
    if (!buffer || !size) return false;
    buffer[0] = 0;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, static_cast<DWORD>(size), nullptr);
    return n != 0;
}

bool KOsLoadString(uint32_t id, char* buffer, size_t size) {
    if (!buffer || !size) return false;
    buffer[0] = 0;
    return LoadStringA(GetModuleHandleA(nullptr), id, buffer, static_cast<int>(size)) > 0;
}

bool KOsRegRead(int hive, const char* keyPath, const char* valueName, uint32_t* type,
                void* buffer, uint32_t size, uint32_t* length, bool* keyOpened) {
    if (length) *length = 0;
    HKEY key;
    LONG rc = RegOpenKeyExA(hive ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key);
    if (keyOpened) *keyOpened = rc == ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) { SetLastError(rc); return false; }
    DWORD t = 0, n = size;
    rc = RegQueryValueExA(key, valueName, nullptr, &t, static_cast<BYTE*>(buffer), &n);
    RegCloseKey(key);
    if (type) *type = t;
    if (length) *length = n;
    if (rc != ERROR_SUCCESS) { SetLastError(rc); return false; }
    return true;
}

int KOsReportBox(const char* title, const char* text, int buttons) {
    UINT style = MB_ICONSTOP | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST |
                 (buttons ? MB_YESNOCANCEL : MB_OKCANCEL);
    return MessageBoxA(nullptr, text, title, style);
}

void KOsDebugOutput(const char* line) { OutputDebugStringA(line); }

// IsDebuggerPresent is missing on Windows 95, so it is looked up at run time;
// without a debugger the break is skipped rather than crashing the process.
void KOsDebugBreak() {
    typedef BOOL(WINAPI * IsDebuggerPresentFn)();
    HMODULE k = GetModuleHandleA("kernel32.dll");
    IsDebuggerPresentFn present = k ? reinterpret_cast<IsDebuggerPresentFn>(
        reinterpret_cast<void*>(GetProcAddress(k, "IsDebuggerPresent"))) : nullptr;
    if (present && present()) DebugBreak();
}

void KOsTerminate(uint32_t exitCode) {
    KOsRunTerminateHook();
    TerminateProcess(GetCurrentProcess(), exitCode);
    ExitProcess(exitCode);
}

// On the Windows 95 family (high bit of the version set) a process that is
// already exiting reports no exit code of STILL_ACTIVE.
bool KOsProcessExiting() {
    if (!(GetVersion() & 0x80000000u)) return false;
    DWORD code = STILL_ACTIVE;
    if (!GetExitCodeProcess(GetCurrentProcess(), &code)) return false;
    return code != STILL_ACTIVE;
}

bool KOsModuleMessage(uint32_t code, char* buffer, size_t size) {
    if (!buffer || !size) return false;
    buffer[0] = 0;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                             GetModuleHandleA(nullptr), code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             buffer, static_cast<DWORD>(size), nullptr);
    return n != 0;
}

bool KOsProgramName(char* buffer, size_t size) {
    char path[MAX_PATH];
    if (!buffer || !size || !KOsModulePath(path, sizeof path)) return false;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(path, &fd);
    const char* name;
    if (h != INVALID_HANDLE_VALUE) {
        FindClose(h);
        name = fd.cFileName;
    } else {
        const char* slash = strrchr(path, '\\');
        name = slash ? slash + 1 : path;
    }
    lstrcpynA(buffer, name, static_cast<int>(size));
    return true;
}

// Files.
static_assert(sizeof(KOSOVERLAPPED) == sizeof(OVERLAPPED), "overlapped record layout");
static_assert(offsetof(KOSOVERLAPPED, offset) == offsetof(OVERLAPPED, Offset), "overlapped record layout");
static_assert(offsetof(KOSOVERLAPPED, event) == offsetof(OVERLAPPED, hEvent), "overlapped record layout");

KOSFILE KOsSysFileOpen(const char* path, int access, int creation, uint32_t hints) {
    static const DWORD dispositions[] = {OPEN_EXISTING, CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS};
    DWORD rights = access == KOS_FILE_READWRITE ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (hints & KOS_FILE_SEQUENTIAL) attributes |= FILE_FLAG_SEQUENTIAL_SCAN;
    HANDLE h = CreateFileA(path, rights, FILE_SHARE_READ, nullptr, dispositions[creation & 3], attributes, nullptr);
    return h == INVALID_HANDLE_VALUE ? KOS_INVALID_FILE : reinterpret_cast<KOSFILE>(h);
}

bool KOsSysFileRead(KOSFILE file, void* buffer, uint32_t count, uint32_t* done) {
    DWORD n = 0;
    BOOL ok = ReadFile(reinterpret_cast<HANDLE>(file), buffer, count, &n, nullptr);
    if (done) *done = n;
    return ok != 0;
}

bool KOsSysFileWrite(KOSFILE file, const void* buffer, uint32_t count, uint32_t* done) {
    DWORD n = 0;
    BOOL ok = WriteFile(reinterpret_cast<HANDLE>(file), buffer, count, &n, nullptr);
    if (done) *done = n;
    if (ok && n < count) {
        SetLastError(ERROR_DISK_FULL);
        return false;
    }
    return ok != 0;
}

bool KOsSysFileSeek(KOSFILE file, int64_t distance, int method, uint64_t* position) {
    static const DWORD methods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    LONG high = static_cast<LONG>(distance >> 32);
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(reinterpret_cast<HANDLE>(file), static_cast<LONG>(distance & 0xFFFFFFFFu), &high,
                               methods[method % 3]);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
    if (position) *position = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low;
    return true;
}

bool KOsSysFileSize(KOSFILE file, uint64_t* size) {
    DWORD high = 0;
    SetLastError(NO_ERROR);
    DWORD low = GetFileSize(reinterpret_cast<HANDLE>(file), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    *size = (static_cast<uint64_t>(high) << 32) | low;
    return true;
}

bool KOsSysFileSetEnd(KOSFILE file) { return SetEndOfFile(reinterpret_cast<HANDLE>(file)) != 0; }
bool KOsSysFileClose(KOSFILE file) { return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0; }
bool KOsSysFileDelete(const char* path) { return DeleteFileA(path) != 0; }
bool KOsSysFileFlush(KOSFILE file) { return FlushFileBuffers(reinterpret_cast<HANDLE>(file)) != 0; }

int KOsSysPathKind(const char* path) {
    DWORD a = GetFileAttributesA(path);
    if (a == INVALID_FILE_ATTRIBUTES) return 0;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? 2 : 1;
}

bool KOsSysMakeDirectory(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }
bool KOsSysRemoveDirectory(const char* path) { return RemoveDirectoryA(path) != 0; }

uint32_t KOsProcessId() { return GetCurrentProcessId(); }

// Both in syslib_win.h, which the programs without the runtime share.
bool KOsSysMakePrivateDirectory(const char* path) { return SysLibMakePrivateDirectory(path); }
bool KOsRandomBytes(void* buffer, size_t size) { return SysLibRandom(buffer, size); }

bool KOsTempDirectory(char* buffer, size_t size) {
    if (!buffer || !size) return false;
    DWORD n = GetTempPathA(static_cast<DWORD>(size), buffer);
    return n != 0 && n < size;
}

bool KOsFullPath(const char* path, char* buffer, size_t size) {
    char* part = nullptr;
    DWORD n = GetFullPathNameA(path, static_cast<DWORD>(size), buffer, &part);
    return n != 0 && n < size;
}

void* KOsEventCreate(bool manualReset, bool signalled) {
    return CreateEventA(nullptr, manualReset, signalled, nullptr);
}
bool KOsEventSet(void* event) { return SetEvent(event) != 0; }
bool KOsEventReset(void* event) { return ResetEvent(event) != 0; }
bool KOsEventWait(void* event, uint32_t milliseconds) {
    return WaitForSingleObject(event, milliseconds) == WAIT_OBJECT_0;
}
void KOsEventClose(void* event) {
    if (event) CloseHandle(event);
}

// No "file not found" box on the older systems when the library is missing.
// A bare name is a system library: loaded by its full path in the system
// directory, never from the program's folder or the current directory.
void* KOsSystemLibraryLoad(const char* name) {
    if (!strpbrk(name, "\\/:")) return reinterpret_cast<void*>(SysLibLoad(name));
    UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(name);
    DWORD error = GetLastError();
    SetErrorMode(old);
    if (!module) SetLastError(error);
    return reinterpret_cast<void*>(module);
}
void* KOsSystemLibraryProc(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void KOsSystemLibraryFree(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
