// The removal of what installations recorded in an uninstall data file.
//
// Records are taken back last first, across every installation appended to
// the file, in two passes:
//   1. files, shortcuts, registry values and keys, newest first. A record
//      that repeats an earlier one (a reinstallation appends the same
//      records again) is acted on once. A file that cannot be deleted but
//      still exists (in use) is deleted at the next restart. Keys: persistent
//      ones stay, killsub ones go with everything below them, others only
//      when empty. Values of the shared-library key count a library down and
//      remove it when no product uses it any more.
//   2. directories, deepest first, each only when it is empty; one that
//      holds only files waiting for the restart goes at the restart, one that
//      holds anything else stays and is reported.
// The running uninstaller and the data file itself are not removed from the
// records: the data file is deleted after pass 1. The program's own image
// cannot be deleted while it runs: a helper (a copy of the program in the
// temporary directory) deletes it once the program has ended, with the
// directories that held nothing else; without a helper it is deleted at the
// restart.
//
// Every system call goes through UninstSystem, so that the host tests run
// the removal over an in-memory machine and make any call fail.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "uninst/uninst_data.h"

// The system calls of the removal. Failures return false and leave the
// reason for LastError.
struct UninstSystem {
    // Both fail with error 2 or 3 for a path that does not exist.
    bool (*DeleteFile)(const char* path);
    // Deletes the file (or empty directory) at the next restart.
    bool (*DeleteAtRestart)(const char* path);
    bool (*RemoveDir)(const char* path);  // fails unless empty
    // The names (without directory, no "." and "..") of a directory's entries.
    bool (*ListDir)(const char* path, std::vector<std::string>* names);
    // An absent value or key counts as deleted.
    bool (*DeleteValue)(uint32_t root, const char* key, const char* name);
    // The key with every subkey and value; an absent key counts as deleted.
    bool (*DeleteKeyTree)(uint32_t root, const char* key);
    // Deletes the key when it holds nothing; *deleted tells whether it did.
    // An absent key: true, not deleted.
    bool (*DeleteEmptyKey)(uint32_t root, const char* key, bool* deleted);
    // A number value; false when absent or not a number.
    bool (*ReadDword)(uint32_t root, const char* key, const char* name, uint32_t* value);
    bool (*WriteDword)(uint32_t root, const char* key, const char* name, uint32_t value);
    uint32_t (*LastError)();
    // The string values of a key, by name; false (LastError 2) for an absent
    // key. Values of other types are left out.
    bool (*ListStrings)(uint32_t root, const char* key, std::vector<std::pair<std::string, std::string>>* values);
    // Whether the system is of the NT family (deletions at the restart are
    // queued as pending file operations there, else in wininit.ini).
    bool (*IsWindowsNT)();
};

// The key where shared system files are counted (under HKEY_LOCAL_MACHINE):
// one number value per library, named by its full path.
extern const char uninstSharedKey[];
bool UninstIsSharedRecord(const UninstRecord& r);

struct UninstOptions {
    std::string selfPath;  // the running uninstaller, removed at the end
    std::string dataPath;  // the data file, deleted after the first pass
    // The name of the data file's check (uninst_check.h), removed with the
    // file (and its key when that is left empty); empty: none.
    std::string checkName;
    // A helper deletes selfPath once this process has ended, and then the
    // directories the report lists in afterExit; false: selfPath and its
    // directories are deleted at the restart.
    bool helper = false;
};

struct UninstReport {
    int removed = 0;                      // things removed now
    std::vector<std::string> scheduled;   // removed at the next restart
    std::vector<std::string> kept;        // directories that hold files of the user's
    // Other directories that stay: outer levels that hold other things,
    // parents of kept ones, and (where the system cannot remove directories
    // at the restart) ones that will be empty after it.
    std::vector<std::string> left;
    std::vector<std::string> shared;      // shared libraries other products still use
    std::vector<std::string> failed;      // "what (error n)"
    // Removed at the restart but not worth a word: the uninstaller's own
    // image, and directories that hold nothing else.
    std::vector<std::string> quiet;
    // For the helper, in this order: the uninstaller's image, then the
    // directories that hold nothing else, deepest first.
    std::vector<std::string> afterExit;
};

// Called after each step: steps done, steps in all, the path of the step.
typedef void (*UninstProgress)(void* context, size_t done, size_t total, const char* what);

// Removes everything; true when nothing failed.
bool UninstRemove(const std::vector<UninstRecord>& records, const UninstSystem& sys, const UninstOptions& options,
                  UninstReport* report, UninstProgress progress = nullptr, void* context = nullptr);
// The number of steps UninstRemove reports progress for.
size_t UninstStepCount(const std::vector<UninstRecord>& records);

// The helper's part once the uninstaller has ended: its image deleted (tried
// attempts times, with pause() between, while the system still holds it),
// then the directories removed when empty. An image that cannot be deleted
// goes at the restart, with the directories. Finally the helper's own copy
// is deleted at the restart. True when nothing failed.
bool UninstFinish(const UninstSystem& sys, const std::string& image, const std::vector<std::string>& dirs,
                  const std::string& copy, int attempts = 1, void (*pause)() = nullptr);

// The setup's pointers to its journals (install_journal.h): string values
// under uninstJournalPointerKey (HKEY_LOCAL_MACHINE), each the journal's key
// and path (JournalPointerEncode, uninst_journal.h).
extern const char uninstJournalPointerKey[];
// The key of the first pointer that names journal (compared without
// case); false when none does or the pointers cannot be read.
bool UninstJournalKey(const UninstSystem& sys, const std::string& journal, std::string* key);
// Deletes every pointer that names journal, then their key when it is left
// empty; true when nothing failed.
bool UninstDropJournalPointer(const UninstSystem& sys, const std::string& journal);
