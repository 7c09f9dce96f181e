#include "setup/install/undo.h"

#include <cctype>
#include <cstring>
#include <string>

#include "kelda/core/klock.h"
#include "kelda/core/kmem.h"
#include "setup/base/errors.h"
#include "setup/base/state.h"
#include "setup/base/resource.h"
#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/install_journal.h"
#include "setup/install/install_log.h"
#include "setup/install/link_undo.h"
#include "setup/install/regundo.h"
#include "setup/install/seams.h"
#include "setup/install/uninst_entry.h"
#include "setup/install/install_plan.h"
#include "uninst/uninst_check.h"

static const char kDiskUndo[] = "DiskUndo";

// ---- Run state ----

static volatile int32_t cancelFlag = 0;
static volatile int32_t progressShown = 0;
static CUndo* runList = nullptr;

bool InstallCancelled() { return cancelFlag != 0; }
void SetInstallCancelled(bool on) { cancelFlag = on ? 1 : 0; }
bool ProgressShown() { return progressShown != 0; }

void CancelInstall() {
    cancelFlag = 1;
    MessageBoxResText(IDS_CANCEL_CAPTION, IDS_CANCEL_TEXT, nullptr);
}

void InstallRunBegin() {
    cancelFlag = 0;
    progressShown = 1;
}

void InstallRunEnd() { progressShown = 0; }

bool InstallWorker() {
    int r = 0;
    while (!cancelFlag) {
        r = runList->DoNext();
        if (r != 2) break;
    }
    if (!cancelFlag && r != 1) return true;
    if (cancelFlag) InstallLog("cancelled");
    RollBackList(runList);
    return false;
}

bool RunInstall(CUndo* undo, const char* journalFor, const char* scope) {
    ClusterSizeForget();
    RestartFilesReset();
    if (!undo->CheckAll(true)) return false;
    // The journal beside the uninstall data file, once the checks have
    // passed: every change is noted before it is made, so that an
    // installation ended at any moment is taken back at the next start.
    if (journalFor && !JournalBegin(journalFor, scope)) {
        ErrorDialog(IDD_ERROR, JournalPathFor(journalFor).c_str(), true, KOsGetLastError(), kDiskUndo, __LINE__);
        return false;
    }
    runList = undo;
    ProgressBeginRun(undo->TotalSize());
    bool ok = OsRunProgress();
    runList = nullptr;
    return ok;
}

void RollBackList(CUndo* undo) {
    // A failing Undo has shown its own message; the rollback goes on.
    while (undo->UndoLast() != 0) {
    }
}

void RollBackAll(InstallPlan* script) { RollBackList(&script->undoList); }

bool BuildInstallItems(InstallPlan* script, CUndo* undo) {
    if (!AddFileBlockItems(script, undo)) return false;
    AddSharedFileItems(script, undo);
    AddRegistryBlockItems(script, undo);
    AddLinkItems(script, undo);
    AddUninstallerItems(script, undo);
    return true;
}

// After a rollback: the journal goes, unless a file could not be put back
// (its kept copy stays, named by the journal, for the next start).
static void EndRolledBack() {
    if (RestoreFailed()) JournalAbandon();
    else JournalEnd(true);
}

bool CompleteInstall(InstallPlan* script) {
    std::string scope = JournalScopeFor(script);
    if (!RunInstall(&script->undoList, script->uninstallFile, scope.c_str())) {
        EndRolledBack();
        return false;
    }
    if (!WriteUninstallData(&script->undoList, script->uninstallFile)) {
        RollBackAll(script);
        EndRolledBack();
        MessageBoxResText(IDS_ERROR, IDS_INSTALL_FAILED, nullptr);
        return false;
    }
    if (script->uninstallFile) InstallLog((std::string("uninstall data: ") + script->uninstallFile).c_str());
    script->undoList.CommitAll();
    JournalEnd(false);
    // Files that were in use are replaced at the restart: the user is told.
    if (!RestartFiles().empty()) {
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

bool RunInstallWithoutDialog() {
    InstallRunBegin();
    bool ok = InstallWorker();
    // What IDD_PROGRESS shows when the worker reports a rollback.
    if (!ok) MessageBoxResText(IDS_CANCEL_CAPTION, IDS_CANCEL_TEXT, nullptr);
    InstallRunEnd();
    return ok;
}

bool PerformInstall(InstallPlan* script) {
    if (!DowngradeAccepted(script)) return false;
    if (!BuildInstallItems(script, &script->undoList)) return false;
    return CompleteInstall(script);
}

