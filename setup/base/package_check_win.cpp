// The progress window of the package check: a small captioned window in
// the middle of the screen with a line of text and a progress bar, shown
// before the setup's main window exists. Its messages are taken at every
// step so that it is drawn while the check reads.
#include <windows.h>
#include <commctrl.h>

#include "setup/base/errors.h"
#include "setup/base/package_check.h"
#include "setup/base/resource.h"
#include "setup/base/winstate.h"
#include "syslib/syslib_win.h"

namespace {
const char kClass[] = "GravmoorSetupCheck";
const int kWidth = 360, kHeight = 96;

struct Window {
    HWND frame;
    HWND bar;
};

void TakeMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        // A quit request keeps for the main message loop.
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void* Open(uint64_t) {
    if (silentSetup) return nullptr;  // /S shows nothing
    HINSTANCE instance = appInstance ? appInstance : GetModuleHandleA(nullptr);
    SysInitCommonControls();
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_APPSTARTING);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClass;
    RegisterClassA(&wc);  // fails harmlessly when already registered
    RECT r = {0, 0, kWidth, kHeight};
    const DWORD style = WS_POPUP | WS_CAPTION | WS_BORDER;
    AdjustWindowRect(&r, style, FALSE);
    int width = r.right - r.left, height = r.bottom - r.top;
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    HWND frame = CreateWindowExA(0, kClass, appTitle[0] ? appTitle : "Setup", style, x, y, width, height, nullptr,
                                 nullptr, instance, nullptr);
    if (!frame) return nullptr;
    char text[260];
    LoadResourceString(IDS_CHECKING_PACKAGE, text, sizeof text);
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    HWND label = CreateWindowExA(0, "STATIC", text, WS_CHILD | WS_VISIBLE | SS_LEFT, 16, 16, kWidth - 32, 20, frame,
                                 nullptr, instance, nullptr);
    if (label && font) SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 16, 48, kWidth - 32, 20, frame,
                               nullptr, instance, nullptr);
    if (bar) SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
    ShowWindow(frame, SW_SHOWNORMAL);
    UpdateWindow(frame);
    TakeMessages();
    Window* w = new Window{frame, bar};
    return w;
}

void Step(void* window, uint32_t permille) {
    Window* w = static_cast<Window*>(window);
    if (w->bar) SendMessageA(w->bar, PBM_SETPOS, permille, 0);
    TakeMessages();
}

void Close(void* window) {
    Window* w = static_cast<Window*>(window);
    DestroyWindow(w->frame);
    TakeMessages();
    delete w;
}

const CheckProgressUi kUi = {Open, Step, Close};
}  // namespace

const CheckProgressUi* PlatformCheckProgressUi() { return &kUi; }
