// DiskUndo: the file and directory items of the installation, their
// builders, and the copies from the setup archive or from disk in
// 4096-byte pieces with progress and cancel.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "setup/install/inst_sys.h"
#include "setup/install/undo.h"

class InstallRun;

struct InstallPlan;

enum { COPY_PIECE = 65536 };

class CFileUndo : public CUndoItem {
public:
    CFileUndo();
    ~CFileUndo() override;
    void Set(const char* source, const char* destination, const char* archive, uint32_t flags);
    bool Undo(InstallRun& run) override;
    bool Do(InstallRun& run) override;
    bool Save(KOSFILE file) override;
    uint32_t Size() override;
    bool Check(InstallRun& run, bool interactive) override;
    void Commit() override;

    char* source;
    char* destination;
    char* archive;
    uint32_t flags;

private:
    bool LookAtDestination(InstallRun& run);
    bool DoArchiveEntry(InstallRun& run);
    bool DoSystemFile(InstallRun& run);
    bool ReplaceAtRestartStep(InstallRun& run);
    // What Do found at destination: nothing yet looked at, nothing there,
    // a file it kept a copy of, a file it leaves alone (a created entry's,
    // or one it could not keep: then Do fails before touching it).
    enum Found { FOUND_UNKNOWN, FOUND_ABSENT, FOUND_KEPT, FOUND_NOT_KEPT };
    Found found;
    char* keptCopy;     // the copy of the file that was at destination
    bool written;       // Do opened destination for writing (set only once it has)
    bool atRestart;     // destination was in use: its replacement waits for the restart
    RestartEntry* restart;  // what Do scheduled for the next restart
};

class CDirUndo : public CUndoItem {
    // Do made the directory (it was not there): only then Undo removes it.
    bool made;
    // Do found it there already: it is not recorded (the uninstaller removes
    // only folders the installation made).
    bool existed;

public:
    CDirUndo();
    ~CDirUndo() override;
    void Set(const char* path);
    bool Undo(InstallRun& run) override;
    bool Do(InstallRun& run) override;
    bool Save(KOSFILE file) override;
    uint32_t Size() override;
    bool Check(InstallRun& run, bool interactive) override;

    char* path;
};

// The items of all file blocks, in script order. False (after IDD_ERROR)
// for a block that cannot be installed safely; nothing has been done then.
bool AddFileBlockItems(const InstallPlan* script, CUndo* undo);
void AddDirItems(CUndo* undo, const char* path);

// opened (may be null) is set once destination has been opened for writing
// (from then on its old content is gone).
bool CopyArchiveFile(InstallRun& run, const char* name, const char* destination, uint32_t flags, bool* opened = nullptr);
bool CopyDiskFile(InstallRun& run, const char* source, const char* destination, uint32_t flags, bool* opened = nullptr);
// What is at path: 0 nothing, 1 a file, 2 a directory, -1 that could not
// be told (the query failed for another reason than a missing path; the
// last error says why).
int PathFound(const char* path);
// Deletes a file and leaves the last error as it was.
void DeleteFileKeepError(const char* path);

// Copies of files that an installation replaces. KeepCopy copies path to a
// new name beside it and returns that name (null when path is no file or
// the copy failed, with the reason in the last error); RestoreCopy puts
// the copy back byte for byte and removes it. With the run's journal
// active, the copy is noted before it is made and once it is whole.
char* KeepCopy(InstallRun& run, const char* path);
bool RestoreCopy(char* copy, const char* path);
void DropCopy(char* copy);
// Copies a whole disk file (no progress, no cancel).
bool CopyWholeFile(const char* from, const char* to);
