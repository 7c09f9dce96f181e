// Code from the system directory only. Every program of the package (the
// setup, the uninstaller, the update wizard, kvoedirfix) imports statically
// only libraries that Windows loads from the system directory whatever lies
// beside the program (KnownDLLs, see docs/security.md); every other system
// library is loaded here by its full path in the system directory, and its
// functions are found with GetProcAddress. Header only and without
// dependencies, so that programs with no layer of the runtime use it too.
#pragma once
#include <windows.h>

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
