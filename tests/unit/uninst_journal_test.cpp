// The installation journal's reader, recovery and text helpers
// (uninst/uninst_journal.h) over an in-memory machine.
#include <doctest/doctest.h>

#include <map>
#include <string>
#include <vector>

#include "uninst/uninst_journal.h"

namespace {
const uint32_t HKCU = 0x80000001u, HKLM = 0x80000002u;
const char kSession[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kPending[] = "PendingFileRenameOperations";

// Files ("/" a directory) and values; failAt makes that call fail.
struct Memory {
    std::map<std::string, std::string> files;
    std::map<std::string, std::pair<uint32_t, std::string>> values;
    std::vector<std::string> keys;
    long calls = 0, failAt = 0;
    uint32_t error = 0;
};
Memory* mem = nullptr;

bool Trip() {
    if (++mem->calls != mem->failAt) return false;
    mem->error = 5;
    return true;
}
std::string V(uint32_t root, const char* key, const char* name) {
    return std::to_string(root) + "\\" + key + ":" + name;
}
int Kind(const char* p) {
    if (Trip()) return -1;
    auto it = mem->files.find(p);
    return it == mem->files.end() ? 0 : it->second == "/" ? 2 : 1;
}
bool Delete(const char* p) { return !Trip() && mem->files.erase(p) == 1; }
bool Copy(const char* from, const char* to) {
    if (Trip()) return false;
    mem->files[to] = mem->files.at(from);
    return true;
}
bool Rmdir(const char* p) {
    if (Trip()) return false;
    std::string prefix = std::string(p) + "\\";
    for (const auto& f : mem->files) {
        if (f.first.compare(0, prefix.size(), prefix) == 0) {
            mem->error = 145;
            return false;
        }
    }
    return mem->files.erase(p) == 1;
}
bool Read(const char* p, std::string* d) {
    if (Trip()) return false;
    *d = mem->files.at(p);
    return true;
}
bool Write(const char* p, const std::string& d) {
    if (Trip()) return false;
    mem->files[p] = d;
    return true;
}
bool Tree(uint32_t, const char* k) {
    if (Trip()) return false;
    mem->keys.push_back(std::string("tree ") + k);
    return true;
}
bool Empty(uint32_t, const char* k) {
    if (Trip()) return false;
    mem->keys.push_back(std::string("empty ") + k);
    return true;
}
bool Query(uint32_t r, const char* k, const char* n, uint32_t* t, std::string* d) {
    if (Trip()) return false;
    auto it = mem->values.find(V(r, k, n));
    if (it == mem->values.end()) {
        mem->error = 2;
        return false;
    }
    *t = it->second.first;
    *d = it->second.second;
    return true;
}
bool Set(uint32_t r, const char* k, const char* n, uint32_t t, const std::string& d) {
    if (Trip()) return false;
    mem->values[V(r, k, n)] = {t, d};
    return true;
}
bool DelValue(uint32_t r, const char* k, const char* n) {
    if (Trip()) return false;
    mem->values.erase(V(r, k, n));
    return true;
}
uint32_t Error() { return mem->error; }
// The bytes of a literal, NULs inside included.
template <size_t N>
std::string S(const char (&text)[N]) {
    return std::string(text, N - 1);
}
const JournalSystem kSys = {Kind, Delete, Copy, Rmdir, Read, Write, Tree, Empty, Query, Set, DelValue, Error};

JournalRecord R(uint32_t kind, const std::string& path = "", const std::string& other = "") {
    JournalRecord r;
    r.kind = kind;
    r.path = path;
    r.other = other;
    return r;
}

std::string Journal(const std::vector<JournalRecord>& records) {
    std::string s(journalHeader, JOURNAL_HEADER_SIZE);
    for (const JournalRecord& r : records) s += JournalEncode(r);
    return s;
}

int Decode(const std::string& bytes, std::vector<JournalRecord>* out) {
    return JournalDecodeAll(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
}

// An interrupted installation into C:\P over a machine that had C:\P\a.txt
// and the value HKCU\Software\T:V = "old".
struct Interrupted {
    Memory m;
    std::vector<JournalRecord> records;
    Interrupted() {
        mem = &m;
        JournalRecord value = R(JOURNAL_VALUE, "Software\\T");
        value.root = HKCU;
        value.name = "V";
        value.flags = JOURNAL_VALUE_EXISTED;
        value.type = 1;
        value.data = std::string("old\0", 4);
        JournalRecord fresh = R(JOURNAL_VALUE, "Software\\T");
        fresh.root = HKCU;
        fresh.name = "W";
        JournalRecord key = R(JOURNAL_NEW_KEY, "Software\\T\\Sub");
        key.root = HKCU;
        key.flags = JOURNAL_KEY_KILLSUB;
        records = {R(JOURNAL_BEGIN, "C:\\P\\uninstall.dat"), R(JOURNAL_NEW_DIR, "C:\\P\\bin"),
                   R(JOURNAL_NEW_FILE, "C:\\P\\bin\\new.exe"), R(JOURNAL_KEEP, "C:\\P\\a.txt", "C:\\P\\a.txt.~k0"),
                   R(JOURNAL_KEPT, "C:\\P\\a.txt", "C:\\P\\a.txt.~k0"), key, value, fresh};
        // The machine as the installation left it.
        m.files = {{"C:\\P", "/"},
                   {"C:\\P\\bin", "/"},
                   {"C:\\P\\bin\\new.exe", "new"},
                   {"C:\\P\\a.txt", "new a"},
                   {"C:\\P\\a.txt.~k0", "old a"},
                   {"C:\\P\\uninstall.dat.jnl", Journal(records)}};
        m.values = {{V(HKCU, "Software\\T", "V"), {1, std::string("new\0", 4)}},
                    {V(HKCU, "Software\\T", "W"), {4, "\1\0\0\0"}}};
    }
    ~Interrupted() { mem = nullptr; }
    std::map<std::string, std::string> Before() const {
        return {{"C:\\P", "/"}, {"C:\\P\\a.txt", "old a"}};
    }
};
}  // namespace

TEST_CASE("journal reader: what it accepts, what a cut write leaves out, what it refuses") {
    JournalRecord key = R(JOURNAL_NEW_KEY, "Software\\K");
    key.root = HKLM;
    const std::string two = Journal({R(JOURNAL_BEGIN, "C:\\P\\u.dat"), R(JOURNAL_NEW_FILE, "C:\\P\\x")});
    JournalRecord badRoot = key;
    badRoot.root = 0x80000004u;
    JournalRecord badKey = key;
    badKey.path = "\\Software";
    std::string damaged = two;
    damaged[JOURNAL_HEADER_SIZE + 20] ^= 1;  // inside the first record's body
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        size_t records;
    } cases[] = {
        {"two records", two, JOURNAL_OK, 2},
        {"the header alone", Journal({}), JOURNAL_OK, 0},
        {"a last record cut short", two.substr(0, two.size() - 3), JOURNAL_OK, 1},
        {"a length cut short", two + std::string("\5\0", 2), JOURNAL_OK, 2},
        {"a last record whose hash fails", two.substr(0, two.size() - 1) + "x", JOURNAL_OK, 1},
        {"a damaged record before the last", damaged, JOURNAL_E_HASH, 0},
        {"another header", "KVOEJRNL\2\0\0\0", JOURNAL_E_HEADER, 0},
        {"too short for a header", "KVOE", JOURNAL_E_HEADER, 0},
        {"a relative path", Journal({R(JOURNAL_NEW_FILE, "maps\\x")}), JOURNAL_E_RECORD, 0},
        {"an unknown kind", Journal({R(99, "C:\\x")}), JOURNAL_E_RECORD, 0},
        {"a copy without its place", Journal({R(JOURNAL_KEPT, "C:\\x")}), JOURNAL_E_RECORD, 0},
        {"a root that is none of the five", Journal({badRoot}), JOURNAL_E_RECORD, 0},
        {"a key path with a leading backslash", Journal({badKey}), JOURNAL_E_RECORD, 0},
        {"a NUL inside a path", Journal({R(JOURNAL_NEW_FILE, std::string("C:\\a\0b", 6))}), JOURNAL_E_RECORD, 0},
        {"a length beyond the limit", Journal({}) + std::string("\xff\xff\xff\x7f", 4) + std::string(8, 'x'),
         JOURNAL_E_RECORD, 0},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        std::vector<JournalRecord> out;
        CHECK(Decode(c.bytes, &out) == c.result);
        CHECK(out.size() == c.records);
    }
    std::vector<JournalRecord> out;
    REQUIRE(Decode(two, &out) == JOURNAL_OK);
    CHECK(out[1].kind == JOURNAL_NEW_FILE);
    CHECK(out[1].path == "C:\\P\\x");
    CHECK(JournalPathFor("C:\\P\\uninstall.dat") == "C:\\P\\uninstall.dat.jnl");
}

TEST_CASE("journal recovery: the interrupted installation is taken back, the journal and its folders go") {
    Interrupted t;
    JournalOutcome outcome;
    REQUIRE(JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kSys, &outcome) == JOURNAL_RECOVERED);
    CHECK_FALSE(outcome.finished);
    CHECK(outcome.failed.empty());
    CHECK(t.m.files == t.Before());
    CHECK(t.m.values == std::map<std::string, std::pair<uint32_t, std::string>>{
                            {V(HKCU, "Software\\T", "V"), {1, std::string("old\0", 4)}}});
    CHECK(t.m.keys == std::vector<std::string>{"tree Software\\T\\Sub"});
    // Nothing left: a second look finds no journal.
    CHECK(JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kSys, &outcome) == JOURNAL_NONE);
}

TEST_CASE("journal recovery: after DONE only the kept copies go") {
    Interrupted t;
    t.records.push_back(R(JOURNAL_DONE));
    t.m.files["C:\\P\\uninstall.dat.jnl"] = Journal(t.records);
    auto installed = t.m.files;
    installed.erase("C:\\P\\a.txt.~k0");
    installed.erase("C:\\P\\uninstall.dat.jnl");
    auto values = t.m.values;
    JournalOutcome outcome;
    REQUIRE(JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kSys, &outcome) == JOURNAL_RECOVERED);
    CHECK(outcome.finished);
    CHECK(t.m.files == installed);
    CHECK(t.m.values == values);
    CHECK(t.m.keys.empty());
}

TEST_CASE("journal recovery: after DONE a copy whose KEPT never came goes too, the file stays") {
    Interrupted t;
    t.records.push_back(R(JOURNAL_KEEP, "C:\\P\\b.txt", "C:\\P\\b.txt.~k0"));
    t.records.push_back(R(JOURNAL_DONE));
    t.m.files["C:\\P\\b.txt"] = "b";
    t.m.files["C:\\P\\b.txt.~k0"] = "b";
    t.m.files["C:\\P\\uninstall.dat.jnl"] = Journal(t.records);
    auto installed = t.m.files;
    for (const char* gone : {"C:\\P\\a.txt.~k0", "C:\\P\\b.txt.~k0", "C:\\P\\uninstall.dat.jnl"}) installed.erase(gone);
    JournalOutcome outcome;
    REQUIRE(JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kSys, &outcome) == JOURNAL_RECOVERED);
    CHECK(outcome.finished);
    CHECK(outcome.failed.empty());
    CHECK(t.m.files == installed);
}

TEST_CASE("journal recovery: a damaged journal changes nothing and stays") {
    Interrupted t;
    t.m.files["C:\\P\\uninstall.dat.jnl"] =
        std::string(journalHeader, JOURNAL_HEADER_SIZE) + S("\x08\0\0\0") + "garbage!" + "hash";
    t.m.files["C:\\P\\uninstall.dat.jnl"] += JournalEncode(R(JOURNAL_NEW_FILE, "C:\\P\\a.txt"));
    auto files = t.m.files;
    int error = 0;
    CHECK(JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kSys, nullptr, &error) == JOURNAL_DAMAGED);
    CHECK(error == JOURNAL_E_HASH);
    CHECK(t.m.files == files);
}

TEST_CASE("journal recovery: a failure at any call is finished by the next recovery") {
    long calls = 0;
    {
        Interrupted t;
        REQUIRE(JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kSys, nullptr) == JOURNAL_RECOVERED);
        calls = t.m.calls;
    }
    REQUIRE(calls > 10);
    for (long k = 1; k <= calls; ++k) {
        CAPTURE(k);
        Interrupted t;
        t.m.failAt = k;
        int first = JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kSys, nullptr);
        t.m.failAt = 0;
        int second = JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kSys, nullptr);
        CHECK((first == JOURNAL_RECOVERED || second == JOURNAL_RECOVERED));
        CHECK(t.m.files == t.Before());
        CHECK(t.m.values.size() == 1);
    }
}

TEST_CASE("journal recovery: moves at restart and INI lines are withdrawn once, others stay") {
    Memory m;
    mem = &m;
    const std::string other = S("\\??\\C:\\other.tmp\0\0");
    const std::string ours = S("\\??\\C:\\W\\kv000.new\0!\\??\\C:\\W\\kv.dll\0");
    m.values[V(HKLM, kSession, kPending)] = {7, other + ours + std::string("\0", 1)};
    JournalRecord pending = R(JOURNAL_PENDING, "C:\\W\\kv000.new", "C:\\W\\kv.dll");
    JournalRecord ini = R(JOURNAL_INI, "C:\\W\\wininit.ini");
    ini.name = "Rename";
    ini.data = "NUL=C:\\W\\kv.dll\nC:\\W\\kv.dll=C:\\W\\kv000.new\n";
    ini.flags = JOURNAL_INI_MADE_SECTION;
    m.files["C:\\W\\wininit.ini"] =
        "[boot]\r\nx=1\r\n[Rename]\r\nNUL=C:\\W\\kv.dll\r\nC:\\W\\kv.dll=C:\\W\\kv000.new\r\n";
    CHECK(JournalRecover({pending, ini}, kSys, nullptr));
    CHECK(m.values[V(HKLM, kSession, kPending)].second == other + std::string("\0", 1));
    CHECK(m.files["C:\\W\\wininit.ini"] == "[boot]\r\nx=1\r\n");
    // Again: nothing of anyone else's goes.
    m.files["C:\\W\\wininit.ini"] = "[Rename]\r\nNUL=C:\\W\\kv.dll\r\n";
    CHECK(JournalRecover({pending, ini}, kSys, nullptr));
    CHECK(m.values[V(HKLM, kSession, kPending)].second == other + std::string("\0", 1));
    CHECK(m.files["C:\\W\\wininit.ini"] == "[Rename]\r\nNUL=C:\\W\\kv.dll\r\n");
    // The last pair goes with the value; a file made for the lines goes.
    m.values[V(HKLM, kSession, kPending)] = {7, ours + std::string("\0", 1)};
    ini.flags |= JOURNAL_INI_MADE_FILE;
    m.files["C:\\W\\wininit.ini"] = "[Rename]\r\nNUL=C:\\W\\kv.dll\r\nC:\\W\\kv.dll=C:\\W\\kv000.new\r\n";
    CHECK(JournalRecover({pending, ini}, kSys, nullptr));
    CHECK(m.values.count(V(HKLM, kSession, kPending)) == 0);
    CHECK(m.files.count("C:\\W\\wininit.ini") == 0);
    mem = nullptr;
}

TEST_CASE("journal recovery: keys follow their flags") {
    struct Case {
        uint32_t flags;
        std::vector<std::string> calls;
    } cases[] = {
        {0, {"empty Software\\K"}},
        {JOURNAL_KEY_KILLSUB, {"tree Software\\K"}},
        {JOURNAL_KEY_PERSISTENT, {}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.flags);
        Memory m;
        mem = &m;
        JournalRecord key = R(JOURNAL_NEW_KEY, "Software\\K");
        key.root = HKCU;
        key.flags = c.flags;
        CHECK(JournalRecover({key}, kSys, nullptr));
        CHECK(m.keys == c.calls);
        mem = nullptr;
    }
}
