// Registry helpers (module regundo's and the scripts' access to the
// registry): the parts that are the same on every platform, built on the
// primitives of reg_platform.h.
#include "setup/install/reg_helpers.h"

#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/os.h"
#include "setup/install/file_util.h"
#include "setup/install/install_os.h"
#include "setup/install/reg_platform.h"

REGKEY RegOpen(uint32_t root, const char* key) {
    return installCalls.regOpen(root, key, REG_ACCESS_ALL, false);
}

REGKEY RegOpenRead(uint32_t root, const char* key) {
    return installCalls.regOpen(root, key, REG_ACCESS_READ, false);
}

REGKEY RegCreate(uint32_t root, const char* key) {
    return installCalls.regOpen(root, key, REG_ACCESS_ALL, true);
}

bool RegClose(REGKEY key) {
    if (!key) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return false;
    }
    return installCalls.regClose(key);
}

bool RegKeyExists(uint32_t root, const char* key) {
    REGKEY k = RegOpenRead(root, key);
    if (!k) return false;
    RegClose(k);
    return true;
}

bool RegValueExists(uint32_t root, const char* key, const char* name) {
    REGKEY k = RegOpenRead(root, key);
    if (!k) return false;
    uint32_t type = 0, size = 0;
    bool found = installCalls.regQuery(k, name, &type, nullptr, &size);
    uint32_t error = KOsGetLastError();
    RegClose(k);
    KOsSetLastError(error);
    return found;
}

bool RegGetValue(REGKEY key, const char* name, uint32_t* type, void* buffer, uint32_t* size) {
    if (!key || !size) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return false;
    }
    uint32_t t = 0;
    bool ok = installCalls.regQuery(key, name, &t, buffer, size);
    if (type) *type = t;
    return ok;
}

bool RegGetString(REGKEY key, const char* name, char* buffer, uint32_t size) {
    if (!key || !buffer || !size) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return false;
    }
    uint32_t type = 0, length = size;
    if (!installCalls.regQuery(key, name, &type, buffer, &length)) return false;
    return RegTerminateString(type, buffer, length, size);
}

bool RegSetValue(REGKEY key, const char* name, uint32_t type, const void* data, uint32_t size) {
    if (!key || (!data && size)) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return false;
    }
    if (type == REGTYPE_DWORD) size = 4;
    if (type == REGTYPE_SZ) size = data ? static_cast<uint32_t>(strlen(static_cast<const char*>(data))) + 1 : 0;
    return installCalls.regSet(key, name, type, data, size);
}

bool RegDeleteValue(REGKEY key, const char* name) {
    if (!key) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return false;
    }
    return installCalls.regDeleteValue(key, name);
}

bool RegCountChildren(uint32_t root, const char* key, uint32_t* subkeys, uint32_t* values) {
    REGKEY k = RegOpenRead(root, key);
    if (!k) return false;
    uint32_t s = 0, v = 0;
    bool ok = installCalls.regCount(k, &s, &v);
    uint32_t error = KOsGetLastError();
    RegClose(k);
    KOsSetLastError(error);
    if (ok) {
        if (subkeys) *subkeys = s;
        if (values) *values = v;
    }
    return ok;
}

// An empty path would name the root itself: never deleted.
static bool NamesRoot(const char* key) {
    if (key && *key) return false;
    KOsSetLastError(KERR_INVALID_PARAMETER);
    return true;
}

bool RegDeleteEmptyKey(uint32_t root, const char* key) {
    if (NamesRoot(key)) return false;
    uint32_t subkeys = 0, values = 0;
    if (!RegCountChildren(root, key, &subkeys, &values)) return false;
    if (subkeys || values) {
        KOsSetLastError(145);  // the directory is not empty
        return false;
    }
    return installCalls.regDeleteKey(root, key);
}

bool RegDeleteAllValues(uint32_t root, const char* key) {
    REGKEY k = RegOpen(root, key);
    if (!k) return false;
    char name[4096];
    for (;;) {
        uint32_t rc = installCalls.regEnumValue(k, 0, name, sizeof name);
        if (rc == REG_NO_MORE_ITEMS) {
            RegClose(k);
            return true;
        }
        if (rc != 0 || !installCalls.regDeleteValue(k, name)) {
            uint32_t error = rc ? rc : KOsGetLastError();
            RegClose(k);
            KOsSetLastError(error);
            return false;
        }
    }
}

bool RegDeleteTree(uint32_t root, const char* key) {
    if (NamesRoot(key)) return false;
    REGKEY k = RegOpen(root, key);
    if (!k) return false;
    RegDeleteAllValues(root, key);
    for (;;) {
        char child[260];
        uint32_t rc = installCalls.regEnumKey(k, 0, child, sizeof child);
        if (rc == REG_NO_MORE_ITEMS) {
            RegClose(k);
            return RegDeleteEmptyKey(root, key);
        }
        if (rc != 0) {
            RegClose(k);
            KOsSetLastError(rc);
            return false;
        }
        char path[260];
        if (strlen(key) + strlen(child) + 2 > sizeof path) {
            RegClose(k);
            KOsSetLastError(206);  // the name is too long
            return false;
        }
        strcpy(path, key);
        PathAppend(path, child, sizeof path);
        if (!RegDeleteTree(root, path)) {
            uint32_t error = KOsGetLastError();
            RegClose(k);
            KOsSetLastError(error);
            return false;
        }
    }
}
