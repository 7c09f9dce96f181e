// The installation journal's writing side and the recovery at the setup's
// start (install_journal.h).
#include "setup/install/install_journal.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "kelda/core/os.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/install_os.h"
#include "setup/install/install_plan.h"
#include "setup/install/reg_helpers.h"
#include "setup/install/seams.h"
#include "uninst/uninst_check.h"
#include "uninst/uninst_hmac.h"

namespace {
// Notes of steps that only make something are written without forcing
// them to the disk; at most this many go so between two forced writes.
enum { JOURNAL_GROUP = 64 };

bool EqualPaths(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    }
    return *a == *b;
}

// A journal's key: the system's generator where it has one (CryptoAPI);
// else SHA-256 of what differs from run to run and machine to machine
// (timers, the clock, process and thread ids, the addresses of the stack,
// the heap and the program), OsEntropy's bytes and ours.
void MakeJournalKey(std::string* key) {
    unsigned char bytes[JOURNAL_KEY_SIZE];
    if (OsRandomBytes(bytes, sizeof bytes)) {
        key->assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
        return;
    }
    static uint32_t runs = 0;
    ++runs;
    std::string mix;
    OsEntropy(&mix);
    std::string* heap = new std::string("journal");
    const void* addresses[] = {&mix, heap, heap->data(), &runs, reinterpret_cast<const void*>(&MakeJournalKey)};
    mix.append(reinterpret_cast<const char*>(addresses), sizeof addresses);
    mix.append(reinterpret_cast<const char*>(&runs), sizeof runs);
    delete heap;
    uint8_t digest[SHA256_SIZE];
    Sha256Of(mix.data(), mix.size(), digest);
    key->assign(reinterpret_cast<const char*>(digest), SHA256_SIZE);
}

void Product(char* buffer, uint32_t size) { LoadResourceString(IDS_STARTUP_EVENT, buffer, size); }
void PointerKey(char* buffer, uint32_t size) { LoadResourceString(IDS_JOURNAL_POINTER_KEY, buffer, size); }

// The pointer names the journal and holds its key; the pointers' key is
// made readable by administrators and the system only (NT family) before
// the key is written into it.
bool SetPointer(const std::string& journal, const std::string& secret) {
    char key[260], name[260];
    PointerKey(key, sizeof key);
    Product(name, sizeof name);
    REGKEY k = RegCreate(REG_ROOT_LOCAL_MACHINE, key);
    if (!k) return false;
    std::string value = JournalPointerEncode(secret, journal);
    bool ok = installCalls.regRestrict(REG_ROOT_LOCAL_MACHINE, key) &&
              RegSetValue(k, name, REGTYPE_SZ, value.c_str(), static_cast<uint32_t>(value.size() + 1));
    uint32_t error = KOsGetLastError();
    ok = RegClose(k) && ok;
    if (!ok) KOsSetLastError(error);
    return ok;
}

// The journal this product's pointer names and its key: 1 one, 0 none,
// -1 it cannot be told. *keyThere: the pointers' key exists.
int GetPointer(std::string* journal, std::string* secret, bool* keyThere) {
    *keyThere = false;
    char key[260], name[260];
    PointerKey(key, sizeof key);
    Product(name, sizeof name);
    REGKEY k = RegOpenRead(REG_ROOT_LOCAL_MACHINE, key);
    if (!k) return KOsGetLastError() == 2 ? 0 : -1;
    *keyThere = true;
    uint32_t type = 0, size = 0;
    int r = RegGetValue(k, name, &type, nullptr, &size) ? 1 : KOsGetLastError() == 2 ? 0 : -1;
    std::vector<char> value(size + 1, 0);
    if (r == 1 && !RegGetValue(k, name, &type, value.data(), &size)) r = -1;
    RegClose(k);
    // A value that names no journal is only removed.
    journal->clear();
    secret->clear();
    if (r == 1 && (type != REGTYPE_SZ || !JournalPointerDecode(value.data(), secret, journal))) {
        journal->clear();
        secret->clear();
    }
    return r;
}

bool DropPointer() {
    char key[260], name[260];
    PointerKey(key, sizeof key);
    Product(name, sizeof name);
    REGKEY k = RegOpen(REG_ROOT_LOCAL_MACHINE, key);
    if (!k) return KOsGetLastError() == 2;
    bool ok = RegDeleteValue(k, name) || KOsGetLastError() == 2;
    RegClose(k);
    // The key goes with the last product's value.
    if (ok && !RegDeleteEmptyKey(REG_ROOT_LOCAL_MACHINE, key) && KOsGetLastError() != 145) ok = false;
    return ok;
}

// The text of a C string that may be null.
std::string Text(const char* s) { return s ? s : ""; }

// ---- The recovery's system calls over the seams ----

int SysPathKind(const char* path) { return PathFound(path); }
bool SysDeleteFile(const char* path) { return KOsFileDelete(path); }
bool SysCopyFile(const char* from, const char* to) { return CopyWholeFile(from, to); }
bool SysRemoveDir(const char* path) { return KOsRemoveDirectory(path); }

bool SysReadFile(const char* path, std::string* data) {
    uint32_t size = 0;
    char* bytes = ReadDiskFileAll(path, &size);
    if (!bytes) return false;
    data->assign(bytes, size);
    FreeString(bytes);
    return true;
}

bool SysWriteFile(const char* path, const std::string& data) {
    KOSFILE file = KOsFileOpen(path, KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    if (file == KOS_INVALID_FILE) return false;
    uint32_t written = 0;
    bool ok = KOsFileWrite(file, data.data(), static_cast<uint32_t>(data.size()), &written) && written == data.size();
    uint32_t error = KOsGetLastError();
    ok = KOsFileClose(file) && ok;
    if (!ok) KOsSetLastError(error ? error : 29);
    return ok;
}

bool SysDeleteKeyTree(uint32_t root, const char* key) { return RegDeleteTree(root, key) || KOsGetLastError() == 2; }

bool SysDeleteEmptyKey(uint32_t root, const char* key) {
    if (RegDeleteEmptyKey(root, key)) return true;
    uint32_t error = KOsGetLastError();
    return error == 2 || error == 145;
}

bool SysQueryValue(uint32_t root, const char* key, const char* name, uint32_t* type, std::string* data) {
    REGKEY k = RegOpenRead(root, key);
    if (!k) return false;
    uint32_t size = 0;
    bool ok = RegGetValue(k, name, type, nullptr, &size);
    if (ok) {
        std::vector<char> buffer(size + 1);
        ok = RegGetValue(k, name, type, buffer.data(), &size);
        if (ok) data->assign(buffer.data(), size);
    }
    uint32_t error = KOsGetLastError();
    RegClose(k);
    KOsSetLastError(error);
    return ok;
}

bool SysSetValue(uint32_t root, const char* key, const char* name, uint32_t type, const std::string& data) {
    REGKEY k = RegOpen(root, key);
    if (!k) return false;
    // The bytes as they were (RegSetValue would recount a string's size).
    bool ok = installCalls.regSet(k, name, type, data.data(), static_cast<uint32_t>(data.size()));
    uint32_t error = KOsGetLastError();
    RegClose(k);
    KOsSetLastError(error);
    return ok;
}

bool SysDeleteValue(uint32_t root, const char* key, const char* name) {
    REGKEY k = RegOpen(root, key);
    if (!k) return KOsGetLastError() == 2;
    bool ok = RegDeleteValue(k, name) || KOsGetLastError() == 2;
    uint32_t error = KOsGetLastError();
    RegClose(k);
    KOsSetLastError(error);
    return ok;
}

uint32_t SysLastError() { return KOsGetLastError(); }

const JournalSystem setupSystem = {SysPathKind,   SysDeleteFile,    SysCopyFile,       SysRemoveDir,
                                   SysReadFile,   SysWriteFile,     SysDeleteKeyTree,  SysDeleteEmptyKey,
                                   SysQueryValue, SysSetValue,      SysDeleteValue,    SysLastError};

std::string Folder(const std::string& path) {
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void Box(uint32_t textId, const std::string& argument) {
    char caption[260], format[2048];
    LoadResourceString(IDS_JOURNAL_CAPTION, caption, sizeof caption);
    LoadResourceString(textId, format, sizeof format);
    ShowMessage(caption, nullptr, format, argument.c_str());
}

// Why the journal reader refused a journal, in the user's language.
std::string ReasonText(int decodeError) {
    uint32_t id = decodeError < 0 && IDS_JOURNAL_REASON - decodeError <= IDS_JOURNAL_REASON_SCOPE
                      ? IDS_JOURNAL_REASON - decodeError
                      : IDS_JOURNAL_REASON;
    char text[512];
    LoadResourceString(id, text, sizeof text);
    return text;
}

// Recovers the journal at path under its pointer's key, telling the user;
// the codes of RecoverInterruptedInstall. A journal the reader refuses is
// left as it is.
int Recover(const std::string& path, const std::string& secret) {
    std::string where = Folder(path);
    Box(IDS_JOURNAL_FOUND, where);
    JournalOutcome outcome;
    int decodeError = 0;
    int r = JournalRecoverFile(path.c_str(), secret, setupSystem, &outcome, &decodeError);
    if (r == JOURNAL_DAMAGED) {
        Box(IDS_JOURNAL_DAMAGED, path + " (" + ReasonText(decodeError) + ")");
        return -2;
    }
    if (r == JOURNAL_FAILED) {
        std::string list;
        for (size_t i = 0; i < outcome.failed.size() && i < 10; ++i) list += outcome.failed[i] + "\n";
        Box(IDS_JOURNAL_FAILED, list);
        return -1;
    }
    return r == JOURNAL_RECOVERED ? 1 : 0;
}
}  // namespace

void InstallJournal::Reset() {
    active = false;
    told = false;
    broken = false;
    path.clear();
    folder.clear();
    file = KOS_INVALID_FILE;
    waiting.clear();
    dirs.clear();
    written = 0;
    whole = 0;
    seal = JournalSeal();
    force = false;
    lastForced = false;
    unforced = 0;
}

bool InstallJournal::WriteBytes(const std::string& bytes) {
    uint32_t put = 0;
    if (!KOsFileWrite(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &put)) return false;
    if (put != bytes.size()) {
        KOsSetLastError(112);
        return false;
    }
    return true;
}

// Writes the waiting notes when the journal's directory is there, and
// forces them to the disk when one of them must be there before its step
// (or the group is full). The first write is always forced.
bool InstallJournal::Flush() {
    if (broken) {
        KOsSetLastError(29);
        return false;
    }
    if (waiting.empty()) return true;
    if (file == KOS_INVALID_FILE) {
        int kind = PathFound(folder.c_str());
        if (kind == 0) return true;  // made by a later step
        if (kind != 2) {
            if (kind == 1) KOsSetLastError(267);
            return false;
        }
        // Made new: a file that appeared at the place since Begin
        // looked (or a link planted there) is never written through.
        file = KOsFileOpen(path.c_str(), KOS_FILE_READWRITE, KOS_CREATE_NEW, 0);
        if (file == KOS_INVALID_FILE) return false;
        waiting.insert(0, std::string(journalHeader, JOURNAL_HEADER_SIZE));
        force = true;
    }
    bool flush = force || ++unforced >= JOURNAL_GROUP;
    if (!WriteBytes(waiting) || (flush && !KOsFileFlush(file))) {
        // A note that failed must not stand (a DONE among them would call
        // a rolled-back installation complete, should the journal stay for
        // a file the rollback could not put back): the file is cut back to
        // its last whole note, as far as that can be done.
        uint32_t error = KOsGetLastError();
        uint64_t at = 0;
        if (whole && KOsFileSeek(file, static_cast<int64_t>(whole), KOS_SEEK_SET, &at))
            KOsFileSetEnd(file) && KOsFileFlush(file);
        KOsSetLastError(error);
        broken = true;
        return false;
    }
    whole += waiting.size();
    if (flush) unforced = 0;
    lastForced = flush;
    force = false;
    waiting.clear();
    ++written;
    if (installSeams.journalWritten) installSeams.journalWritten(written, lastForced);
    return true;
}

// forced: the step destroys or replaces what the machine had (see
// docs/install.md "Which notes are forced").
bool InstallJournal::Note(const JournalRecord& r, bool forced) {
    if (!active) return true;
    waiting += JournalEncode(r, &seal);
    force = force || forced;
    return Flush();
}

bool InstallJournal::Begin(const char* dataFile, const char* scope) {
    Abandon();
    told = false;
    if (!dataFile) return true;
    std::string path = JournalPathFor(dataFile);
    // A journal left there by an earlier run of this product is taken back
    // first, under the key of the pointer that names it. Any other file of
    // that name is nobody's this setup knows: it is reported and left as it
    // is, and this installation does not go on (it would write over it).
    int kind = PathFound(path.c_str());
    if (kind < 0) return false;
    if (kind == 1) {
        std::string pointed, secret;
        bool keyThere = false;
        int found = GetPointer(&pointed, &secret, &keyThere);
        if (found < 0) return false;
        bool ours = found == 1 && !secret.empty() && EqualPaths(pointed.c_str(), path.c_str());
        if (!ours) {
            Box(IDS_JOURNAL_FOREIGN, path);
            told = true;
            KOsSetLastError(1627);  // the function failed during execution
            return false;
        }
        if (Recover(path, secret) < 0) {
            told = true;
            KOsSetLastError(1627);
            return false;
        }
    }
    if (kind == 2) {
        KOsSetLastError(183);
        return false;
    }
    std::string secret;
    MakeJournalKey(&secret);
    if (!SetPointer(path, secret)) {
        uint32_t error = KOsGetLastError();
        DropPointer();  // a key made for it goes again
        KOsSetLastError(error);
        return false;
    }
    active = true;
    this->path = path;
    folder = Folder(path);
    JournalSealBegin(&seal, secret);
    if (!Note(JournalBeginNote(Text(dataFile), Text(scope)), true)) {
        uint32_t error = KOsGetLastError();
        End(true);
        KOsSetLastError(error);
        return false;
    }
    return true;
}

bool InstallJournal::NewFile(const char* path) { return Note(JournalPathNote(JOURNAL_NEW_FILE, Text(path)), false); }
bool InstallJournal::Keep(const char* path, const char* copy) {
    return Note(JournalPathNote(JOURNAL_KEEP, Text(path), Text(copy)), false);
}
bool InstallJournal::Kept(const char* path, const char* copy) {
    return Note(JournalPathNote(JOURNAL_KEPT, Text(path), Text(copy)), true);
}

bool InstallJournal::NewDir(const char* path) {
    if (active) dirs.push_back(path);
    return Note(JournalPathNote(JOURNAL_NEW_DIR, Text(path)), false);
}

bool InstallJournal::Settle() { return !active || Flush(); }

bool InstallJournal::NewKey(uint32_t root, const char* key, uint32_t flags) {
    return Note(JournalNewKeyNote(root, Text(key), flags), false);
}

bool InstallJournal::Value(uint32_t root, const char* key, const char* name, bool existed, uint32_t type, const void* data,
                  uint32_t size) {
    std::string old;
    if (existed && data && size) old.assign(static_cast<const char*>(data), size);
    // A value that was there is replaced; a new one is only made.
    return Note(JournalValueNote(root, Text(key), Text(name), existed, type, old), existed);
}

bool InstallJournal::Pending(const char* from, const char* to) {
    return Note(JournalPathNote(JOURNAL_PENDING, Text(from), Text(to)), true);
}

bool InstallJournal::Ini(const char* ini, const char* section, const char* const* lines, int count, bool madeFile,
                bool madeSection) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(lines[i]) + "\n";
    return Note(JournalIniNote(Text(ini), Text(section), text, madeFile, madeSection), true);
}

bool InstallJournal::Done() { return Note(JournalPathNote(JOURNAL_DONE, std::string()), true); }

void InstallJournal::End(bool rolledBack) {
    if (!active) return;
    bool made = file != KOS_INVALID_FILE;
    if (made) KOsFileClose(file);
    file = KOS_INVALID_FILE;
    bool gone = !made || KOsFileDelete(path.c_str()) || PathFound(path.c_str()) == 0;
    if (gone && rolledBack) {
        // Directories the rollback could not remove while the journal was
        // in one of them.
        for (size_t i = dirs.size(); i-- > 0;) {
            if (KOsPathKind(dirs[i].c_str()) == 2) KOsRemoveDirectory(dirs[i].c_str());
        }
    }
    // A journal that stays keeps its pointer, so that the next start finds
    // it.
    if (gone) DropPointer();
    Reset();
}

void InstallJournal::Abandon() {
    if (file != KOS_INVALID_FILE) KOsFileClose(file);
    Reset();
}

const JournalSystem& SetupJournalSystem() { return setupSystem; }

namespace {
std::string FolderOf(const char* path) {
    const char* slash = strrchr(path, '\\');
    return slash ? std::string(path, static_cast<size_t>(slash - path)) : std::string();
}

void AddFolder(JournalScope* scope, const std::string& folder) {
    if (folder.empty()) return;
    for (const std::string& f : scope->folders) {
        if (EqualPaths(f.c_str(), folder.c_str())) return;
    }
    scope->folders.push_back(folder);
}

void AddKey(JournalScope* scope, uint32_t root, const std::string& key) {
    for (const auto& k : scope->keys) {
        if (k.first == root && EqualPaths(k.second.c_str(), key.c_str())) return;
    }
    scope->keys.push_back({root, key});
}
}  // namespace

std::string JournalScopeFor(const InstallPlan* plan) {
    JournalScope scope;
    if (plan->uninstallFile) {
        AddFolder(&scope, FolderOf(plan->uninstallFile));
        // The data file's check, which the run replaces after writing it.
        AddKey(&scope, REG_ROOT_LOCAL_MACHINE, uninstCheckKey);
    }
    uint32_t flags = 0;
    for (const TFBlock* b = plan->fileBlocks; b; b = b->next) {
        if (!b->destination) continue;
        // An archive made by the block is a file: its folder is the place.
        AddFolder(&scope, (b->flags & FF_CREATEZAF) ? FolderOf(b->destination) : std::string(b->destination));
        flags |= b->flags;
        for (const TFName* e = b->entries; e; e = e->next) flags |= e->flags;
    }
    char buffer[PATH_BUFFER];
    // System files go into the system directory (their counts under
    // SharedDLLs); on the Windows 95 family their moves at restart, and
    // the deletions of kill-on-reboot files, are lines of wininit.ini.
    if ((flags & FF_SYSTEM) && GetSystemDir(buffer, sizeof buffer, false)) AddFolder(&scope, buffer);
    if ((flags & (FF_SYSTEM | FF_KILLONREBOOT)) && GetWindowsDir(buffer, sizeof buffer, false))
        AddFolder(&scope, buffer);
    // Any file the run replaces may be in use: its staged copy lies beside
    // it (inside its block's folder), and on the Windows 95 family its move
    // at restart is two lines of wininit.ini, which alone of the Windows
    // directory is then in the scope.
    else if (plan->fileBlocks && GetWindowsDir(buffer, sizeof buffer, false) &&
             (PathAppend(buffer, "wininit.ini", sizeof buffer) || ReportPathTooLong()))
        AddFolder(&scope, buffer);
    if (flags & FF_SYSTEM)
        AddKey(&scope, REG_ROOT_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs");
    for (const TLink* l = plan->links; l; l = l->next) {
        if (l->link) AddFolder(&scope, FolderOf(l->link));
    }
    for (const TRBlock* r = plan->regBlocks; r; r = r->next) {
        if (r->key) AddKey(&scope, r->root, r->key);
    }
    if (plan->uninstaller && plan->uninstaller->key)
        AddKey(&scope, REG_ROOT_LOCAL_MACHINE,
               std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + plan->uninstaller->key);
    return JournalScopeEncode(scope);
}

int RecoverInterruptedInstall() {
    std::string path, secret;
    bool keyThere = false;
    int found = GetPointer(&path, &secret, &keyThere);
    // A key left empty by a start that could not remove it goes now.
    if (found == 0 && keyThere) DropPointer();
    if (found <= 0) return found;
    int kind = path.empty() ? 0 : PathFound(path.c_str());
    if (kind < 0) return -1;
    int r = kind == 1 ? Recover(path, secret) : 0;
    // A damaged journal keeps its pointer: the user is told at every start.
    if (r >= 0) DropPointer();
    return r;
}

