// The Windows side of the uninstaller's removal: the system calls of
// UninstSystem (uninst_remove.h) and JournalSystem (uninst_journal.h) with
// Win32, and the few queries the program makes besides. Deletions at the
// restart follow the platform: the NT family queues them as the system's
// pending file operations (MoveFileEx), the Windows 95 family as "NUL="
// lines in the "Rename" section of wininit.ini, which deletes files only (a
// directory there stays, empty).
#pragma once
#include <string>

#include "uninst/uninst_journal.h"
#include "uninst/uninst_remove.h"

// The uninstaller's system calls, in two tables shaped like the OS layer's
// kosFileCalls (kelda/core/os.h): the removal's (UninstSystem) and the
// journal recovery's (JournalSystem). The const tables hold the Win32
// functions; the program passes the live copies, uninstCalls and
// uninstJournalCalls, which a test may change member by member (and put
// back). Nothing in the shipped program changes them. The host tests run
// the same engines over tables of their own.
extern const UninstSystem uninstSystemCalls;
extern UninstSystem uninstCalls;
extern const JournalSystem uninstJournalSystemCalls;
extern JournalSystem uninstJournalCalls;
// The running program: the journal recovery's deletion of it goes to the
// restart instead of now.
void UninstJournalSelf(const std::string& selfPath);
// uninstCalls.IsWindowsNT.
bool UninstIsWindowsNT();

// UninstJournalKey and UninstDropJournalPointer (uninst_remove.h) over
// uninstCalls.
bool UninstJournalKey(const std::string& journal, std::string* key);
void UninstDropJournalPointer(const std::string& journal);
