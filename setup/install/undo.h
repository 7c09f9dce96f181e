// The undo items' contract and the undo list CUndo, the record primitives
// and the uninstall data file.
//
// Every change an installation makes is a CUndoItem. The items of a plan
// are built into an InstallRun's list (BuildInstallItems, from the table of
// item kinds in item_kinds.h); the run (install_run.h) performs them and
// takes them all back, newest first, when one fails or the user cancels;
// after a successful run every item's record is appended to the uninstall
// data file. Do, Undo and Check are given the run: its cancel flag, its
// progress and its space counters are reached through it, never through
// globals.
//
// Items that replace something that existed before (a file, a value, a
// shortcut, an archive that a block extends) keep a copy of it and put it
// back on Undo; the copies are dropped by Commit once the uninstall data
// file has been written, since a failed write still rolls everything back.
#pragma once
#include <cstdint>

#include "kelda/core/os.h"

class InstallRun;

class CUndoItem {
public:
    virtual ~CUndoItem() {}
    virtual bool Undo(InstallRun& run) = 0;
    virtual bool Do(InstallRun& run) = 0;
    virtual bool Save(KOSFILE file) = 0;
    virtual uint32_t Size() = 0;
    // What the item adds to the installation's size as the list of
    // installed programs shows it: the same for an upgrade and a fresh
    // installation of the same version, so never what the machine had.
    virtual uint32_t InstalledSize() { return Size(); }
    // Charges what the item needs to run.space; false (interactive: with
    // its message) when the item cannot be performed.
    virtual bool Check(InstallRun& run, bool interactive) = 0;
    // The installation is complete and recorded: drop whatever was kept to
    // restore the machine's former state.
    virtual void Commit() {}
};

struct UNDO {
    UNDO* next;
    UNDO* previous;
    CUndoItem* item;
};

class CUndo {
public:
    CUndo();
    // Destroys every item of both lists without undoing anything.
    ~CUndo();
    void Add(CUndoItem* item);
    // 0 nothing pending, 1 Do failed, 2 Do succeeded.
    int DoNext(InstallRun& run);
    // 0 nothing done, 1 Undo failed, 2 Undo succeeded.
    int UndoLast(InstallRun& run);
    // Every pending item's Check (InstallRun::Check adds the space check).
    bool CheckAll(InstallRun& run, bool interactive);
    uint32_t TotalSize();
    // The pending items' InstalledSize.
    uint32_t InstalledSize();
    bool SaveAll(KOSFILE file);
    // Commit of every done item.
    void CommitAll();
    // Removes the first pending item and hands it to the caller (null when
    // none is pending).
    CUndoItem* TakePending();
    int PendingCount() const;
    int DoneCount() const;
    // Pending items in order (index 0 first); null past the end.
    CUndoItem* PendingAt(int index) const;

private:
    void ClearDone();
    UNDO* pending;      // first of the pending list
    UNDO* pendingLast;  // its last node
    UNDO* done;         // most recent first
};


// The platform id as GetWindowsVersion gives it; tests may replace it for
// the install modules (InstallSeams::platform; a false result: the version
// cannot be found).
typedef bool (*InstallPlatformSource)(uint32_t* platformId);
bool InstallPlatform(uint32_t* platformId);
