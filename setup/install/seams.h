// The install layer's test hooks, in one table: what a test puts in place of
// the platform the install items see and of the archive reads under the
// retry dialogs, and the observers of the journal and the log. A null member means the
// real behaviour (or, for the observers, none). The layer's system calls are
// not here: they are installCalls (install_os.h), which the fault injection
// changes.
#pragma once
#include "setup/install/directx.h"
#include "setup/install/install_journal.h"
#include "setup/install/install_os.h"
#include "setup/install/safe_kf.h"
#include "setup/install/undo.h"

struct InstallSeams {
    InstallPlatformSource platform;   // InstallPlatform
    SafeKFBackend safeKF;             // the archive reads of SafeKF
    JournalWriteHook journalWritten;  // after each journal note on the disk (a test ends the run there)
    void (*logLine)(const char* line);  // a line for the setup's log (/LOG=); null: none kept
};
extern InstallSeams installSeams;
