// KVOE26Setup.exe: the entry point. The setup program comes up in these
// steps, the one list of them (comments elsewhere cite "start-up step N"):
//
//   1  the instance handle kept (appInstance); the command line read
//      (/S, /D=, /LOG=, unattended.h)
//   2  the single-instance guard (CheckSingleInstance), then the refusal
//      while the product's uninstaller runs (RefuseWhileUninstalling)
//   3  the application title (LoadAppTitle)
//   4  the arrow and start-up cursors
//   5  the memory manager (KMemInit)
//   6  the setup directory made current
//   7  the own executable opened as the archive
//   8  the symbol table (initSymbols), after the screen objects' types are
//      registered
//   9  the system's critical-error boxes off
//  10  the archive read-error policy "fail"
//      (steps 3 to 10 are InitSetup in frame_win.cpp, which takes step 9
//      first: the others touch drives); then an installation of this
//      product that was ended halfway taken back (RecoverInterruptedInstall)
//  11  the visual script read and run (IDS_VISUAL_SCRIPT); with /S the
//      unattended installation follows instead of steps 12 to 17
//  12  the first screen (IDS_FIRST_SCREEN) pushed on the screen stack
//  13  the main window (CreateMainWindow)
//  14  the single-instance event closed
//  15  the screen stack loaded, built and realized
//  16  the arrow cursor
//  17  the message loop, then shut-down in the reverse order (ShutdownSetup)
#include <windows.h>

#include "setup/app/frame.h"
#include "setup/app/shutdown.h"
#include "setup/app/unattended.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/install/install_journal.h"
#include "setup/screens/screen_stack.h"
#include "setup/screens/vscript.h"
#include "syslib/syslib_win.h"

// Reads and runs the visual script of IDS_VISUAL_SCRIPT; nonzero on success.
static int LoadVisualScript() {
    char name[260];
    LoadResourceString(IDS_VISUAL_SCRIPT, name, sizeof name);
    return RunVisualScript(name);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    SysLibRestrictSearch();  // before any library is loaded by name
    appInstance = instance;                       // 1
    // The command line: /S, /D=, /LOG= (unattended.h).
    int unattended = BeginUnattended(GetCommandLineA());
    if (unattended == UNATTENDED_BAD_COMMAND_LINE) return unattended;
    if (unattended == UNATTENDED_HELP) return 0;
    if (CheckSingleInstance()) {                  // 2
        char text[256];
        UnattendedLog(LoadResourceString(IDS_SETUP_RUNNING, text, sizeof text));
        EndUnattended(UnattendedSilent() ? 1 : 0);
        return UnattendedSilent() ? 1 : 0;
    }
    if (RefuseWhileUninstalling()) {              // 2
        CloseStartupEvent();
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
