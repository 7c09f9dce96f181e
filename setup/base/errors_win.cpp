// Error reporting of the setup program on Windows: the fatal box, the error
// dialogs, message boxes, centring, and the small dialogs every layer shows (disk
// space, licence, electronic registration).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kelda/core/kerr.h"
#include "setup/base/errors.h"
#include "setup/base/errors_platform.h"
#include "setup/base/resource.h"
#include "setup/base/winstate.h"

void ShowFatalBox(const char* text) {
    MessageBoxA(mainWindow, text, "ERROR", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

int RunMessageBox(void* owner, const char* text, const char* caption, uint32_t style) {
    HWND window = owner ? static_cast<HWND>(owner) : mainWindow;
    return MessageBoxA(window, text, caption, style);
}

int SetupMessageBox(HWND owner, const char* text, const char* caption, UINT style) {
    return ShowMessageBox(owner, text, caption, style);
}

int CenteredEdge(int referenceStart, int referenceSize, int size, int screenSize) {
    int edge = referenceStart + (referenceSize - size) / 2;
    if (edge + size > screenSize) edge = screenSize - size;
    if (edge < 0) edge = 0;
    return edge;
}

void CenterWindow(HWND window, HWND over) {
    HDC screen = GetDC(nullptr);
    int screenWidth = GetDeviceCaps(screen, HORZRES);
    int screenHeight = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(nullptr, screen);
    RECT reference = {0, 0, screenWidth, screenHeight};
    if (over) GetWindowRect(over, &reference);
    RECT own;
    if (!GetWindowRect(window, &own)) return;
    int width = own.right - own.left, height = own.bottom - own.top;
    int left = CenteredEdge(reference.left, reference.right - reference.left, width, screenWidth);
    int top = CenteredEdge(reference.top, reference.bottom - reference.top, height, screenHeight);
    SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Error dialogs: centred over the main window, the text into IDC_DETAIL;
// button 1 ends with 1, button 2 with 0.
static INT_PTR CALLBACK ErrorDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        CenterWindow(dialog, mainWindow);
        if (lParam) SetDlgItemTextA(dialog, IDC_DETAIL, reinterpret_cast<const char*>(lParam));
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) EndDialog(dialog, 1);
        else if (LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

int RunErrorDialog(int dialogId, const char* text) {
    INT_PTR result = SetupDialogBox(dialogId, mainWindow, ErrorDialogProc,
                                     reinterpret_cast<LPARAM>(text));
    if (result == -1) FatalError("ErrDlg: %d", dialogId);
    return static_cast<int>(result);
}

static INT_PTR CALLBACK DiskSpaceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        CenterWindow(dialog, mainWindow);
        SetDlgItemTextA(dialog, IDC_DISK_SPACE_TEXT, reinterpret_cast<const char*>(lParam));
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 1);
        return TRUE;
    }
    return FALSE;
}

void RunDiskSpaceDialog(const char* text) {
    SetupDialogBox(IDD_DISK_SPACE, mainWindow, DiskSpaceDialogProc, reinterpret_cast<LPARAM>(text));
}

// The licence text may come with bare line feeds; the edit control breaks
// lines only at carriage return + line feed.
static std::string WithCrLf(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n' && (p == text || p[-1] != '\r')) out += '\r';
        out += *p;
    }
    return out;
}

static INT_PTR CALLBACK LicenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        SetDlgItemTextA(dialog, IDC_LICENSE_TEXT, reinterpret_cast<const char*>(lParam));
        CenterWindow(dialog, mainWindow);
        // The text is the first control: given the focus it would be shown
        // all selected. It is shown from the top with nothing selected, and
        // the focus goes to Agree.
        SendDlgItemMessageA(dialog, IDC_LICENSE_TEXT, EM_SETSEL, 0, 0);
        SetFocus(GetDlgItem(dialog, IDOK));
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) EndDialog(dialog, 1);
        else if (LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

int ShowLicenseDialog(const char* text, HWND owner) {
    if (DialogHandler handler = CurrentDialogHandler()) return handler(IDD_LICENSE, text);
    std::string shown = WithCrLf(text ? text : "");
    INT_PTR result = SetupDialogBox(IDD_LICENSE, owner ? owner : mainWindow,
                                     LicenseDialogProc, reinterpret_cast<LPARAM>(shown.c_str()));
    // A dialog that could not be made is no answer: fatal like the others.
    if (result == -1) FatalError("ErrDlg: %d", IDD_LICENSE);
    return result == 1 ? 1 : 0;
}

bool AskRegisterOnline(HWND owner) {
    char text[1024], caption[260];
    LoadResourceString(IDS_REGISTER_TEXT, text, sizeof text);
    LoadResourceString(IDS_REGISTER_CAPTION, caption, sizeof caption);
    return SetupMessageBox(owner, text, caption, MB_YESNO) == IDYES;
}

// Dialogs whose buttons end them with their own id (IDYES, IDNO, IDCANCEL);
// closing them otherwise gives IDCANCEL.
static INT_PTR CALLBACK ChoiceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        CenterWindow(dialog, mainWindow);
        if (lParam) SetDlgItemTextA(dialog, IDC_DETAIL, reinterpret_cast<const char*>(lParam));
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

int RunChoiceDialog(int dialogId, const char* text) {
    if (DialogHandler handler = CurrentDialogHandler()) return handler(dialogId, text);
    INT_PTR result = SetupDialogBox(dialogId, mainWindow, ChoiceDialogProc,
                                     reinterpret_cast<LPARAM>(text));
    if (result == -1) FatalError("ErrDlg: %d", dialogId);
    return static_cast<int>(result);
}
