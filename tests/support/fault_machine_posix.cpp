// The test machine of the installation's failure tests (fault_machine.h).
#include "setup/install/install_perform.h"
#include "setup/install/seams.h"
#include "tests/support/fault_machine.h"

#include <dirent.h>
#include <doctest/doctest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <utility>
#include <vector>

#include "kelda/core/zafapi.h"
#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/install_journal.h"
#include "setup/install/reg_helpers.h"
#include "setup/install/reg_platform.h"
#include "setup/script/iscript.h"
#include "tests/support/fault_support.h"
#include "tests/support/install_support.h"
#include "tests/support/script_support.h"
#include "tests/support/setup_support.h"
#include "uninst/uninst_check.h"

uint32_t faultMachinePlatform = 2;

namespace {
const uint32_t HKCU = REG_ROOT_CURRENT_USER, HKLM = REG_ROOT_LOCAL_MACHINE;
const char kRollKey[] = "Software\\KvoeTests\\Roll";
const char kSessionKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kPending[] = "PendingFileRenameOperations";
// Every machine has the system's key; the shared-library counts below it
// are made anew by each run.
const char kSystemKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";
const char kSharedKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
// Where the setup finds the journal of an interrupted installation.
const char kJournalPointerKey[] = "Software\\KVOE Setup Journals";

bool Platform(uint32_t* id) {
    *id = faultMachinePlatform;
    return true;
}

// Moves at restart as the NT family records them: pairs of strings in the

// multi-string value PendingFileRenameOperations ("\??\from", then

// "!\??\to" for a replacing move or "" for a deletion). Written with the

// registry primitives, below the fault seam (the system's own bookkeeping).

// Size and FNV-1a hash of bytes that are not short text.

std::string Digest(const std::string& data) {
    uint32_t h = 2166136261u;
    for (unsigned char c : data) h = (h ^ c) * 16777619u;
    char text[40];
    snprintf(text, sizeof text, "%zu bytes %08x", data.size(), h);
    return text;
}

// The first line where two snapshots differ, both ways.

std::string Native(const std::string& path) {
    std::string p = path;
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    return p;
}

void Files(const std::string& path, const std::string& shown, std::string* out) {
    int kind = KOsPathKind(path.c_str());
    if (kind == 1) {
        std::string data = GetFile(path);
        *out += "file " + shown + " [" + SnapshotFileBytes(data) + "]\n";
        return;
    }
    if (kind != 2) return;
    *out += "dir " + shown + "\n";
    std::vector<std::string> names;
    if (DIR* dir = opendir(Native(path).c_str())) {
        while (dirent* e = readdir(dir)) {
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) Files(path + "\\" + n, shown + "\\" + n, out);
}

void Keys(uint32_t root, const std::string& key, std::string* out) {
    REGKEY k = RegOpenRead(root, key.c_str());
    if (!k) return;
    *out += "key " + key + "\n";
    char name[4096];
    for (uint32_t i = 0; RegPlatformEnumValue(k, i, name, sizeof name) == 0; ++i) {
        uint32_t type = 0, size = 0;
        RegPlatformQuery(k, name, &type, nullptr, &size);
        std::string data(size, '\0');
        RegPlatformQuery(k, name, &type, &data[0], &size);
        *out += "  value " + std::string(name) + " " + std::to_string(type) + " [" + Digest(data) + "]\n";
    }
    std::vector<std::string> children;
    for (uint32_t i = 0; RegPlatformEnumKey(k, i, name, sizeof name) == 0; ++i) children.push_back(name);
    RegClose(k);
    for (const std::string& c : children) Keys(root, key + "\\" + c, out);
}

void PutValue(const char* key, const char* name, uint32_t type, const std::string& data) {
    REGKEY k = RegCreate(HKCU, key);
    RegPlatformSet(k, name, type, data.data(), static_cast<uint32_t>(data.size()));
    RegClose(k);
}

// The machine before the installation, made afresh for every run.
}  // namespace

bool RecordRestartMove(const char* from, const char* to) {
    REGKEY key = RegPlatformOpen(HKLM, kSessionKey, REG_ACCESS_ALL, true);
    std::string list;
    uint32_t type = 0, size = 0;
    if (RegPlatformQuery(key, kPending, &type, nullptr, &size) && size) {
        std::vector<char> data(size);
        RegPlatformQuery(key, kPending, &type, data.data(), &size);
        list.assign(data.data(), size);
        list.pop_back();  // the list's closing empty string
    }
    list += std::string("\\??\\") + from + '\0';
    list += (to ? std::string("!\\??\\") + to : std::string()) + '\0';
    list += '\0';
    bool ok = RegPlatformSet(key, kPending, REGTYPE_MULTI_SZ, list.data(), static_cast<uint32_t>(list.size()));
    RegPlatformClose(key);
    return ok;
}

std::string FirstDifference(const std::string& want, const std::string& got) {
    size_t a = 0, b = 0;
    while (a < want.size() || b < got.size()) {
        size_t ea = want.find('\n', a), eb = got.find('\n', b);
        std::string la = a < want.size() ? want.substr(a, ea - a) : "<end>";
        std::string lb = b < got.size() ? got.substr(b, eb - b) : "<end>";
        if (la != lb) return "want: " + la + "\n got: " + lb;
        a = ea == std::string::npos ? want.size() : ea + 1;
        b = eb == std::string::npos ? got.size() : eb + 1;
    }
    return "";
}

std::string Pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251 + seed);
    return s;
}

Machine::Machine(const char* scratch) {
    // On drive C: (a directory of that name beside the test program), so
    // that the space check charges the drive and the uninstall data file
    // holds paths its decoder accepts.
    KOsMakeDirectory("C:");
    root = std::string("C:\\") + scratch;
    RemoveTree(root);
    KOsMakeDirectory(root.c_str());
    src = root + "\\src";
    inst = root + "\\inst";
    win = root + "\\win";
    sys = win + "\\SYSTEM";
    menu = root + "\\menu";
    setenv("KVOE_SYSDIR", sys.c_str(), 1);
    setenv("KVOE_WINDIR", win.c_str(), 1);
    oldPlatform = std::exchange(installSeams.platform, Platform);
    oldMove = std::exchange(installCalls.moveAtRestart, RecordRestartMove);
}
Machine::~Machine() {
    installSeams.platform = oldPlatform;
    installCalls.moveAtRestart = oldMove;
    unsetenv("KVOE_SYSDIR");
    unsetenv("KVOE_WINDIR");
    RegDeleteTree(HKCU, kRollKey);
    RegDeleteTree(HKLM, kSessionKey);
    RegDeleteTree(HKLM, kSharedKey);
    RegDeleteTree(HKLM, kJournalPointerKey);
    RegDeleteTree(HKLM, uninstCheckKey);
    RemoveTree(root);
}
void Machine::Prepare() {
    for (const std::string& d : {inst, win, menu}) RemoveTree(d);
    RegDeleteTree(HKCU, kRollKey);
    RegDeleteTree(HKLM, kSessionKey);
    RegDeleteTree(HKLM, kSharedKey);
    RegDeleteTree(HKLM, kJournalPointerKey);
    RegDeleteTree(HKLM, uninstCheckKey);
    RegPlatformClose(RegPlatformOpen(HKLM, kSystemKey, REG_ACCESS_ALL, true));
    for (const std::string& d : {src, src + "\\maps", src + "\\docs", inst, inst + "\\maps", inst + "\\docs",
                                 win, sys, root + "\\stage", menu})
        KOsMakeDirectory(d.c_str());
    PutFile(src + "\\Editor.exe", Pattern(3 * COPY_PIECE + 100, 1));
    PutFile(src + "\\readme.txt", "the new read-me");
    PutFile(src + "\\killme.tmp", "a file for this session only");
    PutFile(src + "\\kvlib.dll", "the new library");
    PutFile(src + "\\docs\\manual.txt", "the manual");
    PutFile(src + "\\maps\\Harbor.kvm", Pattern(5000, 2));
    PutFile(src + "\\maps\\Valley.kvm", "a small valley");
    // What the user had: a read-me, a file the new one replaces at this
    // session's end, an archive, an empty documents folder (inst\docs),
    // the user's own uninstall data, a shortcut, an older library.
    PutFile(inst + "\\readme.txt", "the old read-me");
    PutFile(inst + "\\killme.tmp", "the user's own file");
    PutFile(inst + "\\editor.ini", "[user]\r\nsetting=1\r\n");
    HZAFAPI zaf = ZafApiBegin((inst + "\\maps\\samples.zaf").c_str(), 0, 16);
    std::string oldMap = "an older map";
    ZafApiPut(zaf, "old.kvm", 0x1, oldMap.data(), static_cast<uint32_t>(oldMap.size()));
    ZafApiFinish(zaf, nullptr);
    // The data file of an earlier installation, with the check that setup
    // kept of it.
    std::string earlier =
        std::string(uninstHeader, UNINST_HEADER_SIZE) + std::string("\1\0\0\0\7\0\0\0C:\\old\0", 15);
    PutFile(inst + "\\uninstall.dat", earlier);
    std::string check = UninstCheckOf(earlier.data(), earlier.size());
    REGKEY checks = RegCreate(HKLM, uninstCheckKey);
    RegPlatformSet(checks, (inst + "\\uninstall.dat").c_str(), REGTYPE_SZ, check.c_str(),
                   static_cast<uint32_t>(check.size() + 1));
    RegClose(checks);
    PutFile(menu + "\\Old.lnk", "an older shortcut");
    PutFile(sys + "\\kvlib.dll", "the old library");
    PutFile(win + "\\wininit.ini", "[Rename]\r\nNUL=C:\\OTHER.DLL\r\n");
    RecordRestartMove("C:\\another\\program.tmp", nullptr);
    // A game's key that a created block names, and values of every type
    // that the installation replaces (one larger than 64 KB).
    PutValue("Software\\KvoeTests\\Roll\\Game", "InstallPath", REGTYPE_SZ, std::string("C:\\Game\0", 8));
    PutValue("Software\\KvoeTests\\Roll\\Game\\Maps", "Count", REGTYPE_DWORD, std::string("\3\0\0\0", 4));
    const char* editor = "Software\\KvoeTests\\Roll\\Editor";
    PutValue(editor, "Keep", REGTYPE_SZ, std::string("the old value\0", 14));
    PutValue(editor, "N", REGTYPE_DWORD, std::string("\x2a\0\0\0", 4));
    PutValue(editor, "B", REGTYPE_BINARY, std::string("\x09\x08\x07", 3));
    PutValue(editor, "M", REGTYPE_MULTI_SZ, std::string("x\0y\0\0", 5));
    PutValue(editor, "Big", REGTYPE_BINARY, Pattern(70000, 3));
}
std::string Machine::Snapshot() {
    std::string s;
    Files(inst, "inst", &s);
    Files(win, "win", &s);
    Files(root + "\\stage", "stage", &s);
    Files(menu, "menu", &s);
    Keys(HKCU, kRollKey, &s);
    Keys(HKLM, kSessionKey, &s);
    Keys(HKLM, kSharedKey, &s);
    Keys(HKLM, kJournalPointerKey, &s);
    Keys(HKLM, uninstCheckKey, &s);
    return s;
}
std::string Machine::Script() {
    const std::string& d = inst;
    return "fileblock " + src + " = " + d + " { Editor.exe readme.txt (killme.tmp killonreboot) (editor.ini created) }\n" +
           "fileblock " + src + "\\docs = " + d + "\\docs { manual.txt }\n" +
           "fileblock " + src + "\\maps = " + d + "\\maps\\samples.zaf createzaf { Harbor.kvm (Valley.kvm zafraw) }\n" +
           "fileblock " + src + " = " + root + "\\stage system { kvlib.dll }\n" +
           "regblock HKEY_CURRENT_USER \"Software\\KvoeTests\\Roll\\Game\" created killsub { }\n" +
           "regblock HKEY_CURRENT_USER \"Software\\KvoeTests\\Roll\\Editor\" { string Keep = replaced; dword N = 7;"
           " binary B = \"01 02\"; multistring M = a b; binary Big = 05; }\n" +
           "regblock HKEY_CURRENT_USER \"Software\\KvoeTests\\Roll\\New\\Sub\" killsub { string Path = x; }\n" +
           "link " + menu + "\\Old = " + d + "\\Editor.exe;\n" +
           "link " + menu + "\\Group\\Editor = " + d + "\\Editor.exe -x;\n" +
           "uninstallfile " + d + "\\uninstall.dat;\n";
}

void Machine::Restart() {
    REGKEY key = RegPlatformOpen(HKLM, kSessionKey, REG_ACCESS_ALL, false);
    if (key) {
        uint32_t type = 0, size = 0;
        if (RegPlatformQuery(key, kPending, &type, nullptr, &size) && size) {
            std::string list(size, '\0');
            RegPlatformQuery(key, kPending, &type, &list[0], &size);
            std::vector<std::string> items;
            for (size_t pos = 0; pos < list.size();) {
                size_t end = list.find('\0', pos);
                if (end == std::string::npos) end = list.size();
                items.push_back(list.substr(pos, end - pos));
                pos = end + 1;
            }
            // Pairs up to the closing empty string ("\??\from", then
            // "!\??\to" or "" for a deletion).
            for (size_t i = 0; i + 1 < items.size() && !items[i].empty(); i += 2) {
                std::string from = items[i].substr(items[i].compare(0, 4, "\\??\\") == 0 ? 4 : 0);
                std::string to = items[i + 1];
                if (to.compare(0, 5, "!\\??\\") == 0) to = to.substr(5);
                if (to.empty()) ::remove(Native(from).c_str());
                else ::rename(Native(from).c_str(), Native(to).c_str());
            }
            RegPlatformDeleteValue(key, kPending);
        }
        RegPlatformClose(key);
    }
    std::string ini = win + "\\wininit.ini";
    if (KOsPathKind(ini.c_str()) != 1) return;
    std::string text = GetFile(ini);
    bool inRename = false;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inRename = strcasecmp(line.c_str(), "[Rename]") == 0;
            continue;
        }
        size_t eq = line.find('=');
        if (!inRename || eq == std::string::npos) continue;
        std::string target = line.substr(0, eq), from = line.substr(eq + 1);
        if (strcasecmp(target.c_str(), "NUL") == 0) ::remove(Native(from).c_str());
        else ::rename(Native(from).c_str(), Native(target).c_str());
    }
    ::remove(Native(ini).c_str());
}

namespace {
const FaultInjection* countingFaults = nullptr;
std::vector<long>* noteCallsOut = nullptr;
void NoteWritten(long, bool forced) {
    long n = countingFaults->calls();
    if (forced) noteCallsOut->push_back(n - 1);  // the write before its flush
    noteCallsOut->push_back(n);
}
}  // namespace

// One installation with call failAt failing (0: none); the calls it made.
bool Install(Machine& m, long failAt, long* calls, std::string* failed, const HeldFile* held,
             std::vector<std::string>* boxes, std::vector<long>* noteCalls) {
    ScriptFixture files({{"roll.scr", m.Script()}});
    InstallRun run;
    IScriptParser parser("roll.scr", &run);
    REQUIRE(parser.run() == 1);
    ScriptedUi ui;  // every question answered Cancel, every box OK
    FaultInjection faults(failAt);
    if (held) faults.hold(held->path, held->error, held->after);
    JournalWriteHook oldHook = installSeams.journalWritten;
    if (noteCalls) {
        noteCalls->clear();
        countingFaults = &faults;
        noteCallsOut = noteCalls;
        installSeams.journalWritten = NoteWritten;
    }
    m.restartFiles.clear();
    bool ok = PerformInstall(&parser.plan(), run);
    m.restartFiles = run.restartFiles;
    if (noteCalls) installSeams.journalWritten = oldHook;
    if (boxes)
        for (const ShownBox& b : ui.boxes()) boxes->push_back(b.text);
    *calls = faults.calls();
    *failed = faults.failed();
    return ok;
}

std::string SnapshotDigest(const std::string& data) { return Digest(data); }
std::string SnapshotFileBytes(const std::string& data) {
    bool text = data.size() <= 80 && data.find_first_of(std::string("\0\x01\x02\x03\x1a", 5)) == std::string::npos;
    return text ? data : Digest(data);
}

// A success after a failed deletion of a kept copy leaves that copy: the
// installation is complete, nothing is lost.
std::string WithoutKeptCopies(const std::string& snapshot) {
    std::string out;
    size_t pos = 0;
    while (pos < snapshot.size()) {
        size_t end = snapshot.find('\n', pos);
        std::string line = snapshot.substr(pos, end - pos + 1);
        if (line.find(".~k") == std::string::npos || line.compare(0, 5, "file ") != 0) out += line;
        pos = end + 1;
    }
    return out;
}
