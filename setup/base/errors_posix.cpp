// Host builds of the portable setup modules have no window system: fatal
// texts, dialogs and message boxes go to standard error. Dialogs answer 0
// (Cancel), message boxes their first button.
#include <cstdio>

#include "setup/base/errors_platform.h"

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
