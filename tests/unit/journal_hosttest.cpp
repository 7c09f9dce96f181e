// An installation ended at any moment is taken back by the next start: the
// test distribution of the failure tests is installed and the run ended
// right after its k-th journal write, as if the process had been killed
// there (no rollback, nothing more written), for every k; then the next
// start's recovery runs and the machine must equal the snapshot from before
// the installation (after the last write, DONE, the complete installation).
// The recovery itself fails at every one of its own calls in turn, and a
// second start must then finish it.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "setup/install/install_journal.h"
#include "setup/install/undo.h"
#include "setup/install/seams.h"
#include "tests/support/fault_machine.h"
#include "tests/support/fault_support.h"
#include "tests/support/setup_support.h"

namespace {
struct Killed {};
long killAt = 0;
long writes = 0;

void CountOrKill(long written) {
    writes = written;
    if (written == killAt) throw Killed();
}

// Installs with the run ended after journal write k (0: to its end);
// true when it was ended there.
bool InstallKilledAt(Machine& m, long k) {
    killAt = k;
    writes = 0;
    JournalWriteHook old = installSeams.journalWritten;
    installSeams.journalWritten = CountOrKill;
    bool killed = false;
    long calls = 0;
    std::string failed;
    try {
        Install(m, 0, &calls, &failed);
    } catch (const Killed&) {
        killed = true;
        // What the end of the process leaves: open handles closed, the run's
        // flags gone; nothing taken back.
        JournalAbandon();
        InstallRunEnd();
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
