// Opening a /LOG= file, shared by the setup and the uninstaller, which run
// with administrator rights on a path anyone may have prepared: an existing
// symbolic link, junction or other reparse point is refused rather than
// followed (it could point at a system file), as are a second hard link to
// the file, a folder and anything that is no disk file (a device). An
// existing plain file is emptied only after these checks.
//
// NT: the file is opened with FILE_FLAG_OPEN_REPARSE_POINT, so a link is
// opened as itself and its attributes show it. The Windows 95 family has
// no links or reparse points (and would not know the flag): there the
// folder and device checks remain.
#pragma once
#include <windows.h>

inline HANDLE OpenLogFile(const char* path) {
    const bool nt = (GetVersion() & 0x80000000u) == 0;
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (nt ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
              !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
              info.nNumberOfLinks <= 1;
    if (ok) ok = SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(file);
    if (!ok) {
        CloseHandle(file);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}
