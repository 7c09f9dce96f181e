// The Windows side of the setup program's process-wide state (instance, the
// main window every box and dialog is owned by) and the small dialogs that
// every layer shows. Windows-only.
#pragma once
#include <windows.h>

#include "setup/base/state.h"

extern HINSTANCE appInstance;
// Owner of every box and dialog; null before the window exists and from its
// WM_DESTROY on.
extern HWND mainWindow;

// Centres window over the window over (the screen when null), kept on the
// screen; size and Z order stay.
void CenterWindow(HWND window, HWND over);
// DialogBoxParamA with the template of the set the user's language picks
// (lang/ui_text_win.h); -1 when the program has no such dialog.
INT_PTR SetupDialogBox(int dialogId, HWND owner, DLGPROC proc, LPARAM param);
// The left (or top) edge that centres a window of size in the reference
// span [referenceStart, referenceStart + referenceSize) on a screen of
// screenSize, clamped so that the window lies on the screen.
int CenteredEdge(int referenceStart, int referenceSize, int size, int screenSize);

// Yes/No box of IDS_REGISTER_TEXT and IDS_REGISTER_CAPTION; true for Yes.
bool AskRegisterOnline(HWND owner);
// IDD_LICENSE with the licence text: 1 for Agree, 0 for Disagree.
int ShowLicenseDialog(const char* text, HWND owner);

// Runs dialog dialogId (owned by and centred over the main window) whose
// buttons end it with their own id; closing it otherwise gives IDCANCEL.
// text, when given, goes to IDC_DETAIL. Through the dialog seam of
// errors.h when one is set. A dialog that cannot be made is fatal.
int RunChoiceDialog(int dialogId, const char* text);
// Shows a message box through the seam of errors.h; owner null = main window.
int SetupMessageBox(HWND owner, const char* text, const char* caption, UINT style);
