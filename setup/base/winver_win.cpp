// The Windows version as the system reports it.
#include <windows.h>

#include <cstring>

#include "setup/base/state.h"

static bool QueryVersion(OSVERSIONINFOA* info) {
    memset(info, 0, sizeof *info);
    info->dwOSVersionInfoSize = sizeof *info;
    return GetVersionExA(info) != 0;
}

bool GetWindowsVersion(uint32_t* platformId, uint32_t* major, uint32_t* minor) {
    OSVERSIONINFOA info;
    if (!QueryVersion(&info)) return false;
    if (platformId) *platformId = info.dwPlatformId;
    if (major) *major = info.dwMajorVersion;
    if (minor) *minor = info.dwMinorVersion;
    return true;
}

bool GetWindowsServicePack(char* buffer, size_t size) {
    if (!buffer || !size) return false;
    buffer[0] = 0;
    OSVERSIONINFOA info;
    if (!QueryVersion(&info)) return false;
    strncpy(buffer, info.szCSDVersion, size - 1);
    buffer[size - 1] = 0;
    return true;
}
