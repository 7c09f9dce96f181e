// The install run: one installation of a plan. An InstallRun owns what an
// installation changes while it runs: the undo list (pending, then done),
// the progress counters, the cancel flag, the space counters and the
// journal's state; each item's Do, Undo and Check is given it. Performing
// it is install_perform.h's.
#pragma once
#include <cstdint>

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

    // Whether this run keeps a journal: begun by RunInstall once the checks
    // have passed, ended (or abandoned) by CompleteInstall. The journal's
    // file and notes are kept by install_journal.cpp, one per process.
    bool journalBegun = false;

private:
    volatile int32_t cancelFlag = 0;
};

// Takes back every done item of the run, newest first; a failing Undo has
// shown its own message and the rollback goes on.
void RollBackAll(InstallRun& run);
