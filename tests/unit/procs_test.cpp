// The action executor and program launching, through the action seams: the
// effects of every action code, the launch steps (command line, working
// directory, readiness check, waiting, polling) and the handles.
#include <doctest/doctest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kelda/core/os.h"
#include "setup/base/resource.h"
#include "setup/install/file_util.h"
#include "setup/screens/seams.h"
#include "setup/screens/vscript.h"
#include "setup/screens/procs.h"
#include "setup/script/stable.h"
#include "tests/support/script_support.h"
#include "tests/support/setup_support.h"
#include "tests/support/table_support.h"

namespace {

// The fake world the actions act on.
struct World {
    std::vector<std::string> log;
    std::string cwd = "C:\\Setup";
    bool ready = true;          // readiness check answer (false: Cancel)
    bool setCwdFails = false;
    bool createFails = false;
    int waitResult = 0;         // 0 ready, 1 time-out, 2 the wait failed
    int runningPolls = 0;       // polls that still find the process running
    int openHandles = 0;
    int buildResult = 0;
    int licenseAnswer = 1;
    bool registerAnswer = false;
    bool pageOpens = true;
    bool directXAllowed = true;
    bool directXAnswer = true;
    int scriptResult = 1;
    int videoResult = 1;        // the video list player's result
    const void* played = nullptr;
} w;

int handleTokens[64];
int nextHandle = 0;

void Log(const std::string& s) { w.log.push_back(s); }
void Push(const char* n) { Log(std::string("push ") + n); }
void Pop() { Log("pop"); }
void Load() { Log("load"); }
int Build() {
    Log("build");
    return w.buildResult;
}
void RealizeAll() { Log("realize"); }
void PostClose() { Log("close"); }
void StartTimer() { Log("timer on"); }
void StopTimer() { Log("timer off"); }
void SoundStop() { Log("sound stop"); }
int SoundPlay(void* data, bool interruptible, bool keep) {
    w.played = data;
    Log(std::string("sound ") + (interruptible ? "interruptible" : "not interruptible") + (keep ? " kept" : ""));
    return 1;
}
bool SourceReady(const char* path) {
    Log(std::string("ready? ") + path);
    return w.ready;
}
int ShowLicense(const char* text) {
    Log(std::string("licence ") + text);
    return w.licenseAnswer;
}
bool AskRegister() {
    Log("register?");
    return w.registerAnswer;
}
bool OpenPage(const char* target) {
    Log(std::string("open ") + target);
    return w.pageOpens;
}
bool DxAllowed() {
    Log("dx allowed?");
    return w.directXAllowed;
}
bool DxAsk() {
    Log("dx?");
    return w.directXAnswer;
}
bool DxInstall() {
    Log("dx install");
    return true;
}
int InstallScript(const char* file, bool perform) {
    Log(std::string(perform ? "install " : "iscript ") + file);
    return w.scriptResult;
}
int PlayVideos(const char* list) {
    std::string names;
    for (const char* p = list; p && *p; p += strlen(p) + 1) names += (names.empty() ? "" : ",") + std::string(p);
    Log("videos " + names);
    return w.videoResult;
}
bool CurrentDirectory(char* buffer, uint32_t size) {
    snprintf(buffer, size, "%s", w.cwd.c_str());
    return true;
}
bool SetCurrentDirectory(const char* path) {
    Log(std::string("cd ") + path);
    if (w.setCwdFails) return false;
    w.cwd = path;
    return true;
}
bool CreateProcess(const char* commandLine, void** process, void** thread, uint32_t* error) {
    Log(std::string("start ") + commandLine + " in " + w.cwd);
    if (w.createFails) {
        *error = 2;
        return false;
    }
    *process = &handleTokens[nextHandle++ % 64];
    *thread = &handleTokens[nextHandle++ % 64];
    w.openHandles += 2;
    return true;
}
int WaitForInput(void*, uint32_t ms) {
    Log("wait for input " + std::to_string(ms));
    return w.waitResult;
}
bool ProcessRunning(void*) { return w.runningPolls-- > 0; }
void WaitExit(void*, uint32_t ms) { Log("wait exit " + std::to_string(ms)); }
void CloseHandle(void*) { --w.openHandles; }

struct FakeWorld {
    FakeWorld() {
        w = World();
        ActionHooks h = systemActionHooks;
        h.push = Push;
        h.pop = Pop;
        h.load = Load;
        h.build = Build;
        h.realizeAll = RealizeAll;
        h.postClose = PostClose;
        h.startTimer = StartTimer;
        h.stopTimer = StopTimer;
        h.soundStop = SoundStop;
        h.soundPlay = SoundPlay;
        h.sourceReady = SourceReady;
        h.showLicense = ShowLicense;
        h.askRegister = AskRegister;
        h.openWebPage = OpenPage;
        h.directXAllowed = DxAllowed;
        h.askInstallDirectX = DxAsk;
        h.installDirectX = DxInstall;
        h.installScript = InstallScript;
        h.playVideos = PlayVideos;
        h.currentDirectory = CurrentDirectory;
        h.setCurrentDirectory = SetCurrentDirectory;
        h.createProcess = CreateProcess;
        h.waitForInput = WaitForInput;
        h.processRunning = ProcessRunning;
        h.waitExit = WaitExit;
        h.closeHandle = CloseHandle;
        actionHooks = h;
    }
    ~FakeWorld() {
        // Nothing may stay busy for the next test.
        w.runningPolls = 0;
        while (PollLaunchedProgram()) {
        }
        actionHooks = systemActionHooks;
    }
};

std::string Joined(const std::vector<std::string>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? " | " : "") + v[i];
    return out;
}

// A word list from words separated by blanks.
std::string List(const char* words) {
    std::string out;
    for (const char* p = words; *p; ++p) out += *p == ' ' ? '\0' : *p;
    return out + '\0' + '\0';
}

}  // namespace

// Every member of the program's own table is filled (a member added to
// ActionHooks and forgotten there would be null), and the table the
// actions use starts as it.
TEST_CASE("the program's own action services: every member filled") {
    CheckEveryMemberFilled(systemActionHooks, actionHooks);
}

TEST_CASE("runAction: every code and its effects") {
    // Caption IDS_ERROR and text IDS_NO_WEB_VIEWER.
    const std::string kNoViewer =
        "box Error: Unable to view the requested web pages.\nGravmoor's web address is \"http://www.gravmoor.com/\".";
    char licence[PATH_BUFFER];
    REQUIRE(KOsFullPath("procs_licence.txt", licence, sizeof licence));
    FILE* f = fopen(licence, "wb");
    REQUIRE(f);
    fputs("Terms", f);
    fclose(f);

    struct Case {
        const char* name;
        int code;
        std::string argument;
        void (*setup)();
        int result;
        std::string effects;
        std::string shown;  // boxes and dialogs
    };
    const Case cases[] = {
        {"nop", ACTION_NOP, "", nullptr, 1, "", ""},
        {"screen: push, load, build, whole window", ACTION_SCREEN, "Main", nullptr, 1, "push Main | load | build | realize", ""},
        {"back: pop, build, whole window", ACTION_BACK, "", nullptr, 1, "pop | build | realize", ""},
        {"quit: sounds stop, close request", ACTION_QUIT, "", nullptr, 1, "sound stop | close", ""},
        {"unfinished", ACTION_UNFINISHED, "", nullptr, 1, "", "box Unfinished: This feature is not yet implemented."},
        {"licence agreed", ACTION_LICENSE, licence, nullptr, 1, "licence Terms", ""},
        {"licence refused", ACTION_LICENSE, licence, [] { w.licenseAnswer = 0; }, 0, "licence Terms", ""},
        {"licence file missing", ACTION_LICENSE, "no_such_licence.txt", nullptr, 0, "", ""},
        {"askreg answered No", ACTION_ASKREG, "http://x", nullptr, 1, "register?", ""},
        {"askreg Yes, page opens", ACTION_ASKREG, "http://x", [] { w.registerAnswer = true; }, 1, "register? | open http://x", ""},
        {"askreg Yes, page fails", ACTION_ASKREG, "http://x",
         [] {
             w.registerAnswer = true;
             w.pageOpens = false;
         },
         0, "register? | open http://x", kNoViewer},
        {"browse", ACTION_BROWSE, "page.htm", nullptr, 1, "open page.htm", ""},
        {"browse fails", ACTION_BROWSE, "page.htm", [] { w.pageOpens = false; }, 0, "open page.htm",
         kNoViewer},
        {"iscript", ACTION_ISCRIPT, "a.iss", nullptr, 1, "iscript a.iss", ""},
        {"iscript fails", ACTION_ISCRIPT, "a.iss", [] { w.scriptResult = 0; }, 0, "iscript a.iss", ""},
        {"install, nothing changed", ACTION_INSTALL, "a.iss", nullptr, 1, "install a.iss | build", ""},
        {"install, an item changed", ACTION_INSTALL, "a.iss", [] { w.buildResult = 1; }, 1, "install a.iss | build | realize", ""},
        {"install fails: nothing drawn", ACTION_INSTALL, "a.iss", [] { w.scriptResult = 0; }, 0, "install a.iss", ""},
        {"directx", ACTION_DIRECTX, "", nullptr, 1, "dx allowed? | dx? | dx install", ""},
        {"directx answered No", ACTION_DIRECTX, "", [] { w.directXAnswer = false; }, 1, "dx allowed? | dx?", ""},
        {"directx on a system that does not allow it", ACTION_DIRECTX, "", [] { w.directXAllowed = false; }, 1,
         "dx allowed?", ""},
        {"playsound", ACTION_PLAYSOUND, "s.wav", nullptr, 1, "sound interruptible kept", ""},
        {"playsound nointerrupt", ACTION_PLAYSOUND_NOINTERRUPT, "s.wav", nullptr, 1, "sound not interruptible kept", ""},
        {"a sound that cannot be read", ACTION_PLAYSOUND, "none.wav", nullptr, 1, "", ""},
        {"playflic: sounds stop, then the list plays", ACTION_PLAYFLIC, List("a.smk b.smk"), nullptr, 1,
         "sound stop | videos a.smk,b.smk", ""},
        {"playflic without a display fails", ACTION_PLAYFLIC, List("a.smk"), [] { w.videoResult = 0; }, 0,
         "sound stop | videos a.smk", ""},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        FakeWorld world;
        ScriptFixture files({{"s.wav", "RIFF"}});
        ScriptedUi ui;
        if (c.setup) c.setup();
        CHECK(runAction(c.code, c.argument.empty() ? nullptr : c.argument.c_str()) == c.result);
        CHECK(Joined(w.log) == c.effects);
        std::string shown;
        for (const ShownBox& b : ui.boxes()) shown += "box " + b.caption + ": " + b.text;
        for (const ShownDialog& d : ui.dialogs()) shown += "dialog " + std::to_string(d.id) + ": " + d.text;
        CHECK(shown == c.shown);
        if (c.code == ACTION_PLAYSOUND && c.result && !w.log.empty()) CHECK(rc_owns(w.played));
    }
    remove(licence);
}

TEST_CASE("runAction: vscript and unknown codes") {
    FakeWorld world;
    ScriptFixture files({{"more.vis", "screen extra { title = X; }"}});
    RegisterVScriptTypes();
    DeclareVScriptDefaults();
    CHECK(runAction(ACTION_VSCRIPT, "more.vis") == 1);
    CHECK(findSymbol("extra") != nullptr);
    CHECK(runAction(ACTION_VSCRIPT, "missing.vis") == 0);
    CHECK(FatalTextOf([] { runAction(7, "x"); }) == "Unknown action (7, x).");
    CHECK(FatalTextOf([] { runAction(-1, nullptr); }) == "Unknown action (-1, ).");
}

TEST_CASE("the launch command line and working directory") {
    char buffer[64];
    std::string args = List("-q \"a b\"");
    REQUIRE(ComposeCommandLine("setup.exe", args.c_str(), buffer, sizeof buffer));
    CHECK(std::string(buffer) == "\"setup.exe\" -q \"a b\"");
    REQUIRE(ComposeCommandLine("C:\\x y\\p.exe", nullptr, buffer, sizeof buffer));
    CHECK(std::string(buffer) == "\"C:\\x y\\p.exe\"");
    CHECK_FALSE(ComposeCommandLine("p.exe", List("0123456789012345678901234567890123456789012345678901234567").c_str(),
                                   buffer, sizeof buffer));
    REQUIRE(LaunchDirectory("D:", buffer, sizeof buffer));
    CHECK(std::string(buffer) == "D:\\");
    REQUIRE(LaunchDirectory("D:\\Games", buffer, sizeof buffer));
    CHECK(std::string(buffer) == "D:\\Games");
    CHECK_FALSE(LaunchDirectory("D:", buffer, 3));
}

TEST_CASE("launching programs") {
    SUBCASE("exec D: setup.exe -q starts in D:\\ and restores the directory") {
        FakeWorld world;
        std::string list = List("D: setup.exe -q");
        CHECK(runAction(ACTION_EXEC, list.c_str()) == 1);
        CHECK(Joined(w.log) == "ready? D: | cd D:\\ | start \"setup.exe\" -q in D:\\ | cd C:\\Setup");
        CHECK(w.cwd == "C:\\Setup");
        CHECK(w.openHandles == 0);
        CHECK_FALSE(LaunchBusy());
    }
    SUBCASE("the readiness check is on a program with a drive, else on the directory") {
        FakeWorld world;
        CHECK(LaunchProgram("C:\\Work", "E:\\tools\\t.exe", nullptr, false) == 1);
        CHECK(w.log.front() == "ready? E:\\tools\\t.exe");
        w.log.clear();
        w.ready = false;  // Cancel
        ScriptedUi ui;
        CHECK(LaunchProgram("C:\\Work", "t.exe", nullptr, false) == 0);
        CHECK(Joined(w.log) == "ready? C:\\Work");
        CHECK(ui.dialogs().empty());
    }
    SUBCASE("a program that cannot be started") {
        FakeWorld world;
        ScriptedUi ui;
        w.createFails = true;
        CHECK(LaunchProgram("C:\\Work", "missing.exe", nullptr, true) == 0);
        CHECK(w.cwd == "C:\\Setup");
        REQUIRE(ui.dialogs().size() == 1);
        CHECK(ui.dialogs()[0].id == IDD_LAUNCH_ERROR);
        CHECK(ui.dialogs()[0].text.rfind("missing.exe\nError 2:", 0) == 0);
        CHECK(ui.dialogs()[0].text.find("at: Procs line") != std::string::npos);
        CHECK_FALSE(LaunchBusy());
    }
    SUBCASE("a working directory that cannot be made current") {
        FakeWorld world;
        ScriptedUi ui;
        w.setCwdFails = true;
        CHECK(LaunchProgram("Q:\\none", "p.exe", nullptr, false) == 0);
        CHECK(Joined(w.log) == "ready? Q:\\none | cd Q:\\none");
        REQUIRE(ui.dialogs().size() == 1);
        CHECK(ui.dialogs()[0].id == IDD_LAUNCH_ERROR);
    }
    SUBCASE("a list without a program") {
        FakeWorld world;
        ScriptedUi ui;
        std::string list = List("C:\\Work");
        CHECK(runAction(ACTION_EXEC, list.c_str()) == 0);
        CHECK(w.log.empty());
        REQUIRE(ui.dialogs().size() == 1);
        CHECK(ui.dialogs()[0].id == IDD_LAUNCH_ERROR);
    }
    SUBCASE("execwait: busy until the program ends, then rebuilt and drawn") {
        FakeWorld world;
        w.runningPolls = 2;
        std::string list = List("C:\\Work prog.exe");
        CHECK(runAction(ACTION_EXECWAIT, list.c_str()) == 1);
        CHECK(Joined(w.log) ==
              "ready? C:\\Work | cd C:\\Work | start \"prog.exe\" in C:\\Work | cd C:\\Setup | wait for input 10000 | timer on");
        CHECK(LaunchBusy());
        CHECK(w.openHandles == 1);  // the thread's is closed at once
        // While it runs nothing else is launched.
        w.log.clear();
        CHECK(LaunchProgram("C:\\Work", "other.exe", nullptr, false) == 0);
        CHECK(w.log.empty());
        CHECK(PollLaunchedProgram());
        CHECK(PollLaunchedProgram());
        CHECK(w.log.empty());
        CHECK_FALSE(PollLaunchedProgram());
        CHECK(Joined(w.log) == "build | realize | timer off");
        CHECK_FALSE(LaunchBusy());
        CHECK(w.openHandles == 0);
        CHECK_FALSE(PollLaunchedProgram());
    }
    SUBCASE("a program without a message queue: the failed wait counts as started") {
        FakeWorld world;
        w.waitResult = 2;
        w.runningPolls = 1;
        CHECK(LaunchProgram("C:\\Work", "console.exe", nullptr, true) == 1);
        CHECK(LaunchBusy());
        CHECK(PollLaunchedProgram());
        CHECK_FALSE(PollLaunchedProgram());
        CHECK(w.openHandles == 0);
    }
    SUBCASE("a program that does not become ready in time") {
        FakeWorld world;
        w.waitResult = 1;
        CHECK(LaunchProgram("C:\\Work", "slow.exe", nullptr, true) == 0);
        CHECK_FALSE(LaunchBusy());
        CHECK(w.openHandles == 0);
        CHECK(Joined(w.log).find("timer on") == std::string::npos);
    }
    SUBCASE("execmodal waits for the end without messages") {
        FakeWorld world;
        w.runningPolls = 3;
        std::string list = List("C:\\Work modal.exe");
        CHECK(runAction(ACTION_EXECMODAL, list.c_str()) == 1);
        CHECK_FALSE(LaunchBusy());
        std::string log = Joined(w.log);
        CHECK(log.substr(log.find("timer on")) ==
              "timer on | wait exit 50 | wait exit 50 | wait exit 50 | build | realize | timer off");
        CHECK(w.openHandles == 0);
        w.createFails = true;
        ScriptedUi ui;
        CHECK(runAction(ACTION_EXECMODAL, list.c_str()) == 0);
    }
}
