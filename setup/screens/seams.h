// The screens layer's seams, in one table: the actions' services, the
// screen stack's window services and the install-script reader of the
// iscript condition. Null members mean the program's own (for the two
// tables member by member). The shell calls of OpenWebPage, Windows-only,
// are web_page.h's SetShellHooks.
#pragma once
#include "setup/screens/procs.h"
#include "setup/screens/screen_stack.h"
#include "setup/screens/vscript.h"

struct ScreensSeams {
    ActionHooks actions;                // the actions' services
    ScreenWindowHooks window;           // the screen stack's window services
    InstallScriptRunner installScript;  // the iscript condition (null: RunIScript)
};
extern ScreensSeams screensSeams;
