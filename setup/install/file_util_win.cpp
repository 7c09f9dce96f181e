// File utilities: the services that call Windows directly.
#include <windows.h>

#include <cstring>

#include "setup/install/file_util.h"
#include "setup/install/install_os.h"

bool FsSysCurrentDirectory(char* buffer, uint32_t size) {
    DWORD n = GetCurrentDirectoryA(size, buffer);
    if (n == 0) return false;
    if (n >= size) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return false;
    }
    return true;
}

bool FsSysSetCurrentDirectory(const char* path) { return SetCurrentDirectoryA(path) != 0; }

static bool Directory(UINT n, uint32_t size) {
    if (n == 0) return false;
    if (n >= size) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return false;
    }
    return true;
}

bool FsSysWindowsDirectory(char* buffer, uint32_t size) {
    return Directory(GetWindowsDirectoryA(buffer, size), size);
}

bool FsSysSystemDirectory(char* buffer, uint32_t size) {
    return Directory(GetSystemDirectoryA(buffer, size), size);
}

