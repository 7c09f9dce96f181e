#pragma once
#include <cstdint>

#include "setup/install/undo.h"

// The install run.
bool PerformInstall(InstallPlan* script);
// The items of the script's blocks, files, then registry, then links.
bool BuildInstallItems(InstallPlan* script, CUndo* undo);
// RunInstall on the script's list, the uninstall data file, then Commit or
// the rollback with IDS_INSTALL_FAILED.
bool CompleteInstall(InstallPlan* script);
void RollBackAll(InstallPlan* script);
void RollBackList(CUndo* undo);
// With journalFor (an uninstall data file), the journal beside it is begun
// once the checks have passed.
bool RunInstall(CUndo* undo, const char* journalFor = nullptr, const char* scope = nullptr);

bool InstallCancelled();
void CancelInstall();
// The cancel flag itself, for the dialog's button and for tests.
void SetInstallCancelled(bool on);

// Runs the worker of the current run behind IDD_PROGRESS (Windows) or at
// once (host). The worker is InstallWorker.
bool OsRunProgress();

// The worker: performs the items; true when all succeeded, false after the
// rollback.
bool InstallWorker();
// The run without IDD_PROGRESS: the worker at once on the calling thread,
// then the cancel message when it rolled back (what the dialog shows).
// The host always runs so, Windows when the progress is hidden (the setup's
// unattended mode).
bool RunInstallWithoutDialog();
void SetProgressHidden(bool hidden);
bool ProgressHidden();
// Seams of the run for the platform side.
void InstallRunBegin();  // clears the cancel flag, sets the progress flag
void InstallRunEnd();    // clears the progress flag
