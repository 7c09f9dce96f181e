// The install layer's system calls on Windows (installSystemCalls, install_os.h).
#include <windows.h>

#include "setup/install/install_os.h"

bool OsSysMoveFileAtRestart(const char* from, const char* to) {
    DWORD flags = MOVEFILE_DELAY_UNTIL_REBOOT;
    if (to) flags |= MOVEFILE_REPLACE_EXISTING;
    return MoveFileExA(from, to, flags) != 0;
}

int OsSysExitWindows(unsigned flags, unsigned long reserved) { return ExitWindowsEx(flags, reserved); }

bool OsSysShortPathName(const char* path, char* buffer, uint32_t size) {
    DWORD n = GetShortPathNameA(path, buffer, size);
    if (n == 0) return false;
    if (n >= size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    return true;
}

uint32_t OsSysDriveType(const char* root) { return GetDriveTypeA(root); }

bool OsSysProgramPath(char* buffer, uint32_t size) {
    DWORD n = GetModuleFileNameA(nullptr, buffer, size);
    if (n == 0) return false;
    if (n >= size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    return true;
}

void* OsSysLoadLibrary(const char* path) {
    return reinterpret_cast<void*>(LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

void* OsSysLibraryFunction(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool OsSysFreeLibrary(void* library) { return FreeLibrary(static_cast<HMODULE>(library)) != 0; }

bool OsSysEnablePrivilege(const char* name, bool enable) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    bool ok = LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid) &&
              AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    DWORD error = GetLastError();
    CloseHandle(token);
    SetLastError(error);
    return ok;
}

bool OsSysRandomBytes(void* out, uint32_t size) {
    // Looked up, so that a system without CryptoAPI still starts.
    typedef BOOL(WINAPI * Acquire)(ULONG_PTR*, LPCSTR, LPCSTR, DWORD, DWORD);
    typedef BOOL(WINAPI * Generate)(ULONG_PTR, DWORD, BYTE*);
    typedef BOOL(WINAPI * Release)(ULONG_PTR, DWORD);
    HMODULE advapi = GetModuleHandleA("ADVAPI32.DLL");
    if (!advapi) return false;
    Acquire acquire = reinterpret_cast<Acquire>(GetProcAddress(advapi, "CryptAcquireContextA"));
    Generate generate = reinterpret_cast<Generate>(GetProcAddress(advapi, "CryptGenRandom"));
    Release release = reinterpret_cast<Release>(GetProcAddress(advapi, "CryptReleaseContext"));
    if (!acquire || !generate || !release) return false;
    ULONG_PTR provider = 0;
    const DWORD verifyContext = 0xF0000000u;  // CRYPT_VERIFYCONTEXT: no key container
    if (!acquire(&provider, NULL, NULL, 1 /* PROV_RSA_FULL */, verifyContext)) return false;
    bool ok = generate(provider, size, static_cast<BYTE*>(out)) != 0;
    release(provider, 0);
    return ok;
}

void OsSysEntropy(std::string* out) {
    LARGE_INTEGER counter;
    if (QueryPerformanceCounter(&counter)) out->append(reinterpret_cast<const char*>(&counter), sizeof counter);
    DWORD numbers[] = {GetTickCount(), GetCurrentProcessId(), GetCurrentThreadId()};
    out->append(reinterpret_cast<const char*>(numbers), sizeof numbers);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    out->append(reinterpret_cast<const char*>(&now), sizeof now);
    MEMORYSTATUS memory;
    memory.dwLength = sizeof memory;
    GlobalMemoryStatus(&memory);
    out->append(reinterpret_cast<const char*>(&memory), sizeof memory);
    POINT cursor = {0, 0};
    GetCursorPos(&cursor);
    out->append(reinterpret_cast<const char*>(&cursor), sizeof cursor);
}
