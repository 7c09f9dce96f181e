// The installation journal's writing side (the format, the reader and the
// recovery are in uninst/uninst_journal.h, shared with the uninstaller).
//
// CompleteInstall begins the run's journal beside the uninstall data file, the
// items note every change before they make it (each note is written
// before the change; the notes of steps that destroy or replace something
// are forced to the disk before it, docs/install.md), DONE is noted once
// the uninstall data file is written, and the journal is removed when the
// installation is complete or rolled back. While the journal's directory does not exist yet (the
// installation makes it), notes wait in memory and are written as soon as
// it does. A note that cannot be written fails the step.
//
// The setup finds the journal of its product at its next start through a
// value in HKEY_LOCAL_MACHINE (key IDS_JOURNAL_POINTER_KEY, value named by
// the product's IDS_STARTUP_EVENT, data the journal's key in hex, '|' and
// its path: JournalPointerEncode). The key is made for each journal
// (MakeJournalKey) and the pointers' key is readable by administrators and
// the system only on the NT family (installCalls.regRestrict), so only an
// administrator can forge a journal that the setup or the uninstaller
// acts on. Every call goes through kosFileCalls and installCalls.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kelda/core/os.h"
#include "uninst/uninst_journal.h"

// One installation's journal: the open file, the chain of checks, the
// notes waiting for their directory. An InstallRun owns one (run.journal),
// so two runs in one process keep two journals. Its destructor forgets an
// active journal as the end of the process would (Abandon).
class InstallJournal {
public:
    InstallJournal() = default;
    InstallJournal(const InstallJournal&) = delete;
    InstallJournal& operator=(const InstallJournal&) = delete;
    ~InstallJournal() { Abandon(); }

    // false (with the reason in the last error, nothing changed) when the
    // journal cannot be begun; a null dataFile keeps no journal. scope is
    // BEGIN's list of what the run may change (JournalScopeFor); the
    // recovery refuses every record outside it. A file already at the
    // journal's place is recovered only when this product's pointer names
    // it (its key proves it ours); any other is reported, left as it is,
    // and the run refused.
    bool Begin(const char* dataFile, const char* scope = nullptr);
    // The last Begin failed after its own box had told the user why (a
    // foreign journal at the place, a damaged one, a failed recovery): the
    // caller shows nothing more.
    bool Told() const { return told; }
    bool Active() const { return active; }
    bool NewFile(const char* path);
    bool Keep(const char* path, const char* copy);
    bool Kept(const char* path, const char* copy);
    bool NewDir(const char* path);
    // A directory was made: notes waiting for it are written now.
    bool Settle();
    bool NewKey(uint32_t root, const char* key, uint32_t flags);
    bool Value(uint32_t root, const char* key, const char* name, bool existed, uint32_t type, const void* data,
               uint32_t size);
    bool Pending(const char* from, const char* to);
    bool Ini(const char* ini, const char* section, const char* const* lines, int count, bool madeFile,
             bool madeSection);
    bool Done();
    // The installation is complete or rolled back: the journal and the
    // pointer go (a failure leaves them for the next start). After a
    // rollback the directories the journal kept from being removed go too.
    void End(bool rolledBack);
    // Forgets the active journal as the end of the process would (the
    // handle closed, nothing removed): a rollback that could not put a file
    // back (the next start finishes it), and a run killed in a test.
    void Abandon();
    // The journal's path while one is active (empty otherwise).
    const std::string& Path() const { return path; }
    // Whether the last write of notes was forced to the disk (a flush
    // after the write).
    bool LastWriteForced() const { return lastForced; }

private:
    void Reset();
    bool WriteBytes(const std::string& bytes);
    bool Flush();
    bool Note(const JournalRecord& r, bool forced);

    bool active = false;
    bool told = false;              // Begin refused with its own box
    bool broken = false;            // a write failed: the file's end is unknown
    std::string path;               // the journal
    std::string folder;             // its directory
    KOSFILE file = KOS_INVALID_FILE;
    std::string waiting;            // encoded notes not yet on the disk
    std::vector<std::string> dirs;  // directories noted, in order
    long written = 0;
    uint64_t whole = 0;             // bytes on the disk that were written and flushed whole
    JournalSeal seal;               // the key and the chain of checks
    bool force = false;             // a waiting note must reach the disk before its step
    bool lastForced = false;        // the last write was flushed
    int unforced = 0;               // notes written since the last forced one
};

// What an installation of plan may change, as BEGIN records it: the
// folders of the uninstall data file, of each file block's destination (an
// archive's folder for one the block makes) and of each shortcut; the
// system directory when a system file is installed, the Windows directory
// (wininit.ini) when a system or a kill-on-reboot file is; the keys of the
// registry blocks, the product's Uninstall entry and, with system files,
// SharedDLLs.
struct InstallPlan;
std::string JournalScopeFor(const InstallPlan* plan);

// The recovery's system calls over kosFileCalls and installCalls.
const JournalSystem& SetupJournalSystem();

// At the setup's start: the pointer of this product read, its journal
// recovered (the user told, in the unattended mode the log), the pointer
// removed. 0 nothing to do, 1 recovered, -1 the recovery failed (the
// setup should not go on), -2 the journal is damaged (left as it is).
int RecoverInterruptedInstall();

// Tests only (installSeams.journalWritten): called after each note written
// to the disk with the number of notes written so far in this installation
// and whether that write was forced to the disk (a flush after the write);
// a test ends the run there as if the process had been killed.
typedef void (*JournalWriteHook)(long written, bool forced);
