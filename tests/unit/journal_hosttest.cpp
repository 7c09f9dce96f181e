// An installation ended at any moment is taken back by the next start: the
// test distribution of the failure tests is installed and the run ended
// right after its k-th journal write, as if the process had been killed
// there (no rollback, nothing more written), for every k; then the next
// start's recovery runs and the machine must equal the snapshot from before
// the installation (after the last write, DONE, the complete installation).
// The recovery itself fails at every one of its own calls in turn, and a
// second start must then finish it.
#include <doctest/doctest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "kelda/core/os.h"
#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/install_journal.h"
#include "setup/install/install_perform.h"
#include "setup/install/install_plan.h"
#include "setup/install/install_run.h"
#include "setup/install/reg_helpers.h"
#include "setup/install/undo.h"
#include "setup/install/seams.h"
#include "setup/script/iscript.h"
#include "tests/support/fault_machine.h"
#include "tests/support/fault_support.h"
#include "tests/support/install_support.h"
#include "tests/support/script_support.h"
#include "tests/support/setup_support.h"

namespace {
struct Killed {};
long killAt = 0;
long writes = 0;

void CountOrKill(long written, bool) {
    writes = written;
    if (written == killAt) throw Killed();
}

// Installs with the run ended after journal write k (0: to its end);
// true when it was ended there.
bool InstallKilledAt(Machine& m, long k, const HeldFile* held = nullptr) {
    killAt = k;
    writes = 0;
    JournalWriteHook old = installSeams.journalWritten;
    installSeams.journalWritten = CountOrKill;
    bool killed = false;
    long calls = 0;
    std::string failed;
    try {
        Install(m, 0, &calls, &failed, held);
    } catch (const Killed&) {
        killed = true;
        // What the end of the process leaves: open handles closed, the run
        // gone (unwound with Install; its journal's destructor closes the
        // file); nothing taken back.
    }
    installSeams.journalWritten = old;
    return killed;
}

// The next start; the boxes it showed into boxes (may be null).
int NextStart(std::vector<ShownBox>* boxes = nullptr) {
    ScriptedUi ui;
    int r = RecoverInterruptedInstall();
    if (boxes) *boxes = ui.boxes();
    return r;
}
}  // namespace

TEST_CASE("an installation ended after any journal write is taken back by the next start") {
    for (uint32_t family : {2u, 1u}) {
        CAPTURE(family);
        faultMachinePlatform = family;
        Machine m("journal_machine");
        m.Prepare();
        const std::string before = m.Snapshot();
        REQUIRE_FALSE(InstallKilledAt(m, 0));
        const long total = writes;
        const std::string complete = m.Snapshot();
        REQUIRE(complete != before);
        CHECK(complete.find(".jnl") == std::string::npos);
        // Nothing to do at a start after a complete installation.
        CHECK(NextStart() == 0);
        MESSAGE("family " << family << ": " << total << " journal writes");
        REQUIRE(total > 20);
        std::vector<std::string> faults;
        for (long k = 1; k <= total; ++k) {
            m.Prepare();
            REQUIRE(InstallKilledAt(m, k));
            std::vector<ShownBox> boxes;
            int r = NextStart(&boxes);
            std::string after = m.Snapshot();
            // The last write is DONE: the installation stands.
            const std::string& want = k == total ? complete : before;
            if (r != 1 || after != want)
                faults.push_back("k " + std::to_string(k) + " (result " + std::to_string(r) + ")\n" +
                                 FirstDifference(want, after));
            // The user is told where, in the user's language alone.
            if (boxes.size() != 1 || boxes[0].text.find("was interrupted") == std::string::npos ||
                boxes[0].text.find("wurde unterbrochen") != std::string::npos ||
                boxes[0].text.find(m.inst) == std::string::npos)
                faults.push_back("k " + std::to_string(k) + ": not one box naming " + m.inst);
        }
        for (size_t i = 0; i < faults.size() && i < 40; ++i) MESSAGE(faults[i]);
        CHECK(faults.empty());
    }
}

// A snapshot without the data file's bytes and its check's value.
static std::string WithoutDataFile(const std::string& snapshot) {
    std::string out;
    size_t pos = 0;
    while (pos < snapshot.size()) {
        size_t end = snapshot.find('\n', pos);
        std::string line = snapshot.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
        size_t at = line.find("uninstall.dat ");
        if (at != std::string::npos &&
            (line.compare(0, 5, "file ") == 0 || line.compare(0, 8, "  value ") == 0))
            line = line.substr(0, at) + "uninstall.dat [...]\n";
        out += line;
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return out;
}

// The same with the read-me held open by the running product, so that it
// waits for the restart (its new copy staged, the replacement scheduled):
// the next start, the program ended, takes back everything before DONE;
// after DONE the replacement stands, and the restart completes it.
TEST_CASE("an installation over a file in use ended after any journal write is taken back by the next start") {
    for (uint32_t family : {2u, 1u}) {
        CAPTURE(family);
        faultMachinePlatform = family;
        Machine m("journal_held");
        m.Prepare();
        const std::string before = m.Snapshot();
        REQUIRE_FALSE(InstallKilledAt(m, 0));
        m.Restart();
        const std::string restartedComplete = m.Snapshot();
        const HeldFile held = {m.inst + "\\readme.txt", 32, 0};
        m.Prepare();
        REQUIRE_FALSE(InstallKilledAt(m, 0, &held));
        const long total = writes;
        REQUIRE(m.Snapshot().find("readm000.new") != std::string::npos);
        std::vector<std::string> faults;
        for (long k = 1; k <= total; ++k) {
            m.Prepare();
            REQUIRE(InstallKilledAt(m, k, &held));
            int r = NextStart();
            if (k == total) m.Restart();
            std::string after = m.Snapshot();
            const std::string& want = k == total ? restartedComplete : before;
            // The data file of a run that stands records the staged copy too
            // (and so its check under HKLM differs as well).
            bool same = k == total ? WithoutDataFile(after) == WithoutDataFile(want) : after == want;
            if (r != 1 || !same)
                faults.push_back("k " + std::to_string(k) + " (result " + std::to_string(r) + ")\n" +
                                 FirstDifference(want, after));
        }
        for (size_t i = 0; i < faults.size() && i < 40; ++i) MESSAGE(faults[i]);
        CHECK(faults.empty());
    }
}

TEST_CASE("a recovery that fails at any of its calls is finished by the next start") {
    for (uint32_t family : {2u, 1u}) {
        CAPTURE(family);
        faultMachinePlatform = family;
        Machine m("journal_machine");
        m.Prepare();
        const std::string before = m.Snapshot();
        REQUIRE_FALSE(InstallKilledAt(m, 0));
        const long total = writes;
        const std::string complete = m.Snapshot();
        // Ended in the middle of the copies, just before DONE, and after it.
        for (long k : {total / 2, total - 1, total}) {
            CAPTURE(k);
            m.Prepare();
            REQUIRE(InstallKilledAt(m, k));
            long calls = 0;
            {
                FaultInjection count(0);
                REQUIRE(NextStart() == 1);
                calls = count.calls();
            }
            const std::string& want = k == total ? complete : before;
            REQUIRE(m.Snapshot() == want);
            std::vector<std::string> faults;
            int failedRuns = 0;
            for (long j = 1; j <= calls; ++j) {
                m.Prepare();
                REQUIRE(InstallKilledAt(m, k));
                std::string failed;
                int first;
                {
                    FaultInjection faultsAt(j);
                    first = NextStart();
                    failed = faultsAt.failed();
                }
                if (first != 1) ++failedRuns;
                int second = NextStart();
                std::string after = m.Snapshot();
                // The second start recovers what the first left, or finds
                // nothing left to do.
                if (after != want || second < 0 || (first != 1 && second != 1))
                    faults.push_back("call " + std::to_string(j) + " (" + failed + "): results " +
                                     std::to_string(first) + ", " + std::to_string(second) + "\n" +
                                     FirstDifference(want, after));
            }
            MESSAGE("killed after write " << k << ": the recovery makes " << calls << " calls, " << failedRuns
                                          << " failed runs");
            for (size_t i = 0; i < faults.size() && i < 40; ++i) MESSAGE(faults[i]);
            CHECK(faults.empty());
            CHECK(failedRuns > 0);
        }
    }
}

namespace {
// A journal an attacker who can write the install folder leaves there: it
// would delete the system directory's library and add a value under Run,
// and it keeps to the scope it gives itself. He cannot read the key of a
// pointer, so he seals it with his own.
std::string ForgedJournal(const Machine& m) {
    JournalScope scope;
    scope.folders = {m.inst, m.sys};
    scope.keys = {{0x80000002u, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"}};
    JournalRecord begin;
    begin.kind = JOURNAL_BEGIN;
    begin.path = m.inst + "\\uninstall.dat";
    begin.data = JournalScopeEncode(scope);
    JournalRecord made;
    made.kind = JOURNAL_NEW_FILE;
    made.path = m.sys + "\\kvlib.dll";
    JournalRecord run;
    run.kind = JOURNAL_VALUE;
    run.root = 0x80000002u;
    run.path = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    run.name = "Evil";
    run.flags = JOURNAL_VALUE_EXISTED;
    run.type = 1;
    run.data = std::string("C:\\evil.exe\0", 12);
    JournalSeal seal;
    JournalSealBegin(&seal, std::string(JOURNAL_KEY_SIZE, 'A'));
    std::string bytes(journalHeader, JOURNAL_HEADER_SIZE);
    for (const JournalRecord& r : {begin, run, made}) bytes += JournalEncode(r, &seal);
    return bytes;
}

// A pointer of this product naming journal, with a key that is not the one
// the journal was sealed with.
void PointAt(const std::string& journal) {
    char key[260], name[260];
    LoadResourceString(IDS_JOURNAL_POINTER_KEY, key, sizeof key);
    LoadResourceString(IDS_STARTUP_EVENT, name, sizeof name);
    REGKEY k = RegCreate(REG_ROOT_LOCAL_MACHINE, key);
    REQUIRE(k);
    std::string value = JournalPointerEncode(std::string(JOURNAL_KEY_SIZE, 'B'), journal);
    REQUIRE(RegSetValue(k, name, REGTYPE_SZ, value.c_str(), static_cast<uint32_t>(value.size() + 1)));
    RegClose(k);
}

// A box in the user's language (English here) and in that language alone.
bool HasBox(const std::vector<ShownBox>& boxes, const char* english, const char* german) {
    for (const ShownBox& b : boxes) {
        if (b.text.find(english) != std::string::npos && b.text.find(german) == std::string::npos) return true;
    }
    return false;
}
}  // namespace

TEST_CASE("a journal this setup did not write is refused, left as it is, and nothing of it is done") {
    faultMachinePlatform = 2;
    for (bool pointer : {false, true}) {
        CAPTURE(pointer);
        Machine m("journal_machine");
        m.Prepare();
        const std::string journal = m.inst + "\\uninstall.dat.jnl";
        PutFile(journal, ForgedJournal(m));
        if (pointer) PointAt(journal);
        const std::string before = m.Snapshot();
        REQUIRE(before.find(".jnl") != std::string::npos);
        if (pointer) {
            // At the start: the pointer names it, its key does not fit.
            std::vector<ShownBox> boxes;
            CHECK(NextStart(&boxes) == -2);
            CHECK(HasBox(boxes, "is damaged", "ist besch"));
            CHECK(m.Snapshot() == before);
        }
        // The installation into that folder: refused before it changes
        // anything, the user told why.
        ScriptFixture files({{"roll.scr", m.Script()}});
        InstallRun installRun;
        IScriptParser parser("roll.scr", &installRun);
        REQUIRE(parser.run() == 1);
        ScriptedUi ui;
        CHECK_FALSE(PerformInstall(&parser.plan(), installRun));
        if (!pointer) CHECK(HasBox(ui.boxes(), "was not written by an interrupted installation", "wurde nicht von"));
        // Its own box tells it all: no error dialog after it (the system's
        // "function failed" of the refusal); a damaged one at the place is
        // found, then refused (two boxes).
        CHECK(ui.boxes().size() == (pointer ? 2u : 1u));
        for (const ShownDialog& d : ui.dialogs()) CHECK(d.id != IDD_ERROR);
        CHECK(m.Snapshot() == before);
        REGKEY run = RegOpenRead(REG_ROOT_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
        uint32_t type = 0, size = 0;
        CHECK_FALSE((run && RegGetValue(run, "Evil", &type, nullptr, &size)));
        if (run) RegClose(run);
    }
}

namespace {
bool flushedSinceNote = false;
KOsFileCalls plainCalls;
bool CountFlush(KOSFILE file) {
    flushedSinceNote = true;
    return plainCalls.flush(file);
}

struct NoteSeen {
    uint32_t kind;
    bool forced;  // reached the disk with its write
};
std::vector<NoteSeen>* seen = nullptr;
std::string seenJournal;

// After each write: the journal's newest record (read with the key of the
// pointer) and whether the write was forced to the disk.
void ReadNewest(long, bool) {
    char key[260], name[260];
    LoadResourceString(IDS_JOURNAL_POINTER_KEY, key, sizeof key);
    LoadResourceString(IDS_STARTUP_EVENT, name, sizeof name);
    std::string value(1024, '\0'), secret, journal;
    REGKEY k = RegOpenRead(REG_ROOT_LOCAL_MACHINE, key);
    uint32_t type = 0, size = static_cast<uint32_t>(value.size());
    bool ok = k && RegGetValue(k, name, &type, &value[0], &size);
    if (k) RegClose(k);
    REQUIRE(ok);
    REQUIRE(JournalPointerDecode(value.c_str(), &secret, &journal));
    uint32_t bytes = 0;
    char* data = ReadDiskFileAll(journal.c_str(), &bytes);
    REQUIRE(data);
    std::vector<JournalRecord> records;
    int error = JournalDecodeAll(reinterpret_cast<const unsigned char*>(data), bytes, secret, &records);
    FreeString(data);
    REQUIRE(error == JOURNAL_OK);
    seen->push_back({records.back().kind | (records.back().flags & JOURNAL_VALUE_EXISTED ? 0x100u : 0u),
                     flushedSinceNote});
    flushedSinceNote = false;
}
}  // namespace

// Which notes reach the disk before their step (docs/install.md): the first
// write, a kept copy finished (the file is changed next), a value that was
// there replaced, a move at restart, lines added to an INI file, DONE; the
// notes of steps that only make something go in groups of at most 64.
TEST_CASE("the notes of destroying steps are forced to the disk, the others go in groups") {
    for (uint32_t family : {2u, 1u}) {
        CAPTURE(family);
        faultMachinePlatform = family;
        Machine m("journal_machine");
        m.Prepare();
        std::vector<NoteSeen> notes;
        seen = &notes;
        plainCalls = kosFileCalls;
        kosFileCalls.flush = CountFlush;
        JournalWriteHook old = std::exchange(installSeams.journalWritten, ReadNewest);
        long calls = 0;
        std::string failed;
        bool ok = Install(m, 0, &calls, &failed);
        installSeams.journalWritten = old;
        kosFileCalls = plainCalls;
        seen = nullptr;
        REQUIRE(ok);
        REQUIRE(notes.size() > 20);
        CHECK(notes.front().forced);
        int run = 0, forced = 0, grouped = 0;
        std::set<uint32_t> kinds;
        for (size_t i = 0; i < notes.size(); ++i) {
            uint32_t kind = notes[i].kind;
            kinds.insert(kind);
            bool must = kind == JOURNAL_KEPT || kind == (JOURNAL_VALUE | 0x100u) || kind == JOURNAL_PENDING ||
                        kind == JOURNAL_INI || kind == JOURNAL_DONE;
            CAPTURE(i);
            CAPTURE(kind);
            if (must) CHECK(notes[i].forced);
            run = notes[i].forced ? 0 : run + 1;
            CHECK(run < 64);
            (notes[i].forced ? forced : grouped) += 1;
        }
        // The run has notes of each sort, and the creating ones are not forced.
        CHECK(kinds.count(JOURNAL_KEPT));
        CHECK(kinds.count(JOURNAL_VALUE | 0x100u));
        CHECK(kinds.count(JOURNAL_NEW_FILE));
        CHECK(kinds.count(family == 2 ? JOURNAL_PENDING : JOURNAL_INI));
        CHECK(grouped > 0);
        MESSAGE("family " << family << ": " << forced << " notes forced, " << grouped << " written in groups");
    }
}

// BEGIN's scope names every place a run of the plan changes, and nothing
// the plan does not need.
TEST_CASE("the scope of a plan: its folders and keys, the system places only when needed") {
    Machine m("journal_machine");
    struct Case {
        const char* what;
        uint32_t entryFlags;
        bool sys, win;
    } cases[] = {
        {"plain files", 0, false, false},
        {"a kill-on-reboot file", FF_KILLONREBOOT, false, true},
        {"a system file", FF_SYSTEM, true, true},
    };
    for (const Case& c : cases) {
        std::string what = c.what;
        CAPTURE(what);
        std::string dest = m.inst + "\\docs", zaf = m.inst + "\\maps\\samples.zaf", data = m.inst + "\\uninstall.dat";
        std::string link = m.menu + "\\Group\\Editor", key = "Software\\KvoeTests\\Scope", entry = "readme.txt";
        std::string product = "KVOE scope";
        TFName name = {nullptr, &entry[0], c.entryFlags};
        TFBlock archive = {nullptr, nullptr, &zaf[0], FF_CREATEZAF, nullptr};
        TFBlock block = {&archive, nullptr, &dest[0], 0, &name};
        TRBlock reg = {nullptr, 0x80000001u, &key[0], 0, nullptr};
        TLink shortcut = {nullptr, &link[0], nullptr, nullptr};
        TUninstaller uninstaller = {&product[0], nullptr, nullptr, nullptr, nullptr};
        InstallPlan plan;
        plan.fileBlocks = &block;
        plan.regBlocks = &reg;
        plan.links = &shortcut;
        plan.uninstallFile = &data[0];
        plan.uninstaller = &uninstaller;
        JournalScope scope;
        REQUIRE(JournalScopeDecode(JournalScopeFor(&plan), &scope));
        std::vector<std::string> folders = {m.inst, dest, m.inst + "\\maps"};
        if (c.sys) folders.push_back(m.sys);
        // Any file may be in use and wait for the restart: of the Windows
        // directory wininit.ini alone when nothing else there is needed.
        folders.push_back(c.win ? m.win : m.win + "\\wininit.ini");
        folders.push_back(m.menu + "\\Group");
        CHECK(scope.folders == folders);
        std::vector<std::pair<uint32_t, std::string>> keys = {{0x80000002u, "Software\\KVOE Uninstall Data"}};
        if (c.sys) keys.push_back({0x80000002u, "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs"});
        keys.push_back({0x80000001u, key});
        keys.push_back({0x80000002u, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KVOE scope"});
        CHECK(scope.keys == keys);
    }
}

// Two runs in one process keep two journals: a run that keeps none notes
// nothing into another's, and each ends its own.
TEST_CASE("two runs in one process share no journal") {
    const std::string dir = InstallScratch("journal_two_runs");
    RemoveTree(dir);
    REQUIRE(KOsMakeDirectory(dir.c_str()));
    const std::string data = dir + "\\uninstall.dat";
    InstallRun first, second;
    REQUIRE(first.journal.Begin(data.c_str()));
    REQUIRE(first.journal.Active());
    CHECK_FALSE(second.journal.Active());
    const std::string journal = first.journal.Path();
    const std::string before = GetFile(journal);
    REQUIRE(!before.empty());
    // The second run makes a folder: it notes nothing, in no journal.
    CDirUndo* made = new CDirUndo;
    made->Set((dir + "\\second").c_str());
    second.list.Add(made);
    REQUIRE(second.list.DoNext(second) == 2);
    CHECK(PathIsDir(dir + "\\second"));
    CHECK(GetFile(journal) == before);
    CHECK(second.journal.Path().empty());
    // The first run's own note goes into its own journal.
    CHECK(first.journal.NewDir((dir + "\\first").c_str()));
    CHECK(GetFile(journal) != before);
    second.journal.End(true);
    CHECK(first.journal.Active());
    first.journal.End(true);
    CHECK_FALSE(PathIsFile(journal));
    RollBackAll(second);
    CHECK_FALSE(PathIsDir(dir + "\\second"));
    RemoveTree(dir);
}
