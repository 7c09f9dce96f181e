// Procs: the action executor that carries out the event actions of the
// visual script (screen changes, further scripts, the installation,
// programs, web pages, sounds, quitting), and the launching of programs
// with waiting and polling.
#pragma once
#include <cstdint>

enum {
    ACTION_NOP = 0,
    ACTION_SCREEN = 1,
    ACTION_BACK = 2,
    ACTION_QUIT = 3,
    ACTION_UNFINISHED = 4,
    ACTION_LICENSE = 5,
    ACTION_ASKREG = 6,
    ACTION_ISCRIPT = 16,
    ACTION_VSCRIPT = 17,
    ACTION_INSTALL = 18,
    ACTION_EXEC = 32,
    ACTION_EXECWAIT = 33,
    ACTION_EXECMODAL = 34,
    ACTION_BROWSE = 40,
    ACTION_DIRECTX = 41,
    ACTION_PLAYSOUND = 48,
    ACTION_PLAYSOUND_NOINTERRUPT = 49,
    ACTION_PLAYFLIC = 50,
};

// 1 success, 0 failure. argument: a text, a word list or null; it stays
// the caller's. An unknown code is fatal "Unknown action (%d, %s).".
int runAction(int code, const char* argument);

// Starts program (found by the system's rules for a command line) with the
// further words of arguments (a word list, may be null) in workDir. 1 when
// it started and, with wait, became ready for input (or cannot take input,
// as a console program); 0 when launchBusy is set, the drive check was
// cancelled, or the start failed (IDD_LAUNCH_ERROR).
int LaunchProgram(const char* workDir, const char* program, const char* arguments, bool wait);
// True while a program started with waiting still runs; when it has ended,
// clears the launch state, rebuilds and redraws the screen and stops timer 1.
bool PollLaunchedProgram();
// Whether a waited-for program is running (input is then ignored).
bool LaunchBusy();

// The command line LaunchProgram makes: the program in double quotes, then
// every further word after one blank. False when it does not fit size.
bool ComposeCommandLine(const char* program, const char* arguments, char* buffer, uint32_t size);
// The working directory LaunchProgram makes current: workDir with a
// backslash appended when it ends in a colon. False when it does not fit.
bool LaunchDirectory(const char* workDir, char* buffer, uint32_t size);

// The services of other modules that actions and launching use: the screen
// stack, the main window, sounds, dialogs, DirectX, the install-script
// reader, the video player and the process calls of the system. Every call
// goes through actionHooks, which starts as systemActionHooks, the
// program's own; a test changes members (or puts in a copy of
// systemActionHooks with members changed) and puts systemActionHooks back.
// Nothing in the shipped programs changes it.
struct ActionHooks {
    // Screen stack (realizeAll: the whole window with the title).
    void (*push)(const char* name);
    void (*pop)();
    void (*load)();
    int (*build)();
    void (*realizeAll)();
    // Main window: the close request, timer 1 (50 ms) on and off.
    void (*postClose)();
    void (*startTimer)();
    void (*stopTimer)();
    // Sounds.
    void (*soundStop)();
    int (*soundPlay)(void* data, bool interruptible, bool keep);
    // The data file's readiness check with Retry/Cancel (false: Cancel).
    bool (*sourceReady)(const char* path);
    // Dialogs and the browser.
    int (*showLicense)(const char* text);  // 1 Agree, 0 Disagree
    bool (*askRegister)();                 // true for Yes
    bool (*openWebPage)(const char* target);
    // DirectX: the platform check, the question, the installation.
    bool (*directXAllowed)();
    bool (*askInstallDirectX)();
    bool (*installDirectX)();
    // Reads an install script (and with perform, installs what it
    // recorded); 1 on success.
    int (*installScript)(const char* fileName, bool perform);
    // Plays a word list of videos; 1 on success.
    int (*playVideos)(const char* list);
    // Processes. createProcess starts commandLine in the current directory
    // and gives both handles, or false with the system's error in *error.
    // waitForInput: 0 ready for input, 1 timed out, 2 the wait failed (a
    // program without a message queue). waitExit waits at most ms.
    bool (*currentDirectory)(char* buffer, uint32_t size);
    bool (*setCurrentDirectory)(const char* path);
    bool (*createProcess)(const char* commandLine, void** process, void** thread, uint32_t* error);
    int (*waitForInput)(void* process, uint32_t ms);
    bool (*processRunning)(void* process);
    void (*waitExit)(void* process, uint32_t ms);
    void (*closeHandle)(void* handle);
};
// The program's own services of this build, every member filled: those both
// trees share (procs.cpp) and the platform's below.
extern const ActionHooks systemActionHooks;
extern ActionHooks actionHooks;

// The platform's part of systemActionHooks (procs_win.cpp; host stand-ins
// in host_posix.cpp), in the order of the members.
namespace procs_platform {
void StartTimer();
void StopTimer();
int ShowLicense(const char* text);
bool AskRegister();
bool OpenPage(const char* target);
bool DirectXAllowed();
bool AskDirectX();
bool InstallDirectX();
bool LaunchCreate(const char* commandLine, void** process, void** thread, uint32_t* error);
int LaunchWaitForInput(void* process, uint32_t ms);
bool LaunchRunning(void* process);
void LaunchWaitExit(void* process, uint32_t ms);
void LaunchClose(void* handle);
}  // namespace procs_platform
