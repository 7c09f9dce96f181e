// Shell services shared by the update wizard and kvoedirfix (see
// shell_util.h). Only functions of the first Windows 95 and NT 4 shells are
// imported; the newer SHGetSpecialFolderPathA is looked up at run time.
#include "updater/shell_util.h"

#include <shellapi.h>
#include <shlobj.h>

namespace {

HWND appWindow = NULL;

// Disables the visible, enabled top-level windows of this thread while a
// modal system dialog is open, and enables them again afterwards.
struct DisabledWindows {
    HWND list[64];
    int count = 0;
    static BOOL CALLBACK Collect(HWND hwnd, LPARAM param) {
        DisabledWindows* self = reinterpret_cast<DisabledWindows*>(param);
        if (self->count < 64 && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
            self->list[self->count++] = hwnd;
            EnableWindow(hwnd, FALSE);
        }
        return TRUE;
    }
    DisabledWindows() { EnumThreadWindows(GetCurrentThreadId(), Collect, reinterpret_cast<LPARAM>(this)); }
    ~DisabledWindows() {
        for (int i = 0; i < count; ++i) EnableWindow(list[i], TRUE);
    }
};

// What the browser's callback learns: whether the browser came up, and the
// folder to select in it (null: none).
struct BrowseState {
    const char* preselect;
    bool shown;
};

int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM, LPARAM data) {
    BrowseState* state = reinterpret_cast<BrowseState*>(data);
    if (message == BFFM_INITIALIZED) {
        state->shown = true;
        if (state->preselect) SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(state->preselect));
    }
    return 0;
}

FolderBrowserFunction folderBrowser = NULL;

// The item list of a folder path, parsed by the desktop folder; NULL when
// the path cannot be parsed. Freed with the shell's allocator.
LPITEMIDLIST ParseFolder(const std::string& path) {
    IShellFolder* desktop = NULL;
    if (FAILED(SHGetDesktopFolder(&desktop)) || !desktop) return NULL;
    WCHAR wide[MAX_PATH];
    LPITEMIDLIST list = NULL;
    if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH) > 0) {
        ULONG eaten = 0;
        if (FAILED(desktop->ParseDisplayName(NULL, NULL, wide, &eaten, &list, NULL))) list = NULL;
    }
    desktop->Release();
    return list;
}

}  // namespace

void SetApplicationWindow(HWND window) { appWindow = window; }
HWND ApplicationWindow() { return appWindow; }

bool IsWindowsNT() {
    OSVERSIONINFOA info;
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

bool FileExists(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string WindowsDirectory() {
    char dir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::string();
    std::string s(dir, n);
    if (s.size() > 3 && s[s.size() - 1] == '\\') s.erase(s.size() - 1);
    return s;
}

FolderBrowserFunction SetFolderBrowser(FolderBrowserFunction browser) {
    FolderBrowserFunction old = folderBrowser;
    folderBrowser = browser;
    return old;
}

BOOL BrowseForDirectory(const std::string& title, const std::string& root, std::string& path, bool* shown) {
    if (shown) *shown = false;
    if (!DirectoryExists(path)) path.clear();
    IMalloc* shellMalloc = NULL;
    if (FAILED(SHGetMalloc(&shellMalloc)) || !shellMalloc) return FALSE;
    char* displayName = static_cast<char*>(shellMalloc->Alloc(MAX_PATH));
    if (!displayName) {
        shellMalloc->Release();
        return FALSE;
    }
    // A root that cannot be parsed leaves the whole tree to choose from.
    LPITEMIDLIST rootList = root.empty() ? NULL : ParseFolder(root);

    BROWSEINFOA info;
    ZeroMemory(&info, sizeof info);
    info.hwndOwner = appWindow;
    info.pidlRoot = rootList;
    info.pszDisplayName = displayName;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    BrowseState state = {path.empty() ? NULL : path.c_str(), false};
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(&state);

    LPITEMIDLIST chosen;
    {
        DisabledWindows disabled;
        UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
        chosen = folderBrowser ? folderBrowser(&info) : SHBrowseForFolderA(&info);
        SetErrorMode(oldMode);
    }
    if (shown) *shown = state.shown || chosen;
    BOOL ok = FALSE;
    if (chosen) {
        char chosenPath[MAX_PATH];
        if (SHGetPathFromIDListA(chosen, chosenPath)) {
            path = chosenPath;
            ok = TRUE;
        }
        shellMalloc->Free(chosen);
    }
    if (rootList) shellMalloc->Free(rootList);
    shellMalloc->Free(displayName);
    shellMalloc->Release();
    return ok;
}

BOOL ShellDelete(const std::string& path) {
    if (path.empty() || path.find_first_of("*?") != std::string::npos || path.size() >= MAX_PATH)
        return FALSE;
    // The shell takes a list of names ending with an empty one.
    char from[MAX_PATH + 2];
    ZeroMemory(from, sizeof from);
    CopyMemory(from, path.c_str(), path.size());
    SHFILEOPSTRUCTA op;
    ZeroMemory(&op, sizeof op);
    op.hwnd = appWindow;
    op.wFunc = FO_DELETE;
    op.pFrom = from;
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    return SHFileOperationA(&op) == 0 && !op.fAnyOperationsAborted;
}

void SpecialFolderPathByLocation(int folderId, std::string& path) {
    LPITEMIDLIST list = NULL;
    if (FAILED(SHGetSpecialFolderLocation(NULL, folderId, &list)) || !list) return;
    char buffer[MAX_PATH];
    BOOL ok = SHGetPathFromIDListA(list, buffer);
    IMalloc* shellMalloc = NULL;
    if (SUCCEEDED(SHGetMalloc(&shellMalloc)) && shellMalloc) {
        shellMalloc->Free(list);
        shellMalloc->Release();
    }
    if (!ok || !buffer[0]) return;
    path = buffer;
    if (path[path.size() - 1] != '\\') path += '\\';
}

void SpecialFolderPath(int folderId, std::string& path) {
    typedef BOOL(WINAPI * GetPathFn)(HWND, LPSTR, int, BOOL);
    HMODULE shell = GetModuleHandleA("shell32.dll");
    GetPathFn getPath =
        shell ? reinterpret_cast<GetPathFn>(GetProcAddress(shell, "SHGetSpecialFolderPathA")) : NULL;
    if (!getPath) {
        SpecialFolderPathByLocation(folderId, path);
        return;
    }
    char buffer[MAX_PATH];
    buffer[0] = 0;
    if (!getPath(NULL, buffer, folderId, FALSE) || !buffer[0]) return;
    path = buffer;
    if (path[path.size() - 1] != '\\') path += '\\';
}

BOOL BrowseUntilChosen(const std::string& title, const std::string& root, std::string& path) {
    for (;;) {
        std::string chosen = path;
        bool shown = false;
        if (BrowseForDirectory(title, root, chosen, &shown)) {
            path = chosen;
            return TRUE;
        }
        // A browser that never came up would fail the same way again.
        if (!shown) return FALSE;
        path.clear();
    }
}
