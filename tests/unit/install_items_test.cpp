// The install items on a scratch directory and a test key: copies, cancel,
// created entries, created archives, and the rollback that restores what
// the installation replaced (files, archives, values, shortcuts).
#include <doctest/doctest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kelda/core/kfile.h"
#include "setup/install/disk_undo.h"
#include "setup/install/explore.h"
#include "setup/install/file_util.h"
#include "setup/install/inst_sys.h"
#include "setup/install/install_perform.h"
#include "setup/install/link_undo.h"
#include "setup/install/reg_helpers.h"
#include "setup/install/regundo.h"
#include "setup/script/iscript.h"
#include "tests/support/fault_support.h"
#include "tests/support/install_support.h"
#include "tests/support/setup_support.h"

namespace {
const uint32_t HKCU = REG_ROOT_CURRENT_USER;
const char kKey[] = "Software\\KvoeTests\\Items";

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

CFileUndo* FileItem(const std::string& src, const std::string& dst, uint32_t flags, const char* archive = nullptr) {
    CFileUndo* f = new CFileUndo;
    f->Set(src.c_str(), dst.c_str(), archive, flags);
    return f;
}

std::string ValueOf(const char* name) {
    REGKEY k = RegOpenRead(HKCU, kKey);
    if (!k) return "<no key>";
    char data[256];
    uint32_t type = 0, size = sizeof data;
    bool ok = RegGetValue(k, name, &type, data, &size);
    RegClose(k);
    if (!ok) return "<none>";
    return std::to_string(type) + ":" + std::string(data, size);
}
}  // namespace

TEST_CASE("a file that existed before comes back byte for byte on rollback") {
    std::string dir = InstallScratch("items_keep");
    PutFile(dir + "\\new.bin", Pattern(10000));
    PutFile(dir + "\\dest.bin", "the old contents");
    PutFile(dir + "\\fresh.src", "fresh");
    InstallRun undoRun;
    CUndo& undo = undoRun.list;
    undo.Add(FileItem(dir + "\\new.bin", dir + "\\dest.bin", 0));
    undo.Add(FileItem(dir + "\\fresh.src", dir + "\\fresh.bin", 0));
    CHECK(undo.DoNext(undoRun) == 2);
    CHECK(undo.DoNext(undoRun) == 2);
    CHECK(GetFile(dir + "\\dest.bin") == Pattern(10000));
    RollBackAll(undoRun);
    CHECK(GetFile(dir + "\\dest.bin") == "the old contents");
    CHECK_FALSE(PathIsFile(dir + "\\fresh.bin"));
    CHECK_FALSE(PathIsFile(dir + "\\dest.bin.~k0"));  // the kept copy is gone

    SUBCASE("after a completed installation the copy is dropped") {
        InstallRun againRun;
        CUndo& again = againRun.list;
        again.Add(FileItem(dir + "\\new.bin", dir + "\\dest.bin", 0));
        CHECK(again.DoNext(againRun) == 2);
        CHECK(PathIsFile(dir + "\\dest.bin.~k0"));
        again.CommitAll();
        CHECK_FALSE(PathIsFile(dir + "\\dest.bin.~k0"));
        CHECK(GetFile(dir + "\\dest.bin") == Pattern(10000));
    }
    RemoveTree(dir);
}

TEST_CASE("an existing file that cannot be kept is neither written nor deleted") {
    InstallRun run;
    std::string dir = InstallScratch("items_unkept");
    PutFile(dir + "\\new.src", "the new file");
    // Destinations of 256 to 259 characters: the kept copy's name (".~k0"
    // more) no longer fits.
    for (size_t length : {256u, 259u}) {
        CAPTURE(length);
        std::string dest = dir + "\\" + std::string(length - dir.size() - 1, 'd');
        REQUIRE(dest.size() == length);
        PutFile(dest, "the user's file");
        REQUIRE(GetFile(dest) == "the user's file");
        for (uint32_t flags : {0u, uint32_t(FF_CREATEZAF)}) {
            CAPTURE(flags);
            CFileUndo item;
            item.Set((dir + "\\new.src").c_str(), dest.c_str(), nullptr, flags);
            ScriptedUi ui;
            CHECK_FALSE(item.Do(run));
            REQUIRE(ui.dialogs().size() == 1);
            CHECK(ui.dialogs()[0].id == 1309);
            CHECK(ui.dialogs()[0].text.find(dest) == 0);
            CHECK(ui.dialogs()[0].text.find("could not be kept") != std::string::npos);
            CHECK(item.Undo(run));
            CHECK(GetFile(dest) == "the user's file");
        }
        KOsFileDelete(dest.c_str());
    }
    RemoveTree(dir);
}

TEST_CASE("copies: a missing source, a created entry, kill on reboot") {
    InstallRun run;
    std::string dir = InstallScratch("items_copy");
    SUBCASE("a missing source at the check: Retry, then Cancel") {
        CFileUndo* item = FileItem(dir + "\\none.src", dir + "\\x", 0);
        ScriptedUi ui({1, 0});
        CHECK_FALSE(item->Check(run, true));
        REQUIRE(ui.dialogs().size() == 2);
        CHECK(ui.dialogs()[0].id == 1304);
        CHECK(ui.dialogs()[0].text.find(dir + "\\none.src") == 0);
        CHECK_FALSE(item->Check(run, false));
        delete item;
    }
    SUBCASE("a created entry copies nothing, needs no space, and keeps a file that was there") {
        PutFile(dir + "\\there.txt", "mine");
        InstallRun undoRun;
        CUndo& undo = undoRun.list;
        undo.Add(FileItem("nowhere", dir + "\\there.txt", FF_CREATED));
        undo.Add(FileItem("nowhere", dir + "\\later.txt", FF_CREATED));
        CHECK(undoRun.Check(false));
        CHECK(undo.TotalSize() == 0);
        CHECK(undo.DoNext(undoRun) == 2);
        CHECK(undo.DoNext(undoRun) == 2);
        PutFile(dir + "\\later.txt", "made by the program");
        RollBackAll(undoRun);
        CHECK(GetFile(dir + "\\there.txt") == "mine");
        CHECK_FALSE(PathIsFile(dir + "\\later.txt"));
    }
    SUBCASE("after Cancel in dialog 1304 no further box comes") {
        struct Case {
            const char* name;
            uint32_t flags;
        };
        const Case cases[] = {{"a copy", 0}, {"an entry of a created archive", FF_INZAF}};
        for (const Case& c : cases) {
            CAPTURE(std::string(c.name));
            CFileUndo* item = FileItem(dir + "\\gone.src", "x.txt", c.flags, (dir + "\\m.zaf").c_str());
            if (!(c.flags & FF_INZAF)) item->Set((dir + "\\gone.src").c_str(), (dir + "\\x.txt").c_str(), nullptr, 0);
            ScriptedUi ui({0});
            CHECK_FALSE(item->Do(run));
            REQUIRE(ui.dialogs().size() == 1);
            CHECK(ui.dialogs()[0].id == 1304);
            CHECK(item->Undo(run));
            delete item;
        }
    }
    SUBCASE("an empty source") {
        PutFile(dir + "\\empty.src", "");
        CHECK(CopyDiskFile(run, (dir + "\\empty.src").c_str(), (dir + "\\empty.dst").c_str(), 0));
        CHECK(GetFile(dir + "\\empty.dst").empty());
    }
    SUBCASE("null arguments") {
        CHECK_FALSE(CopyDiskFile(run, nullptr, "x", 0));
        CHECK(KOsGetLastError() == 87);
        CHECK_FALSE(CopyArchiveFile(run, "x", nullptr, 0));
        CHECK(KOsGetLastError() == 87);
    }
    RemoveTree(dir);
}

TEST_CASE("cancel stops a copy between pieces, except for flag 0x200") {
    InstallRun run;
    std::string dir = InstallScratch("items_cancel");
    PutFile(dir + "\\big.src", Pattern(5 * COPY_PIECE + 10));
    run.SetCancelled(true);
    CHECK_FALSE(CopyDiskFile(run, (dir + "\\big.src").c_str(), (dir + "\\big.dst").c_str(), 0));
    CHECK(GetFile(dir + "\\big.dst").empty());
    CHECK(CopyDiskFile(run, (dir + "\\big.src").c_str(), (dir + "\\big2.dst").c_str(), FF_NOCANCEL));
    CHECK(GetFile(dir + "\\big2.dst") == Pattern(5 * COPY_PIECE + 10));
    CFileUndo item;
    item.Set((dir + "\\big.src").c_str(), (dir + "\\x").c_str(), nullptr, 0);
    CHECK_FALSE(item.Do(run));  // every Do refuses once the run is cancelled
    RemoveTree(dir);
}

TEST_CASE("the progress bars end at what was copied, the task line at the last file") {
    std::string dir = InstallScratch("items_progress");
    const uint32_t sizes[] = {5 * COPY_PIECE + 10, 100};
    InstallRun undoRun;
    CUndo& undo = undoRun.list;
    for (int i = 0; i < 2; ++i) {
        std::string n = std::to_string(i);
        PutFile(dir + "\\s" + n, Pattern(sizes[i]));
        undo.Add(FileItem(dir + "\\s" + n, dir + "\\d" + n, 0));
    }
    uint32_t total = undo.TotalSize();
    ProgressView view = {};
    undoRun.progress.Read(&view);
    ScriptedUi ui;
    REQUIRE(RunInstall(undoRun));
    CHECK(undoRun.progress.Read(&view));  // a new task text
    std::string last = dir + "\\d1";
    if (last.size() >= 50) last = last.substr(0, 50) + "...";  // the task line's limit
    CHECK(std::string(view.text) == last);
    CHECK_FALSE(undoRun.progress.Read(&view));
    // Bar 0 counts every byte of the run against the total, bar 1 the last
    // file against its own size (step size / 64 + 1).
    CHECK(view.overallTicks == (sizes[0] + sizes[1]) / (total / PROGRESS_TICKS + 1));
    CHECK(view.fileTicks == sizes[1] / (sizes[1] / PROGRESS_TICKS + 1));
    undoRun.progress.BeginRun(0);
    undoRun.progress.Read(&view);
    CHECK(view.overallTicks == 0);
    CHECK(view.fileTicks == 0);
    RemoveTree(dir);
}

TEST_CASE("an archive created during the installation, and one it extends") {
    std::string dir = InstallScratch("items_zaf");
    PutFile(dir + "\\a.txt", "alpha alpha alpha alpha");
    PutFile(dir + "\\b.txt", "beta");
    std::string zaf = dir + "\\m.zaf";
    auto build = [&](CUndo* undo) {
        undo->Add(FileItem("", zaf, FF_CREATEZAF));
        undo->Add(FileItem(dir + "\\a.txt", "a.txt", FF_INZAF, zaf.c_str()));
        undo->Add(FileItem(dir + "\\b.txt", "b.txt", FF_INZAF | FF_ZAFRAW, zaf.c_str()));
    };
    auto holds = [&](const char* name) {
        HKARCHIVE archive = nullptr;
        if (!KFileArchiveOpen(zaf.c_str(), 0, &archive)) return std::string("<no archive>");
        HKFILE file = nullptr;
        std::string data = "<absent>";
        if (KFileOpenFrom(archive, name, 0, &file)) {
            char buffer[64];
            uint32_t got = 0;
            KFileRead(file, buffer, sizeof buffer, &got, nullptr);
            data.assign(buffer, got);
            KFileClose(file);
        }
        KFileArchiveClose(archive);
        return data;
    };
    {
        InstallRun undoRun;
        CUndo& undo = undoRun.list;
        build(&undo);
        while (undo.DoNext(undoRun) == 2) {
        }
        CHECK(undo.PendingCount() == 0);
        CHECK(holds("a.txt") == "alpha alpha alpha alpha");
        CHECK(holds("b.txt") == "beta");
        RollBackAll(undoRun);
        CHECK_FALSE(PathIsFile(zaf));
    }
    {
        // An archive that exists is extended, and restored by the rollback.
        InstallRun firstRun;
        CUndo& first = firstRun.list;
        first.Add(FileItem("", zaf, FF_CREATEZAF));
        first.Add(FileItem(dir + "\\b.txt", "old.txt", FF_INZAF, zaf.c_str()));
        while (first.DoNext(firstRun) == 2) {
        }
        first.CommitAll();
        std::string before = GetFile(zaf);
        InstallRun undoRun;
        CUndo& undo = undoRun.list;
        build(&undo);
        while (undo.DoNext(undoRun) == 2) {
        }
        CHECK(holds("a.txt") == "alpha alpha alpha alpha");
        RollBackAll(undoRun);
        CHECK(GetFile(zaf) == before);
        CHECK(holds("a.txt") == "<absent>");
        CHECK(holds("old.txt") == "beta");
    }
    RemoveTree(dir);
}

TEST_CASE("registry items: keys made and removed, values restored") {
    RegDeleteTree(HKCU, kKey);
    REGKEY k = RegCreate(HKCU, kKey);
    REQUIRE(k);
    CHECK(RegSetValue(k, "Old", REGTYPE_SZ, "before", 0));
    RegClose(k);
    const std::string inner = std::string(kKey) + "\\New\\Inner";
    InstallRun undoRun;
    CUndo& undo = undoRun.list;
    AddKeyItems(&undo, HKCU, inner.c_str(), RF_KILLSUB);
    auto value = [&](const char* key, const char* name, uint32_t type, const void* data, uint32_t size) {
        CRegValueUndo* v = new CRegValueUndo;
        v->Set(HKCU, key, name, type, data, size);
        undo.Add(v);
    };
    value(kKey, "Old", REGTYPE_SZ, "after", 0);
    value(kKey, "Fresh", REGTYPE_DWORD, "\x07\0\0\0", 0);
    value(inner.c_str(), "Empty", REGTYPE_BINARY, nullptr, 0);
    while (undo.DoNext(undoRun) == 2) {
    }
    CHECK(undo.PendingCount() == 0);
    CHECK(ValueOf("Old") == std::string("1:after\0", 8));
    CHECK(ValueOf("Fresh") == std::string("4:\x07\0\0\0", 6));
    CHECK(RegKeyExists(HKCU, inner.c_str()));
    REGKEY extra = RegCreate(HKCU, (inner + "\\Below").c_str());  // killsub takes it along
    RegClose(extra);
    RollBackAll(undoRun);
    CHECK(ValueOf("Old") == std::string("1:before\0", 9));
    CHECK(ValueOf("Fresh") == "<none>");
    CHECK_FALSE(RegKeyExists(HKCU, (std::string(kKey) + "\\New").c_str()));
    CHECK(RegKeyExists(HKCU, kKey));

    SUBCASE("a persistent key survives, its values do not") {
        InstallRun keepRun;
        CUndo& keep = keepRun.list;
        AddKeyItems(&keep, HKCU, inner.c_str(), RF_PERSISTENT);
        CRegValueUndo* v = new CRegValueUndo;
        v->Set(HKCU, inner.c_str(), "V", REGTYPE_SZ, "x", 0);
        keep.Add(v);
        while (keep.DoNext(keepRun) == 2) {
        }
        RollBackAll(keepRun);
        CHECK(RegKeyExists(HKCU, inner.c_str()));
        CHECK_FALSE(RegValueExists(HKCU, inner.c_str(), "V"));
    }
    RegDeleteTree(HKCU, kKey);
}

TEST_CASE("a key that cannot be made shows dialog 1311 with its path") {
    InstallRun run;
    CRegKeyUndo key;
    key.Set(0x80000004u, "Nowhere", 0);
    ScriptedUi ui;
    CHECK_FALSE(key.Do(run));
    REQUIRE(ui.dialogs().size() == 1);
    CHECK(ui.dialogs()[0].id == 1311);
    CHECK(ui.dialogs()[0].text.find("\\Nowhere") == 0);
}

TEST_CASE("a shortcut that existed before comes back on rollback") {
    std::string dir = InstallScratch("items_link");
    PutFile(dir + "\\Ed.lnk", "an older shortcut");
    InstallRun undoRun;
    CUndo& undo = undoRun.list;
    CLinkUndo* link = new CLinkUndo;
    link->SetLink((dir + "\\Ed").c_str(), (dir + "\\ed.exe").c_str(), "-a");
    undo.Add(link);
    CLinkUndo* fresh = new CLinkUndo;
    fresh->SetLink((dir + "\\New").c_str(), "ed.exe", "");
    undo.Add(fresh);
    CHECK(undo.DoNext(undoRun) == 2);
    CHECK(undo.DoNext(undoRun) == 2);
    CHECK(GetFile(dir + "\\Ed.lnk") != "an older shortcut");
    CHECK(PathIsFile(dir + "\\New.lnk"));
    RollBackAll(undoRun);
    CHECK(GetFile(dir + "\\Ed.lnk") == "an older shortcut");
    CHECK_FALSE(PathIsFile(dir + "\\New.lnk"));
    RemoveTree(dir);
}

TEST_CASE("wininit.ini lines are added, keeping every line there") {
    std::string dir = InstallScratch("items_ini");
    std::string ini = dir + "\\wininit.ini";
    const char* two[2] = {"NUL=C:\\W\\S\\a.dll", "C:\\W\\S\\a.dll=C:\\W\\S\\a000.new"};
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    const std::string added = "NUL=C:\\W\\S\\a.dll\r\nC:\\W\\S\\a.dll=C:\\W\\S\\a000.new\r\n";
    const Case cases[] = {
        {"no file", "<missing>", "[Rename]\r\n" + added},
        {"another program's line stays", "[rename]\r\nNUL=C:\\other.dll\r\n", "[rename]\r\nNUL=C:\\other.dll\r\n" + added},
        {"the section before another", "[Rename]\r\nNUL=x\r\n\r\n[Other]\r\nk=v\r\n",
         "[Rename]\r\nNUL=x\r\n" + added + "\r\n[Other]\r\nk=v\r\n"},
        {"no section, no final line end", "[Other]\r\nk=v", "[Other]\r\nk=v\r\n[Rename]\r\n" + added},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        KOsFileDelete(ini.c_str());
        if (c.before != "<missing>") PutFile(ini, c.before);
        InstallRun run;  // keeps no journal
        CHECK(AppendIniLines(run, ini.c_str(), "Rename", two, 2));
        CHECK(GetFile(ini) == c.after);
    }
    RemoveTree(dir);
}

TEST_CASE("system temporary names") {
    std::string dir = InstallScratch("items_temp");
    char name[PATH_BUFFER];
    CHECK(SystemTempName((dir + "\\ddraw.dll").c_str(), "new", name, sizeof name));
    CHECK(std::string(name) == dir + "\\ddraw000.new");
    PutFile(dir + "\\ddraw000.new", "");
    CHECK(SystemTempName((dir + "\\ddraw.dll").c_str(), "new", name, sizeof name));
    CHECK(std::string(name) == dir + "\\ddraw001.new");
    CHECK(SystemTempName((dir + "\\korvanith.x.dll").c_str(), "new", name, sizeof name));
    CHECK(std::string(name) == dir + "\\korva000.new");
    RemoveTree(dir);
}

TEST_CASE("the chooser's checks") {
    std::string dir = InstallScratch("items_explore");
    struct Level {
        const char* path;
        int levels;
    };
    const Level levels[] = {{"", -1}, {"C:", 0}, {"C:\\", 0}, {"C:\\A", 1}, {"C:\\A\\B\\", 2},
                            {"C:\\A\\B\\C\\D\\E\\F\\G\\H", 8}};
    for (const Level& l : levels) {
        CAPTURE(std::string(l.path));
        CHECK(PathLevels(l.path) == l.levels);
    }
    // Validating a path that does not exist leaves nothing behind.
    std::string deep = dir + "\\one\\two\\three";
    int dialog = 0;
    CHECK(ValidateInstallPath(deep.c_str(), &dialog));
    CHECK_FALSE(PathIsDir(dir + "\\one"));
    PutFile(dir + "\\file", "x");
    dialog = 0;
    CHECK_FALSE(ValidateInstallPath((dir + "\\file").c_str(), &dialog));
    CHECK(dialog == 1308);
    dialog = 0;
    CHECK_FALSE(ValidateInstallPath((dir + "\\file\\below").c_str(), &dialog));
    CHECK(dialog == 1308);

    char buffer[PATH_BUFFER];
    CHECK(std::string(ProposeInstallPath("C:\\", buffer, sizeof buffer)) == "C:\\Korvanith Orlix Editor");
    CHECK(std::string(ProposeInstallPath("D:\\Games", buffer, sizeof buffer)) == "D:\\Games\\Korvanith Orlix Editor");
    char typed[PATH_BUFFER] = "C:\\Games\\Editor\\/\\";
    TrimTrailingSeparators(typed);
    CHECK(std::string(typed) == "C:\\Games\\Editor");

    struct Check {
        const char* name;
        std::string path;
        int result;
    };
    const Check checks[] = {
        {"8 levels", "C:\\A\\B\\C\\D\\E\\F\\G\\H", 1310},
        {"no drive letter", "\\Games\\Editor", 1310},
        {"relative", "Games", 1310},
    };
    for (const Check& c : checks) {
        CAPTURE(std::string(c.name));
        snprintf(buffer, sizeof buffer, "%s", c.path.c_str());
        CHECK(CheckInstallPath(buffer, sizeof buffer) == c.result);
    }
    RemoveTree(dir);
}

// The OK check (ValidateInstallPath under CheckInstallPath; the scratch
// path is too deep for the whole check) makes the missing levels of a path
// and removes them again:
// with a failure of any of its calls in turn it gives an answer and leaves
// nothing behind.
TEST_CASE("the chooser's check with a failure at any call in turn leaves no directory behind") {
    std::string dir = InstallScratch("items_explore_faults");
    PutFile(dir + "\\file", "x");
    struct Case {
        const char* below;
        int dialog;  // of a fault-free check (0: accepted)
    };
    const Case cases[] = {{"\\one\\two\\three", 0}, {"\\file\\below", 1308}};
    for (const Case& c : cases) {
        std::string path = dir + c.below;
        CAPTURE(path);
        auto check = [&](long failAt, std::string* failed) {
            char buffer[PATH_BUFFER];
            snprintf(buffer, sizeof buffer, "%s", path.c_str());
            FaultInjection faults(failAt);
            int dialog = 0;
            int result = ValidateInstallPath(buffer, &dialog) ? 0 : dialog ? dialog : 1310;
            if (failed) *failed = faults.failed();
            return std::make_pair(result, faults.calls());
        };
        auto clean = check(0, nullptr);
        CHECK(clean.first == c.dialog);
        REQUIRE(clean.second > 2);
        for (long k = 1; k <= clean.second; ++k) {
            CAPTURE(k);
            std::string failed;
            int result = check(k, &failed).first;
            CAPTURE(failed);
            CHECK(!failed.empty());
            // A refusal, or the answer of the check without the failure.
            CHECK((result == c.dialog || result == 1310 || result == 1308));
            CHECK_FALSE(PathIsDir(dir + "\\one"));
            CHECK(PathIsFile(dir + "\\file"));
        }
    }
    RemoveTree(dir);
}
