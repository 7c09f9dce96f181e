// Opening a /LOG= file, shared by the setup and the uninstaller, which run
// with administrator rights on a path anyone may have prepared: an existing
// symbolic link, junction or other reparse point is refused rather than
// followed (it could point at a system file), as are a second hard link to
// the file, a folder and anything that is no disk file (a device). An
// existing plain file is emptied only after these checks.
//
// NT: the file is opened with FILE_FLAG_OPEN_REPARSE_POINT, so a link is
// opened as itself and its attributes show it. Where the system can say
// which file a handle finally names (GetFinalPathNameByHandleA, Vista on;
// Wine, whose Unix links show no reparse attribute), that must be the file
// asked for: a link in the path or of the file itself is refused, and a
// file the open made elsewhere is deleted again. The Windows 95 family has
// no links or reparse points (and would not know the flag): there the
// folder and device checks remain.
#pragma once
#include <windows.h>

#include <cstring>

// Whether the handle's final path is path itself (true where the system
// cannot tell).
inline bool LogFileIsPath(HANDLE file, const char* path) {
    typedef DWORD(WINAPI * FinalPath)(HANDLE, LPSTR, DWORD, DWORD);
    typedef DWORD(WINAPI * LongPath)(LPCSTR, LPSTR, DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FinalPath finalPath = reinterpret_cast<FinalPath>(GetProcAddress(kernel, "GetFinalPathNameByHandleA"));
    LongPath longPath = reinterpret_cast<LongPath>(GetProcAddress(kernel, "GetLongPathNameA"));
    if (!finalPath) return true;
    char final[2 * MAX_PATH], full[2 * MAX_PATH], wanted[2 * MAX_PATH];
    DWORD n = finalPath(file, final, sizeof final, 0);
    if (n == 0 || n >= sizeof final) return false;
    const char* f = final;
    char unc[2 * MAX_PATH];
    if (strncmp(f, "\\\\?\\UNC\\", 8) == 0) {
        unc[0] = unc[1] = '\\';
        lstrcpynA(unc + 2, f + 8, sizeof unc - 2);
        f = unc;
    } else if (strncmp(f, "\\\\?\\", 4) == 0) {
        f += 4;
    }
    char* name = nullptr;
    n = GetFullPathNameA(path, sizeof full, full, &name);
    if (n == 0 || n >= sizeof full) return false;
    const char* w = full;
    if (longPath) {
        n = longPath(full, wanted, sizeof wanted);
        if (n > 0 && n < sizeof wanted) w = wanted;
    }
    return lstrcmpiA(f, w) == 0;
}

inline HANDLE OpenLogFile(const char* path) {
    const bool nt = (GetVersion() & 0x80000000u) == 0;
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (nt ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    // An existing file as it is (nothing truncated before the checks), else a new one.
    bool made = false;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, flags, nullptr);
        made = file != INVALID_HANDLE_VALUE;
    }
    if (file == INVALID_HANDLE_VALUE) return file;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
              !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
              info.nNumberOfLinks <= 1 && LogFileIsPath(file, path);
    if (ok) ok = SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(file);
    if (!ok) {
        CloseHandle(file);
        if (made) DeleteFileA(path);  // made through a link: not left where it points
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}
