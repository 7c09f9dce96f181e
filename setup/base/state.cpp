// The setup's process-wide state and the start-up steps that need no window
// system: the title, the setup directory rule, opening the program's own
// executable as its archive.
#include "setup/base/state.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kelda/core/kerr.h"
#include "kelda/core/os.h"
#include "setup/base/errors.h"
#include "setup/base/package_check.h"
#include "setup/base/product.h"
#include "setup/base/resource.h"
#include "setup/base/strings.h"

HKARCHIVE setupArchive = nullptr;
char appTitle[APP_TITLE_SIZE] = "";
int clientWidth = 0;
int clientHeight = 0;
bool silentSetup = false;
bool allowDowngrade = false;

void LoadAppTitle() {
    if (!SetupLoadString(IDS_APP_TITLE, appTitle, sizeof appTitle)) strcpy(appTitle, "Setup");
    // A distribution of another product: "NAME Setup" (product.h).
    std::string other = OtherProductText(IDS_SETUP_TITLE);
    if (!other.empty()) snprintf(appTitle, sizeof appTitle, "%s", other.c_str());
    appTitle[APP_TITLE_SIZE - 1] = 0;
}

char* SetupDirectoryOf(const char* programPath, char* buffer, size_t size) {
    if (!buffer || !size) return buffer;
    buffer[0] = 0;
    if (!programPath) return buffer;
    size_t n = strlen(programPath);
    size_t cut = 0;
    for (size_t i = n; i > 0; --i) {
        char c = programPath[i - 1];
        if (c == '\\') { cut = i - 1; break; }   // the backslash goes
        if (c == ':') { cut = i; break; }        // the colon stays
    }
    if (cut >= size) cut = size - 1;
    memcpy(buffer, programPath, cut);
    buffer[cut] = 0;
    return buffer;
}

void OpenSetupArchive() {
    char path[260];
    if (!KOsModulePath(path, sizeof path)) FatalResourceError(IDS_OPEN_ARCHIVE_FAILED);
    path[sizeof path - 1] = 0;
    // A failed open of the file itself leaves the runtime code alone, so a
    // stale code must not be taken for "no archive in the file".
    KErrSetCode(0);
    if (!KFileArchiveOpen(path, 0, &setupArchive)) {
        setupArchive = nullptr;
        if (KErrGetCode() == KERR_NO_ARCHIVE) FatalResourceError(IDS_PROGRAM_CORRUPT);
        FatalResourceError(IDS_OPEN_ARCHIVE_FAILED);
    }
    // A package that carries a digest or a signature is read whole before
    // anything else: a damaged download is refused here, not in the middle
    // of an installation.
    if (!CheckSetupPackage(setupArchive, PlatformCheckProgressUi(), CHECK_PROGRESS_FROM))
        FatalResourceError(IDS_PROGRAM_CORRUPT);
}

void SetArchiveReadErrorPolicy() { KFileSetErrorMode(KFILE_ERRORS_FAIL, nullptr); }
