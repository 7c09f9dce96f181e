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
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "setup/install/install_journal.h"
#include "tests/support/fault_machine.h"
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
        const std::string complete = m.Snapshot();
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
            if (ok) {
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
