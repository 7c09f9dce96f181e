// KVOE26Setup.exe: the entry point. The setup program comes up in the order
// below and goes down in the reverse order (ShutdownSetup).
#include <windows.h>

#include "setup/frame/errors.h"
#include "setup/frame/resource.h"
#include "setup/frame/unattended.h"
#include "setup/frame/winframe.h"
#include "setup/install/install_journal.h"
#include "setup/screens/screen_stack.h"
#include "setup/screens/vscript.h"

// Reads and runs the visual script of string 1202; nonzero on success.
static int LoadVisualScript() {
    char name[260];
    LoadResourceString(IDS_VISUAL_SCRIPT, name, sizeof name);
    return RunVisualScript(name);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    appInstance = instance;                       // 1
    // The command line: /S, /D=, /LOG= (unattended.h).
    int unattended = BeginUnattended(GetCommandLineA());
    if (unattended == UNATTENDED_BAD_COMMAND_LINE) return unattended;
    if (CheckSingleInstance()) {                  // 2
        UnattendedLog("another setup is running");
        EndUnattended(UnattendedSilent() ? 1 : 0);
        return UnattendedSilent() ? 1 : 0;
    }
    if (RefuseWhileUninstalling()) {
        CloseStartupEvent();
        UnattendedLog("the uninstaller is running");
        EndUnattended(UnattendedSilent() ? 1 : 0);
        return UnattendedSilent() ? 1 : 0;
    }
    InitSetup();                                  // 3 to 10
    // An installation of this product that was ended halfway is taken back
    // before anything else (the user is told; in /S mode the log).
    if (RecoverInterruptedInstall() == -1) {
        CloseStartupEvent();
        ShutdownSetup();
        EndUnattended(1);
        return 1;
    }
    if (!LoadVisualScript()) {                    // 11
        CloseStartupEvent();
        ShutdownSetup();
        EndUnattended(1);
        return 1;
    }
    if (UnattendedSilent()) {
        // No window: the single-instance event stays for the whole run.
        int code = RunUnattended();
        CloseStartupEvent();
        ShutdownSetup();
        EndUnattended(code);
        return code;
    }
    static char first[4096];                      // 12
    LoadResourceString(IDS_FIRST_SCREEN, first, sizeof first);
    screenStack.push(first);
    if (!CreateMainWindow(showCommand)) {         // 13
        CloseStartupEvent();
        SetCursor(arrowCursor);
        ShutdownSetup();
        EndUnattended(1);
        return 1;
    }
    CloseStartupEvent();                          // 14
    screenStack.load();                           // 15
    screenStack.build();
    screenStack.realize(nullptr);
    SetCursor(arrowCursor);                       // 16
    int code = RunMessageLoop();                  // 17
    ShutdownSetup();
    EndUnattended(code);
    return code;
}
