// The undo list, the record layout and header rules of the uninstall data
// file, the space arithmetic, and the builders of file, directory, key and
// link items.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "setup/base/strings.h"
#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/install_perform.h"
#include "setup/install/link_undo.h"
#include "setup/install/reg_helpers.h"
#include "setup/install/regundo.h"
#include "setup/install/seams.h"
#include "setup/install/undo.h"
#include "setup/install/uninst_writer.h"
#include "setup/script/iscript.h"
#include "tests/support/install_support.h"
#include "tests/support/script_support.h"
#include "tests/support/setup_support.h"
#include "uninst/uninst_check.h"
#include "uninst/uninst_data.h"

namespace {
std::string Dword(uint32_t v) {
    char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return std::string(b, 4);
}
std::string Str(const std::string& s) { return Dword(uint32_t(s.size() + 1)) + s + std::string(1, '\0'); }
std::string Header() { return std::string(uninstHeader, UNINST_HEADER_SIZE); }
void DropCheckOf(const std::string& path);

// Saves the items (performing nothing) through WriteUninstallData.
bool SaveItems(const std::string& path, std::vector<CUndoItem*> items, bool* ok = nullptr) {
    InstallRun undoRun;
    CUndo& undo = undoRun.list;
    for (CUndoItem* i : items) undo.Add(i);
    // Move every item to the done list without changing the machine.
    undoRun.SetCancelled(true);
    while (undo.DoNext(undoRun) != 0) {
    }
    bool r = WriteUninstallData(undoRun, path.c_str());
    if (ok) *ok = r;
    return r;
}

std::string Describe(CUndo& undo) {
    std::string s;
    for (int i = 0; CUndoItem* item = undo.PendingAt(i); ++i) {
        if (auto* d = dynamic_cast<CDirUndo*>(item)) s += std::string("dir ") + d->path + "|";
        else if (auto* f = dynamic_cast<CFileUndo*>(item)) {
            char flags[16];
            snprintf(flags, sizeof flags, "%x", f->flags);
            s += std::string("file ") + (f->source ? f->source : "-") + ">" + f->destination +
                 (f->archive ? std::string("@") + f->archive : "") + ":" + flags + "|";
        } else if (auto* k = dynamic_cast<CRegKeyUndo*>(item)) {
            s += std::string("key ") + k->key + ":" + std::to_string(k->flags) + "|";
        } else if (auto* v = dynamic_cast<CRegValueUndo*>(item)) {
            s += std::string("value ") + v->name + ":" + std::to_string(v->size) + "|";
        } else if (auto* l = dynamic_cast<CLinkUndo*>(item)) {
            s += std::string("link ") + l->linkPath + "|";
        }
    }
    return s;
}

uint32_t platformValue = 2;
bool havePlatform = true;
bool FixedPlatform(uint32_t* id) {
    if (!havePlatform) {
        KOsSetLastError(50);
        return false;
    }
    *id = platformValue;
    return true;
}
}  // namespace

TEST_CASE("the undo list: order of doing, undoing and saving") {
    std::vector<std::string> log;
    InstallRun undoRun;
    CUndo& undo = undoRun.list;
    undo.Add(new LogItem(&log, "a"));
    undo.Add(new LogItem(&log, "b", false));
    undo.Add(new LogItem(&log, "c"));
    CHECK(undo.DoNext(undoRun) == 2);
    CHECK(undo.DoNext(undoRun) == 1);  // a failed step is in the done list
    CHECK(undo.DoneCount() == 2);
    CHECK(undo.UndoLast(undoRun) == 2);
    CHECK(undo.UndoLast(undoRun) == 2);
    CHECK(undo.UndoLast(undoRun) == 0);
    CHECK(undo.PendingCount() == 3);
    CHECK(log == std::vector<std::string>{"do:a", "do:b", "undo:b", "undo:a"});
    log.clear();
    while (undo.DoNext(undoRun)) {
    }
    CHECK(undo.DoNext(undoRun) == 0);
    // Add drops the items of the earlier run without undoing them.
    undo.Add(new LogItem(&log, "d"));
    CHECK(undo.DoneCount() == 0);
    CHECK(undo.PendingCount() == 1);
    CHECK(log == std::vector<std::string>{"do:a", "do:b", "do:c"});
}

TEST_CASE("a run rolls everything back when step k fails") {
    for (int k = 0; k < 4; ++k) {
        CAPTURE(k);
        std::vector<std::string> log;
        CUndo built;
        InstallRun undoRun;
        CUndo& undo = undoRun.list;
        for (const char* n : {"a", "b", "c", "d"}) built.Add(new LogItem(&log, n));
        MoveItemsFailingAt(&built, &undo, k);
        ScriptedUi ui;
        CHECK_FALSE(RunInstall(undoRun));
        std::vector<std::string> want;
        const char* names[] = {"a", "b", "c", "d"};
        for (int i = 0; i < 4; ++i) want.push_back(std::string("check:") + names[i]);
        for (int i = 0; i <= k; ++i) want.push_back(std::string("do:") + names[i]);
        for (int i = k; i >= 0; --i) want.push_back(std::string("undo:") + names[i]);
        CHECK(log == want);
        REQUIRE(ui.boxes().size() == 1);
        CHECK(ui.boxes()[0].caption == "The installation was cancelled.");
        CHECK(ui.boxes()[0].text == "Operation cancelled");
    }
}

TEST_CASE("record layout of every item kind") {
    std::string dir = InstallScratch("undo_records");
    std::string path = dir + "\\un.dat";
    CFileUndo* file = new CFileUndo;
    file->Set("src", "C:\\E\\a.txt", nullptr, 0);
    CFileUndo* persistent = new CFileUndo;
    persistent->Set("src", "C:\\E\\p.txt", nullptr, FF_PERSISTENT);
    CFileUndo* inArchive = new CFileUndo;
    inArchive->Set("src", "x", "C:\\E\\m.zaf", FF_INZAF);
    CDirUndo* d = new CDirUndo;
    d->Set("C:\\E\\");
    CLinkUndo* link = new CLinkUndo;
    link->SetLink("C:\\M\\Ed", "C:\\E\\ed.exe", "");
    CRegKeyUndo* key = new CRegKeyUndo;
    key->Set(REG_ROOT_LOCAL_MACHINE, "Software\\P", RF_PERSISTENT | RF_KILLSUB);
    CRegValueUndo* value = new CRegValueUndo;
    value->Set(REG_ROOT_CURRENT_USER, "Software\\P", "N", REGTYPE_DWORD, "\x05\0\0\0", 0);
    CRegValueUndo* empty = new CRegValueUndo;
    empty->Set(REG_ROOT_CURRENT_USER, "Software\\P", "E", REGTYPE_BINARY, nullptr, 0);
    CHECK(SaveItems(path, {file, persistent, inArchive, d, link, key, value, empty}));
    std::string want = Header() + Dword(1) + Str("C:\\E\\a.txt") + Dword(2) + Str("C:\\E") + Dword(3) +
                       Str("C:\\M\\Ed.lnk") + Dword(0x10) + Dword(0x80000002u) + Str("Software\\P") + Dword(5) +
                       Dword(0x20) + Dword(0x80000001u) + Str("Software\\P") + Str("N") + Dword(4) + Dword(4) +
                       Dword(5) + Dword(0x20) + Dword(0x80000001u) + Str("Software\\P") + Str("E") + Dword(3) +
                       Dword(0);
    CHECK(GetFile(path) == want);

    SUBCASE("records read back by the uninstaller's decoder") {
        std::string bytes = GetFile(path);
        std::vector<UninstRecord> back;
        REQUIRE(UninstDecodeAll(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &back) ==
                UNINST_END);
        REQUIRE(back.size() == 6);
        CHECK(back[0].kind == UNINST_FILE);
        CHECK(back[0].path == "C:\\E\\a.txt");
        CHECK(back[1].kind == UNINST_DIR);
        CHECK(back[1].path == "C:\\E");
        CHECK(back[2].kind == UNINST_LINK);
        CHECK(back[2].path == "C:\\M\\Ed.lnk");
        CHECK(back[3].kind == UNINST_KEY);
        CHECK(back[3].flags == (RF_PERSISTENT | RF_KILLSUB));
        CHECK(back[4].kind == UNINST_VALUE);
        CHECK(back[4].name == "N");
        CHECK(back[4].data == std::string("\x05\0\0\0", 4));
        CHECK(back[5].data.empty());
        // Each record encodes back to the bytes it was read from.
        std::string again(uninstHeader, UNINST_HEADER_SIZE);
        for (const UninstRecord& r : back) CHECK(UninstEncode(r, &again));
        CHECK(again == bytes);
    }
    DropCheckOf(path);
    RemoveTree(dir);
}

TEST_CASE("header rules of the uninstall data file") {
    std::string dir = InstallScratch("undo_header");
    std::string path = dir + "\\un.dat";
    std::vector<std::string> log;
    SUBCASE("a new file holds the header and the records; a second run appends") {
        CHECK(SaveItems(path, {new LogItem(&log, "a")}));
        CHECK(IsUninstallDataFile(path.c_str()));
        CHECK(SaveItems(path, {new LogItem(&log, "b")}));
        CHECK(GetFile(path) == Header() + Dword(0x77) + Str("a") + Dword(0x77) + Str("b"));
    }
    SUBCASE("an empty run writes the header alone") {
        CHECK(SaveItems(path, {}));
        CHECK(GetFile(path) == Header());
    }
    SUBCASE("another header is replaced") {
        std::string other = Header();
        other[29] = 0x1B;
        PutFile(path, other + "old records");
        CHECK_FALSE(IsUninstallDataFile(path.c_str()));
        CHECK(SaveItems(path, {new LogItem(&log, "a")}));
        CHECK(GetFile(path) == Header() + Dword(0x77) + Str("a"));
    }
    SUBCASE("a short file is no uninstall data file") {
        PutFile(path, Header().substr(0, 30));
        CHECK_FALSE(IsUninstallDataFile(path.c_str()));
    }
    SUBCASE("a failed append leaves the earlier content") {
        CHECK(SaveItems(path, {new LogItem(&log, "a")}));
        std::string before = GetFile(path);
        LogItem* good = new LogItem(&log, "b");
        LogItem* bad = new LogItem(&log, "c");
        bad->saveResult = false;
        bool ok = true;
        SaveItems(path, {good, bad}, &ok);
        CHECK_FALSE(ok);
        CHECK(GetFile(path) == before);
    }
    SUBCASE("a failed new file is not left behind") {
        LogItem* bad = new LogItem(&log, "c");
        bad->saveResult = false;
        bool ok = true;
        SaveItems(path, {bad}, &ok);
        CHECK_FALSE(ok);
        CHECK_FALSE(PathIsFile(path));
    }
    SUBCASE("no name") {
        InstallRun undoRun;
        CHECK_FALSE(WriteUninstallData(undoRun, nullptr));
    }
    DropCheckOf(path);
    RemoveTree(dir);
}

namespace {
// The check the setup keeps of a data file ("" none).
std::string CheckOf(const std::string& path) {
    REGKEY k = RegOpenRead(REG_ROOT_LOCAL_MACHINE, uninstCheckKey);
    if (!k) return "";
    char b[128] = {0};
    uint32_t type = 0, n = sizeof b - 1;
    bool got = RegGetValue(k, path.c_str(), &type, b, &n);
    RegClose(k);
    return got ? std::string(b) : std::string();
}
void SetCheckOf(const std::string& path, const std::string& check) {
    REGKEY k = RegCreate(REG_ROOT_LOCAL_MACHINE, uninstCheckKey);
    RegSetValue(k, path.c_str(), REGTYPE_SZ, check.c_str(), static_cast<uint32_t>(check.size() + 1));
    RegClose(k);
}
void DropCheckOf(const std::string& path) {
    if (REGKEY k = RegOpen(REG_ROOT_LOCAL_MACHINE, uninstCheckKey)) {
        RegDeleteValue(k, path.c_str());
        RegClose(k);
    }
    RegDeleteEmptyKey(REG_ROOT_LOCAL_MACHINE, uninstCheckKey);
}
std::string Sha(const std::string& content) { return UninstCheckOf(content.data(), content.size()); }
std::vector<std::string> notes;
void Note(const char* line) { notes.push_back(line); }
}  // namespace

TEST_CASE("the data file's check: kept after every installation; only a file that matches it is appended to") {
    std::string dir = InstallScratch("undo_check");
    std::string path = dir + "\\uninstall.dat";
    std::vector<std::string> log;
    DropCheckOf(path);
    CHECK(SaveItems(path, {new LogItem(&log, "a")}));
    std::string first = GetFile(path);
    CHECK(CheckOf(path) == Sha(first));
    CHECK(SaveItems(path, {new LogItem(&log, "b")}));
    CHECK(GetFile(path) == first + Dword(0x77) + Str("b"));
    CHECK(CheckOf(path) == Sha(GetFile(path)));
    const std::string genuine = GetFile(path);
    const std::string genuineCheck = CheckOf(path);
    notes.clear();
    auto oldLog = std::exchange(installSeams.logLine, Note);

    // A file the setup did not write as it is now: it stays as it was, under
    // a name beside it, and the installation begins a new file.
    std::string planted = Header() + Dword(1) + Str("C:\\Windows\\system32\\kernel32.dll");
    std::string otherCheck = Sha(Header() + Dword(0x77) + Str("other"));
    std::string changed = genuine;
    changed[UNINST_HEADER_SIZE + 5] ^= 1;
    struct Case {
        const char* what;
        std::string content;
        std::string check;  // "" none
        const char* reason;
    } cases[] = {
        {"records appended", genuine + Dword(1) + Str("C:\\Windows\\win.ini"), genuineCheck, "does not match"},
        {"a byte changed", changed, genuineCheck, "does not match"},
        {"planted, no check", planted, "", "no check"},
        {"planted under the check of another file", planted, otherCheck, "does not match"},
        {"a check that is no check", genuine, "not hex at all", "does not match"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.what));
        RemoveTree(dir);
        KOsMakeDirectory(dir.c_str());
        PutFile(path, c.content);
        if (c.check.empty()) DropCheckOf(path);
        else SetCheckOf(path, c.check);
        notes.clear();
        CHECK(SaveItems(path, {new LogItem(&log, "c")}));
        std::string fresh = Header() + Dword(0x77) + Str("c");
        CHECK(GetFile(path) == fresh);
        CHECK(CheckOf(path) == Sha(fresh));
        CHECK(GetFile(path + ".~k0") == c.content);
        REQUIRE(notes.size() == 1);
        CHECK(notes[0].find(c.reason) != std::string::npos);
        CHECK(notes[0].find(path + ".~k0") != std::string::npos);
    }
    // The note in the user's language: its start the same in every
    // language (scripts read the log), the rest from the user's set.
    for (uint16_t language : {0x409, 0x407}) {
        CAPTURE(language);
        RemoveTree(dir);
        KOsMakeDirectory(dir.c_str());
        PutFile(path, planted);
        DropCheckOf(path);
        notes.clear();
        // Host builds take the set a test picks; Windows the user's.
        SetupSetHostLanguage(language);
        bool german = SetupLanguage() == 0x407;
        bool saved = SaveItems(path, {new LogItem(&log, "c")});
        SetupSetHostLanguage(0x409);
        CHECK(saved);
        REQUIRE(notes.size() == 1);
        const std::string english = "uninstall data file refused (no check of the setup for this data file): " + path +
                                    " kept as " + path + ".~k0, a new one begun";
        if (!german) CHECK(notes[0] == english);
        else {
            CHECK(notes[0].rfind("uninstall data file refused (keine Pr", 0) == 0);
            CHECK(notes[0].find("): " + path + " bleibt als " + path + ".~k0 erhalten, eine neue wurde begonnen") !=
                  std::string::npos);
            CHECK(notes[0].find("no check") == std::string::npos);
            CHECK(notes[0].find("kept as") == std::string::npos);
        }
    }
    // A failed write puts back the file and the check it had.
    RemoveTree(dir);
    KOsMakeDirectory(dir.c_str());
    PutFile(path, genuine);
    SetCheckOf(path, genuineCheck);
    LogItem* bad = new LogItem(&log, "d");
    bad->saveResult = false;
    bool ok = true;
    SaveItems(path, {bad}, &ok);
    CHECK_FALSE(ok);
    CHECK(GetFile(path) == genuine);
    CHECK(CheckOf(path) == genuineCheck);
    // A new file that fails leaves no check behind.
    DropCheckOf(path);
    KOsFileDelete(path.c_str());
    bad = new LogItem(&log, "e");
    bad->saveResult = false;
    SaveItems(path, {bad}, &ok);
    CHECK_FALSE(ok);
    CHECK(CheckOf(path).empty());
    installSeams.logLine = oldLog;
    DropCheckOf(path);
    RemoveTree(dir);
}

TEST_CASE("only folders the installation made are recorded; created keys and files are recorded as the script has them") {
    std::string dir = InstallScratch("undo_made");
    std::string path = dir + "\\un.dat";
    DropCheckOf(path);
    KOsMakeDirectory((dir + "\\there").c_str());
    PutFile(dir + "\\there\\log.txt", "the user's log");
    const char* key = "Software\\KvoeTests\\Made";
    RegDeleteTree(REG_ROOT_CURRENT_USER, key);
    RegClose(RegCreate(REG_ROOT_CURRENT_USER, (std::string(key) + "\\There").c_str()));
    InstallRun undoRun;
    CUndo& undo = undoRun.list;
    for (const char* d : {"there", "new", "new\\inner"}) {
        CDirUndo* item = new CDirUndo;
        item->Set((dir + "\\" + d).c_str());
        undo.Add(item);
    }
    for (const char* name : {"there\\log.txt", "new\\log.txt"}) {
        CFileUndo* item = new CFileUndo;
        item->Set(nullptr, (dir + "\\" + name).c_str(), nullptr, FF_CREATED);
        undo.Add(item);
    }
    for (const char* k : {"There", "Absent"}) {
        CRegKeyUndo* item = new CRegKeyUndo;
        item->Set(REG_ROOT_CURRENT_USER, (std::string(key) + "\\" + k).c_str(), RF_CREATED | RF_KILLSUB);
        undo.Add(item);
    }
    while (undo.DoNext(undoRun) == 2) {
    }
    CHECK(undo.PendingCount() == 0);
    CHECK(WriteUninstallData(undoRun, path.c_str()));
    // A created entry names what the product makes (it is removed with the
    // product whether or not it was there at the installation).
    std::string want = Header() + Dword(2) + Str(dir + "\\new") + Dword(2) + Str(dir + "\\new\\inner") + Dword(1) +
                       Str(dir + "\\there\\log.txt") + Dword(1) + Str(dir + "\\new\\log.txt") + Dword(0x10) +
                       Dword(REG_ROOT_CURRENT_USER) + Str(std::string(key) + "\\There") + Dword(RF_CREATED | RF_KILLSUB) +
                       Dword(0x10) + Dword(REG_ROOT_CURRENT_USER) + Str(std::string(key) + "\\Absent") +
                       Dword(RF_CREATED | RF_KILLSUB);
    CHECK(GetFile(path) == want);
    // The rollback leaves what was there before, the created key's tree too.
    RollBackAll(undoRun);
    CHECK(PathIsFile(dir + "\\there\\log.txt"));
    CHECK(RegKeyExists(REG_ROOT_CURRENT_USER, (std::string(key) + "\\There").c_str()));
    RegDeleteTree(REG_ROOT_CURRENT_USER, key);
    DropCheckOf(path);
    RemoveTree(dir);
}

TEST_CASE("writing single records") {
    std::string dir = InstallScratch("undo_prims");
    std::string path = dir + "\\b.dat";
    UninstRecord file;
    file.kind = UNINST_FILE;
    file.path = "C:\\E\\a.txt";
    CHECK_FALSE(WriteRecord(KOS_INVALID_FILE, file));
    CHECK(KOsGetLastError() == 87);
    KOSFILE f = KOsFileOpen(path.c_str(), KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    REQUIRE(f != KOS_INVALID_FILE);
    UninstRecord foreign = file;
    foreign.kind = 0x77;
    CHECK_FALSE(WriteRecord(f, foreign));  // no kind of the format: nothing written
    UninstRecord empty;
    empty.kind = UNINST_VALUE;
    empty.root = REG_ROOT_CURRENT_USER;
    empty.path = "K";
    empty.name = "";
    empty.type = REGTYPE_BINARY;
    CHECK(WriteRecord(f, empty));  // an empty block: its length alone
    KOsFileClose(f);
    CHECK(GetFile(path) == Dword(0x20) + Dword(0x80000001u) + Str("K") + Str("") + Dword(3) + Dword(0));
    RemoveTree(dir);
}

TEST_CASE("strings of 4096 bytes or more are refused by the decoder") {
    for (size_t length : {4095u, 4096u, 5000u}) {
        CAPTURE(length);
        UninstRecord r;
        r.kind = UNINST_FILE;
        r.path = "C:\\" + std::string(length - 4, 'x');  // length bytes with the NUL
        std::string bytes = Header();
        REQUIRE(UninstEncode(r, &bytes));
        std::vector<UninstRecord> back;
        int result = UninstDecodeAll(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &back);
        CHECK(result == (length < 4096 ? UNINST_END : UNINST_E_STRING));
    }
}

TEST_CASE("space arithmetic") {
    CHECK(SpaceNeedKilobytes(1) == 1);
    CHECK(SpaceNeedKilobytes(1023) == 1);
    CHECK(SpaceNeedKilobytes(1024) == 2);
    struct Case {
        const char* name;
        double bytes;
        bool haveVersion;
        uint32_t platform;
        uint32_t kb;
    };
    const Case cases[] = {
        {"plain kilobytes", 10.0 * 1024 + 1023, true, 2, 10},
        {"2 GB on Windows 95", 2097151.0 * 1024, true, 1, FREE_KB_WIN95_LARGE},
        {"2 GB on Windows NT", 2097151.0 * 1024, true, 2, 2097151},
        {"2 GB, version unknown", 2097151.0 * 1024, false, 0, 2097151},
        {"just under on Windows 95", 2097150.0 * 1024, true, 1, 2097150},
        {"beyond 32 bits", 4294967293.0 * 1024, true, 2, FREE_KB_HUGE},
        {"the largest plain value", 4294967292.0 * 1024, true, 2, 4294967292u},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        CHECK(FreeKilobytesFrom(c.bytes, c.haveVersion, c.platform) == c.kb);
    }
    InstallSpace space;
    space.Add("C:\\a", 100);
    space.Add("c:\\b", 50);
    space.Add("\\\\server\\share", 70);
    space.Add("relative", 70);
    space.Add("maps\\x", 70);
    CHECK(space.Counter('C') == 150);
    CHECK(space.Counter('r') == 0);  // a relative path names no drive
    CHECK(space.Counter('m') == 0);
    // Past 2 GB the counter goes on (a 32-bit one turned negative and the
    // drive was skipped).
    for (int i = 0; i < 3; ++i) space.Add("D:\\big", 0x40000000u);
    CHECK(space.Counter('d') == 3 * 0x40000000ll);
    CHECK(SpaceNeedKilobytes(3 * 0x40000000ull) == 3 * 0x100000u + 1);
    space.Reset();
    CHECK(space.Counter('c') == 0);
}

TEST_CASE("directory and file items of the blocks") {
    ScriptFixture files({{"i.scr",
                          "fileblock data = C:\\Games\\Maps\\Editor archived { a.txt (b.txt persistent) }\n"
                          "fileblock z = C:\\G\\m.zaf createzaf { x }\n"}});
    IScriptParser p("i.scr");
    REQUIRE(p.run() == 1);
    InstallRun undoRun;
    CUndo& undo = undoRun.list;
    REQUIRE(AddFileBlockItems(&p.plan(), &undo));
    CHECK(Describe(undo) ==
          "dir C:\\Games|dir C:\\Games\\Maps|dir C:\\Games\\Maps\\Editor|"
          "file data\\a.txt>C:\\Games\\Maps\\Editor\\a.txt:2|file data\\b.txt>C:\\Games\\Maps\\Editor\\b.txt:3|"
          "dir C:\\G|file ->C:\\G\\m.zaf:10|file z\\x>x@C:\\G\\m.zaf:20|");
}

TEST_CASE("an archive block needs a directory part") {
    ScriptFixture files({{"i.scr", "fileblock z = m.zaf createzaf { x }\n"}});
    IScriptParser p("i.scr");
    REQUIRE(p.run() == 1);
    InstallRun undoRun;
    CUndo& undo = undoRun.list;
    ScriptedUi ui;
    CHECK_FALSE(AddFileBlockItems(&p.plan(), &undo));
    CHECK(undo.PendingCount() == 0);
    REQUIRE(ui.dialogs().size() == 1);
    CHECK(ui.dialogs()[0].id == 1309);
    CHECK(ui.dialogs()[0].text.find("m.zaf\n(the archive needs a full path)") != std::string::npos);
    // A German user reads why in German alone.
    // (Host builds take the set a test picks; Windows the user's.)
    SetupSetHostLanguage(0x407);
    bool german = SetupLanguage() == 0x407;
    bool added = AddFileBlockItems(&p.plan(), &undo);
    SetupSetHostLanguage(0x409);
    CHECK_FALSE(added);
    REQUIRE(ui.dialogs().size() == 2);
    CHECK(ui.dialogs()[1].text.find(german ? "m.zaf\n(das Archiv braucht einen vollst"
                                           : "m.zaf\n(the archive needs a full path)") != std::string::npos);
    if (german) CHECK(ui.dialogs()[1].text.find("needs a full path") == std::string::npos);
}

// A plan that did not come through the reader is checked by the same rule:
// nothing is added, the error box names the file.
TEST_CASE("a file-block entry that leaves its folder adds no item") {
    const char* names[] = {"..\\..\\Windows\\x.dll", "a.txt:ads", "C:x", "x.", "CON", "lpt1.txt"};
    for (const char* name : names) {
        CAPTURE(std::string(name));
        ScriptFixture files({{"i.scr", "fileblock data = C:\\Games archived { a.txt }\n"}});
        IScriptParser p("i.scr");
        REQUIRE(p.run() == 1);
        REQUIRE(p.plan().fileBlocks);
        REQUIRE(p.plan().fileBlocks->entries);
        FreeString(p.plan().fileBlocks->entries->name);
        p.plan().fileBlocks->entries->name = StrDup(name);
        InstallRun undoRun;
        CUndo& undo = undoRun.list;
        ScriptedUi ui;
        CHECK_FALSE(AddFileBlockItems(&p.plan(), &undo));
        CHECK(undo.PendingCount() == 0);
        REQUIRE(ui.dialogs().size() == 1);
        CHECK(ui.dialogs()[0].text.find(name) != std::string::npos);
        CHECK(ui.dialogs()[0].text.find("(refused as a file name: ") != std::string::npos);
        SetupSetHostLanguage(0x407);
        bool german = SetupLanguage() == 0x407;
        bool added = AddFileBlockItems(&p.plan(), &undo);
        SetupSetHostLanguage(0x409);
        CHECK_FALSE(added);
        REQUIRE(ui.dialogs().size() == 2);
        CHECK(ui.dialogs()[1].text.find(german ? "(als Dateiname abgelehnt: " : "(refused as a file name: ") !=
              std::string::npos);
    }
}

TEST_CASE("key items with and without existing parents") {
    const uint32_t HKCU = REG_ROOT_CURRENT_USER;
    RegDeleteTree(HKCU, "Software\\KvoeTests\\Undo");
    REGKEY base = RegCreate(HKCU, "Software\\KvoeTests\\Undo");
    REQUIRE(base);
    RegClose(base);
    struct Case {
        const char* name;
        const char* key;
        uint32_t flags;
        const char* items;
    };
    const Case cases[] = {
        {"missing parents are recorded outermost first, killsub only inside",
         "Software\\KvoeTests\\Undo\\P S\\K", RF_KILLSUB | RF_PERSISTENT,
         "key Software\\KvoeTests\\Undo\\P S:1|key Software\\KvoeTests\\Undo\\P S\\K:5|"},
        {"an existing key gives nothing", "Software\\KvoeTests\\Undo", 0, ""},
        {"created: one item whether it exists or not", "Software\\KvoeTests\\Undo", RF_CREATED,
         "key Software\\KvoeTests\\Undo:2|"},
        {"a key below the root itself", "KvoeTestsTop", 0, "key KvoeTestsTop:0|"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        InstallRun undoRun;
        CUndo& undo = undoRun.list;
        AddKeyItems(&undo, HKCU, c.key, c.flags);
        CHECK(Describe(undo) == c.items);
    }
    RegDeleteTree(HKCU, "Software\\KvoeTests\\Undo");
}

TEST_CASE("value sizes follow their types") {
    struct Case {
        uint32_t type;
        const char* data;
        uint32_t given;
        uint32_t size;
    };
    const Case cases[] = {
        {REGTYPE_DWORD, "\1\0\0\0", 99, 4},
        {REGTYPE_SZ, "abc", 99, 4},
        {REGTYPE_MULTI_SZ, "ab\0c\0", 99, 6},
        {REGTYPE_BINARY, "\1\2\3", 2, 2},
        {REGTYPE_BINARY, nullptr, 0, 0},
        {11, "xxxxxxxx", 8, 0},
    };
    for (const Case& c : cases) {
        CAPTURE(c.type);
        CRegValueUndo v;
        v.Set(REG_ROOT_CURRENT_USER, "K", "n", c.type, c.data, c.given);
        CHECK(v.size == c.size);
        CHECK((v.data == nullptr) == (c.size == 0));
    }
}

TEST_CASE("link extensions and their directory items") {
    InstallPlatformSource old = std::exchange(installSeams.platform, FixedPlatform);
    struct Case {
        const char* name;
        const char* target;
        uint32_t platform;
        bool known;
        const char* path;
    };
    const Case cases[] = {
        {"a program", "C:\\E\\ed.exe", 1, true, "C:\\M\\L.lnk"},
        {"a batch file on Windows 95", "C:\\E\\go.BaT", 1, true, "C:\\M\\L.pif"},
        {"a batch file on Win32s", "go.bat", 0, true, "C:\\M\\L.pif"},
        {"a batch file on Windows NT", "C:\\E\\go.bat", 2, true, "C:\\M\\L.lnk"},
        {"a batch file, version unknown", "C:\\E\\go.bat", 2, false, "C:\\M\\L.pif"},
        {"bat inside the name only", "C:\\E\\bat.exe", 1, true, "C:\\M\\L.lnk"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        platformValue = c.platform;
        havePlatform = c.known;
        ScriptedUi ui;
        CLinkUndo link;
        link.SetLink("C:\\M\\L", c.target, nullptr);
        CHECK(std::string(link.linkPath) == c.path);
        CHECK(std::string(link.arguments).empty());
        CHECK(ui.dialogs().size() == (c.known ? 0u : 1u));
    }
    havePlatform = true;
    installSeams.platform = old;

    ScriptFixture files({{"i.scr", "link C:\\M\\G\\Ed = C:\\E\\ed.exe -x;\nlink Bare = ed.exe;\n"}});
    IScriptParser p("i.scr");
    REQUIRE(p.run() == 1);
    InstallRun undoRun;
    CUndo& undo = undoRun.list;
    AddLinkItems(&p.plan(), &undo);
    CHECK(Describe(undo) == "dir C:\\M|dir C:\\M\\G|link C:\\M\\G\\Ed.lnk|link Bare.lnk|");
}
