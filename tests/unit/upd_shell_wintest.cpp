// The shell and registry services of the update wizard and kvoedirfix, on
// real files and registry keys: special folders, deleting through the
// shell, the checks on the older installation's paths, and the registry
// clean-up.
#include <doctest/doctest.h>

#include <shlobj.h>
#include <windows.h>

#include <string>
#include <vector>

#include "lang/ui_text_win.h"
#include "updater/old_install.h"
#include "updater/reg_util.h"
#include "updater/shell_util.h"
#include "updater/upd_rules.h"

namespace {

// A scratch folder under the temporary directory, removed afterwards.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        path = std::string(temp) + "kvoe-upd-test";
        ShellDelete(path);
        CreateDirectoryA(path.c_str(), NULL);
    }
    ~ScratchDir() { ShellDelete(path); }
    std::string File(const std::string& name) const {
        std::string p = path + "\\" + name;
        HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        CloseHandle(h);
        return p;
    }
    std::string Dir(const std::string& name) const {
        std::string p = path + "\\" + name;
        CreateDirectoryA(p.c_str(), NULL);
        return p;
    }
};

const char kTestKey[] = "Software\\KVOE Test\\upd_shell";

}  // namespace

TEST_CASE("SpecialFolderPath ends with a backslash and agrees with the fallback") {
    std::string viaPath, viaLocation;
    SpecialFolderPath(CSIDL_PROGRAMS, viaPath);
    SpecialFolderPathByLocation(CSIDL_PROGRAMS, viaLocation);
    REQUIRE(!viaPath.empty());
    CHECK(viaPath[viaPath.size() - 1] == '\\');
    CHECK(lstrcmpiA(viaPath.c_str(), viaLocation.c_str()) == 0);
    CHECK(DirectoryExists(viaPath));

    std::string unknown = "unchanged", unknownFallback = "unchanged";
    SpecialFolderPath(0x7777, unknown);
    SpecialFolderPathByLocation(0x7777, unknownFallback);
    CHECK(unknown == "unchanged");
    CHECK(unknownFallback == "unchanged");
}

TEST_CASE("ShellDelete removes files and folder trees, reports failure, refuses wildcards") {
    ScratchDir scratch;
    std::string file = scratch.File("a.txt");
    CHECK(ShellDelete(file));
    CHECK_FALSE(FileExists(file));

    std::string dir = scratch.Dir("tree");
    scratch.Dir("tree\\sub");
    scratch.File("tree\\sub\\b.txt");
    CHECK(ShellDelete(dir));
    CHECK_FALSE(DirectoryExists(dir));

    std::string keep = scratch.File("keep.txt");
    CHECK_FALSE(ShellDelete(scratch.path + "\\*"));
    CHECK_FALSE(ShellDelete(scratch.path + "\\kee?.txt"));
    CHECK_FALSE(ShellDelete(""));
    CHECK(FileExists(keep));
    CHECK_FALSE(ShellDelete(scratch.path + "\\missing.txt"));
}

TEST_CASE("the old uninstaller is deleted only when its value names an existing file") {
    ScratchDir scratch;
    std::string program = scratch.File("unins000.exe");
    std::string folder = scratch.Dir("folder");
    struct Case { std::string value; bool accepted; };
    const Case cases[] = {
        {"\"" + program + "\"", true},
        {"\"" + program + "\" /SILENT", true},
        {program, true},
        {"\"" + folder + "\"", false},                        // a folder
        {"\"" + scratch.path + "\\missing.exe\"", false},     // no such file
        {"\"" + scratch.path + "\\*.exe\"", false},           // wildcards
        {"\"" + folder + "\\..\\unins000.exe\"", false},      // not the plain path
        {"C:\\", false},                                      // a drive root
        {"", false},
    };
    for (const Case& c : cases) {
        CAPTURE(c.value);
        std::string path;
        CHECK(OldUninstallerPath(c.value, path) == c.accepted);
        if (c.accepted) CHECK(path == program);
    }
    // The Windows directory is a folder: refused.
    std::string path;
    CHECK_FALSE(OldUninstallerPath("\"" + WindowsDirectory() + "\"", path));
}

TEST_CASE("the old start-menu group must be an existing folder strictly inside Programs") {
    ScratchDir scratch;
    std::string programs = scratch.Dir("Programs") + "\\";
    scratch.Dir("Programs\\KVOE");
    scratch.Dir("Programs\\Pellmark");
    scratch.Dir("Programs\\Pellmark\\Editor");
    scratch.File("Programs\\file.lnk");
    scratch.Dir("outside");
    struct Case { const char* group; bool accepted; };
    const Case cases[] = {
        {"KVOE", true},          {"Pellmark\\Editor", true}, {"KVOE\\", true},
        {"", false},             {"Missing", false},         {"file.lnk", false},
        {"..\\outside", false},  {"..", false},              {".", false},
    };
    for (const Case& c : cases) {
        CAPTURE(c.group);
        std::string path;
        CHECK(OldGroupPath(programs, c.group, path) == c.accepted);
    }
}

TEST_CASE("registry clean-up: named values go, the key only when it is empty") {
    const char* const names[] = {"Update", "KVVerzeichnis", "Missing"};
    struct Case { const char* name; bool keepsKey; };
    const Case cases[] = {{nullptr, false}, {"Nutzer", true}};
    for (const Case& c : cases) {
        CAPTURE(c.name ? c.name : "(no other value)");
        {
            RegWriter key(HKEY_CURRENT_USER, kTestKey, "test");
            REQUIRE(key.WriteString("Update", "KS"));
            REQUIRE(key.WriteString("KVVerzeichnis", "C:\\Games"));
            if (c.name) REQUIRE(key.WriteString(c.name, "x"));
        }
        RegDeleteValuesAndEmptyKey(HKEY_CURRENT_USER, kTestKey, names, 3);
        CHECK(RegKeyExists(HKEY_CURRENT_USER, kTestKey) == c.keepsKey);
        std::string value;
        CHECK_FALSE(RegReadString(HKEY_CURRENT_USER, kTestKey, "Update", value));
        CHECK_FALSE(RegReadString(HKEY_CURRENT_USER, kTestKey, "KVVerzeichnis", value));
        DeleteRegistryTree(HKEY_CURRENT_USER, "Software\\KVOE Test");
    }

    // A key with a subkey but no values stays.
    RegWriter(HKEY_CURRENT_USER, std::string(kTestKey) + "\\Sub", "test").WriteString("v", "1");
    RegDeleteValuesAndEmptyKey(HKEY_CURRENT_USER, kTestKey, names, 3);
    CHECK(RegKeyExists(HKEY_CURRENT_USER, std::string(kTestKey) + "\\Sub"));
    CHECK(DeleteRegistryTree(HKEY_CURRENT_USER, "Software\\KVOE Test"));
    CHECK_FALSE(RegKeyExists(HKEY_CURRENT_USER, "Software\\KVOE Test"));
}

TEST_CASE("RegReadString: missing keys and values and non-string values read as missing") {
    std::string value = "x";
    CHECK_FALSE(RegReadString(HKEY_CURRENT_USER, "Software\\KVOE Test\\none", "v", value));
    CHECK(value.empty());
    HKEY h;
    REQUIRE(RegCreateKeyExA(HKEY_CURRENT_USER, kTestKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &h, NULL) == ERROR_SUCCESS);
    DWORD number = 5;
    RegSetValueExA(h, "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegSetValueExA(h, "s", 0, REG_SZ, reinterpret_cast<const BYTE*>("text"), 5);
    RegSetValueExA(h, "e", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    RegCloseKey(h);
    CHECK_FALSE(RegReadString(HKEY_CURRENT_USER, kTestKey, "n", value));
    CHECK_FALSE(RegReadString(HKEY_CURRENT_USER, kTestKey, "missing", value));
    CHECK(RegReadString(HKEY_CURRENT_USER, kTestKey, "s", value));
    CHECK(value == "text");
    CHECK(RegReadString(HKEY_CURRENT_USER, kTestKey, "e", value));
    CHECK(value.empty());
    DeleteRegistryTree(HKEY_CURRENT_USER, "Software\\KVOE Test");
}

TEST_CASE("the wizard's string table holds every text of both languages") {
    // The wizard lies in the build tree beside this test's directory.
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    std::string exe(self);
    exe = exe.substr(0, exe.rfind('\\'));
    exe = exe.substr(0, exe.rfind('\\')) + "\\updater\\KVOEUpd.exe";
    HMODULE wizard = LoadLibraryExA(exe.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    REQUIRE_MESSAGE(wizard != NULL, exe);
    // One set per language; the user's language picks it (lang/ui_text_win.h).
    const LANGID english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), german = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN),
                 neutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
    auto textIn = [wizard](UINT id, LANGID language) {
        char buffer[512];
        int n = UiLoadStringIn(wizard, id, language, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, n) : std::string();
    };
    auto text = [&](UINT id) { return textIn(id, neutral); };
    for (UINT id : {1, 2, 4, 5, 6, 7}) CHECK_MESSAGE(!text(id).empty(), id);
    // Each set names its language, whose base holds that set's texts and
    // no other set's.
    CHECK(textIn(3, english) == "Englisch");
    CHECK(textIn(3, german) == "Deutsch");
    CHECK(text(3).empty());
    for (UINT id = 201; id <= 218; ++id) {
        CHECK_MESSAGE(!textIn(id, german).empty(), id);
        CHECK_MESSAGE(!textIn(id + 100, english).empty(), (id + 100));
        CHECK_MESSAGE(textIn(id, english).empty(), id);
        CHECK_MESSAGE(textIn(id + 100, german).empty(), (id + 100));
    }
    CHECK(LanguageBase(textIn(3, german)) == 200);
    CHECK(LanguageBase(textIn(3, english)) == 300);
    CHECK(text(7) == "Software\\Pellmark Systems\\Korvanith Orlix Editor");
    // The one text outside ASCII, in the Windows ANSI code page.
    CHECK(textIn(210, german) == "Registry-Eintr\xe4ge werden angelegt...");
    CHECK(textIn(304, english) == "Welcome to the KVOE 2.6 Update Wizard. Press 'Update' to start updating or 'Cancel' to close this wizard.");
    CHECK(textIn(218, german) == "Update-Status:");
    FreeLibrary(wizard);
}

namespace {
// Folder browsers in place of the shell's: each call takes the next answer
// (0 Cancel, 1 the scratch folder); shown says whether it comes up first.
int g_browserCalls = 0;
bool g_browserShows = true;
std::vector<int> g_browserAnswers;
std::string g_browserFolder;

LPITEMIDLIST FakeBrowser(LPBROWSEINFOA info) {
    int answer = g_browserCalls < static_cast<int>(g_browserAnswers.size()) ? g_browserAnswers[g_browserCalls] : 0;
    ++g_browserCalls;
    if (!g_browserShows) return NULL;
    if (info->lpfn) info->lpfn(NULL, BFFM_INITIALIZED, 0, info->lParam);
    if (!answer) return NULL;
    IShellFolder* desktop = NULL;
    if (FAILED(SHGetDesktopFolder(&desktop))) return NULL;
    WCHAR wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, g_browserFolder.c_str(), -1, wide, MAX_PATH);
    LPITEMIDLIST list = NULL;
    ULONG eaten = 0;
    if (FAILED(desktop->ParseDisplayName(NULL, NULL, wide, &eaten, &list, NULL))) list = NULL;
    desktop->Release();
    return list;
}
}  // namespace

TEST_CASE("the folder browser: asked again after Cancel, given up when it cannot be shown") {
    ScratchDir scratch;
    g_browserFolder = scratch.Dir("chosen");
    SetFolderBrowser(FakeBrowser);
    struct Case {
        const char* what;
        bool shows;
        std::vector<int> answers;
        BOOL result;
        int calls;
    } cases[] = {
        {"chosen at once", true, {1}, TRUE, 1},
        {"chosen after two Cancels", true, {0, 0, 1}, TRUE, 3},
        {"a browser that cannot come up", false, {}, FALSE, 1},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        g_browserCalls = 0;
        g_browserShows = c.shows;
        g_browserAnswers = c.answers;
        std::string path;
        CHECK(BrowseUntilChosen("title", std::string(), path) == c.result);
        CHECK(g_browserCalls == c.calls);
        if (c.result) CHECK(lstrcmpiA(path.c_str(), g_browserFolder.c_str()) == 0);
        bool shown = true;
        g_browserCalls = 0;
        path.clear();
        BOOL chosen = BrowseForDirectory("title", std::string(), path, &shown);
        CHECK(shown == c.shows);
        CHECK(chosen == (c.answers.empty() ? FALSE : static_cast<BOOL>(c.answers[0])));
    }
    SetFolderBrowser(NULL);
}
