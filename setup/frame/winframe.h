// The Windows side of the setup program's frame: instance, main window,
// cursors, the start-up guard, the main window and its message loop, and the
// small dialogs of the frame. Windows-only.
#pragma once
#include <windows.h>

#include "setup/frame/frame.h"

extern HINSTANCE appInstance;
// Owner of every box and dialog; null before the window exists and from its
// WM_DESTROY on.
extern HWND mainWindow;
extern HANDLE startupEvent;
extern HCURSOR arrowCursor;

// Single-instance guard: true when another copy runs (this one must end).
bool CheckSingleInstance();
void CloseStartupEvent();
// While the product's uninstaller runs (its named event exists) the setup
// must not start: shows why and returns true.
bool RefuseWhileUninstalling();
// Start-up steps 3 to 10: title, cursors, memory manager, current directory,
// the archive, the symbol table, the system's error mode, the read policy.
void InitSetup();
// The main window sized to clientWidth x clientHeight; nonzero on success.
int CreateMainWindow(int showCommand);
// The message loop; returns the quit message's exit code.
int RunMessageLoop();
// The window procedure and the paint handler of the main window.
LRESULT CALLBACK SetupWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PaintMainWindow(const MSG* message);

// Centres window over the window over (the screen when null), kept on the
// screen; size and Z order stay.
void CenterWindow(HWND window, HWND over);
// The left (or top) edge that centres a window of size in the reference
// span [referenceStart, referenceStart + referenceSize) on a screen of
// screenSize, clamped so that the window lies on the screen.
int CenteredEdge(int referenceStart, int referenceSize, int size, int screenSize);

// Opens a web page or a local document; true when a browser or viewer was
// started.
bool OpenWebPage(const char* target);
// Test seam for the shell calls of OpenWebPage: the two functions stand for
// ShellExecuteA and FindExecutableA (same arguments and results). Null
// members restore the real calls.
struct ShellHooks {
    HINSTANCE (*execute)(HWND owner, const char* verb, const char* file, const char* parameters,
                         const char* directory, int show);
    HINSTANCE (*findExecutable)(const char* file, const char* directory, char* result);
};
void SetShellHooks(const ShellHooks* hooks);

// Yes/No box of strings 1003/1004; true for Yes.
bool AskRegisterOnline(HWND owner);
// Dialog 1314 with the licence text: 1 for Agree, 0 for Disagree.
int ShowLicenseDialog(const char* text, HWND owner);

// Runs dialog dialogId (owned by and centred over the main window) whose
// buttons end it with their own id; closing it otherwise gives IDCANCEL.
// text, when given, goes to control 2005. Through the dialog seam of
// errors.h when one is set. A dialog that cannot be made is fatal.
int RunChoiceDialog(int dialogId, const char* text);
// Shows a message box through the seam of errors.h; owner null = main window.
int SetupMessageBox(HWND owner, const char* text, const char* caption, UINT style);
// The number of the registered "GRAVMOOR_INSTALLER_REFRESH" message (0
// before the main window exists or when the system gave none).
UINT RefreshMessage();
