// Registry reads on the Windows registry (see reg_read.h).
#include <windows.h>

#include "setup/base/reg_read.h"

// Opens the key for reading, queries the value straight into the caller's buffer and passes the
// registry's returned codes on through the last error.
bool RegReadValue(uint32_t root, const char* key, const char* name, uint32_t* type, void* buffer, uint32_t* size) {
    if (!key || !size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    HKEY opened = nullptr;
    LONG rc = RegOpenKeyExA(reinterpret_cast<HKEY>(RegRootKey(root)), key, 0, KEY_READ, &opened);
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return false;
    }
    DWORD t = 0, n = *size;
    rc = RegQueryValueExA(opened, name, nullptr, &t, static_cast<BYTE*>(buffer), &n);
    RegCloseKey(opened);
    // Type and size are handed back before the result is tested, so a caller whose buffer was too
    // small learns the size needed.
    if (type) *type = t;
    *size = n;
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return false;
    }
    return true;
}
