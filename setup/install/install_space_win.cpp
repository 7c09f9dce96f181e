/*
 * Asks Windows for a drive's cluster size and its free bytes. Each query builds the root path from
 * the letter and returns false, with the result left as it was, when Windows gives no answer. Free
 * bytes come from the 64-bit call, or from cluster counts where that call is absent or fails.
 */
#include <windows.h>

#include "setup/install/install_space.h"

bool OsSysDriveClusterBytes(char letter, uint32_t* bytes) {
    char root[4] = {letter, ':', '\\', 0};
    DWORD sectors = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceA(root, &sectors, &bytesPerSector, &freeClusters, &clusters)) return false;
    *bytes = sectors * bytesPerSector;
    return true;
}

// GetDiskFreeSpaceExA came with Windows 95 OSR2 and NT 4: looked up at run
// time, with GetDiskFreeSpaceA's 2 GB-capped figures as the fallback.
typedef BOOL(WINAPI* FreeSpaceEx)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);

bool OsSysDriveFreeBytes(char letter, double* bytes) {
    char root[4] = {letter, ':', '\\', 0};
    static FreeSpaceEx ex = reinterpret_cast<FreeSpaceEx>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetDiskFreeSpaceExA")));
    if (ex) {
        ULARGE_INTEGER available, total, free;
        // The first figure is what the calling user may use, which a disk quota can make less than
        // the drive's free total.
        if (ex(root, &available, &total, &free)) {
            *bytes = static_cast<double>(available.QuadPart);
            return true;
        }
    }
    DWORD sectors = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    // The counts are multiplied as double, since a 32-bit product would wrap at 4 GB.
    if (!GetDiskFreeSpaceA(root, &sectors, &bytesPerSector, &freeClusters, &clusters)) return false;
    *bytes = static_cast<double>(freeClusters) * sectors * bytesPerSector;
    return true;
}
