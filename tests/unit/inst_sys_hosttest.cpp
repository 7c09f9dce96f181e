// System files on the host, where no file has a version resource (so every
// one is scheduled): the replacement at restart on the NT family is one
// replacing move; on the Windows 95 family two "Rename" lines are added
// behind the ones there; a staging path naming the target itself.
#include <doctest/doctest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/inst_sys.h"
#include "setup/install/install_os.h"
#include "setup/install/seams.h"
#include "setup/install/undo.h"
#include "tests/support/install_support.h"
#include "tests/support/setup_support.h"

namespace {
uint32_t platform = 2;
bool Platform(uint32_t* id) {
    *id = platform;
    return true;
}
std::vector<std::string> moves;
bool moveResult = true;
bool RecordMove(const char* from, const char* to) {
    moves.push_back(std::string(from) + ">" + (to ? to : "(delete)"));
    if (!moveResult) KOsSetLastError(5);
    return moveResult;
}

struct SystemFixture {
    std::string dir, sys, win;
    InstallPlatformSource oldPlatform;
    decltype(InstallCalls::moveAtRestart) oldMove;
    SystemFixture() {
        dir = InstallScratch("inst_sys");
        sys = dir + "\\SYSTEM";
        win = dir;
        FsCreate(sys);
        setenv("KVOE_SYSDIR", sys.c_str(), 1);
        setenv("KVOE_WINDIR", win.c_str(), 1);
        oldPlatform = std::exchange(installSeams.platform, Platform);
        oldMove = std::exchange(installCalls.moveAtRestart, RecordMove);
        moves.clear();
        moveResult = true;
        PutFile(dir + "\\lib.src", "new library");
        PutFile(sys + "\\kvlib.dll", "old library");
        FsCreate(dir + "\\stage");
    }
    ~SystemFixture() {
        installSeams.platform = oldPlatform;
        installCalls.moveAtRestart = oldMove;
        unsetenv("KVOE_SYSDIR");
        unsetenv("KVOE_WINDIR");
        RemoveTree(dir);
    }
    static void FsCreate(const std::string& p) { KOsMakeDirectory(p.c_str()); }
};
}  // namespace

TEST_CASE("NT family: one replacing move at restart") {
    InstallRun run;
    SystemFixture f;
    platform = 2;
    std::string staging = f.dir + "\\stage\\kvlib.dll";
    CHECK(InstallSystemFile(run, (f.dir + "\\lib.src").c_str(), staging.c_str(), false));
    REQUIRE(moves.size() == 1);
    CHECK(moves[0] == f.sys + "\\kvlib000.new>" + f.sys + "\\kvlib.dll");
    CHECK(GetFile(f.sys + "\\kvlib000.new") == "new library");
    CHECK(GetFile(f.sys + "\\kvlib.dll") == "old library");  // in use until the restart
    CHECK_FALSE(PathIsFile(staging));

    SUBCASE("a refused move: dialog 1315, Continue keeps the old file") {
        moveResult = false;
        ScriptedUi ui({1});
        CHECK(InstallSystemFile(run, (f.dir + "\\lib.src").c_str(), staging.c_str(), false));
        REQUIRE(ui.dialogs().size() == 1);
        CHECK(ui.dialogs()[0].id == 1315);
        CHECK(ui.dialogs()[0].text.find("kvlib.dll") == 0);
        CHECK_FALSE(PathIsFile(f.sys + "\\kvlib001.new"));
    }
    SUBCASE("a refused move: Cancel cancels the run") {
        moveResult = false;
        ScriptedUi ui({0});
        CHECK_FALSE(InstallSystemFile(run, (f.dir + "\\lib.src").c_str(), staging.c_str(), false));
        CHECK(run.Cancelled());
    }
}

TEST_CASE("Windows 95 family: Rename lines behind the ones there") {
    InstallRun run;
    SystemFixture f;
    platform = 1;
    PutFile(f.win + "\\wininit.ini", "[Rename]\r\nNUL=C:\\OTHER.DLL\r\n");
    std::string staging = f.dir + "\\stage\\kvlib.dll";
    CHECK(InstallSystemFile(run, (f.dir + "\\lib.src").c_str(), staging.c_str(), false));
    PutFile(f.dir + "\\two.src", "second");
    CHECK(InstallSystemFile(run, (f.dir + "\\two.src").c_str(), (f.dir + "\\stage\\kvtwo.dll").c_str(), false));
    CHECK(DeleteOnReboot(run, (f.dir + "\\lib.src").c_str()));
    CHECK(moves.empty());
    const std::string t1 = f.sys + "\\kvlib.dll", t2 = f.sys + "\\kvtwo.dll";
    CHECK(GetFile(f.win + "\\wininit.ini") ==
          "[Rename]\r\nNUL=C:\\OTHER.DLL\r\nNUL=" + t1 + "\r\n" + t1 + "=" + f.sys + "\\kvlib000.new\r\nNUL=" + t2 +
              "\r\n" + t2 + "=" + f.sys + "\\kvtwo000.new\r\nNUL=" + f.dir + "\\lib.src\r\n");
}

TEST_CASE("a staging path naming the target itself does not delete it") {
    InstallRun run;
    SystemFixture f;
    platform = 2;
    std::string target = f.sys + "\\kvlib.dll";
    CHECK(InstallSystemFile(run, (f.dir + "\\lib.src").c_str(), target.c_str(), false));
    CHECK(GetFile(target) == "old library");
    REQUIRE(moves.size() == 1);
    CHECK(moves[0] == f.sys + "\\kvlib000.new>" + target);
    CHECK_FALSE(PathIsFile(f.sys + "\\kvlib000.stg"));
}

TEST_CASE("a file item with system keeps a file that was at its staging path") {
    InstallRun run;
    SystemFixture f;
    platform = 2;
    std::string staging = f.dir + "\\stage\\kvlib.dll";
    PutFile(staging, "someone's file");
    CFileUndo item;
    item.Set((f.dir + "\\lib.src").c_str(), staging.c_str(), nullptr, 0x100);
    CHECK(item.Do(run));
    CHECK(GetFile(staging) == "someone's file");
}

TEST_CASE("Undo withdraws what was scheduled at restart, on both families") {
    InstallRun run;
    struct Case {
        const char* name;
        uint32_t platform;
        bool system;  // a system file, else a deletion at restart
    };
    const Case cases[] = {
        {"NT family, a deletion", 2, false},
        {"NT family, a system file", 2, true},
        {"Windows 95 family, a deletion", 1, false},
        {"Windows 95 family, a system file", 1, true},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        SystemFixture f;
        platform = c.platform;
        PutFile(f.win + "\\wininit.ini", "[Rename]\r\nNUL=C:\\OTHER.DLL\r\n\r\n[Other]\r\nx=1\r\n");
        RestartEntry entry;
        std::string file = f.dir + "\\stage\\kvlib.dll";
        if (c.system) {
            REQUIRE(InstallSystemFile(run, (f.dir + "\\lib.src").c_str(), file.c_str(), false, &entry));
            CHECK(PathIsFile(f.sys + "\\kvlib000.new"));
        } else {
            PutFile(file, "a file for this session");
            REQUIRE(DeleteOnReboot(run, file.c_str(), &entry));
        }
        if (c.platform == 2) CHECK(moves.size() == 1);
        else CHECK(GetFile(f.win + "\\wininit.ini").find("NUL=") != GetFile(f.win + "\\wininit.ini").rfind("NUL="));
        CHECK(WithdrawRestart(&entry));
        CHECK(GetFile(f.win + "\\wininit.ini") == "[Rename]\r\nNUL=C:\\OTHER.DLL\r\n\r\n[Other]\r\nx=1\r\n");
        CHECK_FALSE(PathIsFile(f.sys + "\\kvlib000.new"));
        CHECK(GetFile(f.sys + "\\kvlib.dll") == "old library");
    }
}

TEST_CASE("lines withdrawn from a wininit.ini the installation made leave no file behind") {
    InstallRun run;
    SystemFixture f;
    platform = 1;
    RestartEntry entry;
    std::string file = f.dir + "\\stage\\x.tmp";
    PutFile(file, "x");
    REQUIRE(DeleteOnReboot(run, file.c_str(), &entry));
    CHECK(GetFile(f.win + "\\wininit.ini") == "[Rename]\r\nNUL=" + file + "\r\n");
    CHECK(WithdrawRestart(&entry));
    CHECK_FALSE(PathIsFile(f.win + "\\wininit.ini"));
}
