// The installation's side of uninstalling: shared system files counted in
// the system's SharedDLLs key, and the uninstaller with its entry in the
// list of installed programs (the install script's uninstaller statement).
//
// Both are ordinary undo items, so a rollback takes them back and the
// uninstall data file records them: a count is recorded as the value it
// set (HKEY_LOCAL_MACHINE\<sharedDllsKey>, named by the library's path in
// the system directory, type 4), which is how the uninstaller learns where
// a system file went; the record of the staging path alone would not say.
#pragma once
#include "setup/install/regundo.h"

struct InstallPlan;
class InstallRun;

extern const char sharedDllsKey[];
extern const char uninstallListKey[];
// The name of the uninstaller in the setup archive and beside the data file.
extern const char uninstallerName[];

// One more product uses the library: its count goes up by one; Undo puts
// back the count that was there, or removes it. A library already in the
// system directory without a count belongs to an owner that did not count
// it: that owner counts 1 before ours is added (so it makes 2), and the
// uninstall of ours leaves the library.
class CSharedFileUndo : public CRegValueUndo {
public:
    explicit CSharedFileUndo(const char* target);
    bool Do(InstallRun& run) override;
};

// A count item for every system file of the script's file blocks (with the
// key items of the SharedDLLs key when it is missing). Called after the
// file blocks' items. False (the user told) when the system directory
// cannot be found: the counts would go missing.
bool AddSharedFileItems(const InstallPlan* script, CUndo* undo);
// With an uninstaller statement and an uninstall data file: the
// uninstaller copied beside the data file, then the key and values of the
// product's entry in the list of installed programs. Called last.
bool AddUninstallerItems(const InstallPlan* script, CUndo* undo);

// Compares dotted versions by their numeric parts ("1.10" > "1.9", a
// missing part counts 0, a part's leading digits only): <0, 0, >0.
int CompareVersions(const char* a, const char* b);
// Before anything is built: with an uninstaller statement whose version is
// older than the DisplayVersion of the product's entry in the list of
// installed programs, asks (a Yes/No box; under /S answered No) unless
// /ALLOWDOWNGRADE was given. False: the installation is not performed.
// The same or a newer version goes on without a question.
bool DowngradeAccepted(const InstallPlan* script);
