// The installation journal's format, its one definition (the setup writes
// with JournalEncode and the notes built here, the setup's recovery and the
// uninstaller read with JournalDecodeAll), and its recovery.
//
// The installation journal: what an installation is about to change,
// written before each change (and forced to the disk before a change that
// destroys or replaces something), so that an installation that was ended
// at any moment (the process killed, the power lost) can be taken back by
// the next setup of the product or by the uninstaller.
//
// The journal lies beside the uninstall data file (JournalPathFor). Format
// (little-endian): the 12-byte header "KVOEJRNL" and version 2, then
// records up to the end of the file. A record is a 32-bit length L, L bytes
// of body and a 32-byte check: HMAC-SHA-256, under the journal's key, of
// the check before it (for the first record: HMAC of the header), L and the
// body. So a record cannot be changed, dropped, reordered, taken from
// another journal or added without the key. The key is 32 random bytes
// made for each journal and kept where only administrators can read it
// (the setup's pointer value under HKEY_LOCAL_MACHINE, install_journal.h);
// a journal is read only with the key of the pointer that names it.
// Version 1 (an FNV-1a hash per record, no key) is refused as foreign.
//
// Every body has the same fields: kind, root, flags, type (32-bit numbers),
// then path, other, name, data (each a 32-bit length and that many bytes,
// no NUL).
//
//   kind 1  BEGIN     path: the uninstall data file; data: the scope, what
//                     the run may change (JournalScope), one line each
//   kind 2  NEW_FILE  path: a file about to be made where nothing was
//   kind 3  KEEP      path, other: a copy of path about to be made at other
//   kind 4  KEPT      path, other: the copy is complete; path may change now
//   kind 5  NEW_DIR   path: a directory about to be made
//   kind 6  NEW_KEY   root, path: a key about to be made; flags: 1 persistent,
//                     4 killsub (as the uninstall data file has them)
//   kind 7  VALUE     root, path (key), name: a value about to be set;
//                     flags 1: it existed, with type and data
//   kind 8  PENDING   path, other: a move at restart about to be requested
//                     (other empty: a deletion), NT family
//   kind 9  INI       path (ini file), name (section), data (lines, each
//                     ended by LF): lines about to be added; flags 1: the
//                     file is made for them, 2: the section is
//   kind 10 DONE      the installation is recorded: only kept copies remain
//
// The first record is BEGIN and the only one; it names the data file the
// journal lies beside. Every later record must lie within BEGIN's scope:
// files (NEW_FILE, KEEP, KEPT, INI, both sides of PENDING) below one of its
// folders; a directory made below one of them or above one (a folder the
// run made on the way; it is removed only when empty); a kept copy named
// "<path>.~k<digits>" beside its file; keys and values at or below one of
// its keys (a key above one only without killsub: removed only when
// empty). No path has a "." or ".." component.
//
// A record cut short at the end of the file, a last record whose check
// fails, or a failing record followed by zeros only to the end (notes not
// yet forced to the disk when the power went), is a write the end
// interrupted: the changes announced there were never begun, and the
// reader stops there (a record an attacker appends is never acted on).
// Anything else that does not fit (another header or version, no key, a
// first record whose check fails or that is not BEGIN, an unknown kind, a
// relative path, a root that is none of the five, a record outside the
// scope, a failed check before the last record) is a damaged or foreign
// file: nothing of it is acted on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : uint32_t {
    JOURNAL_BEGIN = 1,
    JOURNAL_NEW_FILE = 2,
    JOURNAL_KEEP = 3,
    JOURNAL_KEPT = 4,
    JOURNAL_NEW_DIR = 5,
    JOURNAL_NEW_KEY = 6,
    JOURNAL_VALUE = 7,
    JOURNAL_PENDING = 8,
    JOURNAL_INI = 9,
    JOURNAL_DONE = 10,
};
enum : uint32_t { JOURNAL_KEY_PERSISTENT = 0x1, JOURNAL_KEY_KILLSUB = 0x4 };
enum : uint32_t { JOURNAL_VALUE_EXISTED = 0x1 };
enum : uint32_t { JOURNAL_INI_MADE_FILE = 0x1, JOURNAL_INI_MADE_SECTION = 0x2 };
enum { JOURNAL_HEADER_SIZE = 12 };
extern const char journalHeader[JOURNAL_HEADER_SIZE];
// Paths and names are shorter than this; data (a value's old bytes, the
// INI lines) is limited by the record length.
enum : uint32_t { JOURNAL_STRING_LIMIT = 4096, JOURNAL_RECORD_LIMIT = 64u << 20 };

struct JournalRecord {
    uint32_t kind = 0;
    uint32_t root = 0;
    uint32_t flags = 0;
    uint32_t type = 0;
    std::string path;
    std::string other;
    std::string name;
    std::string data;
};

// The notes as an installation writes them: each kind's fields (the others
// stay empty or 0), as JournalDecodeAll checks them.
// BEGIN: the data file the journal lies beside, the scope (JournalScopeEncode).
JournalRecord JournalBeginNote(const std::string& dataFile, const std::string& scope);
// NEW_FILE, NEW_DIR (path), KEEP, KEPT (path, its copy), PENDING (from, to;
// to empty: a deletion), DONE (nothing).
JournalRecord JournalPathNote(uint32_t kind, const std::string& path, const std::string& other = std::string());
// NEW_KEY: of the flags only persistent and killsub are kept.
JournalRecord JournalNewKeyNote(uint32_t root, const std::string& key, uint32_t flags);
// VALUE: the type and data only of a value that existed.
JournalRecord JournalValueNote(uint32_t root, const std::string& key, const std::string& name, bool existed,
                               uint32_t type, const std::string& data);
// INI: lines, each ended by LF.
JournalRecord JournalIniNote(const std::string& ini, const std::string& section, const std::string& lines,
                             bool madeFile, bool madeSection);

enum { JOURNAL_KEY_SIZE = 32, JOURNAL_CHECK_SIZE = 32 };

// The writer's side of the checks: the key and the check of the record
// written last.
struct JournalSeal {
    std::string key;
    unsigned char chain[JOURNAL_CHECK_SIZE];
};
// Begins the chain of a new journal under key (JOURNAL_KEY_SIZE bytes).
void JournalSealBegin(JournalSeal* seal, const std::string& key);
// The bytes of one record as the journal holds it (length, body, check);
// the seal moves on to it.
std::string JournalEncode(const JournalRecord& record, JournalSeal* seal);

// What a run may change (BEGIN's data): folders ("F\t<folder>" lines) and
// keys ("K\t<root>\t<key>", root in decimal), each line ended by LF.
struct JournalScope {
    std::vector<std::string> folders;
    std::vector<std::pair<uint32_t, std::string>> keys;
};
std::string JournalScopeEncode(const JournalScope& scope);
// False on a line that is neither, a relative folder or a bad key.
bool JournalScopeDecode(const std::string& data, JournalScope* scope);

enum {
    JOURNAL_OK = 0,           // every record read
    JOURNAL_E_HEADER = -1,    // not a journal
    JOURNAL_E_RECORD = -2,    // a record that no installation writes
    JOURNAL_E_HASH = -3,      // a record whose check fails, before the last one or the first
    JOURNAL_E_KEY = -4,       // no key: no pointer of this setup names the journal
    JOURNAL_E_BEGIN = -5,     // the first record is not BEGIN naming the expected data file
    JOURNAL_E_SCOPE = -6,     // a record outside what the run said it would change
};
// Every record of a journal's bytes read under key (a cut or damaged last
// record is left out); on an error, no records and the error. dataFile,
// when not null, is the data file BEGIN must name (without regard to case).
int JournalDecodeAll(const unsigned char* data, size_t size, const std::string& key,
                     std::vector<JournalRecord>* records, const char* dataFile = nullptr);
const char* JournalErrorText(int error);

// The journal beside an uninstall data file.
std::string JournalPathFor(const std::string& dataFile);

// The system calls of a recovery. Failures return false and leave the
// reason for LastError.
struct JournalSystem {
    // 0 nothing there, 1 a file, 2 a directory, -1 it cannot be told.
    int (*PathKind)(const char* path);
    bool (*DeleteFile)(const char* path);
    // Writes from's bytes over to (made when missing).
    bool (*CopyFile)(const char* from, const char* to);
    bool (*RemoveDir)(const char* path);  // fails unless empty
    bool (*ReadFile)(const char* path, std::string* data);
    bool (*WriteFile)(const char* path, const std::string& data);
    // An absent key counts as deleted.
    bool (*DeleteKeyTree)(uint32_t root, const char* key);
    // Deletes the key when it holds nothing; an absent or a non-empty key: true.
    bool (*DeleteEmptyKey)(uint32_t root, const char* key);
    // False with LastError 2 when the value (or its key) is absent.
    bool (*QueryValue)(uint32_t root, const char* key, const char* name, uint32_t* type, std::string* data);
    bool (*SetValue)(uint32_t root, const char* key, const char* name, uint32_t type, const std::string& data);
    // An absent value counts as deleted.
    bool (*DeleteValue)(uint32_t root, const char* key, const char* name);
    uint32_t (*LastError)();
};

struct JournalOutcome {
    bool finished = false;             // the installation had been recorded
    int undone = 0;                    // records acted on
    std::vector<std::string> failed;   // "what (error n)"
};

// Takes back what the records announce, newest first: files made are
// deleted, kept copies put back and removed, directories made removed when
// empty, keys made removed (killsub ones with everything below them, others
// when empty, persistent ones left), values set back or deleted, requested
// moves at restart and added INI lines withdrawn. After DONE only the kept
// copies are removed. Every step can be repeated: a recovery that stopped
// halfway is finished by the next one. True when nothing failed.
bool JournalRecover(const std::vector<JournalRecord>& records, const JournalSystem& sys, JournalOutcome* outcome);

enum {
    JOURNAL_NONE = 0,         // no journal there
    JOURNAL_RECOVERED = 1,    // taken back, the journal removed
    JOURNAL_DAMAGED = -1,     // refused: nothing done, the journal stays
    JOURNAL_FAILED = -2,      // something could not be taken back: the journal stays for the next try
};
// Reads the journal at path under key (its BEGIN must name the data file
// the journal lies beside), recovers, and removes the journal and then the
// directories it kept from being removed. A refused journal (no key, a
// failed check, out of scope) is JOURNAL_DAMAGED: nothing is done and the
// file stays. decodeError receives the reader's error for JOURNAL_DAMAGED.
int JournalRecoverFile(const char* path, const std::string& key, const JournalSystem& sys, JournalOutcome* outcome,
                       int* decodeError = nullptr);

// The setup's pointer value (under HKEY_LOCAL_MACHINE): the key in hex, a
// '|', the journal's path. False on anything else.
std::string JournalPointerEncode(const std::string& key, const std::string& journal);
bool JournalPointerDecode(const std::string& value, std::string* key, std::string* journal);

// Text helpers of the withdrawal, also used by the setup's rollback.
// The multi-string list of pending moves ("\??\from", "!\??\to" or "" for
// a deletion) without the last pair that names from and to (without
// regard to case); false when there is none.
bool PendingListWithout(const std::string& list, const std::string& from, const std::string& to,
                        std::string* result);
