// Performing an install run. PerformInstall builds the plan's items into the
// run (BuildInstallItems, item_kinds.h) and completes it; CompleteInstall
// checks the items, performs them behind the progress dialog on a worker
// thread (RunInstall), takes them all back, newest first, when one fails or
// the user cancels, and after a successful run writes the uninstall data
// file and drops the kept copies (Commit).
#pragma once

#include "setup/install/install_run.h"

struct InstallPlan;

// The install run of plan: its items built, then CompleteInstall.
bool PerformInstall(const InstallPlan* plan, InstallRun& run);
// RunInstall on the run's list, the uninstall data file, then Commit or the
// rollback with IDS_INSTALL_FAILED.
bool CompleteInstall(const InstallPlan* plan, InstallRun& run);
// The checks, then the worker behind the progress. With journalFor (an
// uninstall data file), the journal beside it is begun once the checks have
// passed.
bool RunInstall(InstallRun& run, const char* journalFor = nullptr, const char* scope = nullptr);

// The worker: performs the run's items; true when all succeeded, false
// after the rollback.
bool InstallWorker(InstallRun& run);
// The run without IDD_PROGRESS: the worker at once on the calling thread,
// then the cancel message when it rolled back (what the dialog shows).
// The host always runs so, Windows when the progress is hidden (the setup's
// unattended mode).
bool RunInstallWithoutDialog(InstallRun& run);
// The setup's unattended mode: no progress dialog (a setting of the
// process, not of one run).
void SetProgressHidden(bool hidden);
bool ProgressHidden();

// ---- Platform side (install_perform_win.cpp, host_posix.cpp) ----
// Runs InstallWorker on run behind IDD_PROGRESS (Windows: the dialog and
// the worker thread are handed the run) or at once (host).
bool OsRunProgress(InstallRun& run);
