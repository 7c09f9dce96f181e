// Registry options without the error module (kopt.h).
#include "kelda/core/kopt.h"

#include <cstdlib>
#include <cstring>

#include "kelda/core/kstr.h"
#include "kelda/core/os.h"

static const char kFirstRoot[] = "Software\\Gravmoor Entertainment\\";
static const char kSecondRoot[] = "Software\\Halcyrion\\";

bool KOptRootPath(uint32_t flags, char* buffer, uint32_t size) {
    if (!buffer || !size) return false;
    KStrPut(buffer, (flags & KOPT_SECOND_ROOT) ? kSecondRoot : kFirstRoot, size);
    return true;
}

static bool Fail(uint32_t* error, uint32_t code) {
    *error = code;
    return false;
}

bool KOptQuery(const char* subKey, const char* valueName, uint32_t flags, uint32_t* type, void* buffer,
               uint32_t size, uint32_t* length, uint32_t* error) {
    if (length) *length = 0;
    if (!subKey || !*subKey || !valueName || !*valueName) return Fail(error, KOPT_INVALID_PARAMETER);
    // A key path cut short would name another key: refuse it instead.
    char path[512];
    KOptRootPath(flags, path, sizeof path);
    if (KStrMeasure(path) + KStrMeasure(subKey) >= sizeof path) return Fail(error, KOPT_INVALID_PARAMETER);
    KStrAppendTo(path, subKey, sizeof path);
    uint32_t t = 0, n = 0;
    bool opened = false;
    bool ok = KOsRegRead((flags & KOPT_CURRENT_USER) ? 1 : 0, path, valueName, &t, buffer, size, &n, &opened);
    if (type) *type = t;
    if (length) *length = opened ? n : 0;
    return ok || Fail(error, KOsGetLastError());
}

bool KOptQueryNumber(const char* subKey, const char* valueName, uint32_t flags, uint32_t* number,
                     uint32_t* error) {
    if (!subKey || !*subKey || !valueName || !*valueName || !number) return Fail(error, KOPT_INVALID_PARAMETER);
    unsigned char data[256];
    uint32_t type = 0, length = 0;
    if (!KOptQuery(subKey, valueName, flags, &type, data, sizeof data, &length, error)) return false;
    if (type == KOS_REG_SZ) {
        data[length < sizeof data ? length : sizeof data - 1] = 0;  // also when stored unterminated
        // strtoul with base 0 reads decimal, 0x hexadecimal and 0 octal, and
        // stops at the first character that does not belong to the number.
        *number = static_cast<uint32_t>(strtoul(reinterpret_cast<char*>(data), nullptr, 0));
    } else if (type == KOS_REG_DWORD && length >= 4) {
        uint32_t v;
        memcpy(&v, data, 4);
        *number = v;
    }
    return true;
}
