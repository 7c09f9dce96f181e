// The installation's side of uninstalling: the uninstaller statement of
// the install script, the items it adds (the uninstaller beside the data
// file, the entry in the list of installed programs), and the count of a
// shared system file going up on Do and back on rollback, recorded so that
// the uninstaller finds the library (one found without a count counting 1
// for its owner); versions compared and a downgrade asked about.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "setup/base/state.h"
#include "setup/base/strings.h"
#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/item_kinds.h"
#include "setup/install/reg_helpers.h"
#include "setup/install/regundo.h"
#include "setup/install/uninst_entry.h"
#include "setup/install/uninst_writer.h"
#include "setup/script/iscript.h"
#include "setup/script/stable.h"
#include "tests/support/install_support.h"
#include "tests/support/script_support.h"
#include "tests/support/setup_support.h"
#include "uninst/uninst_cmdline.h"
#include "uninst/uninst_remove.h"

namespace {
const uint32_t HKLM = REG_ROOT_LOCAL_MACHINE;

// Runs the parser on i.scr; "ok N" or the fatal text. keep gets the parser.
std::string Parse(IScriptParser** keep = nullptr) {
    IScriptParser* parser = nullptr;
    std::string result = FatalTextOf([&] {
        parser = new IScriptParser("i.scr");
        int r = parser->run();
        throw FatalUnwind{false, "ok " + std::to_string(r)};
    });
    if (keep) *keep = parser;
    else delete parser;
    return result;
}

std::string Describe(CUndoItem* item) {
    if (auto* v = dynamic_cast<CRegValueUndo*>(item)) return std::string(v->key) + ":" + v->name;
    if (auto* k = dynamic_cast<CRegKeyUndo*>(item)) return std::string("key ") + k->key;
    if (auto* f = dynamic_cast<CFileUndo*>(item)) return std::string("file ") + f->destination;
    if (auto* d = dynamic_cast<CDirUndo*>(item)) return std::string("dir ") + d->path;
    return "?";
}

uint32_t Count(const char* target, bool* present) {
    uint32_t value = 0, type = 0, n = 4;
    *present = false;
    if (REGKEY k = RegOpenRead(HKLM, sharedDllsKey)) {
        *present = RegGetValue(k, target, &type, &value, &n) && type == REGTYPE_DWORD;
        RegClose(k);
    }
    return value;
}
}  // namespace

TEST_CASE("the uninstaller statement: its fields, and its errors") {
    {
        ScriptFixture files({{"i.scr",
                              "uninstaller KVOE {\n name = \"Korvanith Orlix Editor 2.6\";\n PUBLISHER = \"Pellmark "
                              "Systems\";\n version = 2.6.3.1;\n icon = C:\\P\\Editor.exe; }"}});
        IScriptParser* p = nullptr;
        REQUIRE(Parse(&p) == "ok 1");
        REQUIRE(p->plan().uninstaller);
        CHECK(std::string(p->plan().uninstaller->key) == "KVOE");
        CHECK(std::string(p->plan().uninstaller->name) == "Korvanith Orlix Editor 2.6");
        CHECK(std::string(p->plan().uninstaller->publisher) == "Pellmark Systems");
        CHECK(std::string(p->plan().uninstaller->version) == "2.6.3.1");
        CHECK(std::string(p->plan().uninstaller->icon) == "C:\\P\\Editor.exe");
        delete p;
    }
    struct Case {
        const char* what;
        const char* text;
        const char* result;
    } cases[] = {
        {"name alone", "uninstaller K { name = N; }", "ok 1"},
        {"no name, told at the statement's line", "\nuninstaller K {\n publisher = P;\n}",
         "Error in script file i.scr, line 2: the uninstaller statement needs a name (name = TEXT;)."},
        {"a field twice", "uninstaller K { name = N;\nname = M; }", "Error in script file i.scr, line 2: unexpected token."},
        {"an unknown field", "uninstaller K {\n size = 5; }", "Error in script file i.scr, line 2: unexpected token."},
        {"a key path", "uninstaller A\\B { name = N; }", "Error in script file i.scr, line 1: unexpected token."},
        {"no block", "uninstaller K name = N;", "Error in script file i.scr, line 1: unexpected token."},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.what));
        ScriptFixture files({{"i.scr", c.text}});
        CHECK(Parse() == c.result);
    }
}

TEST_CASE("the items: counts after the files, the uninstaller and its entry last") {
    ScriptFixture files({{"i.scr",
                          "fileblock src = C:\\P archived system { a.dll }\n"
                          "fileblock src = C:\\P archived { e.exe }\n"
                          "uninstaller KVOE { name = Ed; publisher = Pm; }\n"
                          "uninstallfile C:\\P\\u.dat;"}});
    IScriptParser* p = nullptr;
    REQUIRE(Parse(&p) == "ok 1");
    InstallRun undoRun;
    CUndo& undo = undoRun.list;
    REQUIRE(BuildInstallItems(&p->plan(), &undo));
    std::vector<std::string> items;
    for (int i = 0; CUndoItem* item = undo.PendingAt(i); ++i) items.push_back(Describe(item));
    char sysdir[PATH_BUFFER];
    REQUIRE(GetSystemDir(sysdir, sizeof sysdir, false));
    std::string list = std::string(uninstallListKey) + "\\KVOE";
    // The key items depend on what exists: look at the order of the rest.
    std::vector<std::string> values;
    for (const std::string& s : items)
        if (s.compare(0, 4, "dir ") != 0 && s.compare(0, 4, "key ") != 0) values.push_back(s);
    std::vector<std::string> want = {
        "file C:\\P\\a.dll",
        "file C:\\P\\e.exe",
        std::string(sharedDllsKey) + ":" + sysdir + "\\a.dll",
        "file C:\\P\\KVOEUninst.exe",
        list + ":DisplayName",
        list + ":Publisher",
        list + ":DisplayIcon",
        list + ":InstallLocation",
        list + ":EstimatedSize",
        list + ":UninstallString",
        list + ":QuietUninstallString",
        list + ":NoModify",
        list + ":NoRepair",
    };
    CHECK(values == want);
    auto value = [&](const char* name) -> std::string {
        for (int i = 0; CUndoItem* item = undo.PendingAt(i); ++i) {
            auto* v = dynamic_cast<CRegValueUndo*>(item);
            if (v && strcmp(v->name, name) == 0 && v->type == REGTYPE_SZ) return static_cast<const char*>(v->data);
        }
        return "<none>";
    };
    CHECK(value("UninstallString") == "\"C:\\P\\KVOEUninst.exe\"");
    CHECK(value("QuietUninstallString") == "\"C:\\P\\KVOEUninst.exe\" /S");
    CHECK(value("DisplayIcon") == "C:\\P\\KVOEUninst.exe");
    CHECK(value("InstallLocation") == "C:\\P");
    delete p;
}

// The entry's size is what the installation holds, whatever the machine had:
// an upgrade finds the keys of the version before it (their items are left
// out then) and must write the size a fresh installation writes.
TEST_CASE("the entry's size: an upgrade over 1.0 writes what a fresh 1.1 writes") {
    std::string dir = InstallScratch("uninst_size");
    std::string src = dir + "\\src";
    RemoveTree(src);
    PutFile(src + "\\a.txt", std::string(5000, 'a'));
    PutFile(src + "\\b.txt", std::string(100, 'b'));
    const char* productKey = "Software\\KvoeTests\\Estimate\\Product";
    std::string list = std::string(uninstallListKey) + "\\KvoeTests Estimate";
    std::string text = "fileblock src = " + src + " { a.txt b.txt }\n" +
                       "regblock HKEY_LOCAL_MACHINE \"" + productKey + "\" { dword N = 1; }\n" +
                       "uninstaller \"KvoeTests Estimate\" { name = E; version = 1.1; }\n" +
                       "uninstallfile " + dir + "\\dest\\u.dat;";
    ScriptFixture files({{"i.scr", text}});
    auto estimate = [&](int* keys) -> uint32_t {
        IScriptParser* p = nullptr;
        REQUIRE(Parse(&p) == "ok 1");
        InstallRun undoRun;
        CUndo& undo = undoRun.list;
        REQUIRE(BuildInstallItems(&p->plan(), &undo));
        uint32_t size = 0xFFFFFFFFu;
        *keys = 0;
        for (int i = 0; CUndoItem* item = undo.PendingAt(i); ++i) {
            if (dynamic_cast<CRegKeyUndo*>(item)) ++*keys;
            auto* v = dynamic_cast<CRegValueUndo*>(item);
            if (v && strcmp(v->name, "EstimatedSize") == 0) memcpy(&size, v->data, 4);
        }
        delete p;
        return size;
    };
    struct Case {
        const char* what;
        bool keysThere;  // what 1.0 left: its product key and its entry
    } cases[] = {{"fresh", false}, {"over 1.0", true}};
    uint32_t sizes[2] = {};
    int keys[2] = {};
    for (int i = 0; i < 2; ++i) {
        CAPTURE(std::string(cases[i].what));
        RegDeleteTree(HKLM, "Software\\KvoeTests\\Estimate");
        RegDeleteTree(HKLM, list.c_str());
        if (cases[i].keysThere) {
            for (const char* key : {productKey, list.c_str()}) {
                REGKEY k = RegCreate(HKLM, key);
                REQUIRE(k);
                RegClose(k);
            }
        }
        sizes[i] = estimate(&keys[i]);
    }
    RegDeleteTree(HKLM, "Software\\KvoeTests\\Estimate");
    RegDeleteTree(HKLM, list.c_str());
    // The machine did differ: the fresh run made keys the upgrade found.
    CHECK(keys[0] > keys[1]);
    CHECK(sizes[1] == sizes[0]);
    // Both files (each with a cluster's slack) are in it.
    CHECK(sizes[0] >= (5000 + 100) / 1024 + 2 * ClusterSize(dir[0]) / 1024);
}

TEST_CASE("a shared file's count goes up once per installation and back on rollback") {
    const char* target = "C:\\KvoeTests\\shared\\kvoetest.dll";
    RegDeleteTree(HKLM, "Software\\KvoeTests");
    {
        REGKEY k = RegCreate(HKLM, sharedDllsKey);
        REQUIRE(k);
        RegDeleteValue(k, target);
        RegClose(k);
    }
    bool present = false;
    InstallRun firstRun;
    CUndo& first = firstRun.list;
    InstallRun secondRun;
    CUndo& second = secondRun.list;
    first.Add(new CSharedFileUndo(target));
    second.Add(new CSharedFileUndo(target));
    REQUIRE(first.DoNext(firstRun) == 2);
    CHECK(Count(target, &present) == 1);
    REQUIRE(second.DoNext(secondRun) == 2);
    CHECK(Count(target, &present) == 2);
    // The record is the count this installation set, under the library's
    // path: what the uninstaller reads back.
    std::string dat = InstallScratch("uninst_entry") + "\\u.dat";
    REQUIRE(WriteUninstallData(secondRun, dat.c_str()));
    std::string bytes = GetFile(dat);
    std::vector<UninstRecord> records;
    REQUIRE(UninstDecodeAll(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &records) == 0);
    REQUIRE(records.size() == 1);
    CHECK(UninstIsSharedRecord(records[0]));
    CHECK(records[0].name == target);
    CHECK(UninstDword(records[0].data) == 2);
    RollBackAll(secondRun);
    CHECK(Count(target, &present) == 1);
    CHECK(present);
    RollBackAll(firstRun);
    Count(target, &present);
    CHECK_FALSE(present);
    SUBCASE("cancelled: nothing counted") {
        InstallRun thirdRun;
        CUndo& third = thirdRun.list;
        third.Add(new CSharedFileUndo(target));
        thirdRun.SetCancelled(true);
        CHECK(third.DoNext(thirdRun) == 1);
        Count(target, &present);
        CHECK_FALSE(present);
    }
}

TEST_CASE("a library already there without a count counts 1 for its owner before ours") {
    std::string dir = InstallScratch("uninst_entry_owned");
    std::string target = dir + "\\owned.dll";
    PutFile(target, "another product's library");
    {
        REGKEY k = RegCreate(HKLM, sharedDllsKey);
        REQUIRE(k);
        RegDeleteValue(k, target.c_str());
        RegClose(k);
    }
    bool present = false;
    InstallRun undoRun;
    CUndo& undo = undoRun.list;
    undo.Add(new CSharedFileUndo(target.c_str()));
    REQUIRE(undo.DoNext(undoRun) == 2);
    // Its owner and ours: the uninstall of ours counts down to 1 and
    // leaves the library.
    CHECK(Count(target.c_str(), &present) == 2);
    InstallRun againRun;
    CUndo& again = againRun.list;
    again.Add(new CSharedFileUndo(target.c_str()));
    REQUIRE(again.DoNext(againRun) == 2);
    CHECK(Count(target.c_str(), &present) == 3);  // a counted library only goes up by one
    RollBackAll(againRun);
    RollBackAll(undoRun);
    Count(target.c_str(), &present);
    CHECK_FALSE(present);  // the rollback leaves no count it did not find
    CHECK(GetFile(target) == "another product's library");
}

TEST_CASE("versions compare by their numeric parts") {
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"1.0", "1.1", -1},   {"1.1", "1.0", 1},     {"1.0", "1.0", 0},       {"1.10", "1.9", 1},
        {"1.0", "1", 0},      {"1.0.0.1", "1", 1},   {"2.6.3.1", "2.6.3", 1}, {"01.2", "1.2", 0},
        {"1.2beta", "1.2", 0}, {"", "0", 0},         {"1.2", "", 1},          {"10", "9.99", 1},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.a) + " : " + c.b);
        int r = CompareVersions(c.a, c.b);
        CHECK((r > 0) - (r < 0) == c.sign);
        int back = CompareVersions(c.b, c.a);
        CHECK((back > 0) - (back < 0) == -c.sign);
    }
}

TEST_CASE("a downgrade is asked about; the same or a newer version goes on") {
    InstallRun run;
    const std::string key = std::string(uninstallListKey) + "\\KvoeTestsDowngrade";
    struct Case {
        const char* what;
        const char* installed;  // DisplayVersion (null: no entry)
        const char* version;    // the script's
        int answer;             // the box's answer (6 Yes, 7 No)
        bool allow;             // /ALLOWDOWNGRADE
        bool accepted, asked;
    } cases[] = {
        {"an upgrade", "1.0", "1.1", 7, false, true, false},
        {"a reinstall", "1.1", "1.1", 7, false, true, false},
        {"nothing installed", nullptr, "1.0", 7, false, true, false},
        {"a downgrade, No", "1.1", "1.0", 7, false, false, true},
        {"a downgrade, Yes", "1.1", "1.0", 6, false, true, true},
        {"a downgrade with /ALLOWDOWNGRADE", "1.1", "1.0", 7, true, true, false},
        {"numeric parts", "1.9", "1.10", 7, false, true, false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.what));
        RegDeleteTree(HKLM, key.c_str());
        if (c.installed) {
            REGKEY k = RegCreate(HKLM, key.c_str());
            REQUIRE(k);
            REQUIRE(RegSetValue(k, "DisplayVersion", REGTYPE_SZ, c.installed, static_cast<uint32_t>(strlen(c.installed) + 1)));
            RegClose(k);
        }
        ScriptFixture files({{"i.scr", std::string("uninstaller KvoeTestsDowngrade { name = \"Test Product\"; version = ") +
                                           c.version + "; }"}});
        IScriptParser* p = nullptr;
        REQUIRE(Parse(&p) == "ok 1");
        // The question in the user's language alone, the versions named.
        // (Windows builds take the user's language from the system: English
        // under the tests' Wine, German in the end-to-end test's German run.)
#ifdef _WIN32
        for (uint16_t language : {0x409}) {
#else
        for (uint16_t language : {0x409, 0x407}) {
#endif
            CAPTURE(language);
            SetupSetHostLanguage(language);
            ScriptedUi ui({}, 0, c.answer);
            allowDowngrade = c.allow;
            CHECK(DowngradeAccepted(&p->plan()) == c.accepted);
            allowDowngrade = false;
            SetupSetHostLanguage(0x409);
            CHECK(ui.boxes().size() == (c.asked ? 1u : 0u));
            if (c.asked && !ui.boxes().empty()) {
                const std::string& text = ui.boxes()[0].text;
                const char* english = "Test Product 1.1 is installed, a newer version than the 1.0 that this setup installs.";
                const char* german = "Test Product 1.1 ist installiert, eine neuere Version als die 1.0, die dieses Setup "
                                     "installiert.";
                CHECK((text.find(english) != std::string::npos) == (language == 0x409));
                CHECK((text.find(german) != std::string::npos) == (language == 0x407));
            }
        }
        delete p;
    }
    RegDeleteTree(HKLM, key.c_str());
}

TEST_CASE("/ALLOWDOWNGRADE on the setup's command line") {
    UnattendedArgs a;
    REQUIRE(ParseSetupArgs("/S /allowdowngrade /D=C:\\P", &a));
    CHECK(a.allowDowngrade);
    CHECK(a.silent);
    CHECK(a.directory == "C:\\P");
    // A switch after /D= ends the directory, as /S does.
    REQUIRE(ParseSetupArgs("/D=C:\\P Q /ALLOWDOWNGRADE /S", &a));
    CHECK(a.allowDowngrade);
    CHECK(a.silent);
    CHECK(a.directory == "C:\\P Q");
    REQUIRE(ParseSetupArgs("/S", &a));
    CHECK_FALSE(a.allowDowngrade);
    CHECK_FALSE(ParseSetupArgs("/S /ALLOWDOWNGRADES", &a));
    CHECK(a.error == CommandLineError::unknownSwitch);
    CHECK_FALSE(ParseUninstallerArgs("/S /ALLOWDOWNGRADE", &a));  // the setup's only
}
