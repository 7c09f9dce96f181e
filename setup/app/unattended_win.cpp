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
#include "setup/install/seams.h"
#include "setup/install/undo.h"
#include "setup/script/iscript.h"
#include "setup/screens/vscript.h"
#include "setup/script/seams.h"
#include "uninst/uninst_cmdline.h"

namespace {
UnattendedArgs args;
HANDLE logFile = INVALID_HANDLE_VALUE;

void LogBoxLine(const char* caption, const char* text) { UnattendedLog(::LogBoxLine(caption, text).c_str()); }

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

void UnattendedLog(const char* line) {
    if (logFile == INVALID_HANDLE_VALUE) return;
    std::string l = std::string(line) + "\r\n";
    DWORD n = 0;
    WriteFile(logFile, l.data(), static_cast<DWORD>(l.size()), &n, nullptr);
}

int BeginUnattended(const char* commandLine) {
    if (!ParseSetupArgs(SkipProgramName(commandLine), &args)) return UNATTENDED_BAD_COMMAND_LINE;
    silentSetup = args.silent;
    if (!args.log.empty()) {
        logFile = CreateFileA(args.log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        UnattendedLog(args.silent ? "KVOE26Setup /S" : "KVOE26Setup");
        baseSeams.boxLogger = LogBoxLine;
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
        UnattendedLog("the visual script names no unattended installation");
        return 1;
    }
    UnattendedLog((std::string("install script: ") + script).c_str());
    return RunIScript(script, true) ? 0 : 1;
}

void EndUnattended(int exitCode) {
    if (logFile == INVALID_HANDLE_VALUE) return;
    UnattendedLog(("exit code: " + std::to_string(exitCode)).c_str());
    CloseHandle(logFile);
    logFile = INVALID_HANDLE_VALUE;
}
