// The table of item kinds against the items a plan of every kind builds:
// the rows' rules (names, builders' orders, who makes a row without a
// builder) and, for every item built, the record kind its Save writes is
// the one the rows of its class name.
#include <doctest/doctest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>

#include "setup/install/disk_undo.h"
#include "setup/install/item_kinds.h"
#include "setup/install/link_undo.h"
#include "setup/install/regundo.h"
#include "setup/install/uninst_entry.h"
#include "setup/script/iscript.h"
#include "tests/support/install_support.h"
#include "uninst/uninst_kinds.h"
#include "tests/support/script_support.h"
#include "tests/support/setup_support.h"

namespace {
// The class of an item, as the table names it (most derived first).
std::string ClassOf(CUndoItem* item) {
    if (dynamic_cast<CSharedFileUndo*>(item)) return "CSharedFileUndo";
    if (dynamic_cast<CRegValueUndo*>(item)) return "CRegValueUndo";
    if (dynamic_cast<CRegKeyUndo*>(item)) return "CRegKeyUndo";
    if (dynamic_cast<CFileUndo*>(item)) return "CFileUndo";
    if (dynamic_cast<CDirUndo*>(item)) return "CDirUndo";
    if (dynamic_cast<CLinkUndo*>(item)) return "CLinkUndo";
    return "?";
}

// The record kind item's Save writes first; 0 when it writes nothing.
uint32_t RecordKindOf(CUndoItem* item, const std::string& path) {
    KOSFILE f = KOsFileOpen(path.c_str(), KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    REQUIRE(f != KOS_INVALID_FILE);
    bool saved = item->Save(f);
    KOsFileClose(f);
    REQUIRE(saved);
    std::string bytes = GetFile(path);
    if (bytes.size() < 4) return 0;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}
}  // namespace

TEST_CASE("the rows of the item kinds keep their rules") {
    std::set<std::string> names;
    std::set<int> orders;
    int builders = 0;
    for (int i = 0; i < itemKindCount; ++i) {
        const ItemKind& k = itemKinds[i];
        CAPTURE(std::string(k.name));
        CHECK(names.insert(k.name).second);
        CHECK(FindItemKind(k.name) == &k);
        REQUIRE(k.madeBy);
        // Every row is made by rows with a builder; one with a builder by
        // itself alone.
        std::string makers = k.madeBy;
        for (size_t at = 0; at <= makers.size();) {
            size_t end = makers.find(", ", at);
            if (end == std::string::npos) end = makers.size();
            const ItemKind* maker = FindItemKind(makers.substr(at, end - at).c_str());
            CAPTURE(makers.substr(at, end - at));
            REQUIRE(maker);
            const bool builds = maker->build != nullptr;
            CHECK(builds);
            at = end + 2;
        }
        if (k.build) {
            ++builders;
            CHECK(makers == k.name);
            CHECK(orders.insert(k.order).second);
        } else {
            CHECK(k.order == 0);
        }
        // The record kind has its row on the uninstaller's side (decoder,
        // remover, printer).
        CHECK(UninstKindOf(k.recordKind) != nullptr);
    }
    // The builders run 1, 2, ... without a gap: none is left out.
    REQUIRE(!orders.empty());
    CHECK(*orders.begin() == 1);
    CHECK(*orders.rbegin() == builders);
    CHECK(FindItemKind("no such kind") == nullptr);
    CHECK(FindItemKind(nullptr) == nullptr);
}

// The statement table names the kinds it records by their rows here: a
// name that is no row, or a row no statement records, is a table out of
// step with the other.
TEST_CASE("the install statements and the item kinds name the same kinds") {
    std::set<std::string> named;
    for (size_t i = 0; i < IScriptParser::kStatementCount; ++i) {
        const IScriptParser::Statement& s = IScriptParser::kStatements[i];
        CAPTURE(std::string(s.word));
        CHECK((s.plan == nullptr) == (s.kinds == nullptr));
        if (!s.kinds) continue;
        std::string kinds = s.kinds;
        for (size_t at = 0; at <= kinds.size();) {
            size_t end = kinds.find(", ", at);
            if (end == std::string::npos) end = kinds.size();
            std::string name = kinds.substr(at, end - at);
            CAPTURE(name);
            CHECK(FindItemKind(name.c_str()) != nullptr);
            named.insert(name);
            at = end + 2;
        }
    }
    for (int i = 0; i < itemKindCount; ++i) {
        CAPTURE(std::string(itemKinds[i].name));
        CHECK(named.count(itemKinds[i].name) == 1);
    }
}

TEST_CASE("every item a plan of every kind builds writes the record its kind's row names") {
    std::string dir = InstallScratch("item_kinds");
    ScriptFixture files({{"i.scr", "fileblock src = " + dir + "\\P archived { e.exe }\n" +
                                       "fileblock src = " + dir + "\\P archived system { a.dll }\n" +
                                       "fileblock src = " + dir + "\\Z\\m.zaf createzaf { x }\n" +
                                       "regblock HKEY_CURRENT_USER \"Software\\KvoeTests\\Kinds\" { dword N = 1; }\n" +
                                       "link " + dir + "\\Menu\\Ed = " + dir + "\\P\\e.exe;\n" +
                                       "uninstaller KvoeTestsKinds { name = Ed; }\n" + "uninstallfile " + dir +
                                       "\\P\\u.dat;"}});
    IScriptParser p("i.scr");
    REQUIRE(p.run() == 1);
    InstallRun run;
    REQUIRE(BuildInstallItems(&p.plan(), &run.list));
    std::set<std::string> classesBuilt;
    std::set<uint32_t> kindsWritten;
    for (int i = 0; CUndoItem* item = run.list.PendingAt(i); ++i) {
        std::string cls = ClassOf(item);
        CAPTURE(cls);
        CAPTURE(i);
        classesBuilt.insert(cls);
        uint32_t kind = RecordKindOf(item, dir + "\\record.bin");
        if (kind == 0) continue;  // an entry inside an archive: no record of its own
        kindsWritten.insert(kind);
        bool listed = false;
        for (int r = 0; r < itemKindCount; ++r) {
            if (cls != itemKinds[r].itemClass) continue;
            listed = true;
            CHECK(itemKinds[r].recordKind == kind);
        }
        CHECK(listed);  // every class built has its row
    }
    // Every row's class and record kind came out of the plan.
    for (int r = 0; r < itemKindCount; ++r) {
        CAPTURE(std::string(itemKinds[r].name));
        CHECK(classesBuilt.count(itemKinds[r].itemClass) == 1);
        CHECK(kindsWritten.count(itemKinds[r].recordKind) == 1);
    }
    RemoveTree(dir);
}
