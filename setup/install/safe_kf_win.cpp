// The drive-readiness test on Windows (OsSysDriveReady, the system's
// installCalls.driveReady).
//
// The drive is that of the path ("X:...") or else that of the current
// directory. GetDriveType tells unknown drives and drives without a root
// (not ready) from removable and CD-ROM drives, which are ready only with a
// medium in them: a medium is present when the volume information of the
// drive's root can be read. The system's critical-error box ("drive not
// ready") is kept off during that query.
//
// GetDriveType is a round trip to the system's mount manager (under Wine
// another process), and the test runs before every file is opened: a drive
// found fixed, remote or a RAM disk is always ready, so that answer is kept
// for its letter, and only the other drives are asked again each time.
#include <windows.h>

#include "setup/install/install_os.h"

static volatile LONG alwaysReady[26];

// The letter of the path's drive, or of the current directory's, as 0..25
// (-1 when there is none, as for a network path).
static int DriveIndex(const char* path) {
    char letter = 0;
    if (path && path[0] && path[1] == ':') {
        letter = path[0];
    } else {
        char current[MAX_PATH];
        DWORD n = GetCurrentDirectoryA(sizeof current, current);
        if (n > 1 && n < sizeof current && current[1] == ':') letter = current[0];
    }
    if (letter >= 'a' && letter <= 'z') return letter - 'a';
    if (letter >= 'A' && letter <= 'Z') return letter - 'A';
    return -1;
}

bool OsSysDriveReady(const char* path) {
    // A null root makes both queries use the root of the current directory.
    char root[4] = "?:\\";
    const char* query = nullptr;
    if (path && path[0] && path[1] == ':') {
        root[0] = path[0];
        query = root;
    }
    int index = DriveIndex(path);
    if (index >= 0 && alwaysReady[index]) return true;
    UINT type = GetDriveTypeA(query);
    if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) {
        SetLastError(ERROR_INVALID_DRIVE);
        return false;
    }
    if (type != DRIVE_REMOVABLE && type != DRIVE_CDROM) {
        if (index >= 0) InterlockedExchange(&alwaysReady[index], 1);
        return true;
    }
    UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    DWORD serial = 0, maxComponent = 0, flags = 0;
    BOOL present = GetVolumeInformationA(query, nullptr, 0, &serial, &maxComponent, &flags, nullptr, 0);
    DWORD error = GetLastError();
    SetErrorMode(oldMode);
    if (!present) {
        SetLastError(error ? error : ERROR_NOT_READY);
        return false;
    }
    return true;
}
