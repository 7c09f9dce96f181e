// kvoedirfix: registers the game's directory for a machine on which it is
// not registered, so that the setup program finds the game. Asks for the
// directory with the folder browser until the chosen one holds the game
// expansion's main archive, stores it as "InstallPath" of the game's key and
// starts the setup program. No window of its own: the browser and message
// boxes only.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "dirfix/resource.h"
#include "lang/ui_text_win.h"
#include "updater/reg_util.h"
#include "updater/shell_util.h"
#include "syslib/syslib_win.h"

namespace {

const char kCaption[] = "kvoedirfix";
const char kGameKey[] = "Software\\Gravmoor Entertainment\\Korvanith";

std::string LoadText(UINT id) {
    char buffer[512];
    int n = UiLoadString(GetModuleHandleA(NULL), id, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, n) : std::string();
}

void Message(const std::string& text, UINT icon) {
    MessageBoxA(NULL, text.c_str(), kCaption, MB_OK | icon | MB_SETFOREGROUND);
}

// One pass of the registration. Ends when the user cancels the browser or a
// directory with the expansion's archive has been stored.
void RegisterGameDirectory() {
    for (;;) {
        std::string dir;
        if (!BrowseForDirectory(LoadText(IDS_BROWSE_TITLE), std::string(), dir)) return;
        // The browser gives a drive's root with its backslash.
        std::string proof = dir;
        if (!proof.empty() && proof[proof.size() - 1] == '\\') proof.erase(proof.size() - 1);
        proof += LoadText(IDS_PROOF_FILE);
        if (!FileExists(proof)) {
            Message(LoadText(IDS_WRONG_DIRECTORY), MB_ICONWARNING);
            continue;
        }
        HKEY root = IsWindowsNT() ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        {
            RegWriter key(root, kGameKey, kCaption);
            if (!key.WriteString("InstallPath", dir)) return;
        }
        Message(LoadText(IDS_STORED), MB_ICONINFORMATION);
        // The setup program beside this one, by its full path (a bare name
        // would be looked for in the current directory and along the search
        // path); a failure to start it is not reported.
        char setup[MAX_PATH + 64];
        if (SysLibBesideProgram(LoadText(IDS_SETUP_PROGRAM).c_str(), setup, sizeof setup))
            ShellExecuteA(NULL, NULL, setup, NULL, NULL, SW_SHOWNORMAL);
        return;
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    SysLibRestrictSearch();  // before any library is loaded by name
    CoInitialize(NULL);  // the folder browser is a shell (COM) dialog
    RegisterGameDirectory();
    CoUninitialize();
    return 0;
}
