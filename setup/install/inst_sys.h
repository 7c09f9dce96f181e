// InstSys: shared system files (staged, compared by product version, and put
// in place at the next restart through a ".new" file in the system
// directory) and deletions at restart.
#pragma once
#include <cstdint>

#include "setup/install/file_util.h"

class InstallRun;

// What InstallSystemFile or DeleteOnReboot scheduled for the next restart,
// so that a rollback can withdraw exactly that and nothing else.
struct RestartEntry {
    uint32_t platform;         // 0: nothing scheduled
    char from[PATH_BUFFER];    // NT family: the file moved or deleted at restart
    char to[PATH_BUFFER];      // its new place; empty for a deletion
    char lines[2][2 * PATH_BUFFER + 8];  // Windows 95 family: the "Rename" lines added
    int lineCount;
    bool madeFile, madeSection;  // wininit.ini or its section came with them
    char staged[PATH_BUFFER];  // the NAMEnnn.new file waiting for the restart, or empty
};

// entry (may be null) receives what was scheduled. A refused request
// (IDD_ACCESS_DENIED, Cancel) cancels run.
bool InstallSystemFile(InstallRun& run, const char* source, const char* staging, bool fromArchive, RestartEntry* entry = nullptr);
bool DeleteOnReboot(InstallRun& run, const char* path, RestartEntry* entry = nullptr);
// Schedules staged (a complete new copy beside target) to replace target at
// the next restart: one replacing delayed move on the NT family, the lines
// "NUL=target" and "target=staged" (short forms) in the "Rename" section
// of wininit.ini on the Windows 95 family. The entry names the staged file
// too, so that WithdrawRestart deletes it.
bool ReplaceAtRestart(InstallRun& run, const char* staged, const char* target, RestartEntry* entry);
// Takes back what the entry names: the staged file is deleted, the pending
// operation (its pair in PendingFileRenameOperations, or its lines in the
// "Rename" section) removed, other programs' entries left as they are.
// False (with the last error) when that could not be done; the entry then
// still names what is left.
bool WithdrawRestart(RestartEntry* entry);
// The place in the system directory that a system entry's staging path
// stands for.
bool SystemTarget(const char* staging, char* buffer, uint32_t size);

// The temporary name of a target: its path without extension, the file
// name cut to 5 characters, then three digits and the extension ext; the
// first that does not exist (999 when all do). buffer holds size bytes.
bool SystemTempName(const char* target, const char* ext, char* buffer, uint32_t size);
// Adds lines ("key=value", without line ends) at the end of section
// [section] of the INI file, keeping every line already there; the file
// and the section are made when missing. On failure the file is as before.
// madeFile and madeSection (may be null) tell whether the file or the
// section was made for these lines. The lines are noted in run's journal
// first.
bool AppendIniLines(InstallRun& run, const char* iniPath, const char* section, const char* const* lines, int count,
                    bool* madeFile = nullptr, bool* madeSection = nullptr);
// Removes the last occurrence of each line from section [section]; with
// dropSection an emptied section goes too, with dropFile an emptied file.
bool RemoveIniLines(const char* iniPath, const char* section, const char* const* lines, int count,
                    bool dropSection, bool dropFile);
