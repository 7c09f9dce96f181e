// The frame's Windows pieces that work without the main window: web pages
// through the shell (never a real browser: the shell calls go through the
// seam), the registration question, the licence dialog, centring of a
// window, the drive-readiness test and the Windows version.
#include <doctest/doctest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kelda/core/kerr.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/base/winstate.h"
#include "setup/install/safe_kf.h"
#include "setup/screens/web_page.h"
#include "setup/app/frame.h"
#include "tests/support/child_support.h"
#include "tests/support/setup_support.h"

namespace {
struct ShellCall {
    std::string verb, file, parameters;
    int show;
};
std::vector<ShellCall> g_calls;
std::vector<std::string> g_probes;
bool g_probeExisted = false;
INT_PTR g_openResults[2] = {0, 0};
INT_PTR g_findResult = 0;
std::string g_viewer;

HINSTANCE FakeExecute(HWND, const char* verb, const char* file, const char* parameters, const char*, int show) {
    g_calls.push_back({verb ? verb : "", file ? file : "", parameters ? parameters : "", show});
    return reinterpret_cast<HINSTANCE>(g_openResults[g_calls.size() > 1 ? 1 : 0]);
}
HINSTANCE FakeFind(const char* file, const char*, char* result) {
    g_probes.push_back(file);
    g_probeExisted = GetFileAttributesA(file) != INVALID_FILE_ATTRIBUTES;
    strcpy(result, g_viewer.c_str());
    return reinterpret_cast<HINSTANCE>(g_findResult);
}

struct FakeShell {
    FakeShell(INT_PTR open, INT_PTR find, INT_PTR viewerOpen, const char* viewer) {
        g_calls.clear();
        g_probes.clear();
        g_probeExisted = false;
        g_openResults[0] = open;
        g_openResults[1] = viewerOpen;
        g_findResult = find;
        g_viewer = viewer;
        const ShellHooks hooks = {FakeExecute, FakeFind};
        SetShellHooks(&hooks);
    }
    ~FakeShell() { SetShellHooks(nullptr); }
};

std::string WindowsDirectory() {
    char dir[MAX_PATH];
    GetWindowsDirectoryA(dir, sizeof dir);
    std::string s = dir;
    if (!s.empty() && s.back() == '\\') s.pop_back();
    return s;
}
}  // namespace

TEST_CASE("OpenWebPage: the shell's open first, hidden") {
    FakeShell shell(42, 0, 0, "");
    CHECK(OpenWebPage("http://www.example.com/"));
    REQUIRE(g_calls.size() == 1);
    CHECK(g_calls[0].verb == "open");
    CHECK(g_calls[0].file == "http://www.example.com/");
    CHECK(g_calls[0].parameters.empty());
    CHECK(g_calls[0].show == SW_HIDE);
    CHECK(g_probes.empty());
}

TEST_CASE("OpenWebPage: else the HTML viewer, found through a temporary document") {
    struct Case { INT_PTR find, viewerOpen; const char* viewer; bool ok; size_t calls; };
    const Case cases[] = {
        {42, 42, "C:\\viewer\\view.exe", true, 2},
        {42, 2, "C:\\viewer\\view.exe", false, 2},  // the viewer does not start
        {31, 42, "", false, 1},                     // no program for the document type
    };
    for (const Case& c : cases) {
        FakeShell shell(2, c.find, c.viewerOpen, c.viewer);
        CHECK(OpenWebPage("http://www.example.com/") == c.ok);
        REQUIRE(g_probes.size() == 1);
        CHECK(g_probes[0] == WindowsDirectory() + "\\bin-temp.htm");
        CHECK(g_probeExisted);
        CHECK(GetFileAttributesA(g_probes[0].c_str()) == INVALID_FILE_ATTRIBUTES);  // deleted again
        REQUIRE(g_calls.size() == c.calls);
        if (c.calls == 2) {
            CHECK(g_calls[1].verb == "open");
            CHECK(g_calls[1].file == c.viewer);
            CHECK(g_calls[1].parameters == "http://www.example.com/");
            CHECK(g_calls[1].show == SW_SHOWNORMAL);
        }
    }
}

TEST_CASE("OpenWebPage of a local document waits for its drive; http never does") {
    {
        FakeShell shell(42, 0, 0, "");
        KErrSetCode(0);
        CHECK_FALSE(OpenWebPage(nullptr));
        CHECK(KErrGetCode() == 87);
        CHECK(g_calls.empty());
    }
    // A drive that does not exist is never ready: Cancel ends it.
    char drive = 0;
    for (char d = 'Q'; d >= 'G' && !drive; --d) {
        char root[] = {d, ':', '\\', 0};
        if (GetDriveTypeA(root) == DRIVE_NO_ROOT_DIR) drive = d;
    }
    REQUIRE(drive);
    std::string local = std::string(1, drive) + ":\\docs\\readme.htm";
    {
        FakeShell shell(42, 0, 0, "");
        ScriptedUi ui({0});
        CHECK_FALSE(OpenWebPage(local.c_str()));
        REQUIRE(ui.dialogs().size() == 1);
        CHECK(ui.dialogs()[0].id == IDD_DATA_FILE_ERROR);
        CHECK(g_calls.empty());
    }
    {
        FakeShell shell(42, 0, 0, "");
        ScriptedUi ui({0});
        CHECK(OpenWebPage("http://www.example.com/"));
        CHECK(ui.dialogs().empty());
    }
}

TEST_CASE("drive readiness: fixed drives are ready, missing drives are not") {
    CHECK(DriveReady("C:\\windows"));
    CHECK(DriveReady("relative\\path"));  // the current directory's drive
    char missing[] = "?:\\x";
    for (char d = 'Q'; d >= 'G'; --d) {
        char root[] = {d, ':', '\\', 0};
        if (GetDriveTypeA(root) == DRIVE_NO_ROOT_DIR) {
            missing[0] = d;
            break;
        }
    }
    REQUIRE(missing[0] != '?');
    CHECK_FALSE(DriveReady(missing));
    CHECK(GetLastError() == ERROR_INVALID_DRIVE);
}

TEST_CASE("the registration question and the licence dialog") {
    {
        ScriptedUi ui({}, 0, IDYES);
        CHECK(AskRegisterOnline(nullptr));
        REQUIRE(ui.boxes().size() == 1);
        CHECK(ui.boxes()[0].caption == "Register Korvanith Electronically?");
        CHECK(ui.boxes()[0].style == MB_YESNO);
    }
    {
        ScriptedUi ui({}, 0, IDNO);
        CHECK_FALSE(AskRegisterOnline(nullptr));
    }
    ScriptedUi ui({1, 0});
    CHECK(ShowLicenseDialog("terms", nullptr) == 1);
    CHECK(ShowLicenseDialog("terms", nullptr) == 0);
    REQUIRE(ui.dialogs().size() == 2);
    CHECK(ui.dialogs()[0].id == IDD_LICENSE);
    CHECK(ui.dialogs()[0].text == "terms");
}

TEST_CASE("CenterWindow centres over another window and keeps the size") {
    HWND over = CreateWindowExA(0, "STATIC", "over", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
    HWND window = CreateWindowExA(0, "STATIC", "w", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    REQUIRE(over);
    REQUIRE(window);
    CenterWindow(window, over);
    RECT r;
    GetWindowRect(window, &r);
    CHECK(r.left == 200);
    CHECK(r.top == 200);
    CHECK(r.right - r.left == 200);
    CHECK(r.bottom - r.top == 100);
    CenterWindow(window, nullptr);
    GetWindowRect(window, &r);
    HDC screen = GetDC(nullptr);
    CHECK(r.left == (GetDeviceCaps(screen, HORZRES) - 200) / 2);
    CHECK(r.top == (GetDeviceCaps(screen, VERTRES) - 100) / 2);
    ReleaseDC(nullptr, screen);
    DestroyWindow(window);
    DestroyWindow(over);
}

TEST_CASE("GetWindowsVersion reports what the system reports") {
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;
    REQUIRE(GetVersionExA(&info));
    uint32_t platform = 9, major = 0, minor = 0;
    REQUIRE(GetWindowsVersion(&platform, &major, &minor));
    CHECK(platform == info.dwPlatformId);
    CHECK(major == info.dwMajorVersion);
    CHECK(minor == info.dwMinorVersion);
    CHECK(GetWindowsVersion(nullptr, nullptr, nullptr));
    char servicePack[128];
    REQUIRE(GetWindowsServicePack(servicePack, sizeof servicePack));
    CHECK(std::string(servicePack) == info.szCSDVersion);
}

TEST_CASE("a dialog that cannot be made is fatal with its id") {
    CaptureFatal fatal;
    for (int id : {1303, 9999}) {
        try {
            ShowErrorDialog(id, "x");
            FAIL("no fatal error");
        } catch (const FatalUnwind& e) {
            CHECK(e.text == "ErrDlg: " + std::to_string(id));
        }
    }
    try {
        RunChoiceDialog(1312, nullptr);
        FAIL("no fatal error");
    } catch (const FatalUnwind& e) {
        CHECK(e.text == "ErrDlg: 1312");
    }
    // The licence dialog made from a module that does not hold it.
    HINSTANCE saved = appInstance;
    appInstance = GetModuleHandleA("kernel32.dll");
    try {
        int answer = ShowLicenseDialog("terms", nullptr);
        appInstance = saved;
        FAIL("no fatal error, the answer was " << answer);
    } catch (const FatalUnwind& e) {
        appInstance = saved;
        CHECK(e.text == "ErrDlg: " + std::to_string(IDD_LICENSE));
    }
}

// Start-up in a process of its own: the test program carries no archive, so
// InitSetup ends at opening it, after the setup directory was made current.
CHILD_BODY(StartUpErrorMode) {
    SetErrorMode(0);
    CaptureFatal fatal;
    try {
        InitSetup();
    } catch (const FatalUnwind&) {
    }
    UINT mode = SetErrorMode(0);
    printf("error mode %u\n", static_cast<unsigned>(mode));
    fflush(stdout);
}

TEST_CASE("the system's critical-error boxes are off before start-up touches a drive") {
    ChildResult r = RunChild("StartUpErrorMode", 0);
    char want[64];
    snprintf(want, sizeof want, "error mode %u", static_cast<unsigned>(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
    CHECK(r.output.find(want) != std::string::npos);
}
