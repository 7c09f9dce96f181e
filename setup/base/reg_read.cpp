// Registry names and reads below the install layer: the portable part.
#include "setup/base/reg_read.h"

#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/os.h"

namespace {
// Maps root key names to values and back through one table, and reads strings in two steps:
// RegReadValue, which each platform supplies, fetches the bytes, then RegTerminateString checks
// the type and ends the text.
struct RootName {
    const char* name;
    uint32_t root;
};
const RootName kRoots[] = {
    {"HKEY_CLASSES_ROOT", REG_ROOT_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", REG_ROOT_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", REG_ROOT_LOCAL_MACHINE},
    {"HKEY_USERS", REG_ROOT_USERS},
    {"HKEY_CURRENT_CONFIG", REG_ROOT_CURRENT_CONFIG},
};
}  // namespace

// Null and an unknown name both give 0, which is no root's value; only null sets the last error.
uint32_t RegRootByName(const char* name) {
    if (!name) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return 0;
    }
    for (const RootName& r : kRoots) {
        if (strcmp(r.name, name) == 0) return r.root;
    }
    return 0;
}

const char* RegRootName(uint32_t root) {
    for (const RootName& r : kRoots) {
        if (r.root == root) return r.name;
    }
    return nullptr;
}

bool RegReadString(uint32_t root, const char* key, const char* name, char* buffer, uint32_t size) {
    if (!buffer || !size) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return false;
    }
    uint32_t type = 0, length = size;
    if (!RegReadValue(root, key, name, &type, buffer, &length)) {
        // A failed read may leave part of a value behind, so the buffer is emptied.
        buffer[0] = 0;
        return false;
    }
    return RegTerminateString(type, buffer, length, size);
}

bool RegTerminateString(uint32_t type, char* buffer, uint32_t length, uint32_t size) {
    if (type != REGTYPE_SZ) {
        buffer[0] = 0;
        KOsSetLastError(13);  // the data is invalid (not a string)
        return false;
    }
    // In a buffer of 8, a length of 3 puts the terminator at index 3, and a length of 8 puts it at
    // index 7, the last byte.
    buffer[length < size ? length : size - 1] = 0;
    return true;
}
