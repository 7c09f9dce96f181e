// installprobe: runs an install script the way the setup's install action
// does, for the end-to-end tests, until the screens start installations.
//
//   installprobe ARCHIVE SCRIPT     open ARCHIVE as the setup archive, read
//                                   SCRIPT from it and perform it
//   installprobe --recover          only what the setup does at its start:
//                                   take back an interrupted installation
//
// Both first take back an interrupted installation, as the setup does at
// its start (its box shown; with KVOE_FAIL_CALL answered and listed as
// "box CAPTION: first line"). --recover exits with 0 (taken back or
// nothing to do), 1 (the recovery failed) or 3 (a damaged journal).
// KVOE_PAUSE_AFTER_WRITE=k stops the run after its k-th journal write:
// "paused k" is printed and the probe waits to be killed. After a run,
// "writes N" tells the journal writes it made.
//
// KVOE_FAIL_STEP=k makes step k (0-based) fail after it was performed (the
// test seam of tests/support/install_support.h). KVOE_FAIL_CALL=k makes
// platform call k (from 1) of the run fail (tests/support/fault_support.h);
// 0 counts only; the dialogs that follow are answered Cancel and listed.
// Prints "items N" (the number of steps) before the run and,
// with KVOE_FAIL_CALL, "calls N" (the calls it made) after it. Exit code: 0 installed, 1 the
// installation failed or was rolled back, 2 reading the script stopped
// (a cancelled prompt or fail), 4 bad arguments or no archive.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelda/core/kfile.h"
#include "setup/base/state.h"
#include "setup/base/winstate.h"
#include "setup/install/install_journal.h"
#include "setup/install/install_perform.h"
#include "setup/install/item_kinds.h"
#include "setup/script/iscript.h"
#include "setup/script/script_reader.h"
#include "setup/script/stable.h"
#include "setup/install/seams.h"
#include "tests/support/fault_support.h"
#include "tests/support/install_support.h"
#include "tests/support/setup_support.h"

namespace {
long pauseAt = 0;
long journalWrites = 0;

void PauseAfter(long written, bool) {
    journalWrites = written;
    if (written != pauseAt) return;
    printf("paused %ld\n", written);
    fflush(stdout);
    for (;;) Sleep(1000);
}

// The setup's first act; the codes of --recover.
int Recover(bool listed) {
    int r;
    if (listed) {
        ScriptedUi ui;
        r = RecoverInterruptedInstall();
        for (const ShownBox& b : ui.boxes())
            printf("box %s: %s\n", b.caption.c_str(), b.text.substr(0, b.text.find('\n')).c_str());
    } else {
        r = RecoverInterruptedInstall();
    }
    printf("recovery %d\n", r);
    fflush(stdout);
    return r == -1 ? 1 : r == -2 ? 3 : 0;
}
}  // namespace

int main(int argc, char** argv) {
    appInstance = GetModuleHandleA(nullptr);
    const char* failCall = getenv("KVOE_FAIL_CALL");
    if (argc == 2 && strcmp(argv[1], "--recover") == 0) return Recover(failCall != nullptr);
    if (argc != 3) {
        fprintf(stderr, "usage: installprobe ARCHIVE SCRIPT | --recover\n");
        return 4;
    }
    if (Recover(failCall != nullptr) == 1) return 1;
    const char* pause = getenv("KVOE_PAUSE_AFTER_WRITE");
    pauseAt = pause ? atol(pause) : 0;
    installSeams.journalWritten = PauseAfter;
    if (!KFileArchiveOpen(argv[1], 0, &setupArchive)) {
        fprintf(stderr, "installprobe: cannot open %s\n", argv[1]);
        return 4;
    }
    initSymbols();
    const char* failAt = getenv("KVOE_FAIL_STEP");
    int result;
    {
        InstallRun run;
        IScriptParser parser(argv[2], &run);
        if (!parser.run()) {
            result = 2;
        } else {
            CUndo built;
            if (!BuildInstallItems(&parser.plan(), &built)) {
                result = 1;
            } else {
                printf("items %d\n", built.PendingCount());
                fflush(stdout);
                MoveItemsFailingAt(&built, &run.list, failAt ? atoi(failAt) : -1);
                if (failCall) {
                    // The questions that follow a failure are answered
                    // Cancel (boxes OK) and listed, so that a run needs no
                    // one at the screen.
                    ScriptedUi ui;
                    FaultInjection faults(atol(failCall));
                    result = CompleteInstall(&parser.plan(), run) ? 0 : 1;
                    printf("calls %ld\n", faults.calls());
                    if (!faults.failed().empty()) printf("failed %s\n", faults.failed().c_str());
                    for (const ShownDialog& d : ui.dialogs())
                        printf("dialog %d %s\n", d.id, d.text.substr(0, d.text.find('\n')).c_str());
                    for (const ShownBox& b : ui.boxes()) printf("box %s\n", b.caption.c_str());
                } else {
                    result = CompleteInstall(&parser.plan(), run) ? 0 : 1;
                }
            }
        }
    }
    printf("writes %ld\n", journalWrites);
    freeSymbols();
    rc_free_all();
    KFileArchiveClose(setupArchive);
    setupArchive = nullptr;
    return result;
}
