// The install run's state: cancel, the worker's span, the rollback.
#include "setup/install/install_run.h"

#include "setup/base/errors.h"
#include "setup/base/resource.h"

// ---- The run ----

void InstallRun::Cancel() {
    // The flag goes up before the box opens, so items already refuse while the box waits.
    SetCancelled(true);
    MessageBoxResText(IDS_CANCEL_CAPTION, IDS_CANCEL_TEXT, nullptr);
}

void InstallRun::Begin() {
    SetCancelled(false);
    progress.SetShown(true);
}

void InstallRun::End() { progress.SetShown(false); }

bool InstallRun::Check(bool interactive) {
    // The items' Check adds to the counters, so they must start at zero, and the space check must
    // follow the items.
    space.Reset();
    return list.CheckAll(*this, interactive) && space.Check(interactive);
}

void InstallRun::ForgetRestartFile(const char* path) {
    // Searched from the end: of equal paths only the last added goes.
    for (size_t i = restartFiles.size(); i-- > 0;) {
        if (restartFiles[i] == path) {
            restartFiles.erase(restartFiles.begin() + static_cast<long>(i));
            return;
        }
    }
}

void RollBackAll(InstallRun& run) {
    while (run.list.UndoLast(run) != 0) {
    }
}
