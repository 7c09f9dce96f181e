// Libraries loaded at run time: in-process stand-ins registered by name are
// found before the platform's loader is asked.
#include "kelda/core/os.h"

#include <cstring>

namespace {

struct Provided {
    char name[64];
    KOSPROCRESOLVER resolver;
};

enum { MAX_PROVIDED = 8, ERROR_MOD_NOT_FOUND_CODE = 126, ERROR_PROC_NOT_FOUND_CODE = 127 };

Provided provided[MAX_PROVIDED];
KOSLOCK providedLock;
volatile int32_t providedLockState = 0;  // 0 none, 1 being made, 2 ready

void Lock() {
    if (providedLockState != 2) {
        if (KOsInterlockedCompareExchange(&providedLockState, 1, 0) == 0) {
            KOsLockInit(&providedLock);
            KOsInterlockedExchange(&providedLockState, 2);
        }
        while (providedLockState != 2) KOsYield();
    }
    KOsLockEnter(&providedLock);
}

bool SameName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? *a + 32 : *a;
        char y = *b >= 'A' && *b <= 'Z' ? *b + 32 : *b;
        if (x != y) return false;
        if (!x) return true;
    }
}

// The file name part of a path.
const char* LastComponent(const char* path) {
    const char* last = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    return last;
}

bool IsProvided(void* library) {
    auto p = reinterpret_cast<Provided*>(library);
    return p >= provided && p < provided + MAX_PROVIDED;
}

}  // namespace

bool KOsLibraryProvide(const char* name, KOSPROCRESOLVER resolver) {
    if (!name || !*name || strlen(name) >= sizeof provided[0].name) {
        KOsSetLastError(87);
        return false;
    }
    Lock();
    Provided* slot = nullptr;
    for (Provided& p : provided)
        if (p.resolver && SameName(p.name, name)) slot = &p;
    if (!slot && resolver)
        for (Provided& p : provided)
            if (!p.resolver && !slot) slot = &p;
    bool ok = slot || !resolver;
    if (slot) {
        strcpy(slot->name, name);
        slot->resolver = resolver;
    }
    KOsLockLeave(&providedLock);
    if (!ok) KOsSetLastError(8);
    return ok;
}

void* KOsLibraryLoad(const char* name) {
    if (!name || !*name) {
        KOsSetLastError(87);
        return nullptr;
    }
    Lock();
    Provided* found = nullptr;
    for (Provided& p : provided)
        if (p.resolver && SameName(p.name, LastComponent(name))) found = &p;
    KOsLockLeave(&providedLock);
    if (found) return found;
    return KOsSystemLibraryLoad(name);
}

void* KOsLibraryProc(void* library, const char* name) {
    if (!library || !name) {
        KOsSetLastError(87);
        return nullptr;
    }
    if (IsProvided(library)) {
        Lock();
        KOSPROCRESOLVER resolver = static_cast<Provided*>(library)->resolver;
        KOsLockLeave(&providedLock);
        void* f = resolver ? resolver(name) : nullptr;
        if (!f) KOsSetLastError(ERROR_PROC_NOT_FOUND_CODE);
        return f;
    }
    return KOsSystemLibraryProc(library, name);
}

void KOsLibraryFree(void* library) {
    if (library && !IsProvided(library)) KOsSystemLibraryFree(library);
}
