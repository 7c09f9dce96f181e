// The Windows side of the setup frame: the single-instance guard, start-up
// steps 3 to 10 (the list in winmain_win.cpp), the main window with its
// message handlers, and the message loop.
//
// The message handlers are kept in one table in registration order;
// CreateMainWindow registers each with the runtime's window hooks
// (KMsgOnMessage) and the window procedure hands every message to
// KMsgDispatch first.
#include "setup/app/frame.h"

#include <cstring>

#include "kelda/core/kmem.h"
#include "kelda/core/kmsg.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/base/strings.h"
#include "setup/install/safe_kf.h"
#include "kelda/graphics/kbmp.h"
#include "setup/screens/media_ex.h"
#include "setup/screens/pal_work.h"
#include "setup/screens/screen_stack.h"
#include "setup/screens/vscript.h"
#include "setup/screens/procs.h"
#include "setup/script/stable.h"

HANDLE startupEvent = nullptr;
HCURSOR arrowCursor = nullptr;

static const char kWindowClass[] = "GravmoorSetup";
static const DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
static UINT refreshMessage = 0;

bool CheckSingleInstance() {
    char name[128];
    if (!SetupLoadString(IDS_STARTUP_EVENT, name, sizeof name)) strcpy(name, kWindowClass);
    HANDLE existing = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
    if (existing) {
        // The other copy is still starting: it has no window to activate.
        CloseHandle(existing);
        return true;
    }
    startupEvent = CreateEventA(nullptr, FALSE, FALSE, name);
    HWND other = FindWindowA(kWindowClass, nullptr);
    if (!other) return false;
    HWND popup = GetLastActivePopup(other);
    if (!popup) popup = other;
    SetForegroundWindow(popup);
    HWND child = GetWindow(popup, GW_CHILD);
    SetFocus(child ? child : popup);
    return true;
}

bool RefuseWhileUninstalling() {
    char name[128];
    if (!SetupLoadString(IDS_UNINSTALL_EVENT, name, sizeof name)) return false;
    HANDLE uninstalling = OpenEventA(SYNCHRONIZE, FALSE, name);
    if (!uninstalling) return false;
    CloseHandle(uninstalling);
    MessageBoxResText(IDS_APP_TITLE, IDS_UNINSTALL_RUNNING, nullptr);
    return true;
}

void CloseStartupEvent() {
    if (startupEvent) {
        CloseHandle(startupEvent);
        startupEvent = nullptr;
    }
}

static void MakeSetupDirectoryCurrent() {
    char directory[MAX_PATH + 1];
    GetSetupDir(directory, MAX_PATH, true);
    // "D:" alone would name the drive's own current directory, not its root.
    size_t length = strlen(directory);
    if (length > 0 && directory[length - 1] == ':') strcat(directory, "\\");
    if (!SetCurrentDirectoryA(directory)) FatalResourceError(IDS_NO_SETUP_DIR);
}

void InitSetup() {
    // First: the steps below touch drives (the setup directory, the archive,
    // the search for the program-files directory on every drive letter), and
    // an empty removable drive must not show the system's "drive not ready"
    // box before the setup appears.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);   // 9
    LoadAppTitle();                                              // 3
    arrowCursor = LoadCursorA(nullptr, IDC_ARROW);               // 4
    SetCursor(LoadCursorA(nullptr, IDC_APPSTARTING));
    KMemInit();                                                  // 5
    MakeSetupDirectoryCurrent();                                 // 6
    OpenSetupArchive();                                          // 7
    RegisterVScriptTypes();  // the screen objects' symbol types, before the table exists
    initSymbols();                                               // 8
    SetArchiveReadErrorPolicy();                                 // 10
}

typedef KMSGREC MessageRecord;
typedef KMSGHOOK MessageHandler;

static SIZE MainWindowSize() {
    RECT r = {0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&r, kWindowStyle, FALSE, 0);
    SIZE s = {r.right - r.left, r.bottom - r.top};
    return s;
}

static int OnGetMinMaxInfo(MessageRecord* m) {
    MINMAXINFO* info = reinterpret_cast<MINMAXINFO*>(m->lParam);
    if (!info) return 0;
    SIZE s = MainWindowSize();
    info->ptMaxSize.x = info->ptMinTrackSize.x = info->ptMaxTrackSize.x = s.cx;
    info->ptMaxSize.y = info->ptMinTrackSize.y = info->ptMaxTrackSize.y = s.cy;
    m->handled = 1;
    m->result = 0;
    return 0;
}

static int OnDestroy(MessageRecord* m) {
    PostQuitMessage(0);
    image_free(&backBuffer);
    pal_destroy();
    mainWindow = nullptr;
    m->handled = 1;
    m->result = 0;
    return 0;
}

static int OnTimer(MessageRecord* m) {
    if (m->window == mainWindow && m->wParam == 1) PollLaunchedProgram();
    return 0;
}

static int OnPaletteChanged(MessageRecord* m) {
    // A change made by this window itself needs no repaint.
    if (reinterpret_cast<HWND>(m->wParam) != static_cast<HWND>(m->window)) {
        pal_realize_window(m->window);
        InvalidateRect(static_cast<HWND>(m->window), nullptr, FALSE);
    }
    return 0;
}

static int OnQueryNewPalette(MessageRecord* m) {
    pal_realize_window(m->window);
    InvalidateRect(static_cast<HWND>(m->window), nullptr, FALSE);
    m->handled = 1;
    m->result = 1;
    return 0;
}

// Input counts only for the main window while it is the active window (no
// dialog or box is up) and no program started with waiting still runs.
static bool InputAccepted(const MessageRecord* m) {
    if (!mainWindow || static_cast<HWND>(m->window) != mainWindow) return false;
    if (PollLaunchedProgram()) return false;
    return GetActiveWindow() == mainWindow;
}

static int32_t MouseX(const MessageRecord* m) { return static_cast<int32_t>(m->lParam & 0xFFFF); }
static int32_t MouseY(const MessageRecord* m) { return static_cast<int32_t>((m->lParam >> 16) & 0xFFFF); }

static int OnMouseMove(MessageRecord* m) {
    if (InputAccepted(m)) screenStack.track(MouseX(m), MouseY(m), m->wParam != 0);
    return 0;
}

static int OnLeftButtonDown(MessageRecord* m) {
    if (InputAccepted(m)) screenStack.mouseDown(MouseX(m), MouseY(m));
    return 0;
}

static int OnLeftButtonUp(MessageRecord* m) {
    if (InputAccepted(m)) screenStack.mouseUp(MouseX(m), MouseY(m));
    return 0;
}

static int OnKeyUp(MessageRecord* m) {
    if (InputAccepted(m)) screenStack.keyUp(static_cast<uint32_t>(m->wParam));
    return 0;
}

static int OnKeyDown(MessageRecord* m) {
    if (InputAccepted(m)) screenStack.keyDown(static_cast<uint32_t>(m->wParam));
    return 0;
}

static int OnRefresh(MessageRecord*) {
    if (screenStack.build()) screenStack.realize(nullptr);
    return 0;
}

static int OnEraseBackground(MessageRecord* m) {
    m->handled = 1;
    m->result = 1;
    return 0;
}

static int OnPaint(MessageRecord* m) {
    MSG message = {};
    message.hwnd = static_cast<HWND>(m->window);
    message.message = WM_PAINT;
    PaintMainWindow(&message);
    m->handled = 1;
    m->result = 0;
    return 0;
}

static const struct {
    UINT message;
    MessageHandler handler;
} kMainWindowHandlers[] = {
    {WM_GETMINMAXINFO, OnGetMinMaxInfo},
    {WM_DESTROY, OnDestroy},
    {WM_TIMER, OnTimer},
    {WM_ERASEBKGND, OnEraseBackground},
    {WM_PALETTECHANGED, OnPaletteChanged},
    {WM_QUERYNEWPALETTE, OnQueryNewPalette},
    {WM_PAINT, OnPaint},
    {WM_MOUSEMOVE, OnMouseMove},
    {WM_LBUTTONDOWN, OnLeftButtonDown},
    {WM_LBUTTONUP, OnLeftButtonUp},
    {WM_KEYUP, OnKeyUp},
    {WM_KEYDOWN, OnKeyDown},
};

LRESULT CALLBACK SetupWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    int32_t handled = 0;
    intptr_t result = 0;
    KMsgDispatch(window, message, wParam, lParam, &handled, &result);
    if (handled) return result;
    return DefWindowProcA(window, message, wParam, lParam);
}

void PaintMainWindow(const MSG* message) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(message->hwnd, &paint);
    // Without the back buffer the window is only validated, so that the
    // paint message does not come back at once and keep the loop from
    // waiting.
    if (dc && backBuffer.bitmap && backBuffer.context) {
        void* previous = pal_select(dc);
        const RECT& r = paint.rcPaint;
        BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, static_cast<HDC>(backBuffer.context), r.left,
               r.top, SRCCOPY);
        if (previous) pal_restore(dc, previous);
    }
    EndPaint(message->hwnd, &paint);
}

int CreateMainWindow(int showCommand) {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = SetupWindowProc;
    wc.hInstance = appInstance ? appInstance : GetModuleHandleA(nullptr);
    wc.hIcon = LoadIconA(wc.hInstance, MAKEINTRESOURCEA(IDI_SETUP));
    wc.hIconSm = static_cast<HICON>(LoadImageA(wc.hInstance, MAKEINTRESOURCEA(IDI_SETUP), IMAGE_ICON, 16, 16, 0));
    wc.hCursor = arrowCursor ? arrowCursor : LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = nullptr;
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExA(&wc)) FatalError("RegisterClassEx");

    // The client size is the first screen's background's. An image that
    // cannot be read leaves the sizes; loading it below reports it.
    ScreenEntry* first = screenStack.topEntry();
    const char* background = first && first->screen ? first->screen->background : nullptr;
    char archiveName[MAX_PATH] = "";
    if (setupArchive && !KFileNameOf(setupArchive, archiveName, sizeof archiveName)) archiveName[0] = 0;
    if (!SourceReady(archiveName)) {
        MessageBoxResText(IDS_ERROR, IDS_SETUP_FILES_MISSING, nullptr);
        return 0;
    }
    if (background) {
        int32_t width = 0, height = 0;
        if (KBmpReadFile(background, nullptr, nullptr, 0, &width, &height, nullptr) && width > 0 && height > 0) {
            clientWidth = width;
            clientHeight = height;
        }
    }

    HDC screen = GetDC(nullptr);
    int screenWidth = GetDeviceCaps(screen, HORZRES), screenHeight = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(nullptr, screen);
    RECT r;
    r.left = screenWidth / 2 - clientWidth / 2;
    r.top = screenHeight / 2 - clientHeight / 2;
    r.right = r.left + clientWidth;
    r.bottom = r.top + clientHeight;
    AdjustWindowRectEx(&r, kWindowStyle, FALSE, 0);
    mainWindow = CreateWindowExA(0, kWindowClass, appTitle, kWindowStyle, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    if (!mainWindow) FatalError("CreateWindow");

    pal_create();
    if (!background || !image_load(&backBuffer, background, true)) {
        MessageBoxResText(IDS_ERROR, IDS_SETUP_FILES_MISSING, nullptr);
        return 0;
    }
    for (const auto& entry : kMainWindowHandlers) KMsgOnMessage(mainWindow, entry.message, entry.handler);
    refreshMessage = RegisterWindowMessageA("GRAVMOOR_INSTALLER_REFRESH");
    if (refreshMessage) KMsgOnMessage(mainWindow, refreshMessage, OnRefresh);
    ShowWindow(mainWindow, showCommand);
    return 1;
}

UINT RefreshMessage() { return refreshMessage; }

int RunMessageLoop() {
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return static_cast<int>(message.wParam);
            if (message.message == WM_PAINT && message.hwnd && message.hwnd == mainWindow) {
                PaintMainWindow(&message);
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
    }
}
