// The install run: one installation of a plan. An InstallRun owns what an
// installation changes while it runs: the undo list (pending, then done),
// the progress counters, the cancel flag, the space counters and the
// journal's state; each item's Do, Undo and Check is given it.
//
// PerformInstall builds the plan's items into the run (BuildInstallItems,
// item_kinds.h) and completes it; CompleteInstall checks the items,
// performs them behind the progress dialog on a worker thread
// (RunInstall), takes them all back, newest first, when one fails or the
// user cancels, and after a successful run writes the uninstall data file
// and drops the kept copies (Commit).
#pragma once
#include <cstdint>
#include <string>

#include "setup/install/install_progress.h"
#include "setup/install/install_space.h"
#include "setup/install/undo.h"

struct InstallPlan;

class InstallRun {
public:
    InstallRun() = default;
    InstallRun(const InstallRun&) = delete;
    InstallRun& operator=(const InstallRun&) = delete;

    CUndo list;
    InstallProgress progress;
    InstallSpace space;

    // The cancel flag: the dialog's button sets it (another thread), every
    // Do refuses once it is set, the worker stops and rolls back.
    bool Cancelled() const { return cancelFlag != 0; }
    void SetCancelled(bool on) { cancelFlag = on ? 1 : 0; }
    // Cancels with the cancel message (a step the user would not let go on).
    void Cancel();

    // The worker's span: Begin clears the cancel flag and shows the
    // progress, End hides it.
    void Begin();
    void End();

    // Whether this run keeps a journal: begun by RunInstall once the checks
    // have passed, ended (or abandoned) by CompleteInstall. The journal's
    // file and notes are kept by install_journal.cpp, one per process.
    bool journalBegun = false;

private:
    volatile int32_t cancelFlag = 0;
};

// The install run of plan: its items built, then CompleteInstall.
bool PerformInstall(const InstallPlan* plan, InstallRun& run);
// RunInstall on the run's list, the uninstall data file, then Commit or the
// rollback with IDS_INSTALL_FAILED.
bool CompleteInstall(const InstallPlan* plan, InstallRun& run);
// Takes back every done item of the run, newest first; a failing Undo has
// shown its own message and the rollback goes on.
void RollBackAll(InstallRun& run);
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

// ---- Platform side (install_run_win.cpp, host_posix.cpp) ----
// Runs InstallWorker on run behind IDD_PROGRESS (Windows: the dialog and
// the worker thread are handed the run) or at once (host).
bool OsRunProgress(InstallRun& run);
