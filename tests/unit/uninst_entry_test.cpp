// The installation's side of uninstalling: the uninstaller statement of
// the install script, the items it adds (the uninstaller beside the data
// file, the entry in the list of installed programs), and the count of a
// shared system file going up on Do and back on rollback, recorded so that
// the uninstaller finds the library.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/reg_helpers.h"
#include "setup/install/regundo.h"
#include "setup/install/uninst_entry.h"
#include "setup/script/iscript.h"
#include "setup/script/stable.h"
#include "tests/support/install_support.h"
#include "tests/support/script_support.h"
#include "tests/support/setup_support.h"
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
        REQUIRE(p->uninstaller);
        CHECK(std::string(p->uninstaller->key) == "KVOE");
        CHECK(std::string(p->uninstaller->name) == "Korvanith Orlix Editor 2.6");
        CHECK(std::string(p->uninstaller->publisher) == "Pellmark Systems");
        CHECK(std::string(p->uninstaller->version) == "2.6.3.1");
        CHECK(std::string(p->uninstaller->icon) == "C:\\P\\Editor.exe");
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
    CUndo undo;
    REQUIRE(BuildInstallItems(p, &undo));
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
    CUndo first, second;
    first.Add(new CSharedFileUndo(target));
    second.Add(new CSharedFileUndo(target));
    REQUIRE(first.DoNext() == 2);
    CHECK(Count(target, &present) == 1);
    REQUIRE(second.DoNext() == 2);
    CHECK(Count(target, &present) == 2);
    // The record is the count this installation set, under the library's
    // path: what the uninstaller reads back.
    std::string dat = InstallScratch("uninst_entry") + "\\u.dat";
    REQUIRE(WriteUninstallData(&second, dat.c_str()));
    std::string bytes = GetFile(dat);
    std::vector<UninstRecord> records;
    REQUIRE(UninstDecodeAll(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &records) == 0);
    REQUIRE(records.size() == 1);
    CHECK(UninstIsSharedRecord(records[0]));
    CHECK(records[0].name == target);
    CHECK(UninstDword(records[0].data) == 2);
    RollBackList(&second);
    CHECK(Count(target, &present) == 1);
    CHECK(present);
    RollBackList(&first);
    Count(target, &present);
    CHECK_FALSE(present);
    SUBCASE("cancelled: nothing counted") {
        CUndo third;
        third.Add(new CSharedFileUndo(target));
        SetInstallCancelled(true);
        CHECK(third.DoNext() == 1);
        SetInstallCancelled(false);
        Count(target, &present);
        CHECK_FALSE(present);
    }
}
