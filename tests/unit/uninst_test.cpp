// The uninstaller's library: the uninstall data file decoder (every kind,
// damaged and foreign files refused) and the removal engine over an
// in-memory machine (order across installations, repeats, key flags,
// directories only when empty, files in use at the restart, shared
// libraries counted down, the uninstaller and its data file, and a failure
// of every system call in turn).
#include <doctest/doctest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "uninst/uninst_check.h"
#include "uninst/uninst_cmdline.h"
#include "uninst/uninst_data.h"
#include "uninst/uninst_ini.h"
#include "uninst/uninst_journal.h"
#include "uninst/uninst_remove.h"

namespace {
const uint32_t HKLM = 0x80000002u, HKCU = 0x80000001u;

std::string Dword(uint32_t v) {
    char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return std::string(b, 4);
}
std::string Str(const std::string& s) { return Dword(uint32_t(s.size() + 1)) + s + std::string(1, '\0'); }
std::string Header() { return std::string(uninstHeader, UNINST_HEADER_SIZE); }
std::string PathRec(uint32_t kind, const std::string& p) { return Dword(kind) + Str(p); }
std::string KeyRec(uint32_t root, const std::string& k, uint32_t flags) {
    return Dword(UNINST_KEY) + Dword(root) + Str(k) + Dword(flags);
}
std::string ValueRec(uint32_t root, const std::string& k, const std::string& n, uint32_t type, const std::string& d) {
    return Dword(UNINST_VALUE) + Dword(root) + Str(k) + Str(n) + Dword(type) + Dword(uint32_t(d.size())) + d;
}

int Decode(const std::string& file, std::vector<UninstRecord>* out) {
    return UninstDecodeAll(reinterpret_cast<const unsigned char*>(file.data()), file.size(), out);
}

// ---- The in-memory machine ----
std::string Lower(std::string s) {
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}
struct Machine {
    std::set<std::string> files, dirs, inUse;                   // lower-case paths
    std::map<std::string, std::map<std::string, uint32_t>> keys;  // "root\key" -> value -> number
    std::map<std::string, std::map<std::string, std::string>> strings;  // "root\key" -> value -> text
    bool windowsNT = true;
    std::vector<std::string> restart;
    bool restartDirs = true;  // the NT family removes empty directories at the restart
    bool restartRefused = false;  // no deletion at the restart can be requested
    int calls = 0, failAt = 0;  // failAt k: the k-th call fails (0: none)
    uint32_t error = 0;
};
Machine m;

bool Call() {
    ++m.calls;
    if (m.failAt && m.calls == m.failAt) {
        m.error = 1117;
        return false;
    }
    return true;
}
std::string K(uint32_t root, const char* key) { return std::to_string(root) + "\\" + Lower(key); }
std::string Parent(const std::string& p) { return p.substr(0, p.rfind('\\')); }

bool FakeDeleteFile(const char* p) {
    if (!Call()) return false;
    std::string l = Lower(p);
    if (m.inUse.count(l)) return m.error = 32, false;
    if (!m.files.erase(l)) return m.error = 2, false;
    return true;
}
bool FakeDeleteAtRestart(const char* p) {
    if (!Call()) return false;
    if (m.restartRefused || (m.dirs.count(Lower(p)) && !m.restartDirs)) return m.error = 87, false;
    m.restart.push_back(Lower(p));
    return true;
}
bool HasChildren(const std::string& d) {
    for (auto* set : {&m.files, &m.dirs})
        for (const std::string& f : *set)
            if (Parent(f) == d) return true;
    return false;
}
bool FakeRemoveDir(const char* p) {
    if (!Call()) return false;
    std::string l = Lower(p);
    if (!m.dirs.count(l)) return m.error = 3, false;
    if (HasChildren(l)) return m.error = 145, false;
    m.dirs.erase(l);
    return true;
}
bool FakeListDir(const char* p, std::vector<std::string>* names) {
    if (!Call()) return false;
    names->clear();
    for (auto* set : {&m.files, &m.dirs})
        for (const std::string& f : *set)
            if (Parent(f) == Lower(p)) names->push_back(f.substr(f.rfind('\\') + 1));
    return true;
}
bool FakeDeleteValue(uint32_t root, const char* key, const char* name) {
    if (!Call()) return false;
    auto k = m.keys.find(K(root, key));
    if (k != m.keys.end()) k->second.erase(Lower(name));
    auto t = m.strings.find(K(root, key));
    if (t != m.strings.end()) t->second.erase(Lower(name));
    return true;
}
bool FakeDeleteKeyTree(uint32_t root, const char* key) {
    if (!Call()) return false;
    std::string k = K(root, key);
    for (auto i = m.keys.begin(); i != m.keys.end();)
        i = (i->first == k || i->first.compare(0, k.size() + 1, k + "\\") == 0) ? m.keys.erase(i) : std::next(i);
    return true;
}
bool FakeDeleteEmptyKey(uint32_t root, const char* key, bool* deleted) {
    if (!Call()) return false;
    std::string k = K(root, key);
    *deleted = false;
    auto i = m.keys.find(k);
    if (i == m.keys.end() || !i->second.empty() || !m.strings[k].empty()) return true;
    m.strings.erase(k);
    for (auto& other : m.keys)
        if (other.first.compare(0, k.size() + 1, k + "\\") == 0) return true;
    m.keys.erase(i);
    *deleted = true;
    return true;
}
bool FakeReadDword(uint32_t root, const char* key, const char* name, uint32_t* v) {
    if (!Call()) return false;
    auto k = m.keys.find(K(root, key));
    if (k == m.keys.end() || !k->second.count(Lower(name))) return m.error = 2, false;
    *v = k->second[Lower(name)];
    return true;
}
bool FakeWriteDword(uint32_t root, const char* key, const char* name, uint32_t v) {
    if (!Call()) return false;
    m.keys[K(root, key)][Lower(name)] = v;
    return true;
}
uint32_t FakeLastError() { return m.error; }
bool FakeListStrings(uint32_t root, const char* key, std::vector<std::pair<std::string, std::string>>* values) {
    if (!Call()) return false;
    values->clear();
    if (!m.keys.count(K(root, key))) return m.error = 2, false;
    for (const auto& v : m.strings[K(root, key)]) values->push_back(v);
    return true;
}
bool FakeIsWindowsNT() { return Call() && m.windowsNT; }

const UninstSystem kFake = {FakeDeleteFile,    FakeDeleteAtRestart,
                            FakeRemoveDir,      FakeListDir,       FakeDeleteValue,     FakeDeleteKeyTree,
                            FakeDeleteEmptyKey, FakeReadDword,     FakeWriteDword,      FakeLastError,
                            FakeListStrings,    FakeIsWindowsNT};

// A machine with the files and directories named (directories end in \).
void Setup(std::initializer_list<const char*> paths) {
    m = Machine();
    for (const char* p : paths) {
        std::string l = Lower(p);
        if (l.back() == '\\') m.dirs.insert(l.substr(0, l.size() - 1));
        else m.files.insert(l);
    }
}

// What is left of a set of paths once the restart has deleted its share.
std::set<std::string> AfterRestart(std::set<std::string> paths, const Machine& machine = m) {
    for (const std::string& p : machine.restart) paths.erase(p);
    return paths;
}

UninstReport Remove(const std::string& file, UninstOptions options = UninstOptions()) {
    std::vector<UninstRecord> records;
    REQUIRE(Decode(file, &records) == UNINST_END);
    UninstReport report;
    UninstRemove(records, kFake, options, &report);
    return report;
}

const std::string kShared = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// One product: two files, its directory, a key with a value, a shortcut.
std::string Product(const char* dir, const char* key) {
    std::string d = dir;
    return PathRec(UNINST_DIR, "C:\\P") + PathRec(UNINST_DIR, d) + PathRec(UNINST_FILE, d + "\\a.exe") +
           PathRec(UNINST_FILE, d + "\\b.txt") + KeyRec(HKLM, key, 0) +
           ValueRec(HKLM, key, "Dir", 1, d + std::string(1, '\0')) + PathRec(UNINST_DIR, "C:\\M") +
           PathRec(UNINST_LINK, "C:\\M\\a.lnk");
}
}  // namespace

TEST_CASE("the decoder reads every record kind with its fields") {
    std::string file = Header() + PathRec(1, "C:\\Ed\\a.txt") + PathRec(2, "C:\\Ed") + PathRec(3, "\\\\srv\\m\\Ed.lnk") +
                       KeyRec(HKLM, "Software\\P", 5) + ValueRec(HKCU, "Software\\P", "", 1, std::string("x\0", 2)) +
                       ValueRec(HKCU, "Software\\P", "B", 3, "");
    std::vector<UninstRecord> r;
    REQUIRE(Decode(file, &r) == UNINST_END);
    REQUIRE(r.size() == 6);
    CHECK(r[0].kind == 1);
    CHECK(r[0].path == "C:\\Ed\\a.txt");
    CHECK(r[0].offset == 31);
    CHECK(r[2].path == "\\\\srv\\m\\Ed.lnk");
    CHECK(r[3].root == HKLM);
    CHECK(r[3].flags == 5);
    CHECK(r[4].name == "");
    CHECK(r[4].data == std::string("x\0", 2));
    CHECK(r[5].type == 3);
    CHECK(r[5].data.empty());
    CHECK(Decode(Header(), &r) == UNINST_END);
    CHECK(r.empty());
}

TEST_CASE("damaged and foreign files are refused whole") {
    std::string good = PathRec(1, "C:\\Ed\\a.txt");
    struct Case {
        std::string what;
        std::string file;
        int error;
    } cases[] = {
        {"empty file", "", UNINST_E_HEADER},
        {"another header", "Korvanith Uninstall Data File\x1b" + std::string(1, '\0') + good, UNINST_E_HEADER},
        {"header cut short", Header().substr(0, 30), UNINST_E_HEADER},
        {"kind cut short", Header() + good + "\x01\x00", UNINST_E_SHORT},
        {"string longer than the file", Header() + Dword(1) + Dword(50) + "C:\\a", UNINST_E_SHORT},
        {"unknown kind", Header() + good + Dword(9), UNINST_E_KIND},
        {"string without its NUL", Header() + Dword(1) + Dword(4) + "C:\\a", UNINST_E_STRING},
        {"string with a NUL inside", Header() + Dword(1) + Dword(6) + std::string("C:\\\0a\0", 6), UNINST_E_STRING},
        {"string of length 0", Header() + Dword(1) + Dword(0), UNINST_E_STRING},
        {"string of 4096 bytes", Header() + PathRec(1, "C:\\" + std::string(4092, 'a')), UNINST_E_STRING},
        {"relative path", Header() + PathRec(1, "Ed\\a.txt"), UNINST_E_PATH},
        {"drive without backslash", Header() + PathRec(2, "C:Ed"), UNINST_E_PATH},
        {"empty path", Header() + PathRec(1, ""), UNINST_E_PATH},
        {"network path with an empty server name", Header() + PathRec(1, "\\\\\\x"), UNINST_E_PATH},
        {"network path of two backslashes", Header() + PathRec(3, "\\\\"), UNINST_E_PATH},
        {"unknown root", Header() + KeyRec(0x80000004u, "Software\\P", 0), UNINST_E_ROOT},
        {"key path with a leading backslash", Header() + KeyRec(HKLM, "\\Software", 0), UNINST_E_PATH},
        {"empty key path", Header() + KeyRec(HKLM, "", 0), UNINST_E_PATH},
        {"value data cut short", Header() + ValueRec(HKLM, "S\\P", "n", 3, "abcd").substr(0, 32), UNINST_E_SHORT},
        {"key flags missing", Header() + KeyRec(HKLM, "S\\P", 0).substr(0, 18), UNINST_E_SHORT},
        // Paths that leave the folders they name, or name no file at all.
        {"a .. component", Header() + PathRec(1, "C:\\P\\..\\Windows\\system32\\a.dll"), UNINST_E_PATH},
        {"a .. component last", Header() + PathRec(2, "C:\\P\\Ed\\.."), UNINST_E_PATH},
        {"a .. behind a slash", Header() + PathRec(1, "C:\\P/../Windows\\a.dll"), UNINST_E_PATH},
        {"a . component", Header() + PathRec(1, "C:\\P\\.\\a.txt"), UNINST_E_PATH},
        {".. with a trailing blank", Header() + PathRec(1, "C:\\P\\.. \\a.txt"), UNINST_E_PATH},
        {"blanks alone", Header() + PathRec(1, "C:\\P\\   \\a.txt"), UNINST_E_PATH},
        {"three dots", Header() + PathRec(1, "C:\\P\\...\\a.txt"), UNINST_E_PATH},
        {"an empty component", Header() + PathRec(1, "C:\\P\\\\a.txt"), UNINST_E_PATH},
        {"a trailing backslash", Header() + PathRec(2, "C:\\P\\"), UNINST_E_PATH},
        {"a drive's root", Header() + PathRec(2, "C:\\"), UNINST_E_PATH},
        {"a stream", Header() + PathRec(1, "C:\\P\\a.txt:s"), UNINST_E_PATH},
        {"a control character", Header() + PathRec(1, "C:\\P\\a\x01.txt"), UNINST_E_PATH},
        {"an empty UNC server", Header() + PathRec(1, "\\\\\\x"), UNINST_E_PATH},
        {"an empty UNC share", Header() + PathRec(1, "\\\\srv\\\\x"), UNINST_E_PATH},
        {"a UNC server alone", Header() + PathRec(2, "\\\\srv"), UNINST_E_PATH},
        {"a UNC share with ..", Header() + PathRec(1, "\\\\srv\\m\\..\\x"), UNINST_E_PATH},
        {"a device path", Header() + PathRec(1, "\\\\.\\C:\\a.txt"), UNINST_E_PATH},
        {"a long device path", Header() + PathRec(1, "\\\\?\\C:\\a.txt"), UNINST_E_PATH},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        std::vector<UninstRecord> r(1);
        CHECK(Decode(c.file, &r) == c.error);
        CHECK(r.empty());
    }
    // The decoder goes on repeating its error; it never reads past the end.
    std::string cut = Header() + good + Dword(1);
    UninstDecoder d(reinterpret_cast<const unsigned char*>(cut.data()), cut.size());
    UninstRecord rec;
    CHECK(d.Next(&rec) == UNINST_RECORD);
    CHECK(d.Next(&rec) == UNINST_E_SHORT);
    CHECK(d.Next(&rec) == UNINST_E_SHORT);
}

TEST_CASE("paths with dots inside names and UNC paths with a share decode") {
    std::vector<UninstRecord> r;
    CHECK(Decode(Header() + PathRec(1, "C:\\P\\a.b\\..x\\.y") + PathRec(3, "\\\\srv\\m\\a.lnk") +
                     PathRec(2, "C:\\P\\x."),
                 &r) == UNINST_END);
    CHECK(r.size() == 3);
}

TEST_CASE("a data file is acted on only when it matches the setup's check: forged and altered ones remove nothing") {
    const std::string data = "C:\\P\\Ed\\uninstall.dat";
    const std::string genuine = Header() + Product("C:\\P\\Ed", "Software\\Ed");
    const std::string check = UninstCheckOf(genuine.data(), genuine.size());
    const std::string other = Header() + PathRec(UNINST_FILE, "C:\\Q\\q.exe");
    const std::string otherCheck = UninstCheckOf(other.data(), other.size());
    auto fill = [&] {
        Setup({"C:\\P\\", "C:\\P\\Ed\\", "C:\\P\\Ed\\a.exe", "C:\\P\\Ed\\b.txt", "C:\\M\\",
               "C:\\M\\a.lnk", "C:\\P\\Ed\\uninstall.dat", "C:\\Windows\\", "C:\\Windows\\system32\\",
               "C:\\Windows\\system32\\kernel32.dll"});
        m.keys[K(HKLM, "Software\\Ed")]["dir"] = 0;
        m.keys[K(HKLM, "Software\\Microsoft\\Windows")]["x"] = 1;
        m.keys[K(HKLM, uninstCheckKey)][Lower(data)] = 0;
    };
    // As the uninstaller does it: decoded and proven whole, else nothing.
    auto removeChecked = [&](const std::string& file, const std::string* stored, int* result) {
        std::vector<UninstRecord> records;
        *result = UninstReadChecked(reinterpret_cast<const unsigned char*>(file.data()), file.size(), stored, &records);
        if (*result < 0) {
            CHECK(records.empty());
            return;
        }
        UninstOptions o;
        o.dataPath = data;
        o.checkName = data;
        UninstReport report;
        CHECK(UninstRemove(records, kFake, o, &report));
    };
    std::string changed = genuine;
    changed[55] ^= 0x20;  // a letter of a path: it still decodes
    std::string dotted = Header() + PathRec(UNINST_FILE, "C:\\P\\Ed\\..\\..\\Windows\\system32\\kernel32.dll");
    std::string dottedCheck = UninstCheckOf(dotted.data(), dotted.size());
    std::string emptyServer = Header() + PathRec(UNINST_FILE, "\\\\\\x");
    std::string emptyServerCheck = UninstCheckOf(emptyServer.data(), emptyServer.size());
    std::string cut = check.substr(0, 62);
    std::string upper = check;
    for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        std::string file;
        const std::string* stored;
        int error;
    } cases[] = {
        {"records appended", genuine + PathRec(UNINST_FILE, "C:\\Windows\\system32\\kernel32.dll"), &check,
         UNINST_E_CHECK},
        {"a killsub of a key the installation did not create appended",
         genuine + KeyRec(HKLM, "Software\\Microsoft\\Windows", UNINST_KEY_KILLSUB | UNINST_KEY_CREATED), &check,
         UNINST_E_CHECK},
        {"a byte changed", changed, &check, UNINST_E_CHECK},
        {"a record taken out", Header() + Product("C:\\P\\Ed", "Software\\Ed").substr(13), &check, UNINST_E_CHECK},
        {"the check missing", genuine, nullptr, UNINST_E_UNCHECKED},
        {"the check of another file", genuine, &otherCheck, UNINST_E_CHECK},
        {"another file under this one's check", other, &check, UNINST_E_CHECK},
        {"a check that is no check", genuine, &data, UNINST_E_CHECK},
        {"a check cut short", genuine, &cut, UNINST_E_CHECK},
        {"a path with .., its check matching", dotted, &dottedCheck, UNINST_E_PATH},
        {"an empty UNC server, its check matching", emptyServer, &emptyServerCheck, UNINST_E_PATH},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.what));
        fill();
        Machine before = m;
        int result = 0;
        removeChecked(c.file, c.stored, &result);
        CHECK(result == c.error);
        CHECK(m.calls == 0);
        CHECK(m.files == before.files);
        CHECK(m.dirs == before.dirs);
        CHECK(m.keys == before.keys);
    }
    // The genuine file (its check in either case of hex) is removed as
    // before, the check with it; the key of another program stays.
    for (const std::string* stored : {&check, static_cast<const std::string*>(&upper)}) {
        fill();
        int result = 0;
        removeChecked(genuine, stored, &result);
        CHECK(result == UNINST_END);
        CHECK(m.files == std::set<std::string>{"c:\\windows\\system32\\kernel32.dll"});
        CHECK(m.dirs == std::set<std::string>{"c:\\windows", "c:\\windows\\system32"});
        CHECK(m.keys.size() == 1);
        CHECK(m.keys.count(K(HKLM, "Software\\Microsoft\\Windows")) == 1);
    }
    // A data file in use goes at the restart: its check goes now. (One that
    // stays for good keeps it: the failure of each call in turn, below.)
    fill();
    m.inUse.insert(Lower(data));
    int result = 0;
    removeChecked(genuine, &check, &result);
    CHECK(result == UNINST_END);
    CHECK(std::find(m.restart.begin(), m.restart.end(), Lower(data)) != m.restart.end());
    CHECK(m.keys.count(K(HKLM, uninstCheckKey)) == 0);
}

TEST_CASE("one installation is removed: files, shortcut, value, key, empty directories") {
    Setup({"C:\\P\\", "C:\\P\\Ed\\", "C:\\P\\Ed\\a.exe", "C:\\P\\Ed\\b.txt", "C:\\M\\", "C:\\M\\a.lnk"});
    m.keys[K(HKLM, "Software\\Ed")]["dir"] = 0;
    UninstReport r = Remove(Header() + Product("C:\\P\\Ed", "Software\\Ed"));
    CHECK(r.failed.empty());
    CHECK(m.files.empty());
    CHECK(m.dirs.empty());
    CHECK(m.keys.empty());
    CHECK(r.kept.empty());
    CHECK(r.scheduled.empty());
    CHECK(r.removed == 8);
}

TEST_CASE("a folder holding a file of the user's stays, with its parents, and is reported") {
    Setup({"C:\\P\\", "C:\\P\\Ed\\", "C:\\P\\Ed\\a.exe", "C:\\P\\Ed\\mine.kvm", "C:\\M\\"});
    Remove(Header() + Product("C:\\P\\Ed", "Software\\Ed"));
    UninstReport r = Remove(Header() + Product("C:\\P\\Ed", "Software\\Ed"));
    CHECK(m.files == std::set<std::string>{"c:\\p\\ed\\mine.kvm"});
    CHECK(m.dirs == std::set<std::string>{"c:\\p", "c:\\p\\ed"});
    CHECK(r.kept == std::vector<std::string>{"C:\\P\\Ed"});
    // The outer level held no installed file: not worth a word.
    CHECK(r.left == std::vector<std::string>{"C:\\P"});
    CHECK(r.failed.empty());
}

TEST_CASE("registry keys: persistent stays, killsub takes everything below, others only when empty") {
    struct Case {
        const char* what;
        uint32_t flags;
        bool extraValue;  // a value the installation did not record
        bool keyGone;
    } cases[] = {
        {"plain, empty", 0, false, true},
        {"plain, holding another value", 0, true, false},
        {"created (existed before)", UNINST_KEY_CREATED, false, true},
        {"killsub with another value and a subkey", UNINST_KEY_KILLSUB, true, true},
        {"persistent", UNINST_KEY_PERSISTENT, false, false},
        {"persistent killsub", UNINST_KEY_PERSISTENT | UNINST_KEY_KILLSUB, true, false},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        Setup({});
        m.keys[K(HKLM, "S\\P")]["v"] = 1;
        if (c.extraValue) m.keys[K(HKLM, "S\\P")]["other"] = 2;
        if (c.flags & UNINST_KEY_KILLSUB) m.keys[K(HKLM, "S\\P\\Sub")]["x"] = 3;
        UninstReport r = Remove(Header() + KeyRec(HKLM, "S\\P", c.flags) + ValueRec(HKLM, "S\\P", "v", 4, Dword(1)));
        CHECK(r.failed.empty());
        CHECK(m.keys.count(K(HKLM, "S\\P")) == (c.keyGone ? 0u : 1u));
        if (!c.keyGone) CHECK(m.keys[K(HKLM, "S\\P")].count("v") == 0);  // the value goes in every case
        if (c.flags & UNINST_KEY_KILLSUB && c.keyGone) CHECK(m.keys.count(K(HKLM, "S\\P\\Sub")) == 0);
    }
}

TEST_CASE("two installations in one file are removed last first, repeats once and without error") {
    Setup({"C:\\P\\", "C:\\P\\Ed\\", "C:\\P\\Ed\\a.exe", "C:\\P\\Ed\\b.txt", "C:\\P\\Ed\\extra\\",
           "C:\\P\\Ed\\extra\\c.txt", "C:\\M\\", "C:\\M\\a.lnk"});
    m.inUse.insert("c:\\p\\ed\\b.txt");
    // The second installation repeats the first (a reinstallation) and adds
    // a folder below the first one's directory.
    std::string second = Product("C:\\P\\Ed", "Software\\Ed") + PathRec(UNINST_DIR, "C:\\P\\Ed\\extra") +
                         PathRec(UNINST_FILE, "C:\\P\\Ed\\extra\\c.txt");
    std::vector<std::string> order;
    std::vector<UninstRecord> records;
    REQUIRE(Decode(Header() + Product("C:\\P\\Ed", "Software\\Ed") + second, &records) == UNINST_END);
    UninstReport r;
    UninstRemove(records, kFake, UninstOptions(), &r,
                 [](void* c, size_t, size_t, const char* what) {
                     auto* o = static_cast<std::vector<std::string>*>(c);
                     if (*what) o->push_back(what);
                 },
                 &order);
    CHECK(r.failed.empty());
    // The file in use is deleted at the restart once, not twice.
    // Its folders hold nothing else: they go at the restart after it.
    CHECK(m.restart == std::vector<std::string>{"c:\\p\\ed\\b.txt", "c:\\p\\ed", "c:\\p"});
    CHECK(r.scheduled == std::vector<std::string>{"C:\\P\\Ed\\b.txt", "C:\\P\\Ed", "C:\\P"});
    // Newest first, then the directories deepest first.
    std::vector<std::string> want = {"C:\\P\\Ed\\extra\\c.txt", "C:\\M\\a.lnk", "Dir", "Software\\Ed",
                                     "C:\\P\\Ed\\b.txt", "C:\\P\\Ed\\a.exe", "C:\\P\\Ed\\extra",
                                     "C:\\P\\Ed", "C:\\M", "C:\\P"};
    CHECK(order == want);
    CHECK(m.dirs == std::set<std::string>{"c:\\p", "c:\\p\\ed"});  // until the restart
    CHECK(r.kept.empty());
}

TEST_CASE("files in use: at the restart; their folder too, unless the system cannot remove folders then") {
    for (bool nt : {true, false}) {
        CAPTURE(nt);
        Setup({"C:\\P\\", "C:\\P\\Ed\\", "C:\\P\\Ed\\a.exe"});
        m.restartDirs = nt;
        m.inUse.insert("c:\\p\\ed\\a.exe");
        UninstReport r = Remove(Header() + PathRec(2, "C:\\P\\Ed") + PathRec(1, "C:\\P\\Ed\\a.exe"));
        CHECK(r.failed.empty());
        CHECK(r.scheduled.front() == "C:\\P\\Ed\\a.exe");
        CHECK(r.scheduled.size() == (nt ? 2u : 1u));
        // Where it cannot go at the restart, it stays, but it holds nothing
        // of the user's: the summary does not name it.
        CHECK(r.kept.empty());
        CHECK(r.left.size() == (nt ? 0u : 1u));
    }
}

TEST_CASE("the uninstaller and its data file: the helper takes the program and its emptied folders, else the restart") {
    // The program's own image cannot be deleted while it runs. With a
    // helper it goes after the program has ended, with the folders that
    // held nothing else (deepest first), on either system; without one at
    // the restart, with its folders where the system can remove them then.
    struct Case {
        const char* what;
        bool helper, restartDirs;
        std::vector<std::string> afterExit, restart, left;
    } cases[] = {
        {"helper", true, true, {"C:\\P\\Ed\\KVOEUninst.exe", "C:\\P\\Ed", "C:\\P"}, {}, {}},
        {"helper, folders not removable at the restart", true, false,
         {"C:\\P\\Ed\\KVOEUninst.exe", "C:\\P\\Ed", "C:\\P"}, {}, {}},
        {"no helper", false, true, {}, {"c:\\p\\ed\\kvoeuninst.exe", "c:\\p\\ed", "c:\\p"}, {}},
        {"no helper, folders not removable at the restart", false, false, {}, {"c:\\p\\ed\\kvoeuninst.exe"},
         {"C:\\P\\Ed", "C:\\P"}},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.what));
        Setup({"C:\\P\\", "C:\\P\\Ed\\", "C:\\P\\Ed\\a.exe", "C:\\P\\Ed\\KVOEUninst.exe", "C:\\P\\Ed\\uninstall.dat"});
        m.restartDirs = c.restartDirs;
        UninstOptions o;
        o.selfPath = "C:\\P\\Ed\\KVOEUninst.exe";
        o.dataPath = "C:\\P\\Ed\\uninstall.dat";
        o.helper = c.helper;
        UninstReport r = Remove(Header() + PathRec(2, "C:\\P") + PathRec(2, "C:\\P\\Ed") +
                                    PathRec(1, "C:\\P\\Ed\\a.exe") + PathRec(1, "C:\\P\\Ed\\KVOEUninst.exe"),
                                o);
        CHECK(r.failed.empty());
        CHECK(m.files == std::set<std::string>{"c:\\p\\ed\\kvoeuninst.exe"});
        CHECK(r.afterExit == c.afterExit);
        CHECK(m.restart == c.restart);
        CHECK(r.left == c.left);
        // Nothing of it is news for the summary.
        CHECK(r.scheduled.empty());
        CHECK(r.kept.empty());
        // The helper's part, once the program has ended.
        if (c.helper) {
            std::vector<std::string> dirs(r.afterExit.begin() + 1, r.afterExit.end());
            CHECK(UninstFinish(kFake, r.afterExit[0], dirs, "C:\\T\\KVU1.tmp"));
            CHECK(m.files.empty());
            CHECK(m.dirs.empty());
            CHECK(m.restart == std::vector<std::string>{"c:\\t\\kvu1.tmp"});
        }
    }
    // Beside a file of the user's only that folder is named; its parent
    // stays without a word (it holds the kept folder, the program, and a
    // folder whose file in use goes at the restart, itself with it where
    // the system can).
    for (bool nt : {true, false}) {
        CAPTURE(nt);
        Setup({"C:\\P\\", "C:\\P\\Ed\\", "C:\\P\\Ed\\KVOEUninst.exe", "C:\\P\\Ed\\maps\\",
               "C:\\P\\Ed\\maps\\mine.kvm", "C:\\P\\Ed\\maps\\a.kvm", "C:\\P\\Ed\\docs\\", "C:\\P\\Ed\\docs\\readme.txt"});
        m.inUse.insert("c:\\p\\ed\\docs\\readme.txt");
        m.restartDirs = nt;
        UninstOptions o;
        o.selfPath = "C:\\P\\Ed\\KVOEUninst.exe";
        o.helper = true;
        UninstReport r = Remove(Header() + PathRec(2, "C:\\P") + PathRec(2, "C:\\P\\Ed") + PathRec(2, "C:\\P\\Ed\\maps") +
                                    PathRec(1, "C:\\P\\Ed\\maps\\a.kvm") + PathRec(2, "C:\\P\\Ed\\docs") +
                                    PathRec(1, "C:\\P\\Ed\\docs\\readme.txt"),
                                o);
        CHECK(r.failed.empty());
        CHECK(r.kept == std::vector<std::string>{"C:\\P\\Ed\\maps"});
        CHECK(r.afterExit == std::vector<std::string>{"C:\\P\\Ed\\KVOEUninst.exe"});
        CHECK(r.scheduled.front() == "C:\\P\\Ed\\docs\\readme.txt");
        std::vector<std::string> left = {"C:\\P\\Ed", "C:\\P"};
        if (!nt) left.insert(left.begin(), "C:\\P\\Ed\\docs");
        CHECK(r.left == left);
    }
}

TEST_CASE("a data file that cannot be deleted at the end is reported and scheduled once") {
    // Two installations appended to the file, each recording it: it is
    // still taken once, at the end, after everything else.
    const std::string data = "C:\\P\\Ed\\uninstall.dat";
    const std::string one = PathRec(2, "C:\\P") + PathRec(2, "C:\\P\\Ed") + PathRec(1, "C:\\P\\Ed\\a.exe") +
                            PathRec(1, "C:\\P\\Ed\\UNINSTALL.DAT");
    struct Case {
        const char* what;
        bool refused;
        int scheduled, failed;
    } cases[] = {{"in use: at the restart", false, 1, 0}, {"in use, and the restart refuses it", true, 0, 1}};
    for (const Case& c : cases) {
        CAPTURE(std::string(c.what));
        Setup({"C:\\P\\", "C:\\P\\Ed\\", "C:\\P\\Ed\\a.exe", "C:\\P\\Ed\\uninstall.dat"});
        m.inUse.insert(Lower(data));
        m.restartRefused = c.refused;
        UninstOptions o;
        o.dataPath = data;
        UninstReport r = Remove(Header() + one + one, o);
        auto named = [&](const std::vector<std::string>& list) {
            return std::count_if(list.begin(), list.end(),
                                 [&](const std::string& s) { return Lower(s).find(Lower(data)) == 0; });
        };
        CHECK(named(r.scheduled) == c.scheduled);
        CHECK(named(m.restart) == (c.refused ? 0 : 1));
        CHECK(named(r.failed) == c.failed);
        CHECK(named(r.quiet) == 0);
        CHECK(m.files == std::set<std::string>{Lower(data)});
    }
}

TEST_CASE("the helper: the image tried again while held, then at the restart; a failure of any call in turn") {
    const std::vector<std::string> dirs = {"C:\\P\\Ed", "C:\\P"};
    auto fill = [] { Setup({"C:\\P\\", "C:\\P\\Ed\\", "C:\\P\\Ed\\KVOEUninst.exe", "C:\\T\\", "C:\\T\\KVU1.tmp"}); };
    // Held (the system has not let go of the ended program yet): tried
    // again after each pause, then it goes.
    static int pauses;
    pauses = 0;
    fill();
    m.inUse.insert("c:\\p\\ed\\kvoeuninst.exe");
    CHECK(UninstFinish(kFake, "C:\\P\\Ed\\KVOEUninst.exe", dirs, "C:\\T\\KVU1.tmp", 3, [] {
        if (++pauses == 2) m.inUse.clear();
    }));
    CHECK(pauses == 2);
    CHECK(m.dirs == std::set<std::string>{"c:\\t"});
    // Held for good: it and its folders go at the restart.
    fill();
    m.inUse.insert("c:\\p\\ed\\kvoeuninst.exe");
    CHECK(UninstFinish(kFake, "C:\\P\\Ed\\KVOEUninst.exe", dirs, "C:\\T\\KVU1.tmp", 3, [] {}));
    CHECK(m.restart == std::vector<std::string>{"c:\\p\\ed\\kvoeuninst.exe", "c:\\p\\ed", "c:\\p", "c:\\t\\kvu1.tmp"});
    // Something put into a folder meanwhile: that folder and its parent stay.
    fill();
    m.files.insert("c:\\p\\ed\\new.txt");
    CHECK(UninstFinish(kFake, "C:\\P\\Ed\\KVOEUninst.exe", dirs, "C:\\T\\KVU1.tmp"));
    CHECK(m.dirs == std::set<std::string>{"c:\\p", "c:\\p\\ed", "c:\\t"});
    // Each call failing in turn: the image goes at the restart instead, a
    // folder that could not be removed stays with its parents (no failure:
    // the helper leaves what it cannot remove as it is), a copy that cannot
    // be scheduled is reported.
    fill();
    CHECK(UninstFinish(kFake, "C:\\P\\Ed\\KVOEUninst.exe", dirs, "C:\\T\\KVU1.tmp"));
    REQUIRE(m.calls == 4);
    struct Fault {
        int k;
        bool ok;
        std::set<std::string> left;  // after the restart, but for C:\T
    } faults[] = {
        {1, true, {}},
        {2, true, {"c:\\p\\ed", "c:\\p"}},
        {3, true, {"c:\\p"}},
        {4, false, {"c:\\t\\kvu1.tmp"}},
    };
    for (const Fault& f : faults) {
        CAPTURE(f.k);
        fill();
        m.failAt = f.k;
        CHECK(UninstFinish(kFake, "C:\\P\\Ed\\KVOEUninst.exe", dirs, "C:\\T\\KVU1.tmp") == f.ok);
        std::set<std::string> left = AfterRestart(m.files), leftDirs = AfterRestart(m.dirs);
        left.insert(leftDirs.begin(), leftDirs.end());
        left.erase("c:\\t");
        CHECK(left == f.left);
    }
}

TEST_CASE("a shared library stays until the last product that counted it is removed") {
    const char* lib = "C:\\WINDOWS\\SYSTEM\\kvoelib.dll";
    std::string rec = ValueRec(HKLM, kShared, lib, 4, Dword(1));
    Setup({"C:\\WINDOWS\\SYSTEM\\kvoelib.dll"});
    m.keys[K(HKLM, kShared.c_str())][Lower(lib)] = 2;
    UninstReport r = Remove(Header() + rec);
    CHECK(r.shared == std::vector<std::string>{lib});
    CHECK(m.files.size() == 1);
    CHECK(m.keys[K(HKLM, kShared.c_str())][Lower(lib)] == 1);
    r = Remove(Header() + rec);
    CHECK(r.failed.empty());
    CHECK(m.files.empty());
    CHECK(m.keys[K(HKLM, kShared.c_str())].count(Lower(lib)) == 0);
    // A reinstallation counted twice: its two records count down twice.
    Setup({"C:\\WINDOWS\\SYSTEM\\kvoelib.dll"});
    m.keys[K(HKLM, kShared.c_str())][Lower(lib)] = 3;
    Remove(Header() + rec + rec);
    CHECK(m.keys[K(HKLM, kShared.c_str())][Lower(lib)] == 1);
    CHECK(m.files.size() == 1);
    // No count at all: nobody knows who uses it; it stays.
    Setup({"C:\\WINDOWS\\SYSTEM\\kvoelib.dll"});
    r = Remove(Header() + rec);
    CHECK(m.files.size() == 1);
    CHECK(r.failed.empty());
    // Not in place yet (the restart that completes its installation is still
    // to come): deleted at the restart all the same, after it has arrived.
    Setup({});
    m.keys[K(HKLM, kShared.c_str())][Lower(lib)] = 1;
    r = Remove(Header() + rec);
    CHECK(m.restart == std::vector<std::string>{Lower(lib)});
    CHECK(r.scheduled.empty());
    // In use when its count ends: deleted at the restart.
    Setup({"C:\\WINDOWS\\SYSTEM\\kvoelib.dll"});
    m.keys[K(HKLM, kShared.c_str())][Lower(lib)] = 1;
    m.inUse.insert(Lower(lib));
    r = Remove(Header() + rec);
    CHECK(r.scheduled == std::vector<std::string>{lib});
}

TEST_CASE("a failure of any system call is reported, and the removal goes on with the rest") {
    std::string file = Header() + Product("C:\\P\\Ed", "Software\\Ed") +
                       ValueRec(HKLM, kShared, "C:\\S\\l.dll", 4, Dword(1)) + KeyRec(HKCU, "S\\K", 4);
    UninstOptions o;
    o.selfPath = "C:\\P\\Ed\\KVOEUninst.exe";
    o.dataPath = "C:\\P\\Ed\\u.dat";
    o.checkName = o.dataPath;
    auto fill = [] {
        Setup({"C:\\P\\", "C:\\P\\Ed\\", "C:\\P\\Ed\\a.exe", "C:\\P\\Ed\\b.txt", "C:\\M\\", "C:\\M\\a.lnk",
               "C:\\P\\Ed\\KVOEUninst.exe", "C:\\P\\Ed\\u.dat", "C:\\S\\l.dll"});
        m.keys[K(HKLM, uninstCheckKey)]["c:\\p\\ed\\u.dat"] = 0;
        m.keys[K(HKLM, "Software\\Ed")]["dir"] = 0;
        m.keys[K(HKLM, kShared.c_str())]["c:\\s\\l.dll"] = 1;
        m.keys[K(HKCU, "S\\K\\Sub")]["x"] = 1;
        m.inUse.insert("c:\\p\\ed\\b.txt");
    };
    fill();
    UninstReport clean = Remove(file, o);
    REQUIRE(clean.failed.empty());
    int total = m.calls;
    REQUIRE(total > 15);
    Machine after = m;
    for (int k = 1; k <= total; ++k) {
        CAPTURE(k);
        fill();
        m.failAt = k;
        UninstReport r = Remove(file, o);
        // One failing call costs at most the one thing it was about.
        CHECK(r.failed.size() <= 1);
        // Running the removal again finishes it: after the restart the
        // machine is as after a run without failure (a deletion that failed
        // may have been put off to the restart instead).
        m.failAt = 0;
        Remove(file, o);
        CHECK(AfterRestart(m.files) == AfterRestart(after.files, after));
        CHECK(AfterRestart(m.dirs) == AfterRestart(after.dirs, after));
        CHECK(m.keys == after.keys);
    }
}

TEST_CASE("the setup's journal pointers: the key found by the journal's path, dropped with their key; a failure of any call in turn") {
    const std::string keyA(32, 'a'), keyB(32, 'b');
    const std::string journalA = "C:\\P\\Ed\\u.dat.jnl", journalB = "C:\\Q\\u.dat.jnl";
    const std::string pointers = K(HKLM, uninstJournalPointerKey);
    // Pointer values are named by product: A's twice (an older run's too),
    // B's, and one that is no pointer.
    auto fill = [&] {
        Setup({});
        m.keys[pointers];
        m.strings[pointers] = {{"ed", JournalPointerEncode(keyA, journalA)},
                               {"ed old", JournalPointerEncode(keyB, "c:\\p\\ED\\U.DAT.JNL")},
                               {"other", JournalPointerEncode(keyB, journalB)},
                               {"junk", "no pointer|" + journalA}};
    };
    fill();
    std::string key;
    CHECK(UninstJournalKey(kFake, "c:\\p\\ed\\U.dat.jnl", &key));
    CHECK(key == keyA);
    CHECK(UninstJournalKey(kFake, journalB, &key));
    CHECK(key == keyB);
    CHECK_FALSE(UninstJournalKey(kFake, "C:\\R\\u.dat.jnl", &key));
    CHECK(key.empty());

    // Dropping A's leaves B's and the key; dropping B's then takes the key.
    m.calls = 0;
    REQUIRE(UninstDropJournalPointer(kFake, journalA));
    int total = m.calls;
    CHECK(m.strings[pointers] == std::map<std::string, std::string>{{"other", JournalPointerEncode(keyB, journalB)},
                                                                    {"junk", "no pointer|" + journalA}});
    CHECK_FALSE(UninstJournalKey(kFake, journalA, &key));
    auto afterA = m.strings;
    m.strings[pointers].erase("junk");
    REQUIRE(UninstDropJournalPointer(kFake, journalB));
    CHECK_FALSE(m.keys.count(pointers));
    // No pointer key at all: nothing to do, nothing failed.
    CHECK(UninstDropJournalPointer(kFake, journalB));
    CHECK_FALSE(UninstJournalKey(kFake, journalB, &key));

    REQUIRE(total >= 4);
    for (int k = 1; k <= total; ++k) {
        CAPTURE(k);
        fill();
        m.failAt = k;
        CHECK_FALSE(UninstDropJournalPointer(kFake, journalA));
        // A failed lookup finds no key, never a wrong one.
        m.calls = 0;
        m.failAt = 1;
        CHECK_FALSE(UninstJournalKey(kFake, journalB, &key));
        CHECK(key.empty());
        // The next uninstaller run drops what is left.
        m.failAt = 0;
        CHECK(UninstDropJournalPointer(kFake, journalA));
        CHECK(m.strings == afterA);
    }
}

TEST_CASE("command lines of the unattended modes") {
    struct Case {
        bool setup;
        const char* line;
        bool ok;
        bool silent;
        const char* log;
        const char* dir;
        const char* data;
    } cases[] = {
        {false, "", true, false, "", "", ""},
        {false, "/S", true, true, "", "", ""},
        {false, "/s /log=C:\\u.log", true, true, "C:\\u.log", "", ""},
        {false, "\"/LOG=C:\\a b\\u.log\" /S \"C:\\P Q\\uninstall.dat\"", true, true, "C:\\a b\\u.log", "", "C:\\P Q\\uninstall.dat"},
        {false, "/LOG=\"C:\\a b\\u.log\"", true, false, "C:\\a b\\u.log", "", ""},
        {false, "/LOG=", false, false, "", "", ""},
        {false, "/X", false, false, "", "", ""},
        {false, "a.dat b.dat", false, false, "", "", ""},
        {false, "/D=C:\\P", false, false, "", "", ""},
        {true, "/S /D=C:\\Program Files\\Korvanith", true, true, "", "C:\\Program Files\\Korvanith", ""},
        {true, "/LOG=C:\\s.log /S /D=\"C:\\P Q\"", true, true, "C:\\s.log", "C:\\P Q", ""},
        {true, "/LOG=C:\\s.log", true, false, "C:\\s.log", "", ""},
        {true, "/S /D=", false, false, "", "", ""},
        {true, "/S setup.iss", false, false, "", "", ""},
        {true, "/S /X", false, false, "", "", ""},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.line));
        UnattendedArgs a;
        bool ok = c.setup ? ParseSetupArgs(c.line, &a) : ParseUninstallerArgs(c.line, &a);
        CHECK(ok == c.ok);
        if (!c.ok || !ok) continue;
        CHECK(a.silent == c.silent);
        CHECK(a.log == c.log);
        CHECK(a.directory == c.dir);
        CHECK(a.dataFile == c.data);
    }
}

TEST_CASE("the setup's command line: /D= in any place, quoted or not, and the directories refused") {
    using E = CommandLineError;
    const std::string longDir = "C:\\" + std::string(256, 'x');  // 259 characters: the longest path
    const std::string tooLong = longDir + "y";
    struct Case {
        std::string line;
        E error;
        bool silent, help;
        const char* log;
        std::string dir;
    } cases[] = {
        // The order of the usage line, and every other order.
        {"/S /D=C:\\X /LOG=C:\\l.log", E::none, true, false, "C:\\l.log", "C:\\X"},
        {"/D=C:\\X /S /LOG=C:\\l.log", E::none, true, false, "C:\\l.log", "C:\\X"},
        {"/S /LOG=C:\\l.log /D=C:\\X", E::none, true, false, "C:\\l.log", "C:\\X"},
        {"/d=C:\\X /log=C:\\l.log /s", E::none, true, false, "C:\\l.log", "C:\\X"},
        // Blanks in the directory: unquoted (up to the next switch), quoted
        // whole, quoted after the '=', and a quoted log after it.
        {"/S /D=C:\\Program Files\\X /LOG=C:\\l.log", E::none, true, false, "C:\\l.log", "C:\\Program Files\\X"},
        {"/S /D=C:\\Program Files\\X", E::none, true, false, "", "C:\\Program Files\\X"},
        {"\"/D=C:\\Program Files\\X\" /S", E::none, true, false, "", "C:\\Program Files\\X"},
        {"/S \"/D=C:\\Program Files\\X\"", E::none, true, false, "", "C:\\Program Files\\X"},
        {"/D=\"C:\\Program Files\\X\" \"/LOG=C:\\a b\\l.log\" /S", E::none, true, false, "C:\\a b\\l.log",
         "C:\\Program Files\\X"},
        {"/D=C:\\a  b  ", E::none, false, false, "", "C:\\a  b"},
        // A switch's name inside a quoted directory, or inside a word, ends nothing.
        {"/D=\"C:\\x /LOG=y\" /S", E::none, true, false, "", "C:\\x /LOG=y"},
        {"/D=C:\\a/S", E::none, false, false, "", "C:\\a/S"},
        {"/D=C:\\Sx /Slow", E::none, false, false, "", "C:\\Sx /Slow"},
        {"/LOG=\"C:\\a /D=C:\\b\"", E::none, false, false, "C:\\a /D=C:\\b", ""},
        {"\\\\srv\\share\\X", E::extraWord, false, false, "", ""},
        {"/D=\\\\srv\\share\\X", E::none, false, false, "", "\\\\srv\\share\\X"},
        {"/D=" + longDir, E::none, false, false, "", longDir},
        // Help.
        {"/?", E::none, false, true, "", ""},
        {"/S /HELP /LOG=C:\\l.log", E::none, true, true, "C:\\l.log", ""},
        {"/D=C:\\X /?", E::none, false, true, "", "C:\\X"},
        // Refused.
        {"/D=X", E::relativeDirectory, false, false, "", ""},
        {"/D=..\\X /S", E::relativeDirectory, false, false, "", ""},
        {"/D=C:X", E::relativeDirectory, false, false, "", ""},
        {"/D=\\X", E::relativeDirectory, false, false, "", ""},
        {"/D=\\\\srv", E::relativeDirectory, false, false, "", ""},
        {"/D=" + tooLong, E::longDirectory, false, false, "", ""},
        {"/D=C:\\a\\..\\Windows", E::badDirectory, false, false, "", ""},
        {"/D=C:\\a\\.. ", E::badDirectory, false, false, "", ""},
        {"/D=C:\\a*b", E::badDirectory, false, false, "", ""},
        {"/D=C:\\a:b", E::badDirectory, false, false, "", ""},
        {"/D=C:\\a /D=C:\\b", E::extraWord, false, false, "", ""},
        {"/D= /S", E::emptyValue, false, false, "", ""},
        {"/D=\"\"", E::emptyValue, false, false, "", ""},
        {"/LOG= /D=C:\\X", E::emptyValue, false, false, "", ""},
        {"/D=C:\\X setup.iss", E::none, false, false, "", "C:\\X setup.iss"},
        {"setup.iss /D=C:\\X", E::extraWord, false, false, "", ""},
        // A refusal still reads the /LOG= after it (the log gets the message).
        {"/D=rel /LOG=C:\\l.log", E::relativeDirectory, false, false, "C:\\l.log", ""},
    };
    for (const Case& c : cases) {
        CAPTURE(c.line);
        UnattendedArgs a;
        bool ok = ParseSetupArgs(c.line.c_str(), &a);
        CHECK(ok == (c.error == E::none));
        CHECK(std::string(CommandLineErrorName(a.error)) == CommandLineErrorName(c.error));
        CHECK(a.log == c.log);
        if (!ok) continue;
        CHECK(a.silent == c.silent);
        CHECK(a.help == c.help);
        CHECK(a.log == c.log);
        CHECK(a.directory == c.dir);
    }
    // The uninstaller has no /D=, and takes /? and /HELP too.
    UnattendedArgs u;
    CHECK(ParseUninstallerArgs("/HELP", &u));
    CHECK(u.help);
    CHECK_FALSE(ParseUninstallerArgs("/D=C:\\X", &u));
    CHECK(u.error == E::unknownSwitch);
}

TEST_CASE("a box in the log: caption, text, continued lines") {
    CHECK(LogBoxLine("Error", "Die Installation schlug fehl.") == "box: Error: Die Installation schlug fehl.");
    CHECK(LogBoxLine("Data File Error", "C:\\a\r\nnot found") == "box: Data File Error: C:\\a\n\tnot found");
}

TEST_CASE("INI sections: lines added after the section's last line, and taken back") {
    const std::string nul = "NUL=C:\\E\\A.EXE\r\n";
    struct Case {
        const char* what;
        std::string before, after;  // before and after adding the line
        bool made;
        std::string removed;  // after taking it back again (dropping an emptied section)
    } cases[] = {
        {"empty text", "", "[Rename]\r\n" + nul, true, ""},
        {"another program's line stays", "[rename]\r\nNUL=C:\\X\r\n", "[rename]\r\nNUL=C:\\X\r\n" + nul, false,
         "[rename]\r\nNUL=C:\\X\r\n"},
        {"before the next section, blank lines kept", "[Rename]\r\nNUL=x\r\n\r\n[Other]\r\nk=v\r\n",
         "[Rename]\r\nNUL=x\r\n" + nul + "\r\n[Other]\r\nk=v\r\n", false, "[Rename]\r\nNUL=x\r\n\r\n[Other]\r\nk=v\r\n"},
        {"a header with blanks, no final line end", "[Other]\r\nk=v\r\n  [ReName]  \r\nNUL=y",
         "[Other]\r\nk=v\r\n  [ReName]  \r\nNUL=y\r\n" + nul, false, "[Other]\r\nk=v\r\n  [ReName]  \r\nNUL=y\r\n"},
        {"no section, no final line end", "[Other]\r\nk=v", "[Other]\r\nk=v\r\n[Rename]\r\n" + nul, true,
         "[Other]\r\nk=v\r\n"},
        {"only the section, emptied and dropped", "[Rename]\r\n\r\n[Other]\r\nk=v\r\n",
         "[Rename]\r\n" + nul + "\r\n[Other]\r\nk=v\r\n", false, "\r\n[Other]\r\nk=v\r\n"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.what));
        bool made = !c.made;
        std::string added = IniAddLines(c.before, "Rename", nul, &made);
        CHECK(added == c.after);
        CHECK(made == c.made);
        CHECK(IniRemoveLines(added, "Rename", {"nul=c:\\e\\a.exe"}, true) == c.removed);
    }
    // Repeated lines: the last one goes, first those named last; without
    // dropSection the emptied section stays; another section is never touched.
    std::string two = "[Rename]\r\nNUL=a\r\nNUL=b\r\nNUL=a\r\n[Next]\r\nNUL=a\r\n";
    CHECK(IniRemoveLines(two, "Rename", {"NUL=a"}, true) == "[Rename]\r\nNUL=a\r\nNUL=b\r\n[Next]\r\nNUL=a\r\n");
    CHECK(IniRemoveLines(two, "Rename", {"NUL=a", "NUL=b", "NUL=a"}, false) == "[Rename]\r\n[Next]\r\nNUL=a\r\n");
    CHECK(IniRemoveLines(two, "Rename", {"NUL=a", "NUL=b", "NUL=a"}, true) == "[Next]\r\nNUL=a\r\n");
    CHECK(IniRemoveLines(two, "Missing", {"NUL=a"}, true) == two);
}

TEST_CASE("the helper's command line: made, read back, and refused when it is not one") {
    FinishArgs a;
    a.handle = 4294967295ul;
    a.image = "C:\\Program Files\\Ed\\KVOEUninst.exe";
    a.dirs = {"C:\\Program Files\\Ed", "\\\\srv\\share\\Ed"};
    std::string line = FinishCommandLine("C:\\WINDOWS\\TEMP\\KVU1A.TMP", a);
    const std::string program = "\"C:\\WINDOWS\\TEMP\\KVU1A.TMP\" ";
    CHECK(line.compare(0, program.size(), program) == 0);
    FinishArgs b;
    REQUIRE(ParseFinishArgs(SkipProgramName(line.c_str()), &b));
    CHECK(b.handle == a.handle);
    CHECK(b.image == a.image);
    CHECK(b.dirs == a.dirs);
    // An uninstaller's own command line is never taken for the helper's.
    const char* refused[] = {
        "",
        "/S",
        "/FINISH=12",                             // no image
        "/S /FINISH=12 C:\\E\\u.exe",             // not first
        "/FINISH= C:\\E\\u.exe",                  // no handle
        "/FINISH=1x C:\\E\\u.exe",                // not a number
        "/FINISH=4294967296 C:\\E\\u.exe",        // too large
        "/FINISH=12 u.exe",                       // relative
        "/FINISH=12 C:\\E\\u.exe E",              // relative folder
        "C:\\E\\uninstall.dat",                   // a data file
    };
    for (const char* r : refused) {
        CAPTURE(std::string(r));
        CHECK_FALSE(ParseFinishArgs(r, &b));
    }
    CHECK(ParseFinishArgs("/finish=12 C:\\E\\u.exe", &b));
    CHECK(b.dirs.empty());
}
