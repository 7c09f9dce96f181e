// The Windows frame: centring, the single-instance guard, the main window
// and its message loop, and the resources (icon, dialogs) the program
// carries.
#include <doctest/doctest.h>

#include <utility>
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "setup/app/frame.h"
#include "setup/base/errors.h"
#include "setup/base/product.h"
#include "setup/base/resource.h"
#include "setup/base/seams.h"
#include "setup/base/winstate.h"
#include "setup/screens/pal_work.h"
#include "setup/screens/screen_stack.h"
#include "setup/screens/vscript.h"
#include "tests/support/screen_support.h"
#include "tests/support/script_support.h"

namespace {
// The main window takes its client size from the first screen's
// background: a screen "main" with a w x h background, pushed.
struct FirstScreen {
    ScriptFixture scripts;
    FirstScreen(int32_t w, int32_t h) {
        RegisterVScriptTypes();
        WriteTestBitmap("fw_bg.bmp", w, h, 100);
        scripts.addFile("fw.vis", "screen main { background = fw_bg.bmp; }");
        REQUIRE(RunVisualScript("fw.vis") == 1);
        screenStack.push("main");
    }
    ~FirstScreen() {
        screenStack.clear();
        remove("fw_bg.bmp");
    }
};
}  // namespace

TEST_CASE("CenteredEdge centres over the reference and keeps the window on the screen") {
    struct Case { int start, span, size, screen, edge; };
    const Case cases[] = {
        {0, 1024, 200, 1024, 412},   // over the whole screen
        {100, 400, 200, 1024, 200},  // over a window
        {900, 400, 300, 1024, 724},  // would leave the screen on the right
        {-300, 200, 300, 1024, 0},   // would leave it on the left
        {0, 100, 2000, 1024, 0},     // larger than the screen: left edge on it
    };
    for (const Case& c : cases) CHECK(CenteredEdge(c.start, c.span, c.size, c.screen) == c.edge);
}

TEST_CASE("the icon exists in both sizes") {
    HINSTANCE self = GetModuleHandleA(nullptr);
    for (int size : {32, 16}) {
        HANDLE icon = LoadImageA(self, MAKEINTRESOURCEA(IDI_SETUP), IMAGE_ICON, size, size, 0);
        CHECK(icon != nullptr);
        ICONINFO info = {};
        REQUIRE(GetIconInfo(static_cast<HICON>(icon), &info));
        BITMAP bm = {};
        GetObjectA(info.hbmMask, sizeof bm, &bm);
        CHECK(bm.bmWidth == size);
        DeleteObject(info.hbmMask);
        if (info.hbmColor) DeleteObject(info.hbmColor);
        DestroyIcon(static_cast<HICON>(icon));
    }
}

namespace {
struct Control {
    int id;
    std::string className;  // lower case; empty: any
    std::string text;
};
struct DialogContents {
    std::string caption;
    DWORD style;
    std::vector<Control> controls;
};

INT_PTR CALLBACK NoProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

BOOL CALLBACK CollectChild(HWND child, LPARAM data) {
    auto* contents = reinterpret_cast<DialogContents*>(data);
    char cls[64], text[1024];
    GetClassNameA(child, cls, sizeof cls);
    GetWindowTextA(child, text, sizeof text);
    std::string lower = cls;
    for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    contents->controls.push_back({GetDlgCtrlID(child), lower, text});
    return TRUE;
}

// Dialog id of one language's set (the English one unless named).
DialogContents Open(int id, LANGID language = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)) {
    DialogContents contents;
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceExA(module, RT_DIALOG, MAKEINTRESOURCEA(id), language);
    const DLGTEMPLATE* dialogTemplate =
        found ? static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(module, found))) : nullptr;
    HWND dialog = dialogTemplate ? CreateDialogIndirectParamA(module, dialogTemplate, nullptr, NoProc, 0) : nullptr;
    if (!dialog) return contents;
    char caption[256];
    GetWindowTextA(dialog, caption, sizeof caption);
    contents.caption = caption;
    contents.style = static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE));
    EnumChildWindows(dialog, CollectChild, reinterpret_cast<LPARAM>(&contents));
    DestroyWindow(dialog);
    return contents;
}

bool Has(const DialogContents& d, int id, const std::string& text, const char* cls = nullptr) {
    for (const Control& c : d.controls)
        if ((id == -2 || c.id == id) && c.text == text && (!cls || c.className == cls)) return true;
    return false;
}
}  // namespace

TEST_CASE("the dialogs carry their captions, texts, controls and buttons") {
    InitCommonControls();
    struct Expect { int id; const char* text; const char* cls; };
    struct Case { int dialog; const char* caption; std::vector<Expect> expect; };
    const Case cases[] = {
        {1300, "Download DirectX 5?",
         {{-2, "Setup has detected that you do not have DirectX 2 or later installed.  You will need DirectX to "
               "play Korvanith.\n\nWould you like to get DirectX 5 now?", "static"},
          {6, "&Yes, Download DirectX 5", "button"}, {7, "&No, But Continue Installation", "button"},
          {2, "&Cancel Installation", "button"}}},
        {1301, "Install DirectX 5?",
         {{-2, "Are you sure you want to install DirectX 5?", "static"}, {6, "&Yes, Install DirectX 5", "button"},
          {2, "&No", "button"}}},
        {1302, "Restart Windows?",
         {{-2, "DirectX requires that you restart your computer to complete installation.\n\nWould you like to "
               "restart your computer now?", "static"},
          {6, "&Yes, Restart Windows", "button"}, {2, "&No", "button"}}},
        {1304, "Data File Error",
         {{-2, "Setup cannot read a required data file.  Your Korvanith CD may not be in the CDROM drive.  Please "
               "ensure that the Korvanith disc is in the CDROM drive and press Retry.  To cancel the installation, "
               "press Cancel.", "static"},
          {2005, "", "static"}, {1, "&Retry", "button"}, {2, "&Cancel", "button"}}},
        {1305, "Out of Disk Space", {{2011, "", "static"}, {1, "OK", "button"}}},
        {1306, "Error Launching Program",
         {{-2, "Setup was unable to launch the following program:", "static"}, {2005, "", "static"}, {1, "OK", "button"}}},
        {1307, "Error Aborting Installation",
         {{-2, "Uninstall could not delete the following file.\nYou may have to remove this file manually after "
               "uninstall has finished.", "static"},
          {2005, "", "static"}, {1, "OK", "button"}}},
        {1308, "Setup error",
         {{-2, "The specified folder:", "static"}, {2005, "", "static"},
          {-2, "is invalid because it refers to an existing file.\nEnter a full path with a drive letter; for example:", "static"},
          {-2, "C:\\Korvanith", "static"}, {1, "OK", "button"}}},
        {1309, "Error", {{-2, "Error:", "static"}, {2005, "", "static"}, {1, "OK", "button"}}},
        {1310, "Setup error",
         {{-2, "The specified folder:", "static"}, {2005, "", "static"},
          {-2, "is invalid, incomplete, too long or write protected.\nEnter a full path with a drive letter; for example:", "static"},
          {-2, "C:\\Korvanith", "static"}, {1, "OK", "button"}}},
        {1311, "Error Creating Key",
         {{-2, "Setup could not create the following in the registry.\nThe installation has been aborted.", "static"},
          {2005, "", "static"}, {1, "OK", "button"}}},
        {1313, "Korvanith - choose install directory",
         {{-2, "&Select an install directory by typing the name or clicking with the mouse:", "static"},
          {2000, "", "edit"}, {2001, "", "systreeview32"}, {1, "&OK", "button"}, {2, "&Cancel", "button"}}},
        {1314, "License Agreement",
         {{2008, "", "edit"}, {-2, "Do you agree to the terms of the above license agreement?", "static"},
          {1, "&Agree", "button"}, {2, "&Disagree", "button"}}},
        {1315, "Access denied",
         {{-2, "The following file could not be installed given your current access priviledges:", "static"},
          {2005, "", "static"},
          {-2, "If you continue, the Korvanith Map Editor will not function properly until a recent version of this "
               "file is installed.", "static"},
          {1, "C&ontinue", "button"}, {2, "&Cancel", "button"}}},
        {1316, "",
         {{2012, "Installing Korvanith Orlix Editor...", "static"}, {2002, "", "msctls_progress32"},
          {2004, "Current task:", "static"}, {2003, "", "msctls_progress32"}, {2, "&Cancel", "button"}}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.dialog);
        DialogContents d = Open(c.dialog);
        CHECK(d.caption == c.caption);
        CHECK(((d.style & WS_CAPTION) == WS_CAPTION) == (c.caption[0] != 0));
        for (const Expect& e : c.expect) {
            CAPTURE(e.text);
            CAPTURE(e.id);
            CHECK(Has(d, e.id, e.text, e.cls));
        }
    }
    // The German set has every dialog, with the same controls; the progress
    // dialog's texts are German there.
    const LANGID german = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
    for (const Case& c : cases) {
        CAPTURE(c.dialog);
        DialogContents e = Open(c.dialog), d = Open(c.dialog, german);
        CHECK(d.controls.size() == e.controls.size());
        CHECK(d.style == e.style);
        if (c.caption[0]) CHECK(d.caption != e.caption);
    }
    DialogContents progress = Open(1316, german);
    CHECK(Has(progress, 2012, "Korvanith Orlix Editor wird installiert...", "static"));
    CHECK(Has(progress, 2004, "Aktuelle Aufgabe:", "static"));
    CHECK(Has(progress, 2, "&Abbrechen", "button"));
    CHECK(Open(1313, german).caption == "Korvanith - Installationsverzeichnis w\xe4hlen");
    // The licence text box is read-only, multi-line and scrolls vertically.
    HWND licence = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1314), nullptr, NoProc, 0);
    REQUIRE(licence);
    LONG style = GetWindowLongA(GetDlgItem(licence, 2008), GWL_STYLE);
    CHECK((style & ES_READONLY) != 0);
    CHECK((style & ES_MULTILINE) != 0);
    CHECK((style & WS_VSCROLL) != 0);
    DestroyWindow(licence);
}

TEST_CASE("the single-instance guard: the named event, then the window class") {
    // The first copy holds the event while it starts.
    REQUIRE_FALSE(CheckSingleInstance());
    REQUIRE(startupEvent != nullptr);
    HANDLE first = startupEvent;
    startupEvent = nullptr;
    CHECK(CheckSingleInstance());  // a second start while the first one starts
    CHECK(startupEvent == nullptr);
    startupEvent = first;
    CloseStartupEvent();
    CHECK(startupEvent == nullptr);

    // With the first copy's window up, a second start also reports it.
    FirstScreen first320(320, 200);
    REQUIRE(CreateMainWindow(SW_SHOWNORMAL));
    CHECK(CheckSingleInstance());
    CloseStartupEvent();
    DestroyWindow(mainWindow);
    CHECK(mainWindow == nullptr);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {}
    UnregisterClassA("GravmoorSetup", GetModuleHandleA(nullptr));
}

static void CALLBACK CloseOnTimer(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    PostMessageA(window, WM_CLOSE, 0, 0);
}

TEST_CASE("the main window: fixed client size, centred, and the loop ends with the quit code") {
    FirstScreen first(400, 300);
    strcpy(appTitle, "Korvanith Setup");
    REQUIRE(CreateMainWindow(SW_SHOWNORMAL));
    CHECK(clientWidth == 400);
    CHECK(clientHeight == 300);
    // The back buffer holds the background, its colours the palette's.
    CHECK(backBuffer.width == 400);
    CHECK(PixelAt(backBuffer, 399, 299) == 100);
    // Its colours are the palette's, and the palette is the background's
    // (outside the system's reserved colours, if the display has any).
    std::vector<uint8_t> palette = TestPalette();
    RGBQUAD table[256];
    REQUIRE(GetDIBColorTable(static_cast<HDC>(backBuffer.context), 0, 256, table) == 256);
    for (int i = 10; i < 246; ++i) {
        CAPTURE(i);
        CHECK(memcmp(pal_entries() + 4 * i, &palette[4 * i], 3) == 0);
        CHECK(table[i].rgbRed == palette[4 * i]);
        CHECK(table[i].rgbBlue == palette[4 * i + 2]);
    }
    // A palette change made by another window repaints, one of its own not.
    ValidateRect(mainWindow, nullptr);
    SendMessageA(mainWindow, WM_PALETTECHANGED, reinterpret_cast<WPARAM>(mainWindow), 0);
    CHECK_FALSE(GetUpdateRect(mainWindow, nullptr, FALSE));
    SendMessageA(mainWindow, WM_PALETTECHANGED, reinterpret_cast<WPARAM>(GetDesktopWindow()), 0);
    CHECK(GetUpdateRect(mainWindow, nullptr, FALSE));
    REQUIRE(mainWindow != nullptr);
    HWND window = mainWindow;
    char cls[64];
    GetClassNameA(window, cls, sizeof cls);
    CHECK(std::string(cls) == "GravmoorSetup");
    char caption[64];
    GetWindowTextA(window, caption, sizeof caption);
    CHECK(std::string(caption) == "Korvanith Setup");
    RECT client;
    GetClientRect(window, &client);
    CHECK(client.right == 400);
    CHECK(client.bottom == 300);
    LONG style = GetWindowLongA(window, GWL_STYLE);
    CHECK((style & WS_CAPTION) == WS_CAPTION);
    CHECK((style & WS_SYSMENU) != 0);
    CHECK((style & WS_MINIMIZEBOX) != 0);
    CHECK((style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) == 0);
    // The system adds the edge of captioned windows itself.
    CHECK((GetWindowLongA(window, GWL_EXSTYLE) & ~WS_EX_WINDOWEDGE) == 0);
    // Centred: the client area's middle is the screen's middle.
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    HDC screen = GetDC(nullptr);
    int sw = GetDeviceCaps(screen, HORZRES), sh = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(nullptr, screen);
    CHECK(origin.x == sw / 2 - 200);
    CHECK(origin.y == sh / 2 - 150);
    // The window cannot be resized: every size limit is the window size.
    RECT outer;
    GetWindowRect(window, &outer);
    MINMAXINFO info = {};
    SendMessageA(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    CHECK(info.ptMinTrackSize.x == outer.right - outer.left);
    CHECK(info.ptMaxTrackSize.x == outer.right - outer.left);
    CHECK(info.ptMaxSize.y == outer.bottom - outer.top);
    CHECK(SendMessageA(window, WM_ERASEBKGND, 0, 0) == 1);
    CHECK(RefreshMessage() == RegisterWindowMessageA("GRAVMOOR_INSTALLER_REFRESH"));
    CHECK(RefreshMessage() >= 0xC000);

    // The loop takes the paint message of the invalid window (had it stayed
    // invalid, paint messages would come forever and the timer never), then
    // the timer closes the window and the loop ends with the quit code that
    // WM_DESTROY posts.
    InvalidateRect(window, nullptr, FALSE);
    SetTimer(window, 7, 100, CloseOnTimer);
    CHECK(RunMessageLoop() == 0);
    CHECK(mainWindow == nullptr);
    CHECK(backBuffer.bits == nullptr);  // released with the window
    CHECK_FALSE(IsWindow(window));
    UnregisterClassA("GravmoorSetup", GetModuleHandleA(nullptr));
}

namespace {
std::string g_boxCaption, g_boxText;
int RecordBox(const char* caption, const char* text, uint32_t) {
    g_boxCaption = caption;
    g_boxText = text;
    return IDOK;
}
}  // namespace

TEST_CASE("the setup refuses to start while the uninstaller's event exists, in the user's language") {
    MessageBoxHandler old = std::exchange(baseSeams.messageBox, RecordBox);
    g_boxText.clear();
    CHECK_FALSE(RefuseWhileUninstalling());
    CHECK(g_boxText.empty());
    HANDLE uninstaller = CreateEventA(nullptr, TRUE, FALSE, "KorvanithUninstallEvent");
    REQUIRE(uninstaller != nullptr);
    CHECK(RefuseWhileUninstalling());
    CHECK(g_boxCaption == "Korvanith Setup");
    bool german = PRIMARYLANGID(GetUserDefaultLangID()) == LANG_GERMAN;
    CHECK(g_boxText == (german ? "Die Deinstallation von Korvanith Orlix Editor l\xe4uft. Starten Sie das Setup erneut, "
                                 "wenn sie beendet ist."
                               : "The uninstaller of Korvanith Orlix Editor is running. Start the setup again once "
                                 "it has finished."));
    CloseHandle(uninstaller);
    g_boxText.clear();
    CHECK_FALSE(RefuseWhileUninstalling());
    CHECK(g_boxText.empty());
    baseSeams.messageBox = old;
}

TEST_CASE("the product in the program's version resource, as the texts that name it read it") {
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC r = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16));
    REQUIRE(r);
    const void* data = LockResource(LoadResource(module, r));
    size_t size = SizeofResource(module, r);
    CHECK(VersionResourceString(data, size, "ProductName") == "Korvanith Orlix Editor");
    CHECK(VersionResourceString(data, size, "InternalName") == "KVOE26Setup");
    CHECK(VersionResourceString(data, size, "NoSuchName").empty());
    // Cut short anywhere, it reads nothing past its end.
    for (size_t n = 0; n < size; n += 7) VersionResourceString(data, n, "ProductName");
    // The built-in product keeps the built-in texts.
    ResetSetupProduct();
    CHECK(OtherProductName() == nullptr);
    CHECK(OtherProductText(IDS_SETUP_TITLE).empty());
    SetSetupProduct("Thornfield Atlas", "Thornfield Atlas 1.0");
    CHECK(OtherProductText(IDS_SETUP_TITLE) == "Thornfield Atlas 1.0 Setup");
    CHECK(std::string(OtherProductFolder()) == "Thornfield Atlas");
    SetSetupProduct("..", "x");  // no folder name: the built-in texts stay
    CHECK(OtherProductName() == nullptr);
    ResetSetupProduct();
}
