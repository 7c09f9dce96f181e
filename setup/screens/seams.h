// The screens layer's seams, in one table: the screen stack's window
// services and the install-script reader of the iscript condition (null
// members: the program's own). The actions' services are a table of their
// own, actionHooks (procs.h), shaped like the OS layer's kosFileCalls. The shell calls of OpenWebPage, Windows-only,
// are web_page.h's SetShellHooks.
#pragma once
#include "setup/screens/procs.h"
#include "setup/screens/screen_stack.h"
#include "setup/screens/vscript.h"

struct ScreensSeams {
    ScreenWindowHooks window;           // the screen stack's window services
    InstallScriptRunner installScript;  // the iscript condition (null: RunIScript)
};
extern ScreensSeams screensSeams;
