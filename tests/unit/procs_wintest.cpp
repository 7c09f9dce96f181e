// Launching real programs: a console child (launchchild.exe, which has no
// message queue) started without and with waiting, and a program that does
// not exist.
#include <doctest/doctest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kelda/core/os.h"
#include "setup/base/resource.h"
#include "setup/install/file_util.h"
#include "setup/screens/procs.h"
#include "tests/support/setup_support.h"
#include "setup/screens/seams.h"

namespace {
std::vector<std::string> drawn;
int Build() {
    drawn.push_back("build");
    return 0;
}
void RealizeAll() { drawn.push_back("realize"); }

// Only the screen stack is replaced: the process calls are the real ones.
struct RealLaunch {
    RealLaunch() {
        drawn.clear();
        ActionHooks h = systemActionHooks;
        h.build = Build;
        h.realizeAll = RealizeAll;
        actionHooks = h;
    }
    ~RealLaunch() { actionHooks = systemActionHooks; }
};

std::string ChildPath() {
    char path[MAX_PATH];
    KOsModulePath(path, sizeof path);
    std::string p = path;
    return p.substr(0, p.rfind('\\')) + "\\programs\\launchchild.exe";
}

std::string ReadAll(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    fclose(f);
    return out;
}

// Waits (at most 20 s) until the file ends with "done".
std::string WaitForDone(const std::string& path) {
    for (int i = 0; i < 400; ++i) {
        std::string text = ReadAll(path);
        if (text.size() >= 5 && text.compare(text.size() - 5, 5, "done\n") == 0) return text;
        Sleep(50);
    }
    return ReadAll(path);
}

std::string List(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += w + '\0';
    return out + '\0';
}
}  // namespace

TEST_CASE("a console program started without and with waiting") {
    RealLaunch real;
    char work[MAX_PATH], setupDir[MAX_PATH], now[MAX_PATH];
    REQUIRE(KOsFullPath("launch_work", work, sizeof work));
    CreateDirectoryA(work, nullptr);
    GetCurrentDirectoryA(sizeof setupDir, setupDir);
    const std::string out = std::string(work) + "\\out.txt";
    DeleteFileA(out.c_str());

    SUBCASE("without waiting") {
        std::string args = List({out, "0", "-q", "two words"});
        CHECK(LaunchProgram(work, ChildPath().c_str(), args.c_str(), false) == 1);
        CHECK_FALSE(LaunchBusy());
        GetCurrentDirectoryA(sizeof now, now);
        CHECK(std::string(now) == setupDir);
        // The program ran in the working directory; the blank splits words.
        CHECK(WaitForDone(out) == std::string(work) + "\n-q\ntwo\nwords\ndone\n");
    }
    SUBCASE("with waiting: a console program, whose wait for input cannot succeed, is watched") {
        std::string args = List({out, "700"});
        CHECK(LaunchProgram(work, ChildPath().c_str(), args.c_str(), true) == 1);
        CHECK(LaunchBusy());
        CHECK(PollLaunchedProgram());
        // Nothing else starts while it runs.
        CHECK(LaunchProgram(work, ChildPath().c_str(), args.c_str(), false) == 0);
        CHECK(drawn.empty());
        int polls = 0;
        while (PollLaunchedProgram() && polls < 400) {
            Sleep(50);
            ++polls;
        }
        CHECK_FALSE(LaunchBusy());
        CHECK(drawn == std::vector<std::string>{"build", "realize"});
        CHECK(ReadAll(out).find("done\n") != std::string::npos);
    }
    SUBCASE("execmodal returns when the program has ended") {
        std::string args = List({work, ChildPath(), out, "300"});
        CHECK(runAction(ACTION_EXECMODAL, args.c_str()) == 1);
        CHECK_FALSE(LaunchBusy());
        CHECK(ReadAll(out).find("done\n") != std::string::npos);
        CHECK(drawn == std::vector<std::string>{"build", "realize"});
    }
    DeleteFileA(out.c_str());
    RemoveDirectoryA(work);
}

TEST_CASE("a program that does not exist") {
    RealLaunch real;
    ScriptedUi ui;
    char work[MAX_PATH], setupDir[MAX_PATH], now[MAX_PATH];
    GetCurrentDirectoryA(sizeof setupDir, setupDir);
    REQUIRE(KOsFullPath(".", work, sizeof work));
    CHECK(LaunchProgram(work, "no_such_program_here.exe", nullptr, true) == 0);
    CHECK_FALSE(LaunchBusy());
    GetCurrentDirectoryA(sizeof now, now);
    CHECK(std::string(now) == setupDir);
    REQUIRE(ui.dialogs().size() == 1);
    CHECK(ui.dialogs()[0].id == IDD_LAUNCH_ERROR);
    CHECK(ui.dialogs()[0].text.rfind("no_such_program_here.exe\nError 2:", 0) == 0);
}
