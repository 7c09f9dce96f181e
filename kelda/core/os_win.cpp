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

namespace {
// advapi32 is a KnownDLL and imported already; its security functions are
// found by name so that the program still starts where they are missing.
FARPROC Advapi(const char* name) {
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    return advapi ? GetProcAddress(advapi, name) : nullptr;
}

// The access list of a private directory: full access for the process's
// user, the administrators and the system, inherited by what is made in it.
struct PrivateAcl {
    alignas(8) unsigned char acl[512];
    alignas(8) unsigned char user[128];
    SECURITY_DESCRIPTOR descriptor;
};

bool MakePrivateDescriptor(PrivateAcl* p) {
    typedef BOOL(WINAPI * OpenTokenFn)(HANDLE, DWORD, PHANDLE);
    typedef BOOL(WINAPI * TokenInfoFn)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
    typedef BOOL(WINAPI * AllocSidFn)(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                      DWORD, DWORD, PSID*);
    typedef PVOID(WINAPI * FreeSidFn)(PSID);
    typedef BOOL(WINAPI * InitAclFn)(PACL, DWORD, DWORD);
    typedef BOOL(WINAPI * AddAceFn)(PACL, DWORD, DWORD, DWORD, PSID);
    typedef BOOL(WINAPI * InitSdFn)(PSECURITY_DESCRIPTOR, DWORD);
    typedef BOOL(WINAPI * SetDaclFn)(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL);
    typedef BOOL(WINAPI * SetControlFn)(PSECURITY_DESCRIPTOR, SECURITY_DESCRIPTOR_CONTROL, SECURITY_DESCRIPTOR_CONTROL);
    OpenTokenFn openToken = reinterpret_cast<OpenTokenFn>(reinterpret_cast<void*>(Advapi("OpenProcessToken")));
    TokenInfoFn tokenInfo = reinterpret_cast<TokenInfoFn>(reinterpret_cast<void*>(Advapi("GetTokenInformation")));
    AllocSidFn allocSid = reinterpret_cast<AllocSidFn>(reinterpret_cast<void*>(Advapi("AllocateAndInitializeSid")));
    FreeSidFn freeSid = reinterpret_cast<FreeSidFn>(reinterpret_cast<void*>(Advapi("FreeSid")));
    InitAclFn initAcl = reinterpret_cast<InitAclFn>(reinterpret_cast<void*>(Advapi("InitializeAcl")));
    AddAceFn addAce = reinterpret_cast<AddAceFn>(reinterpret_cast<void*>(Advapi("AddAccessAllowedAceEx")));
    InitSdFn initSd = reinterpret_cast<InitSdFn>(reinterpret_cast<void*>(Advapi("InitializeSecurityDescriptor")));
    SetDaclFn setDacl = reinterpret_cast<SetDaclFn>(reinterpret_cast<void*>(Advapi("SetSecurityDescriptorDacl")));
    // Windows 2000 and later: without the protection the parent's
    // inheritable entries would be merged in. NT 4 does not merge them.
    SetControlFn setControl =
        reinterpret_cast<SetControlFn>(reinterpret_cast<void*>(Advapi("SetSecurityDescriptorControl")));
    if (!openToken || !tokenInfo || !allocSid || !freeSid || !initAcl || !initSd || !setDacl) return false;
    // NT 4 has AddAccessAllowedAceEx only from SP4 on: the plain form there,
    // with the inheritance flags set on the entries afterwards.
    typedef BOOL(WINAPI * AddPlainFn)(PACL, DWORD, DWORD, PSID);
    typedef BOOL(WINAPI * GetAceFn)(PACL, DWORD, LPVOID*);
    AddPlainFn addPlain = reinterpret_cast<AddPlainFn>(reinterpret_cast<void*>(Advapi("AddAccessAllowedAce")));
    GetAceFn getAce = reinterpret_cast<GetAceFn>(reinterpret_cast<void*>(Advapi("GetAce")));
    if (!addAce && (!addPlain || !getAce)) return false;
    HANDLE token = nullptr;
    if (!openToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD length = 0;
    bool ok = tokenInfo(token, TokenUser, p->user, sizeof p->user, &length) != 0;
    CloseHandle(token);
    if (!ok) return false;
    PSID user = reinterpret_cast<TOKEN_USER*>(p->user)->User.Sid;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr, system = nullptr;
    if (!allocSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins)) return false;
    if (!allocSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) {
        freeSid(admins);
        return false;
    }
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    PACL acl = reinterpret_cast<PACL>(p->acl);
    ok = initAcl(acl, sizeof p->acl, ACL_REVISION) != 0;
    PSID sids[] = {user, admins, system};
    for (DWORD i = 0; i < 3 && ok; ++i) {
        if (addAce) {
            ok = addAce(acl, ACL_REVISION, inherit, GENERIC_ALL, sids[i]) != 0;
        } else {
            ACE_HEADER* header = nullptr;
            ok = addPlain(acl, ACL_REVISION, GENERIC_ALL, sids[i]) && getAce(acl, i, reinterpret_cast<LPVOID*>(&header));
            if (ok) header->AceFlags |= static_cast<BYTE>(inherit);
        }
    }
    ok = ok && initSd(&p->descriptor, SECURITY_DESCRIPTOR_REVISION) && setDacl(&p->descriptor, TRUE, acl, FALSE);
    if (ok && setControl) ok = setControl(&p->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) != 0;
    freeSid(admins);
    freeSid(system);
    return ok;
}
}  // namespace

bool KOsSysMakePrivateDirectory(const char* path) {
    OSVERSIONINFOA version;
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return false;
    // The Windows 95 family has no access lists: a plain directory.
    if (version.dwPlatformId != VER_PLATFORM_WIN32_NT) return CreateDirectoryA(path, nullptr) != 0;
    PrivateAcl p;
    if (!MakePrivateDescriptor(&p)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &p.descriptor, FALSE};
    return CreateDirectoryA(path, &attributes) != 0;
}

bool KOsRandomBytes(void* buffer, size_t size) {
    typedef BOOL(WINAPI * AcquireFn)(HCRYPTPROV*, LPCSTR, LPCSTR, DWORD, DWORD);
    typedef BOOL(WINAPI * GenFn)(HCRYPTPROV, DWORD, BYTE*);
    typedef BOOL(WINAPI * ReleaseFn)(HCRYPTPROV, DWORD);
    AcquireFn acquire = reinterpret_cast<AcquireFn>(reinterpret_cast<void*>(Advapi("CryptAcquireContextA")));
    GenFn gen = reinterpret_cast<GenFn>(reinterpret_cast<void*>(Advapi("CryptGenRandom")));
    ReleaseFn release = reinterpret_cast<ReleaseFn>(reinterpret_cast<void*>(Advapi("CryptReleaseContext")));
    HCRYPTPROV provider = 0;
    if (acquire && gen && release && acquire(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        bool ok = gen(provider, static_cast<DWORD>(size), static_cast<BYTE*>(buffer)) != 0;
        release(provider, 0);
        if (ok) return true;
    }
    // No CryptoAPI: timers and ids, stirred. Not secret, but not the
    // process id alone either.
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t x = static_cast<uint64_t>(counter.QuadPart) ^ (static_cast<uint64_t>(now.dwLowDateTime) << 32) ^
                 now.dwHighDateTime ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 16) ^ GetTickCount() ^
                 (static_cast<uint64_t>(GetCurrentThreadId()) << 40) ^ reinterpret_cast<uintptr_t>(&counter);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < size; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        out[i] = static_cast<uint8_t>(x >> 56);
    }
    return false;
}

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
