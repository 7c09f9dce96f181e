// The setup program's frame on Windows: the start-up guard, start-up, the
// main window with its message loop. Windows-only.
#pragma once
#include <windows.h>

#include "setup/base/winstate.h"

extern HANDLE startupEvent;
extern HCURSOR arrowCursor;

// Single-instance guard: true when another copy runs (this one must end).
bool CheckSingleInstance();
void CloseStartupEvent();
// While the product's uninstaller runs (its named event exists) the setup
// must not start: shows why and returns true.
bool RefuseWhileUninstalling();
// The start-up steps from the title to the read policy (the list in
// winmain_win.cpp): title, cursors, memory manager, current directory, the
// archive, the symbol table, the system's error mode, the read policy.
void InitSetup();
// The main window sized to clientWidth x clientHeight; nonzero on success.
int CreateMainWindow(int showCommand);
// The message loop; returns the quit message's exit code.
int RunMessageLoop();
// The window procedure and the paint handler of the main window.
LRESULT CALLBACK SetupWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PaintMainWindow(const MSG* message);
// The number of the registered "GRAVMOOR_INSTALLER_REFRESH" message (0
// before the main window exists or when the system gave none).
UINT RefreshMessage();
