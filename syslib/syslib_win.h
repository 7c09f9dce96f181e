// Code from the system directory only, and the private places the
// package's programs put their own code in. Every program of the package
// (the setup, the uninstaller, the update wizard, kvoedirfix) imports
// statically only libraries that Windows loads from the system directory
// whatever lies beside the program (KnownDLLs, see docs/security.md); every
// other system library is loaded here by its full path in the system
// directory, and its functions are found with GetProcAddress. Also here:
// private directories (an access list of their own) and random bytes for
// names nobody can guess. Header only and without dependencies, so that the
// programs with no layer of the runtime use it too.
#pragma once
#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

// The full path of a library in the system directory; false when it does not fit.
inline bool SysLibPath(const char* name, char* path, size_t size) {
    char directory[MAX_PATH];
    UINT n = GetSystemDirectoryA(directory, sizeof directory);
    if (n == 0 || n >= sizeof directory) return false;
    const char* separator = directory[n - 1] == '\\' ? "" : "\\";
    int written = snprintf(path, size, "%s%s%s", directory, separator, name);
    return written > 0 && static_cast<size_t>(written) < size;
}

// Loads a system library by its full path (no box on the older systems
// when it is missing). A name with a directory part is refused.
inline HMODULE SysLibLoad(const char* name) {
    char path[MAX_PATH + 32];
    if (strpbrk(name, "\\/:") || !SysLibPath(name, path, sizeof path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(path);
    DWORD error = GetLastError();
    SetErrorMode(old);
    if (!module) SetLastError(error);
    return module;
}

// A function of a system library, the library loaded once for the
// program's life; null when either is missing.
inline FARPROC SysLibProc(const char* library, const char* name) {
    HMODULE module = GetModuleHandleA(library);
    char path[MAX_PATH + 32];
    // Only the copy in the system directory counts as loaded already.
    if (module) {
        char loaded[MAX_PATH + 32];
        DWORD n = GetModuleFileNameA(module, loaded, sizeof loaded);
        if (!SysLibPath(library, path, sizeof path) || n == 0 || n >= sizeof loaded || lstrcmpiA(loaded, path) != 0)
            module = nullptr;
    }
    if (!module) module = SysLibLoad(library);
    return module ? GetProcAddress(module, name) : nullptr;
}

// Takes the program's folder and the current directory out of the search
// for libraries loaded by name later on, where the system can (Windows 7
// with update KB2533623 and later: SetDefaultDllDirectories; XP SP1 and
// later: SetDllDirectory). Found with GetProcAddress, so that Windows 95 and
// NT 4 still start. Called first thing in WinMain.
inline void SysLibRestrictSearch() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFunction)(DWORD);
    typedef BOOL(WINAPI * SetDllDirectoryFunction)(LPCSTR);
    SetDefaultDllDirectoriesFunction setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    SetDllDirectoryFunction setDirectory = reinterpret_cast<SetDllDirectoryFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
    const DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
    if (setDefault) setDefault(kSearchSystem32);
    // An empty string removes the current directory from the search.
    if (setDirectory) setDirectory("");
}

// The few functions of libraries that are not KnownDLLs.
inline void SysInitCommonControls() {
    typedef void(WINAPI * Function)();
    Function f = reinterpret_cast<Function>(reinterpret_cast<void*>(SysLibProc("comctl32.dll", "InitCommonControls")));
    if (f) f();
}

// The full path of a file in the running program's own folder; false when
// it does not fit. Programs started by the package's programs are started
// by such a path, never by a bare name that the search path resolves.
inline bool SysLibBesideProgram(const char* name, char* path, size_t size) {
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    if (n == 0 || n >= sizeof self) return false;
    char* slash = strrchr(self, '\\');
    if (!slash) return false;
    slash[1] = 0;
    int written = snprintf(path, size, "%s%s", self, name);
    return written > 0 && static_cast<size_t>(written) < size;
}

// advapi32 is a KnownDLL and imported already; its security functions are
// found by name so that the program still starts where they are missing.
inline FARPROC SysLibAdvapi(const char* name) {
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    return advapi ? GetProcAddress(advapi, name) : nullptr;
}

// The access list of a private directory: full access for the process's
// user, the administrators and the system, inherited by what is made in it.
struct SysLibPrivateAcl {
    alignas(8) unsigned char acl[512];
    alignas(8) unsigned char user[128];
    SECURITY_DESCRIPTOR descriptor;
};

inline bool SysLibPrivateDescriptor(SysLibPrivateAcl* p) {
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
    OpenTokenFn openToken = reinterpret_cast<OpenTokenFn>(reinterpret_cast<void*>(SysLibAdvapi("OpenProcessToken")));
    TokenInfoFn tokenInfo = reinterpret_cast<TokenInfoFn>(reinterpret_cast<void*>(SysLibAdvapi("GetTokenInformation")));
    AllocSidFn allocSid = reinterpret_cast<AllocSidFn>(reinterpret_cast<void*>(SysLibAdvapi("AllocateAndInitializeSid")));
    FreeSidFn freeSid = reinterpret_cast<FreeSidFn>(reinterpret_cast<void*>(SysLibAdvapi("FreeSid")));
    InitAclFn initAcl = reinterpret_cast<InitAclFn>(reinterpret_cast<void*>(SysLibAdvapi("InitializeAcl")));
    AddAceFn addAce = reinterpret_cast<AddAceFn>(reinterpret_cast<void*>(SysLibAdvapi("AddAccessAllowedAceEx")));
    InitSdFn initSd = reinterpret_cast<InitSdFn>(reinterpret_cast<void*>(SysLibAdvapi("InitializeSecurityDescriptor")));
    SetDaclFn setDacl = reinterpret_cast<SetDaclFn>(reinterpret_cast<void*>(SysLibAdvapi("SetSecurityDescriptorDacl")));
    // Windows 2000 and later: without the protection the parent's
    // inheritable entries would be merged in. NT 4 does not merge them.
    SetControlFn setControl =
        reinterpret_cast<SetControlFn>(reinterpret_cast<void*>(SysLibAdvapi("SetSecurityDescriptorControl")));
    if (!openToken || !tokenInfo || !allocSid || !freeSid || !initAcl || !initSd || !setDacl) return false;
    // NT 4 has AddAccessAllowedAceEx only from SP4 on: the plain form there,
    // with the inheritance flags set on the entries afterwards.
    typedef BOOL(WINAPI * AddPlainFn)(PACL, DWORD, DWORD, PSID);
    typedef BOOL(WINAPI * GetAceFn)(PACL, DWORD, LPVOID*);
    AddPlainFn addPlain = reinterpret_cast<AddPlainFn>(reinterpret_cast<void*>(SysLibAdvapi("AddAccessAllowedAce")));
    GetAceFn getAce = reinterpret_cast<GetAceFn>(reinterpret_cast<void*>(SysLibAdvapi("GetAce")));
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

// A new directory that only the process's user, the administrators and the
// system may open; on the Windows 95 family (no access lists) a plain one.
inline bool SysLibMakePrivateDirectory(const char* path) {
    OSVERSIONINFOA version;
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return false;
    // The Windows 95 family has no access lists: a plain directory.
    if (version.dwPlatformId != VER_PLATFORM_WIN32_NT) return CreateDirectoryA(path, nullptr) != 0;
    SysLibPrivateAcl p;
    if (!SysLibPrivateDescriptor(&p)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &p.descriptor, FALSE};
    return CreateDirectoryA(path, &attributes) != 0;
}

// size bytes from CryptGenRandom; without CryptoAPI (Windows 95 before
// OSR2 and Internet Explorer 3) a mix of timers and ids, and false.
inline bool SysLibRandom(void* buffer, size_t size) {
    typedef BOOL(WINAPI * AcquireFn)(HCRYPTPROV*, LPCSTR, LPCSTR, DWORD, DWORD);
    typedef BOOL(WINAPI * GenFn)(HCRYPTPROV, DWORD, BYTE*);
    typedef BOOL(WINAPI * ReleaseFn)(HCRYPTPROV, DWORD);
    AcquireFn acquire = reinterpret_cast<AcquireFn>(reinterpret_cast<void*>(SysLibAdvapi("CryptAcquireContextA")));
    GenFn gen = reinterpret_cast<GenFn>(reinterpret_cast<void*>(SysLibAdvapi("CryptGenRandom")));
    ReleaseFn release = reinterpret_cast<ReleaseFn>(reinterpret_cast<void*>(SysLibAdvapi("CryptReleaseContext")));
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
