// The install layer's seams, in one table: what a test puts in place of the
// system calls that cannot be undone in a test (the restart, moves at
// restart), of the platform the install items see and of the archive reads
// under the retry dialogs. A null member means the real behaviour. The
// install items' system calls are a table of their own, installCalls
// (install_os.h), which the fault injection fills.
#pragma once
#include "setup/install/directx.h"
#include "setup/install/install_journal.h"
#include "setup/install/install_os.h"
#include "setup/install/safe_kf.h"
#include "setup/install/undo.h"

struct InstallSeams {
    RestartMoveFunction restartMove;  // OsMoveFileAtRestart
    ExitWindowsFunction exitWindows;  // the restart request of RestartWindows
    InstallPlatformSource platform;   // InstallPlatform
    SafeKFBackend safeKF;             // the drive test and archive reads of SafeKF
    JournalWriteHook journalWritten;  // after each journal note on the disk (a test ends the run there)
    void (*logLine)(const char* line);  // a line for the setup's log (/LOG=); null: none kept
};
extern InstallSeams installSeams;
