// Performing an install run: the checks, the worker, the completion with
// the uninstall data file, the rollback when a step fails. The dialog and
// the thread are in install_perform_win.cpp.
#include "setup/install/install_perform.h"

#include <string>

#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/install/disk_undo.h"
#include "setup/install/install_journal.h"
#include "setup/install/install_log.h"
#include "setup/install/install_plan.h"
#include "setup/install/item_kinds.h"
#include "setup/install/uninst_entry.h"
#include "setup/install/uninst_writer.h"

static const char kDiskUndo[] = "DiskUndo";

bool InstallWorker(InstallRun& run) {
    int r = 0;
    while (!run.Cancelled()) {
        r = run.list.DoNext(run);
        if (r != 2) break;
    }
    if (!run.Cancelled() && r != 1) return true;
    if (run.Cancelled()) InstallLog("cancelled");
    RollBackAll(run);
    return false;
}

bool RunInstall(InstallRun& run, const char* journalFor, const char* scope) {
    ClusterSizeForget();
    run.restartFiles.clear();
    run.restoreFailed = false;
    if (!run.Check(true)) return false;
    // The journal beside the uninstall data file, once the checks have
    // passed: every change is noted before it is made, so that an
    // installation ended at any moment is taken back at the next start. A
    // journal refused with its own box (a foreign or damaged one at the
    // place) gets no second message.
    if (journalFor && !run.journal.Begin(journalFor, scope)) {
        if (!run.journal.Told())
            ErrorDialog(IDD_ERROR, JournalPathFor(journalFor).c_str(), true, KOsGetLastError(), kDiskUndo, __LINE__);
        return false;
    }
    run.progress.BeginRun(run.list.TotalSize());
    return OsRunProgress(run);
}

// After a rollback: the journal goes, unless a file could not be put back
// (its kept copy stays, named by the journal, for the next start).
static void EndRolledBack(InstallRun& run) {
    if (run.restoreFailed) run.journal.Abandon();
    else run.journal.End(true);
}

bool CompleteInstall(const InstallPlan* script, InstallRun& run) {
    std::string scope = JournalScopeFor(script);
    if (!RunInstall(run, script->uninstallFile, scope.c_str())) {
        EndRolledBack(run);
        return false;
    }
    if (!WriteUninstallData(run, script->uninstallFile)) {
        RollBackAll(run);
        EndRolledBack(run);
        MessageBoxResText(IDS_ERROR, IDS_INSTALL_FAILED, nullptr);
        return false;
    }
    if (script->uninstallFile) InstallLog((std::string("uninstall data: ") + script->uninstallFile).c_str());
    run.list.CommitAll();
    run.journal.End(false);
    // Files that were in use are replaced at the restart: the user is told.
    if (!run.restartFiles.empty()) {
        char caption[260], text[1024];
        LoadResourceString(IDS_JOURNAL_CAPTION, caption, sizeof caption);
        LoadResourceString(IDS_RESTART_COMPLETES, text, sizeof text);
        ShowMessage(caption, nullptr, "%s", text);
    }
    return true;
}

static bool progressHidden = false;
void SetProgressHidden(bool hidden) { progressHidden = hidden; }
bool ProgressHidden() { return progressHidden; }

bool RunInstallWithoutDialog(InstallRun& run) {
    run.Begin();
    bool ok = InstallWorker(run);
    // What IDD_PROGRESS shows when the worker reports a rollback.
    if (!ok) MessageBoxResText(IDS_CANCEL_CAPTION, IDS_CANCEL_TEXT, nullptr);
    run.End();
    return ok;
}

bool PerformInstall(const InstallPlan* plan, InstallRun& run) {
    if (!DowngradeAccepted(plan)) return false;
    if (!BuildInstallItems(plan, &run.list)) return false;
    return CompleteInstall(plan, run);
}

