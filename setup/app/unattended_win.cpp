// The setup's unattended mode and its log (see unattended.h).
#include <utility>
#include <windows.h>

#include <cstdio>
#include <string>

#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/base/state.h"
#include "setup/app/unattended.h"
#include "setup/base/seams.h"
#include "setup/install/disk_undo.h"
#include "setup/install/install_log.h"
#include "setup/install/seams.h"
#include "setup/install/install_perform.h"
#include "setup/install/undo.h"
#include "setup/script/iscript.h"
#include "setup/screens/vscript.h"
#include "setup/script/seams.h"
#include "uninst/log_file_win.h"
#include "uninst/uninst_cmdline.h"

namespace {
UnattendedArgs args;
HANDLE logFile = INVALID_HANDLE_VALUE;

void LogBox(const char* caption, const char* text) { UnattendedLog(::LogBoxLine(caption, text).c_str()); }

// Answers that go on without the user, or stop: button 2 (Cancel) of the
// error dialogs, "No, But Continue Installation" of the DirectX question.
int SilentDialog(int dialogId, const char*) { return dialogId == IDD_DOWNLOAD_DIRECTX ? IDNO : 0; }

int SilentBox(const char*, const char*, uint32_t style) {
    switch (style & MB_TYPEMASK) {
    case MB_YESNO: return IDNO;
    case MB_OKCANCEL:
    case MB_RETRYCANCEL:
    case MB_YESNOCANCEL: return IDCANCEL;
    }
    return IDOK;
}

// A fatal error ends the process as the box would, after the log's last line.
[[noreturn]] void SilentFatal(const char*) {
    EndUnattended(1);
    ExitProcess(1);
}

// With screens the fatal box ends the process with 1 once it is closed: the
// log gets its last line before the box is shown.
void LoggedFatal(const char*) { EndUnattended(1); }

bool UnattendedDirectory(char* buffer, uint32_t size, const char* initial) {
    snprintf(buffer, size, "%s", args.directory.empty() ? initial : args.directory.c_str());
    UnattendedLog((std::string("directory: ") + buffer).c_str());
    return true;
}
}  // namespace

// The install run's worker logs from its own thread: one line at a time.
static CRITICAL_SECTION logLock;
static bool logLockMade = false;

void UnattendedLog(const char* line) {
    if (logFile == INVALID_HANDLE_VALUE) return;
    std::string l = std::string(line) + "\r\n";
    DWORD n = 0;
    if (logLockMade) EnterCriticalSection(&logLock);
    WriteFile(logFile, l.data(), static_cast<DWORD>(l.size()), &n, nullptr);
    if (logLockMade) LeaveCriticalSection(&logLock);
}

namespace {
std::string Text(uint32_t id) {
    char buffer[2048];
    return LoadResourceString(id, buffer, sizeof buffer);
}

// A text with %s filled in by the argument (passed through, never a format).
std::string Fill(uint32_t id, const std::string& argument) {
    std::string t = Text(id);
    size_t at = t.find("%s");
    return at == std::string::npos ? t : t.substr(0, at) + argument + t.substr(at + 2);
}

std::string CommandLineErrorText(const UnattendedArgs& a) {
    uint32_t id = IDS_CMD_EXTRA_WORD;
    switch (a.error) {
    case CommandLineError::unknownSwitch: id = IDS_CMD_UNKNOWN_SWITCH; break;
    case CommandLineError::emptyValue: id = IDS_CMD_EMPTY_VALUE; break;
    case CommandLineError::relativeDirectory: id = IDS_CMD_RELATIVE_DIR; break;
    case CommandLineError::longDirectory: id = IDS_CMD_LONG_DIR; break;
    case CommandLineError::badDirectory: id = IDS_CMD_BAD_DIR; break;
    default: break;
    }
    return Fill(IDS_BAD_COMMAND_LINE, Fill(id, a.errorWord));
}

// A message of the command line: with /S on standard output (when the
// starter gave one) and in the log, with screens in a box (and the log).
void Tell(bool silent, const std::string& text, UINT icon) {
    std::string caption = Text(IDS_APP_TITLE);
    UnattendedLog(::LogBoxLine(caption, text).c_str());
    if (!silent) {
        MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | icon | MB_SETFOREGROUND);
        return;
    }
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!out || out == INVALID_HANDLE_VALUE) return;
    std::string t = text + "\r\n";
    DWORD n = 0;
    WriteFile(out, t.data(), static_cast<DWORD>(t.size()), &n, nullptr);
}

// /S anywhere in a line that was refused (it decides where the message goes).
bool SaysSilent(const char* line) {
    for (const std::string& w : SplitCommandLine(line))
        if (w == "/S" || w == "/s") return true;
    return false;
}
}  // namespace

int BeginUnattended(const char* commandLine) {
    const char* line = SkipProgramName(commandLine);
    bool parsed = ParseSetupArgs(line, &args);
    bool silent = parsed ? args.silent : SaysSilent(line);
    if (!args.log.empty()) {
        logFile = OpenLogFile(args.log.c_str());
        if (logFile == INVALID_HANDLE_VALUE) {
            Tell(silent, Fill(IDS_LOG_REFUSED, args.log), MB_ICONSTOP);
            return UNATTENDED_BAD_COMMAND_LINE;
        }
    }
    if (!parsed || args.help) {
        std::string usage = Text(IDS_USAGE);
        Tell(silent, parsed ? usage : CommandLineErrorText(args) + "\n\n" + usage,
             parsed ? MB_ICONINFORMATION : MB_ICONWARNING);
        EndUnattended(parsed ? 0 : UNATTENDED_BAD_COMMAND_LINE);
        return parsed ? UNATTENDED_HELP : UNATTENDED_BAD_COMMAND_LINE;
    }
    silentSetup = args.silent;
    allowDowngrade = args.allowDowngrade;
    if (logFile != INVALID_HANDLE_VALUE) {
        InitializeCriticalSection(&logLock);
        logLockMade = true;
        UnattendedLog(args.silent ? "KVOE26Setup /S" : "KVOE26Setup");
        SetInstallLogSink(UnattendedLog);
        baseSeams.boxLogger = LogBox;
        installSeams.logLine = UnattendedLog;
        if (!args.silent) baseSeams.fatalError = LoggedFatal;
    }
    if (!args.silent) return UNATTENDED_SCREENS;
    baseSeams.dialog = SilentDialog;
    baseSeams.messageBox = SilentBox;
    baseSeams.fatalError = SilentFatal;
    scriptSeams.directoryPrompt = UnattendedDirectory;
    SetProgressHidden(true);
    return 0;
}

bool UnattendedSilent() { return args.silent; }

int RunUnattended() {
    const char* script = UnattendedInstallScript();
    if (!script) {
        UnattendedLog(Text(IDS_NO_UNATTENDED).c_str());
        return 1;
    }
    UnattendedLog((std::string("install script: ") + script).c_str());
    bool restartNeeded = false;
    if (!RunIScript(script, true, &restartNeeded)) return 1;
    // Files that were in use wait for the restart (the install log has an
    // "at restart:" line for each scheduled step): the exit code tells
    // deployment tools that a restart completes the run.
    return restartNeeded ? UNATTENDED_RESTART_NEEDED : 0;
}

void EndUnattended(int exitCode) {
    if (logFile == INVALID_HANDLE_VALUE) return;
    UnattendedLog(("exit code: " + std::to_string(exitCode)).c_str());
    SetInstallLogSink(nullptr);
    CloseHandle(logFile);
    logFile = INVALID_HANDLE_VALUE;
}
