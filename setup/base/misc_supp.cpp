// String and path helpers (MiscSupp).
#include "setup/base/misc_supp.h"

#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/kmem.h"
#include "kelda/core/os.h"

// Joins paths in place in the caller's buffer and builds its other strings and byte blocks in
// fresh KMemAlloc memory, which the caller releases. The copying helpers measure their input
// first, while HexToBytes parses into a stack area and allocates once the count is known.
// MultiSzDup relies on MultiSzLength for the layout of a list.
static const char kMiscSupp[] = "MiscSupp";

enum { ERROR_PATH_TOO_LONG = 206, ERROR_TOO_BIG = 122 };

char* PathAppend(char* path, const char* name, uint32_t bufferSize) {
    if (!path || !name) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return nullptr;
    }
    size_t pathLength = strlen(path), nameLength = strlen(name);
    // A path of "." or ".\" is replaced by name instead of being joined to it.
    bool dot = strcmp(path, ".") == 0 || strcmp(path, ".\\") == 0;
    bool separator = !dot && pathLength && path[pathLength - 1] != '\\' && nameLength && name[0] != '\\';
    // With the terminator counted, "C:\A" and "b" need 4 + 1 + 1 + 1 = 7 bytes. An empty path or
    // name gets no separator.
    size_t needed = (dot ? 0 : pathLength) + (separator ? 1 : 0) + nameLength + 1;
    if (pathLength + nameLength + 1 > bufferSize || needed > bufferSize) {
        // Refused whole: a cut path would name another file or key.
        KOsSetLastError(ERROR_PATH_TOO_LONG);
        return nullptr;
    }
    if (dot) {
        memmove(path, name, nameLength + 1);
        return path;
    }
    if (separator) path[pathLength++] = '\\';
    memcpy(path + pathLength, name, nameLength + 1);
    return path;
}

char* StrDup(const char* s) {
    if (!s) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return nullptr;
    }
    size_t n = strlen(s) + 1;
    char* copy = static_cast<char*>(KMemAlloc(static_cast<uint32_t>(n), kMiscSupp, __LINE__, 0));
    memcpy(copy, s, n);
    return copy;
}

char* StrDupOrNull(const char* s) { return s ? StrDup(s) : nullptr; }

// The parameter order differs from the order in the result: middle comes last here because it is
// the optional part.
char* StrConcat3(const char* first, const char* last, const char* middle) {
    if (!first || !last) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return nullptr;
    }
    size_t a = strlen(first), b = middle ? strlen(middle) : 0, c = strlen(last);
    char* s = static_cast<char*>(KMemAlloc(static_cast<uint32_t>(a + b + c + 1), kMiscSupp, __LINE__, 0));
    memcpy(s, first, a);
    if (b) memcpy(s + a, middle, b);
    memcpy(s + a + b, last, c + 1);
    return s;
}

void FreeString(void* s) {
    if (s) KMemFree(s, kMiscSupp, __LINE__, 0);
}

uint32_t HexDigit(int c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    return 0xFFu;
}

// A high digit waits in pending until its partner arrives: "4B 6f" gives 4 << 4 | 11 = 0x4B, then
// 0x6F, and a count of 2. A blank inside a pair, as in "4 B", is refused.
unsigned char* HexToBytes(const char* text, uint32_t* count) {
    if (!text || !count) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return nullptr;
    }
    enum { WORK = 4096 };
    unsigned char work[WORK];
    uint32_t n = 0;
    bool pending = false;
    unsigned high = 0;
    *count = 0;
    for (const char* p = text; *p; ++p) {
        uint32_t digit = HexDigit(static_cast<unsigned char>(*p));
        if ((digit & 0xFF) != 0xFF) {
            if (!pending) {
                high = digit;
                pending = true;
                continue;
            }
            // Tested before the write, so exactly 4096 bytes still pass and the 4097th is refused.
            if (n == WORK) {  // more than the work area holds: refused
                KOsSetLastError(ERROR_TOO_BIG);
                return nullptr;
            }
            work[n++] = static_cast<unsigned char>(high << 4 | digit);
            pending = false;
        } else if ((*p == ' ' || *p == '\t') && !pending) {
            continue;
        } else {
            KOsSetLastError(13);  // the data is invalid
            return nullptr;
        }
    }
    // Text without digits still gets a one-byte block with count 0, so that null keeps meaning
    // failure.
    unsigned char* bytes = static_cast<unsigned char*>(KMemAlloc(n ? n : 1, kMiscSupp, __LINE__, 0));
    memcpy(bytes, work, n);
    *count = n;
    return bytes;
}

const char* MultiSzNext(const char* s) {
    if (!s) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return nullptr;
    }
    return s + strlen(s) + 1;
}

// Stops at the empty string: "ab", "c" and the end mark give 3 + 2 = 5. An empty list gives 0, as
// null does, but sets no error.
uint32_t MultiSzLength(const char* list) {
    if (!list) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return 0;
    }
    const char* p = list;
    while (*p) p += strlen(p) + 1;
    return static_cast<uint32_t>(p - list);
}

char* MultiSzDup(const char* list) {
    if (!list) {
        KOsSetLastError(KERR_INVALID_PARAMETER);
        return nullptr;
    }
    // One byte more for the final empty string, which MultiSzLength leaves out.
    uint32_t n = MultiSzLength(list) + 1;
    char* copy = static_cast<char*>(KMemAlloc(n, kMiscSupp, __LINE__, 0));
    memcpy(copy, list, n);
    return copy;
}
