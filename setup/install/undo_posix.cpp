// The install run on the host: no dialog and no thread; the worker runs at
// once on the calling thread. Drive letters are all the host's file system
// (statvfs of "/"), or the figures a test sets.
#include <sys/statvfs.h>

#include <cstdlib>

#include "kelda/core/os.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/install/undo.h"

bool OsRunProgress() { return RunInstallWithoutDialog(); }

// KVOE_HOST_FREE_KB, when set, is the free space of every drive.
bool OsDriveFreeBytes(char, double* bytes) {
    const char* fixed = getenv("KVOE_HOST_FREE_KB");
    if (fixed) {
        *bytes = atof(fixed) * 1024.0;
        return true;
    }
    struct statvfs st;
    if (statvfs("/", &st) != 0) {
        KOsSetLastError(21);
        return false;
    }
    *bytes = static_cast<double>(st.f_bavail) * st.f_frsize;
    return true;
}

bool OsDriveClusterBytes(char, uint32_t* bytes) {
    struct statvfs st;
    if (statvfs("/", &st) != 0) {
        KOsSetLastError(21);
        return false;
    }
    *bytes = static_cast<uint32_t>(st.f_frsize);
    return true;
}
