// KVOEUpd, the update wizard (main form KVOEUpdMain). Moves the settings of
// an older installation of the editor from "KVOEdit.ini" in the Windows
// directory into the editor package's registry key, finds or asks for the
// game's directory, and on the last click starts the setup program and
// removes the remains of the older installation.
//
// One window with a progress bar and a status text. A 1000 ms timer runs
// six steps, one per tick; the timer is stopped while a step waits for the
// user (a message box, the folder browser), so no tick starts a step while
// another is still open. The controls have fixed pixel positions in the
// client area (dialog units would not map onto those pixels exactly), so
// they are created from the table below; the texts come from the string
// table of kvoeupd.rc.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "updater/old_install.h"
#include "updater/reg_util.h"
#include "lang/ui_text_win.h"
#include "updater/resource.h"
#include "updater/shell_util.h"
#include "updater/upd_rules.h"
#include "syslib/syslib_win.h"

namespace {

const UINT_PTR kTimerId = 1;
const UINT kTimerInterval = 1000;
const char kFormClass[] = "TKVOEUpdMain";
const char kIniName[] = "KVOEdit.ini";
const char kGameKey[] = "Software\\Gravmoor Entertainment\\Korvanith";
const int kClientWidth = 303, kClientHeight = 173;
const int kInfoWidth = 225, kInfoHeight = 57;

// Values that Cancel removes from the package key. "Nutzer" is not among
// them, so a cancel after step 4 keeps the key.
const char* const kWrittenValues[] = {"Update",  "Z-Funktion1", "Z-Funktion2", "Z-Funktion3", "Z-Name1",
                                      "Z-Name2", "Z-Name3",     "Verzeichnis", "KVVerzeichnis"};

// The controls of the form: position and size in client pixels; a width of
// 0 sizes a label to its text.
struct ControlLayout {
    int id;
    const char* cls;
    DWORD style;
    int x, y, width, height;
};
const ControlLayout kControls[] = {
    {IDC_LABEL1, "STATIC", SS_LEFT | SS_NOPREFIX, 8, 8, 0, 0},
    {IDC_STATUS, PROGRESS_CLASSA, 0, 24, 24, 257, 17},
    {IDC_INFO, "STATIC", SS_OWNERDRAW, 40, 48, kInfoWidth, kInfoHeight},
    {IDC_L1, "STATIC", SS_LEFT | SS_NOPREFIX, 24, 112, 0, 0},
    {IDC_L2, "STATIC", SS_LEFT | SS_NOPREFIX, 160, 112, 0, 0},
    {IDC_AV, "STATIC", SS_CENTER | SS_SUNKEN | SS_NOPREFIX, 88, 112, 58, 17},
    {IDC_NV, "STATIC", SS_CENTER | SS_SUNKEN | SS_NOPREFIX, 232, 112, 58, 17},
    {IDC_ENDE, "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 112, 144, 81, 25},
    {IDC_OK, "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 200, 144, 97, 25},
};

std::string LoadText(UINT id) {
    char buffer[1024];
    int n = UiLoadString(GetModuleHandleA(NULL), id, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, n) : std::string();
}

std::string JoinPath(const std::string& dir, const char* name) {
    if (!dir.empty() && dir[dir.size() - 1] == '\\') return dir + name;
    return dir + "\\" + name;
}

class TKVOEUpdMain {
public:
    HWND form = NULL;
    HFONT font = NULL;

    void CreateControls(HWND window);
    void FormCreate();
    void OKClick();
    void EndeClick();
    void TimerTimer();
    void DrawInfo(const DRAWITEMSTRUCT* item);

private:
    std::string Text(int n) const { return LoadText(base + n); }
    HWND Control(int id) const { return GetDlgItem(form, id); }
    void SetInfo(const std::string& text);
    void SetCaption(int id, const std::string& text);
    void Message(const std::string& text, UINT icon);
    void StartTimer() { SetTimer(form, kTimerId, kTimerInterval, NULL); }
    void StopTimer() { KillTimer(form, kTimerId); }
    void Step1();
    void Step2();
    void Step3();
    void Step4();
    void Step5();
    void Step6();
    void RemoveOldInstallation();

    std::string texts[8];  // 1..7: product, short name, language, versions, setup, package key
    int base = 300;
    HKEY packageRoot = HKEY_LOCAL_MACHINE;
    std::string packageKey;
    std::string windowsDir;
    int step = 0;
    bool abortFlag = false;
    bool finished = false;
    bool inStep = false;

    std::string componentCode;
    std::string zValues[6];  // Z-Funktion1..3, Z-Name1..3
    std::string oldEditorDir;
    std::string gameDir;
};

TKVOEUpdMain KVOEUpdMain;

void TKVOEUpdMain::CreateControls(HWND window) {
    form = window;
    HDC dc = GetDC(window);
    font = CreateFontA(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, "MS Sans Serif");
    ReleaseDC(window, dc);
    for (const ControlLayout& c : kControls) {
        HWND h = CreateWindowExA(0, c.cls, "", WS_CHILD | WS_VISIBLE | c.style, c.x, c.y, c.width, c.height, window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), GetModuleHandleA(NULL), NULL);
        SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
}

// Sets a control's text; labels created without a width take the size of
// their text, as auto-sized labels do.
void TKVOEUpdMain::SetCaption(int id, const std::string& text) {
    HWND h = Control(id);
    SetWindowTextA(h, text.c_str());
    for (const ControlLayout& c : kControls) {
        if (c.id != id || c.width != 0) continue;
        HDC dc = GetDC(h);
        HGDIOBJ old = SelectObject(dc, font);
        SIZE size = {0, 0};
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
        TEXTMETRICA metrics;
        GetTextMetricsA(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(h, dc);
        SetWindowPos(h, NULL, 0, 0, size.cx, metrics.tmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Every new status text replaces the old one and is centred.
void TKVOEUpdMain::SetInfo(const std::string& text) {
    HWND info = Control(IDC_INFO);
    SetWindowTextA(info, "");
    SetWindowTextA(info, text.c_str());
    InvalidateRect(info, NULL, TRUE);
    UpdateWindow(info);
}

// The status text: word-wrapped, centred both ways in its rectangle.
void TKVOEUpdMain::DrawInfo(const DRAWITEMSTRUCT* item) {
    HDC dc = item->hDC;
    RECT area = item->rcItem;
    FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
    char text[2048];
    int n = GetWindowTextA(item->hwndItem, text, sizeof text);
    if (n <= 0) return;
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    const UINT format = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX;
    RECT measure = {0, 0, area.right - area.left, 0};
    DrawTextA(dc, text, n, &measure, format | DT_CALCRECT);
    int height = measure.bottom - measure.top;
    RECT place = area;
    place.top = area.top + (area.bottom - area.top - height) / 2;
    place.bottom = place.top + height;
    DrawTextA(dc, text, n, &place, format);
    SelectObject(dc, old);
}

void TKVOEUpdMain::Message(const std::string& text, UINT icon) {
    char caption[256];
    GetWindowTextA(form, caption, sizeof caption);
    MessageBoxA(form, text.c_str(), caption, MB_OK | icon);
}

void TKVOEUpdMain::FormCreate() {
    for (int i = IDS_PRODUCT; i <= IDS_PACKAGE_KEY; ++i) texts[i] = LoadText(i);
    base = LanguageBase(texts[IDS_LANGUAGE]);

    SetCaption(IDC_LABEL1, Text(18));
    SetCaption(IDC_L1, Text(1));
    SetCaption(IDC_L2, Text(2));
    SetCaption(IDC_ENDE, Text(3));
    SetInfo(Text(4));
    SetCaption(IDC_OK, Text(5));
    SetWindowTextA(form, (texts[IDS_PRODUCT] + " Updater").c_str());
    SetCaption(IDC_AV, texts[IDS_OLD_VERSION]);
    SetCaption(IDC_NV, texts[IDS_NEW_VERSION]);

    HWND status = Control(IDC_STATUS);
    SendMessageA(status, PBM_SETRANGE, 0, MAKELPARAM(0, 60));
    SendMessageA(status, PBM_SETSTEP, 10, 0);

    packageRoot = IsWindowsNT() ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    packageKey = texts[IDS_PACKAGE_KEY];
    finished = false;
}

void TKVOEUpdMain::OKClick() {
    if (!finished) {
        abortFlag = false;
        ShowWindow(Control(IDC_OK), SW_HIDE);
        step = 0;
        StartTimer();
        return;
    }
    // The setup program beside this one, by its full path (a bare name would
    // be looked for in the current directory and along the search path). A
    // failure to start it is not reported.
    char setup[MAX_PATH + 64];
    if (SysLibBesideProgram(texts[IDS_SETUP_PROGRAM].c_str(), setup, sizeof setup))
        ShellExecuteA(form, "open", setup, NULL, NULL, SW_SHOWNORMAL);
    std::string ini = JoinPath(WindowsDirectory(), kIniName);
    if (FileExists(ini)) DeleteFileA(ini.c_str());
    RemoveOldInstallation();
    DestroyWindow(form);
}

// The older installer's uninstaller, start-menu group and uninstall key.
// The paths come from registry values and are deleted only when they pass
// the checks of old_install.cpp.
void TKVOEUpdMain::RemoveOldInstallation() {
    if (!RegKeyExists(HKEY_LOCAL_MACHINE, kOldUninstallKey)) return;
    std::string group, uninstallString, path;
    RegReadString(HKEY_LOCAL_MACHINE, kOldUninstallKey, "Inno Setup: Icon Group", group);
    RegReadString(HKEY_LOCAL_MACHINE, kOldUninstallKey, "UninstallString", uninstallString);
    if (OldUninstallerPath(uninstallString, path)) ShellDelete(path);
    std::string programs;
    SpecialFolderPath(CSIDL_PROGRAMS, programs);
    if (OldGroupPath(programs, group, path)) ShellDelete(path);
    DeleteRegistryTree(HKEY_LOCAL_MACHINE, kOldUninstallKey);
}

void TKVOEUpdMain::EndeClick() {
    StopTimer();
    RegDeleteValuesAndEmptyKey(packageRoot, packageKey, kWrittenValues,
                               static_cast<int>(sizeof kWrittenValues / sizeof kWrittenValues[0]));
    DestroyWindow(form);
}

void TKVOEUpdMain::Step1() {
    windowsDir = WindowsDirectory();
    SetInfo(Text(6));
    if (!FileExists(JoinPath(windowsDir, kIniName))) {
        Message(Text(7), MB_ICONWARNING);
        abortFlag = true;
    }
}

void TKVOEUpdMain::Step2() {
    std::string ini = JoinPath(windowsDir, kIniName);
    const char* install = "KVOEInstallation";
    componentCode = ComponentCode(IniReadString(ini, install, "Klassik", "nein"),
                                  IniReadString(ini, install, "P12", "nein"),
                                  IniReadString(ini, install, "Basis", "nein"),
                                  IniReadString(ini, install, "Alternativ", "nein"),
                                  IniReadString(ini, install, "Spezial", "nein"));
    oldEditorDir = IniReadString(ini, install, "Verzeichnis", "");
    const char* assistant = "KVOEAssistent";
    zValues[0] = IniReadString(ini, assistant, "Z-Funktion1", "");
    zValues[1] = IniReadString(ini, assistant, "Z-Funktion2", "");
    zValues[2] = IniReadString(ini, assistant, "Z-Funktion3", "");
    zValues[3] = IniReadString(ini, assistant, "Z-Name1", "");
    zValues[4] = IniReadString(ini, assistant, "Z-Name2", "");
    zValues[5] = IniReadString(ini, assistant, "Z-Name3", "");
    SetInfo(Text(8) + ini + "\r\r" + Text(9));
}

void TKVOEUpdMain::Step3() {
    static const char* const names[6] = {"Z-Funktion1", "Z-Funktion2", "Z-Funktion3",
                                         "Z-Name1",     "Z-Name2",     "Z-Name3"};
    char caption[256];
    GetWindowTextA(form, caption, sizeof caption);
    RegWriter key(packageRoot, packageKey, caption);
    key.WriteString("Update", componentCode);
    for (int i = 0; i < 6; ++i)
        if (!zValues[i].empty()) key.WriteString(names[i], zValues[i]);
    if (!oldEditorDir.empty()) key.WriteString("Verzeichnis", oldEditorDir);
    if (!key.ok()) abortFlag = true;
    SetInfo(Text(10));
}

void TKVOEUpdMain::Step4() {
    // Only a value missing under HKEY_LOCAL_MACHINE sends the search on to
    // HKEY_CURRENT_USER.
    if (!RegReadString(HKEY_LOCAL_MACHINE, kGameKey, "InstallPath", gameDir))
        RegReadString(HKEY_CURRENT_USER, kGameKey, "InstallPath", gameDir);
    if (RegKeyExists(HKEY_LOCAL_MACHINE, kOldUninstallKey)) {
        std::string user;
        RegReadString(HKEY_LOCAL_MACHINE, kOldUninstallKey, "Inno Setup: User", user);
        char caption[256];
        GetWindowTextA(form, caption, sizeof caption);
        RegWriter key(packageRoot, packageKey, caption);
        if (!key.WriteString("Nutzer", user)) abortFlag = true;
    }
    SetInfo(Text(11));
}

void TKVOEUpdMain::Step5() {
    char caption[256];
    GetWindowTextA(form, caption, sizeof caption);
    if (gameDir.empty()) {
        Message(Text(12), MB_ICONINFORMATION);
        // The browser cannot be left without a choice; one that cannot be
        // shown ends the update.
        std::string chosen;
        if (!BrowseUntilChosen(Text(13), oldEditorDir, chosen)) {
            abortFlag = true;
            return;
        }
        gameDir = chosen;
        RegWriter game(packageRoot, kGameKey, caption);
        if (!game.WriteString("InstallPath", gameDir)) {
            abortFlag = true;
            return;
        }
    }
    RegWriter key(packageRoot, packageKey, caption);
    if (!key.WriteString("KVVerzeichnis", gameDir)) abortFlag = true;
    SetInfo(Text(14));
}

void TKVOEUpdMain::Step6() {
    SetInfo(Text(15));
    finished = true;
    ShowWindow(Control(IDC_ENDE), SW_HIDE);
    SetCaption(IDC_OK, Text(16));
    ShowWindow(Control(IDC_OK), SW_SHOW);
    SetFocus(Control(IDC_OK));
}

void TKVOEUpdMain::TimerTimer() {
    if (inStep) return;
    inStep = true;
    // Stopped for the step's duration: a step may wait for the user.
    StopTimer();
    ++step;
    switch (step) {
    case 1: Step1(); break;
    case 2: Step2(); break;
    case 3: Step3(); break;
    case 4: Step4(); break;
    case 5: Step5(); break;
    case 6: Step6(); break;
    default: break;
    }
    inStep = false;
    if (abortFlag) {
        SetInfo(Text(17));
        EnableWindow(Control(IDC_ENDE), FALSE);
        EndeClick();
        return;
    }
    SendMessageA(Control(IDC_STATUS), PBM_STEPIT, 0, 0);
    if (!finished) StartTimer();
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        KVOEUpdMain.CreateControls(hwnd);
        KVOEUpdMain.FormCreate();
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) {
            if (LOWORD(wParam) == IDC_OK && IsWindowVisible(reinterpret_cast<HWND>(lParam))) KVOEUpdMain.OKClick();
            else if (LOWORD(wParam) == IDC_ENDE && IsWindowVisible(reinterpret_cast<HWND>(lParam)) &&
                     IsWindowEnabled(reinterpret_cast<HWND>(lParam)))
                KVOEUpdMain.EndeClick();
        }
        return 0;
    case WM_TIMER:
        if (wParam == kTimerId) KVOEUpdMain.TimerTimer();
        return 0;
    case WM_DRAWITEM:
        if (wParam == IDC_INFO) {
            KVOEUpdMain.DrawInfo(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        }
        break;
    case WM_DESTROY:
        KillTimer(hwnd, kTimerId);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    SysLibRestrictSearch();  // before any library is loaded by name
    SysInitCommonControls();
    CoInitialize(NULL);  // the folder browser is a shell (COM) dialog

    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof wc);
    wc.lpfnWndProc = FormProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(NULL, IDC_ARROW);
    wc.hIcon = LoadIcon(NULL, IDI_APPLICATION);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFormClass;
    if (!RegisterClassA(&wc)) return 1;

    // Single border, system menu only, centred on the desktop.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_CONTROLPARENT;
    RECT frame = {0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    HWND form = CreateWindowExA(exStyle, kFormClass, "", style, x, y, width, height, NULL, NULL, instance, NULL);
    if (!form) return 1;
    SetApplicationWindow(form);
    ShowWindow(form, show);
    UpdateWindow(form);
    SetFocus(GetDlgItem(form, IDC_OK));

    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        if (IsWindow(form) && IsDialogMessageA(form, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    SetApplicationWindow(NULL);
    if (KVOEUpdMain.font) DeleteObject(KVOEUpdMain.font);
    CoUninitialize();
    return 0;
}
