// Every platform call of a whole installation fails in turn: a test
// distribution that replaces files, extends an archive, names a created key
// that exists, replaces values of every type (one above 64 KB), replaces a
// shortcut, stages a system file, schedules deletions at restart and
// appends to an uninstall data file is installed once for every k from 1 to
// the number of calls a run makes, on the NT and on the Windows 95 family.
// After each run the machine (every file with its content, the registry
// subtrees, the pending moves, wininit.ini) must equal the snapshot taken
// before, or, when the run succeeded, the complete installation. A run
// whose failing call is the deletion of its journal may leave the journal;
// the next start must then clear it and leave the same machine.
//
// The same with a destination that a running program holds open: the run
// either rolls back to the snapshot before, or completes with that file
// left for the restart, and after the restart (carried out by the test's
// own Machine::Restart) the machine equals a complete installation without
// the program, restarted the same way.
#include <doctest/doctest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "setup/install/disk_undo.h"
#include "setup/install/install_journal.h"
#include "tests/support/fault_machine.h"
#include "tests/support/install_support.h"
#include "tests/support/setup_support.h"

namespace {
// The calls of the journal's end: the deletion of the journal and of the
// pointer that leads the next start to it.
bool EndOfJournal(const std::string& failed) {
    return (failed.compare(0, 7, "delete ") == 0 && failed.find(".jnl") != std::string::npos) ||
           failed.find("KVOE Setup Journals") != std::string::npos || failed == "regDeleteValue KorvanithSetupEvent";
}

bool JournalLeft(const std::string& snapshot) {
    return snapshot.find(".jnl") != std::string::npos || snapshot.find("KVOE Setup Journals") != std::string::npos;
}

bool Has(const std::string& snapshot, const std::string& line) { return snapshot.find(line) != std::string::npos; }

// A run that completed with files left for the restart: those files hold
// their old content, a new copy waits beside each, no kept copy is left,
// and after the restart the machine is the restarted complete installation.
// A file record as the data file holds it: kind 1, the path's length with
// its terminator, the path.
std::string FileRecord(const std::string& path) {
    std::string r("\1\0\0\0", 4);
    uint32_t n = static_cast<uint32_t>(path.size() + 1);
    r.append(reinterpret_cast<const char*>(&n), 4);
    return r + path + std::string(1, '\0');
}

// The complete installation's data file with the record of the read-me's
// waiting copy right after the read-me's own record.
std::string WithWaitingCopy(const std::string& data, const std::string& inst) {
    std::string readme = FileRecord(inst + "\\readme.txt");
    size_t at = data.find(readme);
    if (at == std::string::npos) return "<no record of the read-me>";
    std::string out = data;
    out.insert(at + readme.size(), FileRecord(inst + "\\readm000.new"));
    return out;
}
std::string completeData;


std::string WithoutDataFile(const std::string& snapshot) {
    std::string out;
    for (size_t pos = 0; pos < snapshot.size();) {
        size_t end = snapshot.find('\n', pos);
        std::string line = snapshot.substr(pos, end - pos + 1);
        if (line.compare(0, 23, "file inst\\uninstall.dat") != 0) out += line;
        pos = end == std::string::npos ? snapshot.size() : end + 1;
    }
    return out;
}

void CheckRestartedRun(Machine& m, long k, const std::string& failed, const std::string& restartedComplete,
                       std::vector<std::string>* faults) {
    std::string before = m.Snapshot();
    std::string where = "k " + std::to_string(k) + " (" + failed + ")";
    for (const std::string& file : RestartFiles()) {
        if (file == m.inst + "\\readme.txt") {
            if (!Has(before, "file inst\\readme.txt [the old read-me]") ||
                !Has(before, "file inst\\readm000.new [the new read-me]"))
                faults->push_back(where + ": readme.txt is not waiting for the restart");
        } else if (file != m.inst + "\\killme.tmp") {
            faults->push_back(where + ": unexpected file left for the restart: " + file);
        }
    }
    if (Has(WithoutKeptCopies(before), ".~k") || (before != WithoutKeptCopies(before) && failed.find(".~k") == std::string::npos))
        faults->push_back(where + ": a kept copy is left");
    // The data file: the complete installation's records, and after the
    // read-me's the new copy that waits for the restart.
    std::string data = GetFile(m.inst + "\\uninstall.dat");
    std::string want = Has(before, "inst\\readm000.new") ? WithWaitingCopy(completeData, m.inst) : completeData;
    if (data != want) faults->push_back(where + ": the data file does not record the waiting copy as it should");
    m.Restart();
    std::string after = WithoutDataFile(WithoutKeptCopies(m.Snapshot()));
    if (after != WithoutDataFile(WithoutKeptCopies(restartedComplete)))
        faults->push_back(where + " completed for the restart, but after it\n" +
                          FirstDifference(restartedComplete, after));
}
}  // namespace

TEST_CASE("every platform call of an installation fails in turn: the machine is as before") {
    for (uint32_t family : {2u, 1u}) {
        CAPTURE(family);
        faultMachinePlatform = family;
        Machine m;
        m.Prepare();
        const std::string before = m.Snapshot();
        long total = 0;
        std::string failed;
        REQUIRE(Install(m, 0, &total, &failed));
        REQUIRE(RestartFiles().empty());
        completeData = GetFile(m.inst + "\\uninstall.dat");
        REQUIRE(WithWaitingCopy(completeData, m.inst) != "<no record of the read-me>");
        const std::string complete = m.Snapshot();
        m.Restart();
        const std::string restartedComplete = m.Snapshot();
        REQUIRE(complete != before);
        // The complete installation: the new files, the pending moves.
        CHECK(complete.find("the new read-me") != std::string::npos);
        CHECK(complete.find("kvlib000.new") != std::string::npos);
        CHECK(complete.find("kvlib.dll 4 ") != std::string::npos);  // its count among the shared libraries
        MESSAGE("family " << family << ": a whole run makes " << total << " calls");
        REQUIRE(total > 200);
        int equal = 0, completed = 0;
        std::vector<std::string> faults;
        for (long k = 1; k <= total + 1; ++k) {
            m.Prepare();
            long calls = 0;
            bool ok = Install(m, k, &calls, &failed);
            std::string after = m.Snapshot();
            // A journal (or its pointer) is left only when deleting it was
            // the failing call, and then the next start clears it.
            if (JournalLeft(after)) {
                if (!EndOfJournal(failed)) {
                    faults.push_back("k " + std::to_string(k) + " (" + failed + ") left the journal");
                } else {
                    ScriptedUi ui;
                    CHECK(RecoverInterruptedInstall() >= 0);
                    after = m.Snapshot();
                    if (JournalLeft(after))
                        faults.push_back("k " + std::to_string(k) + " (" + failed + "): the next start left the journal");
                }
            }
            if (ok && !RestartFiles().empty()) {
                // The failing open of a file that was there reads as a
                // file in use: it waits for the restart.
                CheckRestartedRun(m, k, failed, restartedComplete, &faults);
                ++completed;
            } else if (ok) {
                bool keptCopyLeft = failed.compare(0, 7, "delete ") == 0 && failed.find(".~k") != std::string::npos;
                bool same = keptCopyLeft ? WithoutKeptCopies(after) == WithoutKeptCopies(complete) : after == complete;
                if (!same)
                    faults.push_back("k " + std::to_string(k) + " (" + failed + ") completed, but\n" +
                                     FirstDifference(complete, after));
                ++completed;
            } else {
                if (after != before)
                    faults.push_back("k " + std::to_string(k) + " (" + failed + ") rolled back, but\n" +
                                     FirstDifference(before, after));
                ++equal;
            }
        }
        MESSAGE(equal << " runs rolled back, " << completed << " completed");
        for (size_t i = 0; i < faults.size() && i < 40; ++i) MESSAGE(faults[i]);
        CHECK(faults.empty());
        CHECK(equal > 0);
    }
}

// A running program holds the installed read-me open. Held with a sharing
// violation, the file is replaced at the restart; held so that it refuses
// writing (access denied), the installation fails and leaves nothing of
// itself (no kept copy beside the file); held only once the file has been
// written, a rollback cannot put the old file back: its kept copy stays,
// named by the journal, and the next start, the program ended, restores it.
TEST_CASE("a destination held open by a running program") {
    for (uint32_t family : {2u, 1u}) {
        CAPTURE(family);
        faultMachinePlatform = family;
        Machine m("install_held");
        m.Prepare();
        const std::string before = m.Snapshot();
        long total = 0;
        std::string failed;
        std::vector<std::string> boxes;
        REQUIRE(Install(m, 0, &total, &failed, nullptr, &boxes));
        CHECK(boxes.empty());  // nothing in use: no restart needed
        completeData = GetFile(m.inst + "\\uninstall.dat");
        m.Restart();
        const std::string restartedComplete = m.Snapshot();
        const std::string readme = m.inst + "\\readme.txt";

        SUBCASE("in use: replaced at the restart, or rolled back, at every failing call") {
            HeldFile held = {readme, 32, 0};
            m.Prepare();
            std::vector<std::string> boxes;
            REQUIRE(Install(m, 0, &total, &failed, &held, &boxes));
            REQUIRE(RestartFiles() == std::vector<std::string>{readme});
            // The user is told, in both languages, that a restart completes it.
            REQUIRE(boxes.size() == 1);
            CHECK(boxes[0].find("Some files were in use; they are replaced when Windows restarts.") != std::string::npos);
            CHECK(boxes[0].find("Einige Dateien waren in Gebrauch") != std::string::npos);
            std::string pending = m.Snapshot();
            CHECK(Has(pending, "file inst\\readme.txt [the old read-me]"));
            CHECK(Has(pending, "file inst\\readm000.new [the new read-me]"));
            CHECK(!Has(pending, ".~k"));
            CHECK(!JournalLeft(pending));
            CHECK(GetFile(m.inst + "\\uninstall.dat") == WithWaitingCopy(completeData, m.inst));
            m.Restart();
            CHECK(WithoutDataFile(m.Snapshot()) == WithoutDataFile(restartedComplete));
            std::vector<std::string> faults;
            int rolledBack = 0;
            for (long k = 1; k <= total + 1; ++k) {
                m.Prepare();
                long calls = 0;
                bool ok = Install(m, k, &calls, &failed, &held);
                std::string after = m.Snapshot();
                if (JournalLeft(after)) {
                    if (!EndOfJournal(failed)) faults.push_back("k " + std::to_string(k) + " (" + failed + ") left the journal");
                    ScriptedUi ui;
                    CHECK(RecoverInterruptedInstall() >= 0);
                    after = m.Snapshot();
                }
                if (ok) {
                    if (RestartFiles().empty()) faults.push_back("k " + std::to_string(k) + ": nothing left for the restart");
                    CheckRestartedRun(m, k, failed, restartedComplete, &faults);
                } else {
                    ++rolledBack;
                    if (after != before)
                        faults.push_back("k " + std::to_string(k) + " (" + failed + ") rolled back, but\n" +
                                         FirstDifference(before, after));
                }
            }
            for (size_t i = 0; i < faults.size() && i < 40; ++i) MESSAGE(faults[i]);
            CHECK(faults.empty());
            CHECK(rolledBack > 0);
        }
        SUBCASE("refusing writing: the installation fails and leaves nothing of itself") {
            HeldFile held = {readme, 5, 0};
            m.Prepare();
            CHECK(!Install(m, 0, &total, &failed, &held));
            CHECK(RestartFiles().empty());
            std::string after = m.Snapshot();
            CHECK(!Has(after, ".~k"));
            CHECK(after == before);
        }
        SUBCASE("held once written: a rollback keeps the old file's copy for the next start") {
            HeldFile held = {readme, 32, 1};
            m.Prepare();
            REQUIRE(Install(m, 0, &total, &failed, &held));
            CHECK(RestartFiles().empty());
            // Every failure after the read-me was written: the rollback
            // cannot restore it while it is held.
            int kept = 0;
            std::vector<std::string> faults;
            for (long k = 1; k <= total; ++k) {
                m.Prepare();
                long calls = 0;
                bool ok = Install(m, k, &calls, &failed, &held);
                std::string after = m.Snapshot();
                if (ok) continue;
                bool written = Has(after, "file inst\\readme.txt [the new read-me]");
                std::string where = "k " + std::to_string(k) + " (" + failed + ")";
                if (written) {
                    ++kept;
                    // The old content survives in its kept copy, and the
                    // journal that names it stays.
                    if (!Has(after, "readme.txt.~k0 [the old read-me]")) faults.push_back(where + ": the old read-me is lost");
                    if (!JournalLeft(after)) faults.push_back(where + ": no journal names the kept copy");
                }
                if (JournalLeft(after)) {
                    ScriptedUi ui;
                    CHECK(RecoverInterruptedInstall() >= 0);
                    after = m.Snapshot();
                }
                if (after != before)
                    faults.push_back(where + ": after the next start\n" + FirstDifference(before, after));
            }
            for (size_t i = 0; i < faults.size() && i < 40; ++i) MESSAGE(faults[i]);
            CHECK(faults.empty());
            CHECK(kept > 0);
        }
    }
}
