// KVOEUninst: removes an installation of the editor that an uninstall data
// file recorded.
//
//   KVOEUninst.exe [/S] [/LOG=file] [DATAFILE]
//
// DATAFILE defaults to the one uninstall data file beside the program. The
// program asks first, shows a progress dialog while the removal runs and
// ends with a summary; /S shows nothing and answers every question with
// yes. Every message (shown or not) also goes to the /LOG= file. Exit codes:
// 0 removed (perhaps completed at the next restart), 1 refused, cancelled or
// not everything removed, 2 a bad command line.
//
// The removal itself is the portable engine of uninst_remove.h over the
// Win32 calls of uninst_os_win.cpp; this file is the program around it.
//
// A program cannot delete its own file while it runs. Before the removal it
// copies itself into the temporary directory; at the end it starts that
// copy as its helper (/FINISH=, uninst_cmdline.h) and ends. The helper waits
// for it to end, deletes its file and the folders that held nothing else,
// and leaves only itself for the restart to delete. The program's own exit
// code stays the one a caller waits for.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lang/ui_text_win.h"
#include "uninst/log_file_win.h"
#include "uninst/helper_copy_win.h"
#include "uninst/resource.h"
#include "uninst/uninst_check.h"
#include "uninst/uninst_cmdline.h"
#include "uninst/uninst_data.h"
#include "uninst/uninst_journal.h"
#include "uninst/uninst_os.h"
#include "uninst/uninst_remove.h"
#include "syslib/syslib_win.h"

namespace {

const char kSetupEvent[] = "KorvanithSetupEvent";
const char kSetupClass[] = "GravmoorSetup";
const char kUninstallEvent[] = "KorvanithUninstallEvent";
const char kUninstallKey[] = "software\\microsoft\\windows\\currentversion\\uninstall\\";
enum { EXIT_REMOVED = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

struct Program {
    UnattendedArgs args;
    HANDLE log = INVALID_HANDLE_VALUE;
    HWND progress = NULL;
    std::string product;
};
Program g;

// Text n of the set the user's language picks (lang/ui_text_win.h).
std::string Text(int id) {
    char buffer[1024];
    int n = UiLoadString(GetModuleHandleA(NULL), IDS_TEXT_BASE + id, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, n) : std::string();
}

// A text with %s filled in by the argument (passed through, never a format).
std::string Fill(int id, const std::string& argument) {
    std::string t = Text(id);
    size_t at = t.find("%s");
    return at == std::string::npos ? t : t.substr(0, at) + argument + t.substr(at + 2);
}

// Why a reader refused its file, in the user's language: text base - error
// for an error of the reader's list (base + 1 to last), else text base.
std::string ReasonText(int base, int last, int error) {
    return Text(error < 0 && base - error <= last ? base - error : base);
}

void LogLine(const std::string& line) {
    if (g.log == INVALID_HANDLE_VALUE) return;
    std::string l = line + "\r\n";
    DWORD n = 0;
    WriteFile(g.log, l.data(), static_cast<DWORD>(l.size()), &n, NULL);
}

// A message box, or with /S its answer at once (yes, OK); in the log either way.
int Box(const std::string& text, UINT flags) {
    std::string caption = Text(TXT_CAPTION);
    LogLine(LogBoxLine(caption, text));
    if (g.args.silent) return (flags & MB_YESNO) ? IDYES : IDOK;
    return MessageBoxA(g.progress, text.c_str(), caption.c_str(), flags | MB_SETFOREGROUND);
}

// false when /LOG= names a file that cannot be written as a log (a link,
// a folder, a device: uninst/log_file_win.h).
bool OpenLog() {
    if (g.args.log.empty()) return true;
    g.log = OpenLogFile(g.args.log.c_str());
    return g.log != INVALID_HANDLE_VALUE;
}

// Standard output, when the starter gave one (a console or a pipe).
void PrintOut(const std::string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!out || out == INVALID_HANDLE_VALUE) return;
    std::string t = text + "\r\n";
    DWORD n = 0;
    WriteFile(out, t.data(), static_cast<DWORD>(t.size()), &n, NULL);
}

std::string FullPath(const std::string& path) {
    char buffer[MAX_PATH];
    char* name = NULL;
    DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, &name);
    return n > 0 && n < sizeof buffer ? std::string(buffer) : path;
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string ModulePath() {
    char buffer[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer) : std::string();
}

bool ReadFileWhole(const std::string& path, std::vector<unsigned char>* data) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (f == INVALID_HANDLE_VALUE) return false;
    unsigned char buffer[4096];
    DWORD n = 0;
    bool ok = true;
    while ((ok = ReadFile(f, buffer, sizeof buffer, &n, NULL) != 0) && n > 0) data->insert(data->end(), buffer, buffer + n);
    CloseHandle(f);
    return ok;
}

// The check the setup stored for the data file; false when there is none.
bool StoredCheck(const std::string& dataPath, std::string* check) {
    HKEY k = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, uninstCheckKey, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
    char buffer[128];
    DWORD type = 0, size = sizeof buffer - 1;
    LONG r = RegQueryValueExA(k, dataPath.c_str(), NULL, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS || type != REG_SZ) return false;
    buffer[size] = 0;
    *check = buffer;
    return true;
}

// A name the setup gives the copies it keeps (NAME.~kN): a data file it
// refused and kept aside beside the new one, never the one in use.
bool KeptCopyName(const std::string& name) {
    size_t at = name.rfind(".~k");
    if (at == std::string::npos || at + 3 == name.size()) return false;
    return name.find_first_not_of("0123456789", at + 3) == std::string::npos;
}

// The one file beside the program that begins with the header (kept copies
// aside); of several, the one the setup keeps a check of.
std::string DefaultDataFile() {
    std::string dir = DirectoryOf(ModulePath());
    std::string found;
    int count = 0;
    std::vector<std::string> checked;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || KeptCopyName(data.cFileName)) continue;
        std::string path = dir + "\\" + data.cFileName;
        HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (f == INVALID_HANDLE_VALUE) continue;
        char head[UNINST_HEADER_SIZE];
        DWORD n = 0;
        if (ReadFile(f, head, sizeof head, &n, NULL) && n == sizeof head && memcmp(head, uninstHeader, n) == 0) {
            found = path;
            ++count;
            std::string check;
            if (StoredCheck(path, &check)) checked.push_back(path);
        }
        CloseHandle(f);
    } while (FindNextFileA(h, &data));
    FindClose(h);
    if (count > 1 && checked.size() == 1) return checked[0];
    if (count == 0) {
        // An installation ended before it wrote its data file leaves only
        // its journal beside the uninstaller: the data file it names.
        h = FindFirstFileA((dir + "\\*.jnl").c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) return std::string();
        do {
            std::string name = data.cFileName;
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name.size() > 4) {
                found = dir + "\\" + name.substr(0, name.size() - 4);
                ++count;
            }
        } while (FindNextFileA(h, &data));
        FindClose(h);
    }
    return count == 1 ? found : std::string();
}

std::string Lower(std::string s) {
    if (!s.empty()) CharLowerBuffA(&s[0], static_cast<DWORD>(s.size()));
    return s;
}

// The product's name as its entry in the list of installed programs has it.
std::string ProductName(const std::vector<UninstRecord>& records) {
    for (const UninstRecord& r : records) {
        if (r.kind != UNINST_VALUE || r.type != 1 || Lower(r.name) != "displayname") continue;
        std::string key = Lower(r.path);
        if (key.compare(0, sizeof kUninstallKey - 1, kUninstallKey) != 0) continue;
        std::string name = r.data;
        if (!name.empty() && name.back() == '\0') name.pop_back();
        if (!name.empty()) return name;
    }
    return Text(TXT_SOME_PROGRAM);
}

// " VERSION" as the product's entry has it, or nothing.
std::string ProductVersion(const std::vector<UninstRecord>& records) {
    for (const UninstRecord& r : records) {
        if (r.kind != UNINST_VALUE || r.type != 1 || Lower(r.name) != "displayversion") continue;
        if (Lower(r.path).compare(0, sizeof kUninstallKey - 1, kUninstallKey) != 0) continue;
        std::string version = r.data;
        if (!version.empty() && version.back() == '\0') version.pop_back();
        if (!version.empty()) return " " + version;
    }
    return std::string();
}

// Another program of the product that must not run meanwhile.
bool SetupRunning() {
    HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, kSetupEvent);
    if (e) {
        CloseHandle(e);
        return true;
    }
    return FindWindowA(kSetupClass, NULL) != NULL;
}

// Starts the helper on what the removal left to it; false when it could
// not be started. It inherits a handle of this process (to wait for its
// end) and the single-instance event (so that the setup stays away until
// the helper is done too).
bool StartHelper(HelperCopy* helper, const std::vector<std::string>& afterExit) {
    // Held since it was written; compared once more right before it runs.
    if (!HeldCopyIsImage(*helper)) {
        SetLastError(ERROR_FILE_CORRUPT);
        return false;
    }
    const std::string& copy = helper->path;
    HANDLE self = NULL;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, SYNCHRONIZE, TRUE, 0))
        return false;
    FinishArgs args;
    args.handle = static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(self));
    args.image = afterExit[0];
    args.dirs.assign(afterExit.begin() + 1, afterExit.end());
    std::string line = FinishCommandLine(copy, args);
    std::string temp = helper->folder.empty() ? DirectoryOf(copy) : DirectoryOf(helper->folder);
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    // Its current directory is the temporary one: none of the folders it
    // removes may be in use by it.
    BOOL ok = CreateProcessA(copy.c_str(), &line[0], NULL, NULL, TRUE, 0, NULL, temp.c_str(), &si, &pi);
    DWORD error = GetLastError();
    CloseHandle(self);
    // Once started the system holds the image: the copy is let go.
    CloseHandle(helper->held);
    helper->held = INVALID_HANDLE_VALUE;
    SetLastError(error);
    if (!ok) return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

void Pause() { Sleep(100); }

// The helper: waits for the uninstaller to end (at most a minute), then
// takes its file and emptied folders, and schedules its own deletion.
int RunHelper(const FinishArgs& args) {
    HANDLE uninstaller = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(args.handle));
    WaitForSingleObject(uninstaller, 60000);
    CloseHandle(uninstaller);
    // The system may hold an ended program's file a moment longer: tried
    // for five seconds.
    std::string self = ModulePath();
    bool ok = UninstFinish(uninstCalls, args.image, args.dirs, self, 50, Pause);
    // The private folder the copy was made in ("KVU<hex>\KVU<hex>.tmp")
    // goes at the restart after it.
    std::string folder = DirectoryOf(self);
    size_t cut = folder.rfind('\\');
    std::string base = cut == std::string::npos ? std::string() : folder.substr(cut + 1);
    if (base.size() > 3 && Lower(base.substr(0, 3)) == "kvu" &&
        Lower(self.substr(folder.size() + 1)) == Lower(base + ".tmp"))
        ok = uninstCalls.DeleteAtRestart(folder.c_str()) && ok;
    return ok ? EXIT_REMOVED : EXIT_FAILED;
}

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        if (!g.progress || !IsDialogMessageA(g.progress, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

INT_PTR CALLBACK ProgressProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG;
}

void ShowProgress() {
    if (g.args.silent) return;
    SysInitCommonControls();
    g.progress = CreateDialogA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_UNINST_PROGRESS), NULL, ProgressProc);
    if (!g.progress) return;
    SetWindowTextA(g.progress, Text(TXT_CAPTION).c_str());
    SetDlgItemTextA(g.progress, IDC_UNINST_TITLE, Fill(TXT_REMOVING, g.product).c_str());
    SendDlgItemMessageA(g.progress, IDC_UNINST_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    Pump();
}

void OnProgress(void*, size_t done, size_t total, const char* what) {
    if (*what) LogLine(std::string("step: ") + what);
    if (!g.progress) return;
    std::string item = what;
    if (item.size() > 60) item = "..." + item.substr(item.size() - 57);
    SetDlgItemTextA(g.progress, IDC_UNINST_ITEM, item.c_str());
    SendDlgItemMessageA(g.progress, IDC_UNINST_BAR, PBM_SETPOS, total ? done * 100 / total : 100, 0);
    Pump();
}

std::string List(int heading, const std::vector<std::string>& items) {
    if (items.empty()) return std::string();
    std::string t = "\n\n" + Text(heading);
    for (const std::string& i : items) t += "\n" + i;
    return t;
}

int Run() {
    FinishArgs finish;
    if (ParseFinishArgs(SkipProgramName(GetCommandLineA()), &finish)) return RunHelper(finish);
    bool parsed = ParseUninstallerArgs(SkipProgramName(GetCommandLineA()), &g.args);
    if (!OpenLog()) {
        std::string refused = Fill(TXT_LOG_REFUSED, g.args.log);
        PrintOut(refused);
        g.args.log.clear();
        if (!g.args.silent) Box(refused, MB_OK | MB_ICONSTOP);
        return EXIT_USAGE;
    }
    if (!parsed || g.args.help) {
        std::string usage = Text(parsed ? TXT_HELP : TXT_USAGE);
        if (g.args.silent) PrintOut(usage);
        Box(usage, MB_OK | (parsed ? MB_ICONINFORMATION : MB_ICONWARNING));
        return parsed ? EXIT_REMOVED : EXIT_USAGE;
    }
    LogLine("KVOEUninst");
    // Inheritable: the helper holds it until it is done.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE single = CreateEventA(&inherit, TRUE, FALSE, kUninstallEvent);
    if (single && GetLastError() == ERROR_ALREADY_EXISTS) {
        Box(Text(TXT_ALREADY_RUNNING), MB_OK | MB_ICONWARNING);
        CloseHandle(single);
        return EXIT_FAILED;
    }
    std::string dataPath = g.args.dataFile.empty() ? DefaultDataFile() : FullPath(g.args.dataFile);
    if (dataPath.empty()) {
        Box(Text(TXT_NOT_FOUND), MB_OK | MB_ICONSTOP);
        return EXIT_FAILED;
    }
    LogLine("data file: " + dataPath);
    // An installation that was ended halfway left its journal beside the
    // data file: it is taken back first (never while a setup runs, whose
    // journal it may be), under the key of the setup's pointer that names
    // it, and only when its first record names this data file. A journal
    // no pointer names was not written by the setup: it is refused, left
    // as it is, and nothing is removed.
    std::string journal = JournalPathFor(dataPath);
    if (GetFileAttributesA(journal.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (SetupRunning()) {
            Box(Fill(TXT_SETUP_RUNNING, Text(TXT_SOME_PROGRAM)), MB_OK | MB_ICONWARNING);
            return EXIT_FAILED;
        }
        LogLine("journal: " + journal);
        JournalOutcome outcome;
        std::string key;
        int decodeError = JOURNAL_E_KEY;
        int recovered = JOURNAL_DAMAGED;
        if (UninstJournalKey(journal, &key)) {
            Box(Fill(TXT_INTERRUPTED, DirectoryOf(dataPath)), MB_OK | MB_ICONINFORMATION);
            UninstJournalSelf(ModulePath());
            recovered = JournalRecoverFile(journal.c_str(), key, uninstJournalCalls, &outcome, &decodeError);
        }
        for (const std::string& f : outcome.failed) LogLine("failed: " + f);
        if (recovered == JOURNAL_DAMAGED) {
            LogLine("journal refused: " + ReasonText(TXT_JOURNAL_REASON, TXT_JOURNAL_REASON_LAST, decodeError));
            bool foreign = decodeError == JOURNAL_E_KEY || decodeError == JOURNAL_E_HASH ||
                           decodeError == JOURNAL_E_BEGIN || decodeError == JOURNAL_E_SCOPE;
            Box(Fill(foreign ? TXT_JOURNAL_FOREIGN : TXT_JOURNAL_DAMAGED, journal), MB_OK | MB_ICONSTOP);
            return EXIT_FAILED;
        }
        if (recovered == JOURNAL_FAILED) {
            Box(Text(TXT_JOURNAL_FAILED), MB_OK | MB_ICONSTOP);
            return EXIT_FAILED;
        }
        LogLine("journal: recovered");
        UninstDropJournalPointer(journal);
        if (GetFileAttributesA(dataPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
            // The interrupted installation was the only one recorded.
            Box(Text(TXT_NOTHING_LEFT), MB_OK | MB_ICONINFORMATION);
            return EXIT_REMOVED;
        }
    }
    std::vector<unsigned char> data;
    if (!ReadFileWhole(dataPath, &data)) {
        Box(Fill(TXT_UNREADABLE, dataPath), MB_OK | MB_ICONSTOP);
        return EXIT_FAILED;
    }
    // Acted on only when it decodes whole and is the file the setup wrote:
    // its content matches the check kept in HKEY_LOCAL_MACHINE.
    std::string check;
    bool checked = StoredCheck(dataPath, &check);
    std::vector<UninstRecord> records;
    uint32_t errorAt = 0;
    int decoded = UninstReadChecked(data.data(), data.size(), checked ? &check : NULL, &records, &errorAt);
    if (decoded < 0) {
        std::string where = "data file refused: " + ReasonText(TXT_DATA_REASON, TXT_DATA_REASON_LAST, decoded);
        if (decoded != UNINST_E_UNCHECKED && decoded != UNINST_E_CHECK)
            where += " " + Fill(TXT_AT_OFFSET, std::to_string(errorAt));
        LogLine(where);
        int text = decoded == UNINST_E_UNCHECKED ? TXT_UNCHECKED : decoded == UNINST_E_CHECK ? TXT_ALTERED : TXT_DAMAGED;
        Box(Fill(text, dataPath), MB_OK | MB_ICONSTOP);
        return EXIT_FAILED;
    }
    g.product = ProductName(records);
    LogLine("product: " + g.product + ProductVersion(records));
    if (SetupRunning()) {
        Box(Fill(TXT_SETUP_RUNNING, g.product), MB_OK | MB_ICONWARNING);
        return EXIT_FAILED;
    }
    if (Box(Fill(TXT_CONFIRM, g.product), MB_YESNO | MB_ICONQUESTION) != IDYES) {
        LogLine("cancelled");
        return EXIT_FAILED;
    }
    // The program removes itself (through its helper, else at the restart)
    // only when it belongs to the installation: recorded by it, or beside
    // its data file.
    UninstOptions options;
    options.dataPath = dataPath;
    options.checkName = dataPath;
    std::string self = ModulePath();
    bool own = Lower(DirectoryOf(self)) == Lower(DirectoryOf(dataPath));
    for (const UninstRecord& r : records) own = own || (r.kind == UNINST_FILE && Lower(r.path) == Lower(self));
    HelperCopy helper;
    if (own) {
        options.selfPath = self;
        char temp[MAX_PATH];
        DWORD n = GetTempPathA(sizeof temp, temp);
        options.helper = n > 0 && n < sizeof temp && ReadFileWhole(self, &helper.image) &&
                         MakeHelperCopy(temp, IsWindowsNT(), &helper);
        if (!options.helper) LogLine("no helper copy: error " + std::to_string(GetLastError()));
    }
    ShowProgress();
    UninstReport report;
    bool ok = UninstRemove(records, uninstCalls, options, &report, OnProgress, NULL);
    if (g.progress) DestroyWindow(g.progress);
    g.progress = NULL;
    char counts[64];
    snprintf(counts, sizeof counts, "removed: %d", report.removed);
    LogLine(counts);
    for (const std::string& s : report.scheduled) LogLine("at restart: " + s);
    for (const std::string& s : report.quiet) LogLine("at restart: " + s);
    for (const std::string& s : report.afterExit) LogLine("after exit: " + s);
    for (const std::string& s : report.kept) LogLine("kept: " + s);
    for (const std::string& s : report.left) LogLine("left: " + s);
    for (const std::string& s : report.shared) LogLine("shared, still used: " + s);
    for (const std::string& s : report.failed) LogLine("failed: " + s);
    std::string summary = Fill(TXT_DONE, g.product);
    if (!report.scheduled.empty()) summary += "\n\n" + Text(TXT_RESTART);
    summary += List(TXT_KEPT, report.kept) + List(TXT_SHARED, report.shared) + List(TXT_FAILED, report.failed);
    Box(summary, MB_OK | (ok ? MB_ICONINFORMATION : MB_ICONWARNING));
    // Once the summary is closed: the helper, which waits for this process
    // to end.
    if (options.helper && !StartHelper(&helper, report.afterExit)) {
        // No helper after all: the restart takes the program and its folders.
        LogLine("helper not started: error " + std::to_string(GetLastError()));
        DropHelperCopy(&helper);
        const UninstSystem& sys = uninstCalls;
        for (size_t i = 0; i < report.afterExit.size(); ++i) {
            const std::string& path = report.afterExit[i];
            if (sys.DeleteAtRestart(path.c_str())) {
                LogLine("at restart: " + path);
            } else if (i == 0) {
                LogLine("failed: " + path + " (error " + std::to_string(GetLastError()) + ")");
                ok = false;
            } else {
                LogLine("left: " + path);
            }
        }
    }
    if (single) CloseHandle(single);
    return ok ? EXIT_REMOVED : EXIT_FAILED;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    SysLibRestrictSearch();  // before any library is loaded by name
    int code = Run();
    LogLine("exit code: " + std::to_string(code));
    if (g.log != INVALID_HANDLE_VALUE) CloseHandle(g.log);
    return code;
}
