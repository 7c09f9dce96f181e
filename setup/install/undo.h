// DiskUndo's list side: the undo items' contract, the undo list CUndo, the
// install run (pre-check, progress, cancel, worker, rollback), the per-drive
// space check and the uninstall data file.
//
// Every change an installation makes is a CUndoItem. PerformInstall builds
// the items of an install script, RunInstall performs them behind the
// progress dialog on a worker thread and takes them all back, newest first,
// when one fails or the user cancels; after a successful run every item's
// record is appended to the uninstall data file.
//
// Items that replace something that existed before (a file, a value, a
// shortcut, an archive that a block extends) keep a copy of it and put it
// back on Undo; the copies are dropped by Commit once the uninstall data
// file has been written, since a failed write still rolls everything back.
#pragma once
#include <cstdint>

#include "kelda/core/os.h"

struct InstallPlan;

class CUndoItem {
public:
    virtual ~CUndoItem() {}
    virtual bool Undo() = 0;
    virtual bool Do() = 0;
    virtual bool Save(KOSFILE file) = 0;
    virtual uint32_t Size() = 0;
    // What the item adds to the installation's size as the list of
    // installed programs shows it: the same for an upgrade and a fresh
    // installation of the same version, so never what the machine had.
    virtual uint32_t InstalledSize() { return Size(); }
    virtual bool Check(bool interactive) = 0;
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
    int DoNext();
    // 0 nothing done, 1 Undo failed, 2 Undo succeeded.
    int UndoLast();
    bool CheckAll(bool interactive);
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

// Progress (nothing while the progress dialog is not up). The worker
// counts; the dialog shows the counts on a timer through ProgressRead. Both
// bars have PROGRESS_TICKS ticks: the overall one for the run's TotalSize,
// the per-file one for the current file.
enum { PROGRESS_TICKS = 64, PROGRESS_TEXT_SIZE = 64 };
void ProgressStartFile(const char* name, uint32_t size);
void ProgressAdvance(uint32_t bytes);
// Both bars at 0, the overall bar for totalBytes.
void ProgressBeginRun(uint32_t totalBytes);
struct ProgressView {
    uint32_t overallTicks;  // 0..PROGRESS_TICKS
    uint32_t fileTicks;     // 0..PROGRESS_TICKS
    uint32_t textSerial;    // changes with every new task text
    char text[PROGRESS_TEXT_SIZE];
};
// The current positions into view; the text too when its serial differs
// from view->textSerial (then true). Any thread.
bool ProgressRead(ProgressView* view);
bool ProgressShown();
bool InstallCancelled();
void CancelInstall();
// The cancel flag itself, for the dialog's button and for tests.
void SetInstallCancelled(bool on);

// Space accounting.
void SpaceReset();
void SpaceAdd(const char* path, uint32_t bytes);
int64_t SpaceCounter(char letter);
bool SpaceCheck(bool interactive);
// Kilobytes to ask for a need of bytes: bytes / 1024 + 1.
uint32_t SpaceNeedKilobytes(uint64_t bytes);
// Asked once per drive and kept until ClusterSizeForget (RunInstall's start).
uint32_t ClusterSize(char letter);
void ClusterSizeForget();
enum : uint32_t {
    FREE_KB_FAILED = 0xFFFFFFFFu,
    FREE_KB_WIN95_LARGE = 0xFFFFFFFEu,
    FREE_KB_HUGE = 0xFFFFFFFDu,
};
uint32_t FreeKilobytes(char letter);
// The rule of FreeKilobytes for a byte count and a platform id.
uint32_t FreeKilobytesFrom(double freeBytes, bool haveVersion, uint32_t platformId);

// The platform id as GetWindowsVersion gives it; tests may replace it for
// the install modules (InstallSeams::platform; a false result: the version
// cannot be found).
typedef bool (*InstallPlatformSource)(uint32_t* platformId);
bool InstallPlatform(uint32_t* platformId);

// ---- Platform side (undo_win.cpp, host_posix.cpp) ----
// Bytes per cluster, and free bytes, of the drive "X:\".
bool OsDriveClusterBytes(char letter, uint32_t* bytes);
bool OsDriveFreeBytes(char letter, double* bytes);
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
