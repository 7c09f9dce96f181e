// The install run: one installation of a plan. An InstallRun owns what an
// installation changes while it runs: the undo list (pending, then done),
// the progress counters, the cancel flag, the space counters, the journal
// and the files left for the restart; each item's Do, Undo and Check is
// given it. Performing it is install_perform.h's. Two runs in one process
// share none of it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "setup/install/install_journal.h"
#include "setup/install/install_progress.h"
#include "setup/install/install_space.h"
#include "setup/install/undo.h"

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

    // The pre-check: space reset, every pending item's Check, then the
    // space check (interactive: the items' and the space dialog's messages).
    bool Check(bool interactive);

    // The worker's span: Begin clears the cancel flag and shows the
    // progress, End hides it.
    void Begin();
    void End();

    // The run's journal: begun by RunInstall once the checks have passed,
    // noted by the items before each change, ended (or abandoned) by
    // CompleteInstall; inactive when the run keeps none.
    InstallJournal journal;

    // Files that were in use, left to be replaced at the next restart (the
    // unattended mode's exit code and the closing box ask after the run).
    std::vector<std::string> restartFiles;
    // A rollback could not put a file back: its kept copy stays, named by
    // the journal, for the next start.
    bool restoreFailed = false;
    void ForgetRestartFile(const char* path);

private:
    volatile int32_t cancelFlag = 0;
};

// Takes back every done item of the run, newest first; a failing Undo has
// shown its own message and the rollback goes on.
void RollBackAll(InstallRun& run);
