// Opening web pages and local documents for the actions, through the shell.
#include "setup/screens/web_page.h"

#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "kelda/core/kerr.h"
#include "setup/base/winstate.h"
#include "setup/install/safe_kf.h"

static ShellHooks shellHooks = {nullptr, nullptr};

void SetShellHooks(const ShellHooks* hooks) { shellHooks = hooks ? *hooks : ShellHooks{nullptr, nullptr}; }

static HINSTANCE ShellOpen(HWND owner, const char* file, const char* parameters, int show) {
    if (shellHooks.execute) return shellHooks.execute(owner, "open", file, parameters, nullptr, show);
    return ShellExecuteA(owner, "open", file, parameters, nullptr, show);
}

static bool ShellSucceeded(HINSTANCE result) { return reinterpret_cast<INT_PTR>(result) > 32; }

bool OpenWebPage(const char* target) {
    if (!target) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    // A local document must be readable first (its medium may be out).
    if (!strstr(target, "http://") && !SourceReady(target)) return false;
    if (ShellSucceeded(ShellOpen(mainWindow, target, nullptr, SW_HIDE))) return true;

    // No handler for the target itself: find the program that views HTML
    // documents through an empty document of that type, and give it the
    // target as its parameter.
    char windowsDir[MAX_PATH], probe[MAX_PATH + 16];
    UINT n = GetWindowsDirectoryA(windowsDir, sizeof windowsDir);
    if (n == 0 || n >= sizeof windowsDir) return false;
    if (n > 0 && windowsDir[n - 1] == '\\') windowsDir[n - 1] = 0;
    snprintf(probe, sizeof probe, "%s\\%s", windowsDir, "bin-temp.htm");
    HANDLE file = CreateFileA(probe, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    char viewer[MAX_PATH] = "";
    HINSTANCE found = shellHooks.findExecutable ? shellHooks.findExecutable(probe, nullptr, viewer)
                                             : FindExecutableA(probe, nullptr, viewer);
    bool started = false;
    if (ShellSucceeded(found) && viewer[0])
        started = ShellSucceeded(ShellOpen(mainWindow, viewer, target, SW_SHOWNORMAL));
    DeleteFileA(probe);
    return started;
}
