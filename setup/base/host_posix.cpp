// Host stand-ins of the setup's base layer, all in this one file: the error
// boxes and dialogs, the string table, the platform version, the package
// check's progress window and the in-memory registry. The Windows tree does
// the same with the system in the modules' _win.cpp files.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "kelda/core/os.h"
#include "setup/base/errors_platform.h"
#include "setup/base/host_registry.h"
#include "setup/base/package_check.h"
#include "setup/base/product.h"
#include "setup/base/reg_read.h"
#include "setup/base/state.h"
#include "setup/base/strings.h"

// -------- errors ------------------------------------------------------------
// Host builds of the portable setup modules have no window system: fatal
// texts, dialogs and message boxes go to standard error. Dialogs answer 0
// (Cancel), message boxes their first button.

void ShowFatalBox(const char* text) { fprintf(stderr, "ERROR: %s\n", text); }

int RunErrorDialog(int dialogId, const char* text) {
    fprintf(stderr, "[dialog %d] %s\n", dialogId, text ? text : "");
    return 0;
}

void RunDiskSpaceDialog(const char* text) { fprintf(stderr, "[dialog 1305] %s\n", text); }

int RunMessageBox(void*, const char* text, const char* caption, uint32_t style) {
    fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
    return style == MESSAGE_BOX_YESNO ? 7 : 1;  // No, OK
}

// -------- strings -----------------------------------------------------------
// Host builds: the string table generated from setup.rc.

namespace {
uint16_t hostLanguage = 0x409;
}

uint16_t SetupLanguage() { return hostLanguage; }
void SetupSetHostLanguage(uint16_t language) { hostLanguage = language; }

bool SetupLoadString(uint32_t id, char* buffer, size_t size) {
    if (!buffer || !size) return false;
    buffer[0] = 0;
    for (unsigned i = 0; i < kSetupStringCount; ++i) {
        if (kSetupStrings[i].id != id) continue;
        if (kSetupStrings[i].language != 0 && kSetupStrings[i].language != hostLanguage) continue;
        size_t n = strlen(kSetupStrings[i].text);
        if (n >= size) n = size - 1;
        memcpy(buffer, kSetupStrings[i].text, n);
        buffer[n] = 0;
        return true;
    }
    return false;
}

// -------- product -----------------------------------------------------------
// Host builds have no version resource and no Program Files folder.

bool OsOwnProductName(std::string*) { return false; }
bool OsProgramFilesDir(char*, uint32_t) { return false; }

// -------- winver ------------------------------------------------------------
// Host builds run on no Windows version: the query fails (error 50, not
// supported), as on a system that cannot tell.

bool GetWindowsVersion(uint32_t*, uint32_t*, uint32_t*) {
    KOsSetLastError(50);
    return false;
}

bool GetWindowsServicePack(char* buffer, size_t size) {
    if (buffer && size) buffer[0] = 0;
    KOsSetLastError(50);
    return false;
}

// -------- reg_read ----------------------------------------------------------
// The in-memory registry of host builds, with the Windows rules the readers
// rely on: names compared without regard to case, a root key always there.

std::map<std::string, HostRegKey>& HostRegistryKeys() {
    static std::map<std::string, HostRegKey> keys;
    return keys;
}

static std::string LowerText(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

bool RegReadValue(uint32_t root, const char* key, const char* name, uint32_t* type, void* buffer, uint32_t* size) {
    if (!key || !size) {
        KOsSetLastError(87);
        return false;
    }
    if (!RegRootName(root)) {
        KOsSetLastError(6);  // the handle is invalid
        return false;
    }
    char text[16];
    snprintf(text, sizeof text, "%08x", static_cast<unsigned>(root));
    std::string path = text, part;
    for (const char* p = key;; ++p) {
        if (*p == '\\' || !*p) {
            if (!part.empty()) path += "\\" + LowerText(part);
            part.clear();
            if (!*p) break;
        } else {
            part += *p;
        }
    }
    auto k = HostRegistryKeys().find(path);
    const HostRegKey empty{};
    const HostRegKey* found = k != HostRegistryKeys().end() ? &k->second : path.size() == 8 ? &empty : nullptr;
    auto v = found ? found->values.find(LowerText(name ? name : "")) : empty.values.end();
    if (!found || v == found->values.end()) {
        KOsSetLastError(2);
        return false;
    }
    uint32_t n = static_cast<uint32_t>(v->second.data.size());
    if (type) *type = v->second.type;
    if (buffer && n > *size) {
        *size = n;
        KOsSetLastError(234);  // more data is available
        return false;
    }
    if (buffer && n) memcpy(buffer, v->second.data.data(), n);
    *size = n;
    return true;
}

// -------- package check -----------------------------------------------------
// Host builds: no progress window.

const CheckProgressUi* PlatformCheckProgressUi() { return nullptr; }
