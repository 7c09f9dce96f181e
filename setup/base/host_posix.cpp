// Host stand-ins of the setup's base layer, all in this one file: the error
// boxes and dialogs, the string table, the platform version and the package
// check's progress window. The Windows tree does the same with the system in
// the modules' _win.cpp files.

#include <cstdio>
#include <cstring>
#include <string>

#include "kelda/core/os.h"
#include "setup/base/errors_platform.h"
#include "setup/base/package_check.h"
#include "setup/base/product.h"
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

// -------- package check -----------------------------------------------------
// Host builds: no progress window.

const CheckProgressUi* PlatformCheckProgressUi() { return nullptr; }
