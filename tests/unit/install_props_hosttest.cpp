// Properties of an installation that the users feel: the space check's
// boundary (with the kept copy of a replaced file charged), every change
// announced by a journal note written before it (and forced to the disk
// before it when the change destroys or replaces something), a cancel that
// comes while the last step completes, and a created key over one that
// existed, recorded and removed by the uninstaller.
#include <dirent.h>
#include <doctest/doctest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kelda/core/os.h"
#include "setup/install/disk_undo.h"
#include "setup/install/install_journal.h"
#include "setup/install/install_os.h"
#include "setup/install/install_perform.h"
#include "setup/install/item_kinds.h"
#include "setup/install/reg_helpers.h"
#include "setup/install/undo.h"
#include "setup/script/iscript.h"
#include "tests/support/fault_machine.h"
#include "tests/support/install_support.h"
#include "tests/support/script_support.h"
#include "tests/support/setup_support.h"
#include "uninst/uninst_data.h"
#include "uninst/uninst_remove.h"

namespace {
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// KVOE_HOST_FREE_KB for as long as it lives.
struct FreeKilobytesAre {
    explicit FreeKilobytesAre(uint32_t kb) { setenv("KVOE_HOST_FREE_KB", std::to_string(kb).c_str(), 1); }
    ~FreeKilobytesAre() { unsetenv("KVOE_HOST_FREE_KB"); }
};
}  // namespace

TEST_CASE("the space check: a need of exactly the free kilobytes installs, one more refuses; a replaced file's copy counts") {
    // On drive C: (a directory of that name beside the test program), the
    // one drive letter the check charges here.
    KOsMakeDirectory("C:");
    const std::string dir = "C:\\props_space";
    uint32_t cluster = 0;
    REQUIRE(OsDriveClusterBytes('C', &cluster));
    const uint32_t newSize = 5000, oldSize = 3000;
    struct Case {
        const char* what;
        bool replacing;  // an older file of oldSize is there
        int extra;       // kilobytes missing (1) or not (0)
    } cases[] = {
        {"a new file, exactly enough", false, 0},
        {"a new file, one kilobyte short", false, 1},
        {"a replaced file, exactly enough", true, 0},
        {"a replaced file, one kilobyte short", true, 1},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.what));
        RemoveTree(dir);
        KOsMakeDirectory(dir.c_str());
        KOsMakeDirectory((dir + "\\dst").c_str());
        const std::string source = dir + "\\new.bin", target = dir + "\\dst\\a.bin";
        const std::string fresh = Pattern(newSize, 4), old = Pattern(oldSize, 5);
        PutFile(source, fresh);
        if (c.replacing) PutFile(target, old);
        // The new file and its cluster; for a replaced one also its kept
        // copy: the old file's size and a cluster.
        uint64_t bytes = newSize + cluster + (c.replacing ? oldSize + cluster : 0);
        uint32_t need = static_cast<uint32_t>(bytes / 1024 + 1);
        FreeKilobytesAre free(need - c.extra);
        InstallRun run;
        CFileUndo* item = new CFileUndo;
        item->Set(source.c_str(), target.c_str(), nullptr, 0);
        run.list.Add(item);
        bool ok;
        std::vector<ShownDialog> dialogs;
        {
            ScriptedUi ui;
            ok = RunInstall(run);
            dialogs = ui.dialogs();
        }
        if (c.extra == 0) {
            CHECK(ok);
            CHECK(dialogs.empty());
            CHECK(GetFile(target) == fresh);
        } else {
            CHECK_FALSE(ok);
            REQUIRE(dialogs.size() == 1);
            CHECK(dialogs[0].id == 1305);
            CHECK(dialogs[0].text.find("The C drive") != std::string::npos);
            CHECK(GetFile(target) == (c.replacing ? old : std::string("<missing>")));
        }
        RollBackAll(run);
    }
    RemoveTree(dir);
}

namespace {
// Every platform call of an installation, checked as it is made: a change
// to the machine must be announced by a journal note that has been written
// before it, and flushed before it unless the note is of a step that only
// makes something (docs/install.md "Which notes are forced").
struct Watch {
    KOsFileCalls file;
    InstallCalls install;
    std::string journal;  // its path (lower case)
    std::map<KOSFILE, std::string> handles;  // open files (lower-case paths)
    std::map<REGKEY, std::string> keys;      // open keys ("root\key", lower case)
    std::string written;                     // the journal's bytes
    size_t flushed = 0;                      // of them on the disk
    std::string key;                         // the journal's, from the pointer the setup writes
    std::vector<std::string> faults;
    long changes = 0;
};
Watch* watch = nullptr;

// The notes of the journal's first bytes.
std::vector<JournalRecord> Notes(size_t bytes) {
    std::vector<JournalRecord> records;
    if (bytes >= JOURNAL_HEADER_SIZE)
        JournalDecodeAll(reinterpret_cast<const unsigned char*>(watch->written.data()), bytes, watch->key, &records);
    return records;
}

// A note whose step only makes something where nothing was: written is
// enough, it need not be on the disk yet.
bool Creating(const JournalRecord& r) {
    return r.kind == JOURNAL_NEW_FILE || r.kind == JOURNAL_NEW_DIR || r.kind == JOURNAL_NEW_KEY ||
           r.kind == JOURNAL_KEEP || (r.kind == JOURNAL_VALUE && !(r.flags & JOURNAL_VALUE_EXISTED));
}

std::string KeyName(uint32_t root, const std::string& key) { return std::to_string(root) + "\\" + Lower(key); }

bool IsPointer(const std::string& key) { return key.find("kvoe setup journals") != std::string::npos; }

// Whether the note announces a change of that kind to path.
bool Announces(const JournalRecord& r, const char* change, const std::string& path, const std::string& name) {
    std::string p = Lower(r.path), o = Lower(r.other);
    std::string c = change;
    if (c == "file" && ((r.kind == JOURNAL_NEW_FILE && p == path) || (r.kind == JOURNAL_KEEP && o == path) ||
                        (r.kind == JOURNAL_KEPT && p == path) || (r.kind == JOURNAL_INI && p == path)))
        return true;
    if (c == "dir" && r.kind == JOURNAL_NEW_DIR && p == path) return true;
    if (c == "key" && r.kind == JOURNAL_NEW_KEY && KeyName(r.root, r.path) == path) return true;
    if (c == "value" && r.kind == JOURNAL_VALUE && KeyName(r.root, r.path) == path && Lower(r.name) == name)
        return true;
    if (c == "pending" && r.kind == JOURNAL_PENDING && p == path) return true;
    return false;
}

bool Announced(const char* change, const std::string& path, const std::string& name = "") {
    for (const JournalRecord& r : Notes(watch->flushed)) {
        if (Announces(r, change, path, name)) return true;
    }
    for (const JournalRecord& r : Notes(watch->written.size())) {
        if (Creating(r) && Announces(r, change, path, name)) return true;
    }
    return false;
}

void Change(const char* change, const std::string& path, const std::string& name = "") {
    ++watch->changes;
    if (!Announced(change, path, name))
        watch->faults.push_back(std::string(change) + " " + path + (name.empty() ? "" : ":" + name) +
                                " changed before a flushed note announced it");
}

KOSFILE WOpen(const char* path, int access, int creation, uint32_t hints) {
    std::string p = Lower(path);
    bool journal = p == watch->journal;
    // Creating or truncating is a change; opening an existing file is not.
    if (!journal && access == KOS_FILE_READWRITE && creation != KOS_OPEN_EXISTING) Change("file", p);
    KOSFILE f = watch->file.open(path, access, creation, hints);
    if (f != KOS_INVALID_FILE) {
        watch->handles[f] = p;
        if (journal) {
            watch->written.clear();
            watch->flushed = 0;
        }
    }
    return f;
}
bool WWrite(KOSFILE f, const void* buffer, uint32_t count, uint32_t* done) {
    const std::string& p = watch->handles[f];
    if (p == watch->journal) watch->written.append(static_cast<const char*>(buffer), count);
    else Change("file", p);
    return watch->file.write(f, buffer, count, done);
}
bool WSetEnd(KOSFILE f) {
    if (watch->handles[f] != watch->journal) Change("file", watch->handles[f]);
    return watch->file.setEnd(f);
}
bool WFlush(KOSFILE f) {
    bool ok = watch->file.flush(f);
    if (ok && watch->handles[f] == watch->journal) watch->flushed = watch->written.size();
    return ok;
}
bool WClose(KOSFILE f) {
    watch->handles.erase(f);
    return watch->file.close(f);
}
bool WRemove(const char* path) {
    if (Lower(path) != watch->journal) Change("file", Lower(path));
    return watch->file.remove(path);
}
bool WOsMakeDirectory(const char* path) {
    Change("dir", Lower(path));
    return watch->file.makeDirectory(path);
}
bool WMoveAtRestart(const char* from, const char* to) {
    Change("pending", Lower(from));
    return watch->install.moveAtRestart(from, to);
}
REGKEY WRegOpen(uint32_t root, const char* key, uint32_t access, bool create) {
    std::string k = KeyName(root, key);
    if (create && !IsPointer(k)) {
        REGKEY there = watch->install.regOpen(root, key, REG_ACCESS_READ, false);
        if (there) RegClose(there);
        else Change("key", k);
    }
    REGKEY opened = watch->install.regOpen(root, key, access, create);
    if (opened) watch->keys[opened] = k;
    return opened;
}
bool WRegSet(REGKEY key, const char* name, uint32_t type, const void* data, uint32_t size) {
    const std::string& k = watch->keys[key];
    if (!IsPointer(k)) Change("value", k, Lower(name ? name : ""));
    std::string journal;
    if (IsPointer(k) && type == REGTYPE_SZ && data)
        JournalPointerDecode(static_cast<const char*>(data), &watch->key, &journal);
    return watch->install.regSet(key, name, type, data, size);
}
bool WRegDeleteValue(REGKEY key, const char* name) {
    const std::string& k = watch->keys[key];
    if (!IsPointer(k)) Change("value", k, Lower(name ? name : ""));
    return watch->install.regDeleteValue(key, name);
}
bool WRegDeleteKey(uint32_t root, const char* key) {
    std::string k = KeyName(root, key);
    if (!IsPointer(k)) Change("key", k);
    return watch->install.regDeleteKey(root, key);
}
bool WWriteShortcut(const char* link, const char* target, const char* arguments, const char* dir) {
    Change("file", Lower(link));
    return watch->install.writeShortcut(link, target, arguments, dir);
}

// While alive, every call is watched.
struct Watching {
    Watch w;
    explicit Watching(const std::string& journal) {
        w.file = kosFileCalls;
        w.install = installCalls;
        w.journal = Lower(journal);
        watch = &w;
        kosFileCalls.open = WOpen;
        kosFileCalls.write = WWrite;
        kosFileCalls.setEnd = WSetEnd;
        kosFileCalls.flush = WFlush;
        kosFileCalls.close = WClose;
        kosFileCalls.remove = WRemove;
        kosFileCalls.makeDirectory = WOsMakeDirectory;
        installCalls.moveAtRestart = WMoveAtRestart;
        installCalls.regOpen = WRegOpen;
        installCalls.regSet = WRegSet;
        installCalls.regDeleteValue = WRegDeleteValue;
        installCalls.regDeleteKey = WRegDeleteKey;
        installCalls.writeShortcut = WWriteShortcut;
    }
    ~Watching() {
        kosFileCalls = w.file;
        installCalls = w.install;
        watch = nullptr;
    }
};

bool InstallScript(Machine& m) {
    ScriptFixture files({{"props.scr", m.Script()}});
    InstallRun run;
    IScriptParser parser("props.scr", &run);
    REQUIRE(parser.run() == 1);
    ScriptedUi ui;
    return PerformInstall(&parser.plan(), run);
}
}  // namespace

TEST_CASE("every change of an installation comes after a journal note that announces it, forced when it destroys") {
    for (uint32_t family : {2u, 1u}) {
        CAPTURE(family);
        faultMachinePlatform = family;
        Machine m("props_order");
        m.Prepare();
        std::vector<std::string> faults;
        long changes = 0;
        bool ok;
        {
            Watching watching(JournalPathFor(m.inst + "\\uninstall.dat"));
            ok = InstallScript(m);
            faults = watching.w.faults;
            changes = watching.w.changes;
        }
        CHECK(ok);
        MESSAGE("family " << family << ": " << changes << " changes watched");
        CHECK(changes > 50);
        for (size_t i = 0; i < faults.size() && i < 20; ++i) MESSAGE(faults[i]);
        CHECK(faults.empty());
    }
}

namespace {
// Performs the wrapped item; the user's cancel arrives while it runs, and
// the item completes all the same.
class CancelledDuring : public WrappedItem {
public:
    explicit CancelledDuring(CUndoItem* inner) : WrappedItem(inner) {}
    bool Do(InstallRun& run) override {
        bool ok = inner->Do(run);
        run.SetCancelled(true);
        return ok;
    }
};
}  // namespace

TEST_CASE("a cancel that comes while the last step completes still fails the run and rolls everything back") {
    for (uint32_t family : {2u, 1u}) {
        CAPTURE(family);
        faultMachinePlatform = family;
        Machine m("props_cancel");
        m.Prepare();
        const std::string before = m.Snapshot();
        ScriptFixture files({{"props.scr", m.Script()}});
        InstallRun run;
        IScriptParser parser("props.scr", &run);
        REQUIRE(parser.run() == 1);
        REQUIRE(BuildInstallItems(&parser.plan(), &run.list));
        CUndo items;
        while (CUndoItem* item = run.list.TakePending()) items.Add(item);
        int count = items.PendingCount();
        REQUIRE(count > 10);
        for (int i = 0; CUndoItem* item = items.TakePending(); ++i)
            run.list.Add(i == count - 1 ? new CancelledDuring(item) : item);
        bool ok;
        std::vector<ShownBox> boxes;
        {
            ScriptedUi ui;
            ok = CompleteInstall(&parser.plan(), run);
            boxes = ui.boxes();
        }
        CHECK_FALSE(ok);
        CHECK(run.list.DoneCount() == 0);
        std::string after = m.Snapshot();
        CHECK(FirstDifference(before, after) == "");
        // The user is told that the installation was cancelled.
        CHECK_FALSE(boxes.empty());
    }
}

namespace {
// The uninstaller's removal over the host machine of the install tests.
std::vector<std::string> restartList;
bool UDeleteFile(const char* p) { return KOsFileDelete(p); }
bool UDeleteAtRestart(const char* p) {
    restartList.push_back(p);
    return true;
}
bool URemoveDir(const char* p) { return KOsRemoveDirectory(p); }
bool UListDir(const char* p, std::vector<std::string>* names) {
    std::string n = p;
    for (char& c : n)
        if (c == '\\') c = '/';
    DIR* d = opendir(n.c_str());
    if (!d) return false;
    names->clear();
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names->push_back(e->d_name);
    closedir(d);
    return true;
}
bool UDeleteValue(uint32_t root, const char* key, const char* name) {
    REGKEY k = RegOpen(root, key);
    if (!k) return KOsGetLastError() == 2;
    bool ok = RegDeleteValue(k, name) || KOsGetLastError() == 2;
    RegClose(k);
    return ok;
}
bool UDeleteKeyTree(uint32_t root, const char* key) { return RegDeleteTree(root, key) || KOsGetLastError() == 2; }
bool UDeleteEmptyKey(uint32_t root, const char* key, bool* deleted) {
    *deleted = RegDeleteEmptyKey(root, key);
    return *deleted || KOsGetLastError() == 2 || KOsGetLastError() == 145;
}
bool UReadDword(uint32_t root, const char* key, const char* name, uint32_t* value) {
    REGKEY k = RegOpenRead(root, key);
    if (!k) return false;
    uint32_t type = 0, size = 4;
    bool ok = RegGetValue(k, name, &type, value, &size) && type == REGTYPE_DWORD;
    RegClose(k);
    return ok;
}
bool UWriteDword(uint32_t root, const char* key, const char* name, uint32_t value) {
    REGKEY k = RegOpen(root, key);
    if (!k) return false;
    bool ok = RegSetValue(k, name, REGTYPE_DWORD, &value, 4);
    RegClose(k);
    return ok;
}
uint32_t ULastError() { return KOsGetLastError(); }
// The removal reads no pointer of the setup's journals.
bool UListStrings(uint32_t, const char*, std::vector<std::pair<std::string, std::string>>* values) {
    values->clear();
    return true;
}
bool UIsWindowsNT() { return faultMachinePlatform == 2; }
const UninstSystem hostUninst = {UDeleteFile,    UDeleteAtRestart, URemoveDir,  UListDir,    UDeleteValue,
                                 UDeleteKeyTree, UDeleteEmptyKey,  UReadDword, UWriteDword, ULastError,
                                 UListStrings,   UIsWindowsNT};
}  // namespace

TEST_CASE("a created key over a key that existed is recorded as created, and the uninstaller removes it") {
    faultMachinePlatform = 2;
    Machine m("props_created");
    m.Prepare();
    const char* game = "Software\\KvoeTests\\Roll\\Game";
    REQUIRE(RegKeyExists(REG_ROOT_CURRENT_USER, game));
    REQUIRE(InstallScript(m));
    std::string data = GetFile(m.inst + "\\uninstall.dat");
    std::vector<UninstRecord> records;
    REQUIRE(UninstDecodeAll(reinterpret_cast<const unsigned char*>(data.data()), data.size(), &records) == UNINST_END);
    int found = 0;
    for (const UninstRecord& r : records) {
        if (r.kind == UNINST_KEY && r.root == REG_ROOT_CURRENT_USER && Lower(r.path) == Lower(game)) {
            ++found;
            CHECK(r.flags == (UNINST_KEY_CREATED | UNINST_KEY_KILLSUB));
        }
    }
    CHECK(found == 1);
    restartList.clear();
    UninstOptions options;
    options.dataPath = m.inst + "\\uninstall.dat";
    UninstReport report;
    UninstRemove(records, hostUninst, options, &report);
    CHECK(report.failed.empty());
    // The created key goes with what was below it; the key the script only
    // set values in stays.
    CHECK_FALSE(RegKeyExists(REG_ROOT_CURRENT_USER, game));
    CHECK_FALSE(RegKeyExists(REG_ROOT_CURRENT_USER, "Software\\KvoeTests\\Roll\\Game\\Maps"));
    CHECK(RegKeyExists(REG_ROOT_CURRENT_USER, "Software\\KvoeTests\\Roll\\Editor"));
    CHECK_FALSE(RegKeyExists(REG_ROOT_CURRENT_USER, "Software\\KvoeTests\\Roll\\New"));
    CHECK_FALSE(PathIsFile(m.inst + "\\Editor.exe"));
    CHECK_FALSE(PathIsFile(m.inst + "\\uninstall.dat"));
}
