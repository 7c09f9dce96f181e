// LinkUndo: the shortcut items of the installation and their builder.
#pragma once
#include <cstdint>

#include "setup/install/undo.h"

struct InstallPlan;
class InstallRun;

class CLinkUndo : public CUndoItem {
public:
    CLinkUndo();
    ~CLinkUndo() override;
    // Stores copies and appends ".lnk", or ".pif" for a batch-file target
    // on Win32s and the Windows 95 family (and when the version is unknown).
    void SetLink(const char* linkPath, const char* target, const char* arguments);
    bool Undo(InstallRun& run) override;
    bool Do(InstallRun& run) override;
    bool Save(KOSFILE file) override;
    uint32_t Size() override;
    bool Check(InstallRun& run, bool interactive) override;
    void Commit() override;

    char* linkPath;
    char* target;
    char* arguments;

private:
    char* keptCopy;  // the shortcut that was at linkPath before Do
    bool written;
};

bool AddLinkItems(const InstallPlan* script, CUndo* undo);
// Writes the shortcut through the shell's link object (Windows); host
// builds write a small text file of the same fields.
// run's progress shows it.
bool CreateShortcut(InstallRun& run, const char* linkPath, const char* target, const char* arguments);
// The shell-link part of CreateShortcut (link_undo_win.cpp, host_posix.cpp).
bool OsWriteShortcut(const char* linkPath, const char* target, const char* arguments, const char* workingDir);
