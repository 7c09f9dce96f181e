// Procs: the action executor and the launching of programs with waiting.
#include "setup/screens/procs.h"

#include <cstdio>
#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/kfile.h"
#include "kelda/core/os.h"
#include "setup/base/errors.h"
#include "setup/base/state.h"
#include "setup/base/resource.h"
#include "setup/install/file_util.h"
#include "setup/install/safe_kf.h"
#include "setup/screens/seams.h"
#include "setup/script/iscript.h"
#include "setup/screens/media_ex.h"
#include "setup/screens/screen_stack.h"
#include "setup/screens/vscript.h"
#include "setup/script/script_reader.h"

static const char kModule[] = "Procs";

namespace {

// A program started with waiting that still runs.
bool launchBusy = false;
void* launchedProcess = nullptr;

const ActionHooks& Hooks() { return actionHooks; }
}  // namespace

bool LaunchBusy() { return launchBusy; }

// The drive-readiness check on the setup archive's file. Without an open
// archive (nothing read from it yet) there is nothing to check.
static bool ArchiveReady() {
    if (!setupArchive) return true;
    char path[PATH_BUFFER];
    if (!KFileNameOf(setupArchive, path, sizeof path)) return true;
    return Hooks().sourceReady(path);
}

bool ComposeCommandLine(const char* program, const char* arguments, char* buffer, uint32_t size) {
    if (!program || !buffer) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    int n = snprintf(buffer, size, "\"%s\"", program);
    if (n < 0 || static_cast<uint32_t>(n) >= size) return false;
    uint32_t used = static_cast<uint32_t>(n);
    for (const char* word = arguments; word && *word; word = MultiSzNext(word)) {
        size_t length = strlen(word);
        if (used + 1 + length + 1 > size) return false;
        buffer[used++] = ' ';
        memcpy(buffer + used, word, length + 1);
        used += static_cast<uint32_t>(length);
    }
    return true;
}

bool LaunchDirectory(const char* workDir, char* buffer, uint32_t size) {
    if (!workDir || !buffer) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    size_t n = strlen(workDir);
    bool bareDrive = n && workDir[n - 1] == ':';
    if (n + (bareDrive ? 1 : 0) + 1 > size) return false;
    memcpy(buffer, workDir, n + 1);
    if (bareDrive) strcpy(buffer + n, "\\");
    return true;
}

static int LaunchFailed(const char* program, uint32_t error, int line) {
    ErrorDialog(IDD_LAUNCH_ERROR, program ? program : "", true, error, kModule, line);
    return 0;
}

int LaunchProgram(const char* workDir, const char* program, const char* arguments, bool wait) {
    const ActionHooks& h = Hooks();
    if (launchBusy) return 0;
    if (!workDir || !program || !*program) return LaunchFailed(program, KERR_INVALID_PARAMETER, __LINE__);
    const char* checked = program[0] && program[1] == ':' ? program : workDir;
    if (!h.sourceReady(checked)) return 0;

    // 32 KB is the longest command line the system takes.
    enum { COMMAND_LINE = 32768 };
    static char commandLine[COMMAND_LINE];
    char directory[PATH_BUFFER], saved[PATH_BUFFER];
    if (!ComposeCommandLine(program, arguments, commandLine, sizeof commandLine) ||
        !LaunchDirectory(workDir, directory, sizeof directory))
        return LaunchFailed(program, 206, __LINE__);  // the name is too long
    if (!h.currentDirectory(saved, sizeof saved)) return LaunchFailed(program, KOsGetLastError(), __LINE__);
    if (!h.setCurrentDirectory(directory)) return LaunchFailed(program, KOsGetLastError(), __LINE__);

    void* process = nullptr;
    void* thread = nullptr;
    uint32_t error = 0;
    bool started = h.createProcess(commandLine, &process, &thread, &error);
    h.setCurrentDirectory(saved);
    if (!started) return LaunchFailed(program, error, __LINE__);
    h.closeHandle(thread);
    if (!wait) {
        h.closeHandle(process);
        return 1;
    }
    // A program that cannot take input (a console program has no message
    // queue) makes the wait fail at once: it has started all the same and
    // is watched until it ends. Only a program that does not become ready in
    // time counts as not started.
    if (h.waitForInput(process, 10000) == 1) {
        h.closeHandle(process);
        return 0;
    }
    launchBusy = true;
    launchedProcess = process;
    h.startTimer();
    return 1;
}

bool PollLaunchedProgram() {
    if (!launchBusy) return false;
    const ActionHooks& h = Hooks();
    if (h.processRunning(launchedProcess)) return true;
    launchBusy = false;
    h.closeHandle(launchedProcess);
    launchedProcess = nullptr;
    h.build();
    h.realizeAll();
    h.stopTimer();
    return false;
}

// The words of a launch list: working directory, program, arguments.
static int LaunchFromList(const char* list, bool wait) {
    const char* workDir = list && *list ? list : nullptr;
    const char* program = workDir ? MultiSzNext(workDir) : nullptr;
    if (program && !*program) program = nullptr;
    const char* arguments = program ? MultiSzNext(program) : nullptr;
    return LaunchProgram(workDir, program, arguments, wait);
}

int runAction(int code, const char* argument) {
    const ActionHooks& h = Hooks();
    switch (code) {
    case ACTION_NOP:
        return 1;
    case ACTION_SCREEN:
        if (!ArchiveReady()) return 0;
        h.push(argument);
        h.load();
        h.build();
        h.realizeAll();
        return 1;
    case ACTION_BACK:
        if (!ArchiveReady()) return 0;
        h.pop();
        h.build();
        h.realizeAll();
        return 1;
    case ACTION_QUIT:
        h.soundStop();
        h.postClose();
        return 1;
    case ACTION_UNFINISHED:
        MessageBoxResText(IDS_UNFINISHED_CAPTION, IDS_UNFINISHED, nullptr);
        return 1;
    case ACTION_LICENSE: {
        uint32_t size = 0;
        char* text = ReadArchiveFileAll(argument, &size);
        if (!text) return 0;
        int agreed = h.showLicense(text);
        FreeString(text);
        return agreed ? 1 : 0;
    }
    case ACTION_ASKREG:
        if (!h.askRegister()) return 1;
        return runAction(ACTION_BROWSE, argument);
    case ACTION_ISCRIPT:
        return h.installScript(argument, false);
    case ACTION_VSCRIPT:
        return RunVisualScript(argument);
    case ACTION_INSTALL:
        if (!h.installScript(argument, true)) return 0;
        if (h.build()) h.realizeAll();
        return 1;
    case ACTION_EXEC:
        return LaunchFromList(argument, false);
    case ACTION_EXECWAIT:
        return LaunchFromList(argument, true);
    case ACTION_EXECMODAL: {
        if (!LaunchFromList(argument, true)) return 0;
        // No window message is handled until the program ends.
        while (PollLaunchedProgram()) h.waitExit(launchedProcess, 50);
        return 1;
    }
    case ACTION_BROWSE:
        if (argument && h.openWebPage(argument)) return 1;
        MessageBoxResText(IDS_ERROR, IDS_NO_WEB_VIEWER, nullptr);
        return 0;
    case ACTION_DIRECTX:
        if (h.directXAllowed() && h.askInstallDirectX()) h.installDirectX();
        return 1;
    case ACTION_PLAYSOUND:
    case ACTION_PLAYSOUND_NOINTERRUPT: {
        // A sound that cannot be read or played is not reported; the data
        // stays in the file cache.
        void* data = argument ? rc_load(argument, nullptr) : nullptr;
        if (data) h.soundPlay(data, code == ACTION_PLAYSOUND, true);
        return 1;
    }
    case ACTION_PLAYFLIC:
        h.soundStop();
        return h.playVideos(argument);
    default:
        FatalError("Unknown action (%d, %s).", code, argument ? argument : "");
    }
}

// ---- The services shared by both trees ----------------------------------

namespace {
void StackPush(const char* name) { screenStack.push(name); }
void StackPop() { screenStack.pop(); }
void StackLoad() { screenStack.load(); }
int StackBuild() { return screenStack.build(); }
void StackRealizeAll() { screenStack.realize(nullptr); }
void SoundStop() { sound_stop(); }
int SoundPlay(void* data, bool interruptible, bool keep) { return sound_play(data, interruptible, keep); }

// The iscript and install actions read the install script (IScript) and,
// for install, perform it.
int InstallScript(const char* fileName, bool perform) { return RunIScript(fileName, perform); }

// playflic: the video list player (MediaEx); 0 when its display could not
// be opened.
int PlayVideos(const char* list) { return video_play_list(list); }
}  // namespace

namespace pp = procs_platform;
// constexpr, so that the table is filled before any code runs.
extern constexpr ActionHooks systemActionHooks = {
    StackPush,          StackPop,           StackLoad,         StackBuild,       StackRealizeAll,
    ScreenWindowPostClose, pp::StartTimer,  pp::StopTimer,     SoundStop,        SoundPlay,
    SourceReady,        pp::ShowLicense,    pp::AskRegister,   pp::OpenPage,     pp::DirectXAllowed,
    pp::AskDirectX,     pp::InstallDirectX, InstallScript,     PlayVideos,       FsCurrentDirectory,
    FsSetCurrentDirectory, pp::LaunchCreate, pp::LaunchWaitForInput, pp::LaunchRunning, pp::LaunchWaitExit,
    pp::LaunchClose};
ActionHooks actionHooks = systemActionHooks;
