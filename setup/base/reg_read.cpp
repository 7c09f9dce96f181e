// Registry names and reads below the install layer: the portable part.
#include "setup/base/reg_read.h"

#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/os.h"

namespace {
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
