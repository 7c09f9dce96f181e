// The screens layer's test hooks: the install-script reader of the iscript
// condition (null: the program's own). The actions' services and the
// screen stack's window services are tables of their own, actionHooks
// (procs.h) and screenWindowHooks (screen_stack.h), shaped like the OS
// layer's kosFileCalls. The shell calls of OpenWebPage, Windows-only, are
// web_page.h's SetShellHooks.
#pragma once
#include "setup/screens/procs.h"
#include "setup/screens/screen_stack.h"
#include "setup/screens/vscript.h"

struct ScreensSeams {
    InstallScriptRunner installScript;  // the iscript condition (null: RunIScript)
};
extern ScreensSeams screensSeams;
