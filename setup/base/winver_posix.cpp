// Host builds run on no Windows version: the query fails (error 50, not
// supported), as on a system that cannot tell.
#include "kelda/core/os.h"
#include "setup/base/state.h"

bool GetWindowsVersion(uint32_t*, uint32_t*, uint32_t*) {
    KOsSetLastError(50);
    return false;
}

bool GetWindowsServicePack(char* buffer, size_t size) {
    if (buffer && size) buffer[0] = 0;
    KOsSetLastError(50);
    return false;
}
