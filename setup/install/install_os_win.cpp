// The install items' system services on Windows.
#include <windows.h>

#include "setup/install/install_os.h"
#include "setup/install/seams.h"

bool OsRemoveDirectory(const char* path) { return RemoveDirectoryA(path) != 0; }

bool OsMoveFileAtRestart(const char* from, const char* to) {
    if (installSeams.restartMove) return installSeams.restartMove(from, to);
    DWORD flags = MOVEFILE_DELAY_UNTIL_REBOOT;
    if (to) flags |= MOVEFILE_REPLACE_EXISTING;
    return MoveFileExA(from, to, flags) != 0;
}

bool OsShortPathName(const char* path, char* buffer, uint32_t size) {
    DWORD n = GetShortPathNameA(path, buffer, size);
    if (n == 0) return false;
    if (n >= size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    return true;
}

uint32_t OsDriveType(const char* root) { return GetDriveTypeA(root); }
