// The installation journal's reader, recovery and text helpers
// (uninst/uninst_journal.h) over an in-memory machine.
#include <doctest/doctest.h>

#include <map>
#include <string>
#include <vector>

#include "uninst/uninst_journal.h"

namespace {
// The registry's predefined roots as plain numbers; 0x80000001 is 2147483649 in decimal, the form
// V writes.
const uint32_t HKCU = 0x80000001u, HKLM = 0x80000002u;
const char kSession[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kPending[] = "PendingFileRenameOperations";

// Files ("/" a directory) and values; failAt makes that call fail.
struct Memory {
    std::map<std::string, std::string> files;
    // Keyed by the text V builds; the pair is the value's type and its raw bytes.
    std::map<std::string, std::pair<uint32_t, std::string>> values;
    // A log of the key deletions asked for, in order. Keys themselves are not modelled, so tests
    // check the requests and not their effect.
    std::vector<std::string> keys;
    // calls is raised before it is compared, so it is at least 1 by then and a failAt of 0 never
    // trips.
    long calls = 0, failAt = 0;
    uint32_t error = 0;
};
// The functions in kSys take no context argument, so they reach the machine through this pointer.
// It must be set before any recovery runs.
Memory* mem = nullptr;

// Counts a call and says whether it is the one to fail. With failAt 3 the third call fails with
// error 5 (access denied) and the fourth works again. Callers ask before they touch the maps, so a
// failed call changes nothing.
bool Trip() {
    if (++mem->calls != mem->failAt) return false;
    mem->error = 5;
    return true;
}
// V(HKCU, "Software\\T", "V") gives "2147483649\Software\T:V". Lookups are exact, so case matters
// here, unlike in the real registry.
std::string V(uint32_t root, const char* key, const char* name) {
    return std::to_string(root) + "\\" + key + ":" + name;
}
// -1 when the call fails, 0 for nothing there, 1 for a file, 2 for a directory. The failure has
// its own answer so that it can't be read as "not there".
int Kind(const char* p) {
    if (Trip()) return -1;
    auto it = mem->files.find(p);
    return it == mem->files.end() ? 0 : it->second == "/" ? 2 : 1;
}
// Deleting a path that is not there counts as a failure, so recovery has to cope with files that
// are already gone.
bool Delete(const char* p) { return !Trip() && mem->files.erase(p) == 1; }
// Replaces an existing target. A missing source makes at() throw, which fails the test instead of
// passing quietly.
bool Copy(const char* from, const char* to) {
    if (Trip()) return false;
    mem->files[to] = mem->files.at(from);
    return true;
}
// Refuses a directory that still holds something, as Windows does, with error 145 (directory not
// empty). The order in which recovery removes things therefore shows in the tests.
bool Rmdir(const char* p) {
    if (Trip()) return false;
    // The backslash keeps a sibling out: C:\P\bin2 does not count as content of C:\P\bin.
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
// Only logs the request; values stored below the key stay in the values map.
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
// A value that is not there fails with error 2 (not found), while a tripped call fails with 5, so
// the caller can tell absence from trouble through Error.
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
// Succeeds even when the value is already gone, unlike Delete for files.
bool DelValue(uint32_t r, const char* k, const char* n) {
    if (Trip()) return false;
    mem->values.erase(V(r, k, n));
    return true;
}
// Does not go through Trip, so asking for the error neither fails nor shifts the count that failAt
// is measured against.
uint32_t Error() { return mem->error; }
// The bytes of a literal, NULs inside included.
template <size_t N>
std::string S(const char (&text)[N]) {
    // N includes the literal's closing NUL, hence N - 1. Building from a plain pointer would stop
    // at the first NUL inside.
    return std::string(text, N - 1);
}
// Filled by position. Delete and Rmdir have the same signature, and so do Tree and Empty, so
// swapping either pair would still compile.
const JournalSystem kSys = {Kind, Delete, Copy, Rmdir, Read, Write, Tree, Empty, Query, Set, DelValue, Error};

// Sets only the kind and the two paths; tests that need a root, name, flags, type or data assign
// them afterwards.
JournalRecord R(uint32_t kind, const std::string& path = "", const std::string& other = "") {
    JournalRecord r;
    r.kind = kind;
    r.path = path;
    r.other = other;
    return r;
}

// The key of the journals here; an attacker's.
const std::string kKey(JOURNAL_KEY_SIZE, '\x11');
// For journals that must fail their check: Decode and the recovery tests read with kKey.
const std::string kOtherKey(JOURNAL_KEY_SIZE, '\x22');

// The bytes of each record, sealed under key in this order.
std::vector<std::string> Encoded(const std::vector<JournalRecord>& records, const std::string& key = kKey) {
    // One seal runs through the whole list, so the bytes of a record depend on the records before
    // it. An encoded record fits only at its own place after the same predecessors, which the
    // tests on dropped, swapped and mixed records rely on.
    JournalSeal seal;
    JournalSealBegin(&seal, key);
    std::vector<std::string> out;
    for (const JournalRecord& r : records) out.push_back(JournalEncode(r, &seal));
    return out;
}

// Puts the header before records that are already sealed and seals nothing again, so a test can
// alter the list between Encoded and Joined.
std::string Joined(const std::vector<std::string>& encoded) {
    std::string s(journalHeader, JOURNAL_HEADER_SIZE);
    for (const std::string& e : encoded) s += e;
    return s;
}

std::string Journal(const std::vector<JournalRecord>& records, const std::string& key = kKey) {
    return Joined(Encoded(records, key));
}

// Always reads with kKey; a journal sealed with kOtherKey fails its check here.
int Decode(const std::string& bytes, std::vector<JournalRecord>* out) {
    return JournalDecodeAll(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kKey, out);
}

// BEGIN of an installation into C:\P that changes keys below HKCU\Software\T
// and HKLM\Software\K.
JournalRecord Begin(const std::string& dataFile = "C:\\P\\uninstall.dat") {
    // The path is that of the data file, not of the journal. The scope travels in the record's
    // data, and recovery measures the later records against it.
    JournalRecord r = R(JOURNAL_BEGIN, dataFile);
    JournalScope scope;
    scope.folders = {"C:\\P"};
    scope.keys = {{HKCU, "Software\\T"}, {HKLM, "Software\\K"}};
    r.data = JournalScopeEncode(scope);
    return r;
}

// An interrupted installation into C:\P over a machine that had C:\P\a.txt
// and the value HKCU\Software\T:V = "old".
struct Interrupted {
    Memory m;
    std::vector<JournalRecord> records;
    // Points mem at this object's own machine, and the destructor clears it. Keep only one alive
    // at a time, and don't copy or move it, or mem is left pointing at the wrong machine.
    Interrupted() {
        mem = &m;
        JournalRecord value = R(JOURNAL_VALUE, "Software\\T");
        value.root = HKCU;
        value.name = "V";
        // This flag with the old type and bytes is what lets recovery write the value back. The
        // record for W below lacks it, so W is to be deleted.
        value.flags = JOURNAL_VALUE_EXISTED;
        value.type = 1;
        value.data = std::string("old\0", 4);
        JournalRecord fresh = R(JOURNAL_VALUE, "Software\\T");
        fresh.root = HKCU;
        fresh.name = "W";
        JournalRecord key = R(JOURNAL_NEW_KEY, "Software\\T\\Sub");
        key.root = HKCU;
        key.flags = JOURNAL_KEY_KILLSUB;
        // Tests address these by index: 0 is BEGIN, 1 the new directory, 2 the new file, 3 KEEP
        // and 4 KEPT. A record inserted near the front changes what the forged journals below
        // alter.
        records = {Begin(), R(JOURNAL_NEW_DIR, "C:\\P\\bin"),
                   R(JOURNAL_NEW_FILE, "C:\\P\\bin\\new.exe"), R(JOURNAL_KEEP, "C:\\P\\a.txt", "C:\\P\\a.txt.~k0"),
                   R(JOURNAL_KEPT, "C:\\P\\a.txt", "C:\\P\\a.txt.~k0"), key, value, fresh};
        // The machine as the installation left it.
        m.files = {{"C:\\P", "/"},
                   {"C:\\P\\bin", "/"},
                   {"C:\\P\\bin\\new.exe", "new"},
                   {"C:\\P\\a.txt", "new a"},
                   {"C:\\P\\a.txt.~k0", "old a"},
                   {"C:\\P\\uninstall.dat.jnl", Journal(records)}};
        // Both values as the installation wrote them: V replaced, W new.
        m.values = {{V(HKCU, "Software\\T", "V"), {1, std::string("new\0", 4)}},
                    {V(HKCU, "Software\\T", "W"), {4, "\1\0\0\0"}}};
    }
    ~Interrupted() { mem = nullptr; }
    // What a full recovery must leave: a.txt has its old content, and bin, new.exe, the kept copy
    // and the journal are gone.
    std::map<std::string, std::string> Before() const {
        return {{"C:\\P", "/"}, {"C:\\P\\a.txt", "old a"}};
    }
};
}  // namespace

// A bad or incomplete last record reads as a write that was cut off and is left out, provided
// BEGIN comes before it intact. The same fault with more bytes after it refuses the whole journal,
// and a refused journal gives no records at all.
TEST_CASE("journal reader: what it accepts, what a cut write leaves out, what it refuses") {
    JournalRecord key = R(JOURNAL_NEW_KEY, "Software\\K");
    key.root = HKLM;
    // BEGIN and one more record, the base for most of the cut and damaged cases.
    const std::string two = Journal({Begin(), R(JOURNAL_NEW_FILE, "C:\\P\\x")});
    JournalRecord badRoot = key;
    badRoot.root = 0x80000004u;
    JournalRecord badKey = key;
    badKey.path = "\\Software";
    std::string damaged = two;
    // A second record follows this one, so the damage can't pass for an unfinished last write.
    damaged[JOURNAL_HEADER_SIZE + 20] ^= 1;  // inside the first record's body
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        size_t records;
    } cases[] = {
        {"two records", two, JOURNAL_OK, 2},
        {"BEGIN alone", Journal({Begin()}), JOURNAL_OK, 1},
        {"the header alone: no BEGIN", Journal({}), JOURNAL_E_BEGIN, 0},
        {"BEGIN cut short", two.substr(0, JOURNAL_HEADER_SIZE + 10), JOURNAL_E_BEGIN, 0},
        {"BEGIN alone, its check failing", Journal({Begin()}, kOtherKey), JOURNAL_E_HASH, 0},
        {"a first record that is not BEGIN", Journal({R(JOURNAL_NEW_FILE, "C:\\P\\x")}), JOURNAL_E_BEGIN, 0},
        {"a last record cut short", two.substr(0, two.size() - 3), JOURNAL_OK, 1},
        {"a length cut short", two + std::string("\5\0", 2), JOURNAL_OK, 2},
        {"a last record whose hash fails", two.substr(0, two.size() - 1) + "x", JOURNAL_OK, 1},
        {"a damaged record before the last", damaged, JOURNAL_E_HASH, 0},
        {"a tail of zeros (grouped notes a power loss did not write)", two + std::string(3 * 60, '\0'), JOURNAL_OK, 2},
        {"zeros, then a byte", two + std::string(100, '\0') + "x", JOURNAL_E_HASH, 0},
        {"another header", "KVOEJRNL\3\0\0\0", JOURNAL_E_HEADER, 0},
        {"the former version", std::string("KVOEJRNL\1\0\0\0", 12) + two.substr(JOURNAL_HEADER_SIZE), JOURNAL_E_HEADER, 0},
        {"too short for a header", "KVOE", JOURNAL_E_HEADER, 0},
        {"a relative path", Journal({Begin(), R(JOURNAL_NEW_FILE, "maps\\x")}), JOURNAL_E_RECORD, 0},
        {"an unknown kind", Journal({Begin(), R(99, "C:\\x")}), JOURNAL_E_RECORD, 0},
        {"a copy without its place", Journal({Begin(), R(JOURNAL_KEPT, "C:\\x")}), JOURNAL_E_RECORD, 0},
        {"a root that is none of the five", Journal({Begin(), badRoot}), JOURNAL_E_RECORD, 0},
        {"a key path with a leading backslash", Journal({Begin(), badKey}), JOURNAL_E_RECORD, 0},
        {"a NUL inside a path", Journal({Begin(), R(JOURNAL_NEW_FILE, std::string("C:\\a\0b", 6))}), JOURNAL_E_RECORD, 0},
        {"a length beyond the limit", Journal({Begin()}) + std::string("\xff\xff\xff\x7f", 4) + std::string(8, 'x'),
         JOURNAL_E_RECORD, 0},
    };
    // The record count is checked beside the result, because JOURNAL_OK alone would not show
    // whether the last record was kept or left out.
    for (const Case& c : cases) {
        std::string what = c.what;
        CAPTURE(what);
        std::vector<JournalRecord> out;
        CHECK(Decode(c.bytes, &out) == c.result);
        CHECK(out.size() == c.records);
    }
    std::vector<JournalRecord> out;
    // Beyond the count, the fields must come back as they went in, the scope text in BEGIN
    // included.
    REQUIRE(Decode(two, &out) == JOURNAL_OK);
    CHECK(out[1].kind == JOURNAL_NEW_FILE);
    CHECK(out[1].path == "C:\\P\\x");
    CHECK(out[0].data == Begin().data);
    // The journal lies beside the data file, under its name with ".jnl" added.
    CHECK(JournalPathFor("C:\\P\\uninstall.dat") == "C:\\P\\uninstall.dat.jnl");
}

TEST_CASE("journal notes as the setup builds them: their fields, and they read back whole") {
    JournalScope scope;
    scope.folders = {"C:\\P"};
    scope.keys = {{HKCU, "Software\\T"}};
    // The rows with an empty want are filled in below, since R covers only the kind and the paths.
    struct Case {
        const char* what;
        JournalRecord note;
        JournalRecord want;  // every field
    } cases[] = {
        {"begin", JournalBeginNote("C:\\P\\uninstall.dat", JournalScopeEncode(scope)), {}},
        {"new file", JournalPathNote(JOURNAL_NEW_FILE, "C:\\P\\a.txt"), R(JOURNAL_NEW_FILE, "C:\\P\\a.txt")},
        {"keep", JournalPathNote(JOURNAL_KEEP, "C:\\P\\a.txt", "C:\\P\\a.txt.~k0"),
         R(JOURNAL_KEEP, "C:\\P\\a.txt", "C:\\P\\a.txt.~k0")},
        {"key: created is not the journal's", JournalNewKeyNote(HKCU, "Software\\T\\S", 0x7), {}},
        {"value that existed", JournalValueNote(HKCU, "Software\\T", "V", true, 1, std::string("old\0", 4)), {}},
        {"new value: no type, no data", JournalValueNote(HKCU, "Software\\T", "W", false, 4, "\1\0\0\0"), {}},
        {"ini", JournalIniNote("C:\\P\\w.ini", "Rename", "NUL=C:\\P\\x\n", true, false), {}},
        {"pending deletion", JournalPathNote(JOURNAL_PENDING, "C:\\P\\old.dll"), R(JOURNAL_PENDING, "C:\\P\\old.dll")},
        {"done", JournalPathNote(JOURNAL_DONE, ""), R(JOURNAL_DONE)},
    };
    // These indexes follow the order of the table above; a row added in the middle means
    // renumbering them.
    cases[0].want = R(JOURNAL_BEGIN, "C:\\P\\uninstall.dat");
    cases[0].want.data = JournalScopeEncode(scope);
    cases[3].want = R(JOURNAL_NEW_KEY, "Software\\T\\S");
    cases[3].want.root = HKCU;
    // The flags went in as 0x7, and exactly these two may come out.
    cases[3].want.flags = JOURNAL_KEY_PERSISTENT | JOURNAL_KEY_KILLSUB;
    cases[4].want = R(JOURNAL_VALUE, "Software\\T");
    cases[4].want.root = HKCU;
    cases[4].want.name = "V";
    cases[4].want.flags = JOURNAL_VALUE_EXISTED;
    cases[4].want.type = 1;
    cases[4].want.data = std::string("old\0", 4);
    cases[5].want = R(JOURNAL_VALUE, "Software\\T");
    cases[5].want.root = HKCU;
    // The call passed type 4 and four bytes, but for a value that did not exist there is nothing
    // to write back, so the note carries neither.
    cases[5].want.name = "W";
    cases[6].want = R(JOURNAL_INI, "C:\\P\\w.ini");
    cases[6].want.name = "Rename";
    cases[6].want.data = "NUL=C:\\P\\x\n";
    // The two booleans went in as true and false, so only the flag for the file is set and not the
    // one for the section.
    cases[6].want.flags = JOURNAL_INI_MADE_FILE;
    std::vector<JournalRecord> notes;
    for (const Case& c : cases) {
        CAPTURE(c.what);
        // A lone note without BEGIN can be encoded but not read back; here only the bytes are
        // compared.
        CHECK(Journal({c.note}) == Journal({c.want}));  // the same bytes: the same fields
        notes.push_back(c.note);
    }
    std::vector<JournalRecord> back;
    // The notes form a readable journal because the first row is BEGIN.
    REQUIRE(Decode(Journal(notes), &back) == JOURNAL_OK);
    REQUIRE(back.size() == notes.size());
    for (size_t i = 0; i < notes.size(); ++i) CHECK(Journal({back[i]}) == Journal({notes[i]}));
}

TEST_CASE("journal recovery: the interrupted installation is taken back, the journal and its folders go") {
    Interrupted t;
    JournalOutcome outcome;
    REQUIRE(JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kKey, kSys, &outcome) == JOURNAL_RECOVERED);
    CHECK_FALSE(outcome.finished);
    CHECK(outcome.failed.empty());
    // Comparing the whole map also catches anything left over or removed by mistake.
    CHECK(t.m.files == t.Before());
    // V has its old bytes again, and W is gone because it did not exist before.
    CHECK(t.m.values == std::map<std::string, std::pair<uint32_t, std::string>>{
                            {V(HKCU, "Software\\T", "V"), {1, std::string("old\0", 4)}}});
    // The key was noted with KILLSUB, so it goes with its tree, in a single request.
    CHECK(t.m.keys == std::vector<std::string>{"tree Software\\T\\Sub"});
    // Nothing left: a second look finds no journal.
    CHECK(JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kKey, kSys, &outcome) == JOURNAL_NONE);
}

// DONE turns recovery around: the installation counts as complete, so its files and values stay
// and only the leftovers of the journal are removed.
TEST_CASE("journal recovery: after DONE only the kept copies go") {
    Interrupted t;
    t.records.push_back(R(JOURNAL_DONE));
    // The journal is built anew from the full list, since DONE has to be sealed after all the
    // records before it.
    t.m.files["C:\\P\\uninstall.dat.jnl"] = Journal(t.records);
    // The expected state is the machine as it stands, less the kept copy and the journal.
    auto installed = t.m.files;
    installed.erase("C:\\P\\a.txt.~k0");
    installed.erase("C:\\P\\uninstall.dat.jnl");
    auto values = t.m.values;
    JournalOutcome outcome;
    REQUIRE(JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kKey, kSys, &outcome) == JOURNAL_RECOVERED);
    CHECK(outcome.finished);
    CHECK(t.m.files == installed);
    CHECK(t.m.values == values);
    CHECK(t.m.keys.empty());
}

TEST_CASE("journal recovery: after DONE a copy whose KEPT never came goes too, the file stays") {
    Interrupted t;
    // KEEP without KEPT: the note made before the copy is there, the one that confirms it is not.
    t.records.push_back(R(JOURNAL_KEEP, "C:\\P\\b.txt", "C:\\P\\b.txt.~k0"));
    t.records.push_back(R(JOURNAL_DONE));
    t.m.files["C:\\P\\b.txt"] = "b";
    t.m.files["C:\\P\\b.txt.~k0"] = "b";
    t.m.files["C:\\P\\uninstall.dat.jnl"] = Journal(t.records);
    auto installed = t.m.files;
    // Both copies and the journal go; b.txt itself is not in this list and must survive.
    for (const char* gone : {"C:\\P\\a.txt.~k0", "C:\\P\\b.txt.~k0", "C:\\P\\uninstall.dat.jnl"}) installed.erase(gone);
    JournalOutcome outcome;
    REQUIRE(JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kKey, kSys, &outcome) == JOURNAL_RECOVERED);
    CHECK(outcome.finished);
    CHECK(outcome.failed.empty());
    CHECK(t.m.files == installed);
}

TEST_CASE("journal recovery: a damaged journal changes nothing and stays") {
    Interrupted t;
    // A hand-made record: length 8 in little-endian order, the eight bytes "garbage!", and a check
    // that does not match. The real record after it keeps the bad one from being last, where it
    // would only be left out.
    t.m.files["C:\\P\\uninstall.dat.jnl"] = std::string(journalHeader, JOURNAL_HEADER_SIZE) + S("\x08\0\0\0") +
                                           "garbage!" + std::string(JOURNAL_CHECK_SIZE, 'c') +
                                           Encoded({Begin(), R(JOURNAL_NEW_FILE, "C:\\P\\a.txt")})[1];
    auto files = t.m.files;
    int error = 0;
    // The outcome may be null. The return value says only that the journal is damaged; error
    // carries the reader's exact reason.
    CHECK(JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kKey, kSys, nullptr, &error) == JOURNAL_DAMAGED);
    CHECK(error == JOURNAL_E_HASH);
    CHECK(t.m.files == files);
}

TEST_CASE("journal recovery: a failure at any call is finished by the next recovery") {
    long calls = 0;
    {
        // A first run without failures counts the system calls. The inner block ends this machine
        // before the loop creates its own.
        Interrupted t;
        REQUIRE(JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kKey, kSys, nullptr) == JOURNAL_RECOVERED);
        calls = t.m.calls;
    }
    // Guards the loop below: with hardly any calls it would pass without testing much.
    REQUIRE(calls > 10);
    // Fails the first call, then in a fresh machine the second, and so on up to the last, so every
    // point at which recovery can be interrupted is tried.
    for (long k = 1; k <= calls; ++k) {
        CAPTURE(k);
        Interrupted t;
        t.m.failAt = k;
        int first = JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kKey, kSys, nullptr);
        // Back to 0, so the second run meets no failure.
        t.m.failAt = 0;
        int second = JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kKey, kSys, nullptr);
        // If the first run got through despite the failed call, the second may find no journal at
        // all, so one success of the two is enough.
        CHECK((first == JOURNAL_RECOVERED || second == JOURNAL_RECOVERED));
        // Whichever run finished, the machine must end as it was before the installation.
        CHECK(t.m.files == t.Before());
        CHECK(t.m.values.size() == 1);
    }
}

TEST_CASE("journal recovery: moves at restart and INI lines are withdrawn once, others stay") {
    Memory m;
    mem = &m;
    // Windows keeps these moves as pairs of NUL-terminated strings, source then target. An empty
    // target means deletion, hence the two NULs here; the "!" in the next line allows the target
    // to be replaced.
    const std::string other = S("\\??\\C:\\other.tmp\0\0");
    const std::string ours = S("\\??\\C:\\W\\kv000.new\0!\\??\\C:\\W\\kv.dll\0");
    // Type 7 is a multi-string, whose list is closed by one more NUL. That NUL has to remain when
    // a pair is taken out, as the check below shows.
    m.values[V(HKLM, kSession, kPending)] = {7, other + ours + std::string("\0", 1)};
    JournalRecord pending = R(JOURNAL_PENDING, "C:\\W\\kv000.new", "C:\\W\\kv.dll");
    JournalRecord ini = R(JOURNAL_INI, "C:\\W\\wininit.ini");
    ini.name = "Rename";
    // The record separates its lines with a bare line feed, while the file uses CR LF; they must
    // match all the same.
    ini.data = "NUL=C:\\W\\kv.dll\nC:\\W\\kv.dll=C:\\W\\kv000.new\n";
    // The run added the section, so its heading goes together with its lines, while [boot] stays.
    ini.flags = JOURNAL_INI_MADE_SECTION;
    m.files["C:\\W\\wininit.ini"] =
        "[boot]\r\nx=1\r\n[Rename]\r\nNUL=C:\\W\\kv.dll\r\nC:\\W\\kv.dll=C:\\W\\kv000.new\r\n";
    // Calls the recovery step directly on a list of records, so no journal file, key, BEGIN or
    // scope is involved.
    CHECK(JournalRecover({pending, ini}, kSys, nullptr));
    CHECK(m.values[V(HKLM, kSession, kPending)].second == other + std::string("\0", 1));
    CHECK(m.files["C:\\W\\wininit.ini"] == "[boot]\r\nx=1\r\n");
    // Again: nothing of anyone else's goes.
    m.files["C:\\W\\wininit.ini"] = "[Rename]\r\nNUL=C:\\W\\kv.dll\r\n";
    // The other program's pair has no match in the record and stays. The file now holds only one
    // of the two recorded lines, and that one must stay as well.
    CHECK(JournalRecover({pending, ini}, kSys, nullptr));
    CHECK(m.values[V(HKLM, kSession, kPending)].second == other + std::string("\0", 1));
    CHECK(m.files["C:\\W\\wininit.ini"] == "[Rename]\r\nNUL=C:\\W\\kv.dll\r\n");
    // The last pair goes with the value; a file made for the lines goes.
    m.values[V(HKLM, kSession, kPending)] = {7, ours + std::string("\0", 1)};
    // Added to the section flag, so now the file as well as the section counts as made by the run.
    ini.flags |= JOURNAL_INI_MADE_FILE;
    m.files["C:\\W\\wininit.ini"] = "[Rename]\r\nNUL=C:\\W\\kv.dll\r\nC:\\W\\kv.dll=C:\\W\\kv000.new\r\n";
    CHECK(JournalRecover({pending, ini}, kSys, nullptr));
    // With no pair left, the value itself is removed and not kept as an empty list.
    CHECK(m.values.count(V(HKLM, kSession, kPending)) == 0);
    CHECK(m.files.count("C:\\W\\wininit.ini") == 0);
    mem = nullptr;
}

// Without flags a key is removed only if empty, with KILLSUB it goes with everything below it, and
// with PERSISTENT it is not touched.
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
        // A new machine for each case, so that the log holds only this case's request.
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

// Journals an attacker could leave beside the data file (he can write the
// folder, not read the key under HKEY_LOCAL_MACHINE), and journals whose
// records leave what the run made: each is refused, nothing is done and the
// journal stays; the genuine one beside them is recovered.
TEST_CASE("journal recovery: forged journals are refused and nothing of them is acted on") {
    // Fills the fields R leaves out, on its own copy of the record.
    auto with = [](JournalRecord r, uint32_t root, const char* name, uint32_t flags = 0) {
        r.root = root;
        r.name = name;
        r.flags = flags;
        return r;
    };
    // In HKLM the scope of Begin covers only Software\K, so this key lies outside it.
    const JournalRecord runValue = with(R(JOURNAL_VALUE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"), HKLM, "Evil");
    // The parent of Software\T. The scope reaches downwards only, so a key above it is refused
    // although it contains the permitted one.
    const JournalRecord wideKey = with(R(JOURNAL_NEW_KEY, "Software"), HKCU, "", JOURNAL_KEY_KILLSUB);
    JournalScope wide;
    // A scope of the whole drive, for a second BEGIN that must not replace the first.
    wide.folders = {"C:\\"};
    JournalRecord widened = R(JOURNAL_BEGIN, "C:\\P\\uninstall.dat");
    widened.data = JournalScopeEncode(wide);
    struct Forgery {
        const char* what;
        std::string key;  // what the pointer holds ("" none)
        // The journal made from the genuine records' encodings.
        std::string (*make)(const std::vector<std::string>& genuine, const std::vector<JournalRecord>& records);
        // These pass the seal check, so the refusal has to come from what the records say.
        std::vector<JournalRecord> extra;  // records sealed with the right key after the genuine ones
        int error;
    };
    // The folder in scope is C:\P, and this file lies elsewhere.
    JournalRecord iniOutside = with(R(JOURNAL_INI, "C:\\WINDOWS\\win.ini"), 0, "windows");
    iniOutside.data = "load=evil.exe\n";
    Forgery cases[] = {
        {"no pointer names it", "", [](const std::vector<std::string>& g, const std::vector<JournalRecord>&) { return Joined(g); }, {}, JOURNAL_E_KEY},
        {"sealed with another key", kKey, [](const std::vector<std::string>&, const std::vector<JournalRecord>& r) { return Journal(r, kOtherKey); }, {}, JOURNAL_E_HASH},
        {"a record changed", kKey,
         [](const std::vector<std::string>& g, const std::vector<JournalRecord>&) {
             std::vector<std::string> e = g;
             size_t at = e[2].find("new.exe");
             // Both names have seven characters, so the record's length still fits and only its
             // check can give the change away.
             e[2].replace(at, 7, "cmd.exe");
             return Joined(e);
         }, {}, JOURNAL_E_HASH},
        {"a record dropped", kKey,
         [](const std::vector<std::string>& g, const std::vector<JournalRecord>&) {
             std::vector<std::string> e = g;
             // Removes KEEP. KEPT, the next record, was sealed after it and no longer matches at
             // this place.
             e.erase(e.begin() + 3);
             return Joined(e);
         }, {}, JOURNAL_E_HASH},
        {"two records swapped", kKey,
         [](const std::vector<std::string>& g, const std::vector<JournalRecord>&) {
             std::vector<std::string> e = g;
             // Swaps the new file with KEEP; both are genuine but out of their order.
             std::swap(e[2], e[3]);
             return Joined(e);
         }, {}, JOURNAL_E_HASH},
        {"records appended under the attacker's key", kKey,
         [](const std::vector<std::string>& g, const std::vector<JournalRecord>& r) {
             // The genuine records are repeated first, so that the two added ones are sealed at
             // the right position and only the key is wrong.
             std::vector<JournalRecord> evil = r;
             evil.push_back(R(JOURNAL_NEW_FILE, "C:\\P\\a.txt"));
             evil.push_back(R(JOURNAL_NEW_FILE, "C:\\P\\bin"));
             std::vector<std::string> forged = Encoded(evil, kOtherKey);
             std::vector<std::string> e = g;
             // Two records are added, not one: a single bad record at the end would be left out as
             // an unfinished write, and the rest recovered.
             e.insert(e.end(), forged.end() - 2, forged.end());
             return Joined(e);
         }, {}, JOURNAL_E_HASH},
        {"the records of another journal", kKey,
         [](const std::vector<std::string>& g, const std::vector<JournalRecord>& r) {
             std::vector<std::string> e = g;
             std::vector<JournalRecord> other = r;
             // Sealed with the same key but different from the third record on. The replaced
             // record fits after the first two, which are identical in both journals, but the
             // genuine fourth no longer fits after it.
             other[2].path = "C:\\P\\bin\\other.exe";
             std::vector<std::string> o = Encoded(other);
             e[2] = o[2];
             e.push_back(o.back());
             return Joined(e);
         }, {}, JOURNAL_E_HASH},
        {"a kept copy from outside the folder", kKey, nullptr,
         {R(JOURNAL_KEPT, "C:\\P\\a.txt", "C:\\Users\\Evil\\payload.~k0")}, JOURNAL_E_SCOPE},
        {"a kept copy that is not a copy's name", kKey, nullptr,
         {R(JOURNAL_KEPT, "C:\\P\\a.txt", "C:\\P\\payload.exe")}, JOURNAL_E_SCOPE},
        {"a kept copy over a system file", kKey, nullptr,
         {R(JOURNAL_KEPT, "C:\\WINDOWS\\system32\\kernel32.dll", "C:\\WINDOWS\\system32\\kernel32.dll.~k0")},
         JOURNAL_E_SCOPE},
        {"a value under Run", kKey, nullptr, {runValue}, JOURNAL_E_SCOPE},
        {"a new file in system32", kKey, nullptr, {R(JOURNAL_NEW_FILE, "C:\\WINDOWS\\system32\\hal.dll")},
         JOURNAL_E_SCOPE},
        {"a path leaving the folder", kKey, nullptr, {R(JOURNAL_NEW_FILE, "C:\\P\\..\\WINDOWS\\hal.dll")},
         JOURNAL_E_RECORD},
        {"a key above the scope deleted with its tree", kKey, nullptr, {wideKey}, JOURNAL_E_SCOPE},
        {"a move at restart of another file", kKey, nullptr, {R(JOURNAL_PENDING, "C:\\P\\x", "C:\\boot.ini")},
         JOURNAL_E_SCOPE},
        {"an INI file outside", kKey, nullptr, {iniOutside},
         JOURNAL_E_SCOPE},
        {"a second BEGIN widening the scope", kKey, nullptr, {widened, R(JOURNAL_NEW_FILE, "C:\\x.dll")},
         JOURNAL_E_BEGIN},
        {"BEGIN naming another data file", kKey,
         [](const std::vector<std::string>&, const std::vector<JournalRecord>& r) {
             std::vector<JournalRecord> other = r;
             // Well formed and sealed with the right key, but it names the data file in C:\Q while
             // the journal lies beside the one in C:\P.
             other[0] = Begin("C:\\Q\\uninstall.dat");
             return Journal(other);
         }, {}, JOURNAL_E_BEGIN},
    };
    for (const Forgery& c : cases) {
        std::string what = c.what;
        CAPTURE(what);
        Interrupted t;
        std::vector<JournalRecord> all = t.records;
        // The extra records follow the genuine ones, so acting on the list before checking all of
        // it would already change the machine.
        all.insert(all.end(), c.extra.begin(), c.extra.end());
        // The machine holds what the forged records name, so that acting on
        // them would show.
        t.m.files["C:\\Users\\Evil\\payload.~k0"] = "evil";
        t.m.files["C:\\P\\payload.exe"] = "evil";
        t.m.files["C:\\WINDOWS\\system32\\hal.dll"] = "hal";
        t.m.files["C:\\WINDOWS\\system32\\kernel32.dll.~k0"] = "evil";
        t.m.files["C:\\WINDOWS\\hal.dll"] = "hal";
        t.m.files["C:\\x.dll"] = "x";
        // Cases without a make function are sealed normally, extra records included.
        t.m.files["C:\\P\\uninstall.dat.jnl"] = c.make ? c.make(Encoded(all), all) : Journal(all);
        // Taken after the journal and the named files are in place, so the comparison also proves
        // that the journal stayed.
        auto files = t.m.files;
        auto values = t.m.values;
        int error = 0;
        CHECK(JournalRecoverFile("C:\\P\\uninstall.dat.jnl", c.key, kSys, nullptr, &error) == JOURNAL_DAMAGED);
        // The exact reason matters: a case refused for another cause would not test the rule it
        // was written for.
        CHECK(error == c.error);
        CHECK(t.m.files == files);
        CHECK(t.m.values == values);
        CHECK(t.m.keys.empty());
    }
    // The genuine journal beside them, and one with a single record an
    // attacker appended (it reads as a last write cut short: that record is
    // left out, the others are taken back).
    for (bool appended : {false, true}) {
        CAPTURE(appended);
        Interrupted t;
        std::string bytes = Journal(t.records);
        if (appended) {
            std::vector<JournalRecord> evil = t.records;
            evil.push_back(R(JOURNAL_NEW_FILE, "C:\\P\\a.txt"));
            // Only the last record is taken from the list sealed with the other key. Its check
            // fails at the very end, so it is left out; acted on, it would delete a.txt, which the
            // comparison with Before would show.
            bytes += Encoded(evil, kOtherKey).back();
        }
        t.m.files["C:\\P\\uninstall.dat.jnl"] = bytes;
        CHECK(JournalRecoverFile("C:\\P\\uninstall.dat.jnl", kKey, kSys, nullptr) == JOURNAL_RECOVERED);
        CHECK(t.m.files == t.Before());
    }
}

TEST_CASE("journal scope and pointer texts read back and refuse what no run writes") {
    JournalScope scope;
    // A local folder with a space in its name and a network share are both valid. A slash is
    // allowed in a key name, as in K/x, but not in a folder, as the refused texts below show.
    scope.folders = {"C:\\Program Files\\KVOE", "\\\\server\\share\\x"};
    scope.keys = {{HKLM, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KVOE"}, {HKCU, "Software\\K/x"}};
    JournalScope back;
    REQUIRE(JournalScopeDecode(JournalScopeEncode(scope), &back));
    CHECK(back.folders == scope.folders);
    CHECK(back.keys == scope.keys);
    // In order: a relative folder, a path that climbs with "..", a slash in a folder, a root that
    // is not a registry root, a key with a leading backslash under HKLM (2147483650 is
    // 0x80000002), a number too large for 32 bits, an unknown line letter, and a last line without
    // its line feed.
    for (const char* bad : {"F\tmaps\n", "F\tC:\\P\\..\n", "F\tC:\\P/x\n", "K\t7\tSoftware\n", "K\t2147483650\t\\Software\n",
                            "K\t99999999999\tS\n", "X\tC:\\P\n", "F\tC:\\P"}) {
        CAPTURE(bad);
        CHECK_FALSE(JournalScopeDecode(bad, &back));
    }
    std::string key, journal;
    // The pointer text holds the key as hex digits, then "|", then the path of the journal; both
    // must come back unchanged.
    REQUIRE(JournalPointerDecode(JournalPointerEncode(kKey, "C:\\P\\u.dat.jnl"), &key, &journal));
    CHECK(key == kKey);
    CHECK(journal == "C:\\P\\u.dat.jnl");
    // Among these are a path without a key, a key that is too short, a relative path after the
    // key, and a key that starts with letters that are not hex digits.
    for (const char* bad : {"C:\\P\\u.dat.jnl", "", "abc|C:\\P\\u.dat.jnl",
                            "1111111111111111111111111111111111111111111111111111111111111111|maps\\x",
                            "zz11111111111111111111111111111111111111111111111111111111111111|C:\\x"}) {
        CAPTURE(bad);
        CHECK_FALSE(JournalPointerDecode(bad, &key, &journal));
    }
}
