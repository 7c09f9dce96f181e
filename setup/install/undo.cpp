// CUndo, the record primitives and the uninstall data file. The run is in
// install_run.cpp.
#include "setup/install/undo.h"

#include <cctype>
#include <cstring>
#include <string>

#include "kelda/core/kmem.h"
#include "setup/base/errors.h"
#include "setup/base/state.h"
#include "setup/base/resource.h"
#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/install_journal.h"
#include "setup/install/install_log.h"
#include "setup/install/seams.h"
#include "uninst/uninst_check.h"

static const char kDiskUndo[] = "DiskUndo";

// ---- CUndo ----

static UNDO* NewNode(CUndoItem* item) {
    UNDO* node = static_cast<UNDO*>(KMemAlloc(sizeof(UNDO), kDiskUndo, __LINE__, 0));
    node->next = node->previous = nullptr;
    node->item = item;
    return node;
}

static void FreeNodes(UNDO* node) {
    while (node) {
        UNDO* next = node->next;
        delete node->item;
        KMemFree(node, kDiskUndo, __LINE__, 0);
        node = next;
    }
}

CUndo::CUndo() : pending(nullptr), pendingLast(nullptr), done(nullptr) {}

CUndo::~CUndo() {
    FreeNodes(pending);
    FreeNodes(done);
}

void CUndo::ClearDone() {
    FreeNodes(done);
    done = nullptr;
}

void CUndo::Add(CUndoItem* item) {
    ClearDone();
    UNDO* node = NewNode(item);
    node->previous = pendingLast;
    if (pendingLast) pendingLast->next = node;
    else pending = node;
    pendingLast = node;
}

int CUndo::DoNext(InstallRun& run) {
    UNDO* node = pending;
    if (!node) return 0;
    pending = node->next;
    if (pending) pending->previous = nullptr;
    else pendingLast = nullptr;
    // In the done list before Do runs, so a step that fails halfway is
    // taken back by the rollback.
    node->previous = nullptr;
    node->next = done;
    if (done) done->previous = node;
    done = node;
    InstallLogNote note = InstallLogBeforeDo(node->item);
    bool ok = node->item->Do(run);
    InstallLogAfterDo(node->item, note, ok);
    return ok ? 2 : 1;
}

int CUndo::UndoLast(InstallRun& run) {
    UNDO* node = done;
    if (!node) return 0;
    done = node->next;
    if (done) done->previous = nullptr;
    node->previous = nullptr;
    node->next = pending;
    if (pending) pending->previous = node;
    else pendingLast = node;
    pending = node;
    bool ok = node->item->Undo(run);
    InstallLogAfterUndo(node->item, ok);
    return ok ? 2 : 1;
}

bool CUndo::CheckAll(InstallRun& run, bool interactive) {
    for (UNDO* node = pending; node; node = node->next) {
        if (!node->item->Check(run, interactive)) return false;
    }
    return true;
}

uint32_t CUndo::TotalSize() {
    uint32_t total = 0;
    for (UNDO* node = pending; node; node = node->next) total += node->item->Size();
    return total;
}

uint32_t CUndo::InstalledSize() {
    uint32_t total = 0;
    for (UNDO* node = pending; node; node = node->next) total += node->item->InstalledSize();
    return total;
}

bool CUndo::SaveAll(KOSFILE file) {
    UNDO* last = done;
    while (last && last->next) last = last->next;
    for (UNDO* node = last; node; node = node->previous) {
        if (!node->item->Save(file)) return false;
    }
    return true;
}

void CUndo::CommitAll() {
    for (UNDO* node = done; node; node = node->next) node->item->Commit();
}

CUndoItem* CUndo::TakePending() {
    UNDO* node = pending;
    if (!node) return nullptr;
    pending = node->next;
    if (pending) pending->previous = nullptr;
    else pendingLast = nullptr;
    CUndoItem* item = node->item;
    KMemFree(node, kDiskUndo, __LINE__, 0);
    return item;
}

int CUndo::PendingCount() const {
    int n = 0;
    for (UNDO* node = pending; node; node = node->next) ++n;
    return n;
}

int CUndo::DoneCount() const {
    int n = 0;
    for (UNDO* node = done; node; node = node->next) ++n;
    return n;
}

CUndoItem* CUndo::PendingAt(int index) const {
    for (UNDO* node = pending; node; node = node->next, --index) {
        if (index == 0) return node->item;
    }
    return nullptr;
}

// ---- Platform ----

InstallSeams installSeams = {nullptr, {}, nullptr, nullptr};

bool InstallPlatform(uint32_t* platformId) {
    if (installSeams.platform) return installSeams.platform(platformId);
    return GetWindowsVersion(platformId, nullptr, nullptr);
}

