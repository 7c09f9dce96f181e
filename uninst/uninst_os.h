// The Windows side of the uninstaller's removal: the system calls of
// UninstSystem (uninst_remove.h) with Win32, and the few queries the program
// makes besides. Deletions at the restart follow the platform: the NT family
// queues them as the system's pending file operations (MoveFileEx), the
// Windows 95 family as "NUL=" lines in the "Rename" section of wininit.ini,
// which deletes files only (a directory there stays, empty).
#pragma once
#include <string>

#include "uninst/uninst_journal.h"
#include "uninst/uninst_remove.h"

// The table for this machine (asks the platform once).
const UninstSystem& UninstWindowsSystem();
bool UninstIsWindowsNT();

// The journal recovery's calls with Win32; selfPath, the running program,
// is deleted at the restart instead of now.
const JournalSystem& UninstJournalSystem(const std::string& selfPath);
// The key of the setup's pointer value that names this journal (the
// setup's pointers, install_journal.h); false when none does.
bool UninstJournalKey(const std::string& journal, std::string* key);
// Removes the setup's pointer values that name this journal (and their key
// when it is left empty).
void UninstDropJournalPointer(const std::string& journal);
