// Product versions from the version resources of files (version.dll).
#include <windows.h>

#include "kelda/core/kmem.h"
#include "setup/install/file_version.h"
#include "setup/install/install_os.h"
#include "syslib/syslib_win.h"

static const char kModule[] = "InstSys";

bool OsSysFileVersion(const char* path, uint32_t* high, uint32_t* low) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // version.dll is not protected as a KnownDLL: taken from the system
    // directory by its full path.
    typedef DWORD(WINAPI * SizeFunction)(LPCSTR, LPDWORD);
    typedef BOOL(WINAPI * InfoFunction)(LPCSTR, DWORD, DWORD, LPVOID);
    typedef BOOL(WINAPI * QueryFunction)(LPCVOID, LPCSTR, LPVOID*, PUINT);
    SizeFunction GetFileVersionInfoSizeA =
        reinterpret_cast<SizeFunction>(reinterpret_cast<void*>(SysLibProc("version.dll", "GetFileVersionInfoSizeA")));
    InfoFunction GetFileVersionInfoA =
        reinterpret_cast<InfoFunction>(reinterpret_cast<void*>(SysLibProc("version.dll", "GetFileVersionInfoA")));
    QueryFunction VerQueryValueA =
        reinterpret_cast<QueryFunction>(reinterpret_cast<void*>(SysLibProc("version.dll", "VerQueryValueA")));
    if (!GetFileVersionInfoSizeA || !GetFileVersionInfoA || !VerQueryValueA) return false;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) return false;
    void* data = KMemAlloc(size, kModule, __LINE__, 0);
    bool ok = false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (GetFileVersionInfoA(path, handle, size, data) &&
        VerQueryValueA(data, "\\", reinterpret_cast<void**>(&info), &length) && info &&
        length >= sizeof *info) {
        if (high) *high = info->dwProductVersionMS;
        if (low) *low = info->dwProductVersionLS;
        ok = true;
    }
    KMemFree(data, kModule, __LINE__, 0);
    return ok;
}
