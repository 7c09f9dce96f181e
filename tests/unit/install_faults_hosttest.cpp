// Every platform call of a whole installation fails in turn: a test
// distribution that replaces files, extends an archive, names a created key
// that exists, replaces values of every type (one above 64 KB), replaces a
// shortcut, stages a system file, schedules deletions at restart and
// appends to an uninstall data file is installed once for every k from 1 to
// the number of calls a run makes, on the NT and on the Windows 95 family.
// A failing call up to the flush of the journal's DONE note must fail the
// run and leave the machine (every file with its content, the registry
// subtrees, the pending moves, wininit.ini) as the snapshot taken before; a
// failing call after it must still give the complete installation. The
// complete installation is written down below from the distribution, not
// taken from a run, and the fault-free run is checked against it first. A
// run whose failing call is the deletion of its journal may leave the
// journal; the next start must then clear it and leave the same machine.
//
// The same with a destination that a running program holds open: the run
// either rolls back to the snapshot before, or completes with that file
// left for the restart (the written-down installation with the file's old
// content in place, its new copy staged beside it, the replacement pending
// and the staged copy recorded in the data file), and after the restart
// (carried out by the test's own Machine::Restart) the machine equals the
// written-down restarted installation.
#include <doctest/doctest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kelda/core/kfile.h"
#include "setup/base/strings.h"
#include "setup/install/disk_undo.h"
#include "setup/install/install_journal.h"
#include "tests/support/fault_machine.h"
#include "tests/support/install_support.h"
#include "tests/support/setup_support.h"
#include "uninst/uninst_check.h"
#include "uninst/uninst_data.h"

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

template <size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// Calls that change the machine: before DONE a failing one must fail
// the run.
bool Changes(const std::string& failed) {
    for (const char* call : {"write", "flush", "setEnd", "delete ", "regCreate ", "regSet ", "regDeleteValue ",
                             "regDeleteKey ", "moveAtRestart ", "writeShortcut "}) {
        if (failed.compare(0, strlen(call), call) == 0) return true;
    }
    return false;
}

// The lines of the snapshot for the uninstall data file and the archive
// show their bytes' digest; what they hold is compared record by record
// and entry by entry instead (their encodings are the writers' business).
std::string Masked(const std::string& snapshot) {
    std::string out;
    size_t pos = 0;
    while (pos < snapshot.size()) {
        size_t end = snapshot.find('\n', pos);
        std::string line = snapshot.substr(pos, end - pos + 1);
        for (const char* name : {"file inst\\uninstall.dat [", "file inst\\maps\\samples.zaf ["}) {
            if (line.compare(0, strlen(name), name) == 0) line = std::string(name) + "...]\n";
        }
        // The data file's check: compared with the file's content instead.
        size_t check = line.find("\\uninstall.dat 1 [");
        if (line.compare(0, 8, "  value ") == 0 && check != std::string::npos)
            line = line.substr(0, check) + "\\uninstall.dat 1 [...]\n";
        out += line;
        pos = end + 1;
    }
    return out;
}

std::string File(const std::string& shown, const std::string& data) {
    return "file " + shown + " [" + SnapshotFileBytes(data) + "]\n";
}
std::string Value(const std::string& name, uint32_t type, const std::string& data) {
    return "  value " + name + " " + std::to_string(type) + " [" + SnapshotDigest(data) + "]\n";
}
std::string Pending(const std::string& from, const std::string& to) {
    return "\\??\\" + from + '\0' + (to.empty() ? std::string() : "!\\??\\" + to) + '\0';
}

// The files a run left for the restart because they were in use.
struct Waiting {
    bool readme = false;  // its new copy staged beside it, the replacement pending
    bool killme = false;  // the user's own file stays until its deletion at the restart
};

// The complete installation of the distribution (fault_machine.h) on the
// given family, from what the script asks for and what was there before;
// with the files in use that wait for the restart, before it or (restarted)
// after the restart has carried out every pending move and "Rename" line.
std::string ExpectedMachine(const Machine& m, uint32_t family, Waiting w = {}, bool restarted = false) {
    const std::string editor = m.inst + "\\Editor.exe";
    const std::string readme = m.inst + "\\readme.txt", staged = m.inst + "\\readm000.new";
    const std::string oldPending = Pending("C:\\another\\program.tmp", "");
    std::string pending = oldPending;
    std::string wininit = "[Rename]\r\nNUL=C:\\OTHER.DLL\r\n";
    if (family == 2) {
        // The read-me in use is replaced at the restart; the file of this
        // session only goes then; the new library replaces the old one then.
        if (w.readme) pending += Pending(staged, readme);
        pending += Pending(m.inst + "\\killme.tmp", "") + Pending(m.sys + "\\kvlib000.new", m.sys + "\\kvlib.dll");
    } else {
        if (w.readme) wininit += "NUL=" + readme + "\r\n" + readme + "=" + staged + "\r\n";
        wininit += "NUL=" + m.inst + "\\killme.tmp\r\n" + "NUL=" + m.sys + "\\kvlib.dll\r\n" + m.sys +
                   "\\kvlib.dll=" + m.sys + "\\kvlib000.new\r\n";
    }
    pending += '\0';
    const std::string roll = "Software\\KvoeTests\\Roll";
    std::string files = "dir inst\n" + File("inst\\Editor.exe", Pattern(3 * COPY_PIECE + 100, 1)) +
                        "dir inst\\docs\n" + File("inst\\docs\\manual.txt", "the manual") +
                        // a created entry leaves the user's file as it was
                        File("inst\\editor.ini", "[user]\r\nsetting=1\r\n");
    if (!restarted)
        files += File("inst\\killme.tmp", w.killme ? "the user's own file" : "a file for this session only");
    files += "dir inst\\maps\n" + std::string("file inst\\maps\\samples.zaf [...]\n");
    if (w.readme && !restarted) files += File("inst\\readm000.new", "the new read-me");
    files += File("inst\\readme.txt", w.readme && !restarted ? "the old read-me" : "the new read-me") +
             "file inst\\uninstall.dat [...]\n" + "dir win\n" + "dir win\\SYSTEM\n";
    if (restarted)
        files += File("win\\SYSTEM\\kvlib.dll", "the new library");
    else
        files += File("win\\SYSTEM\\kvlib.dll", "the old library") + File("win\\SYSTEM\\kvlib000.new", "the new library") +
                 File("win\\wininit.ini", wininit);
    return files + "dir stage\n" + "dir menu\n" + "dir menu\\Group\n" +
           File("menu\\Group\\Editor.lnk", editor + "\n-x\n" + m.inst + "\n") +
           File("menu\\Old.lnk", editor + "\n\n" + m.inst + "\n") + "key " + roll + "\n" + "key " + roll +
           "\\Editor\n" + Value("B", 3, Bytes("\x01\x02")) + Value("Big", 3, Bytes("\x05")) +
           Value("Keep", 1, Bytes("replaced\0")) + Value("M", 7, Bytes("a\0b\0\0")) + Value("N", 4, Bytes("\7\0\0\0")) +
           // the created key that existed keeps what it held
           "key " + roll + "\\Game\n" + Value("InstallPath", 1, Bytes("C:\\Game\0")) + "key " + roll +
           "\\Game\\Maps\n" + Value("Count", 4, Bytes("\3\0\0\0")) + "key " + roll + "\\New\n" + "key " + roll +
           "\\New\\Sub\n" + Value("Path", 1, Bytes("x\0")) +
           "key SYSTEM\\CurrentControlSet\\Control\\Session Manager\n" +
           (restarted ? std::string() : Value("PendingFileRenameOperations", 7, pending)) +
           // the old library was there without a count: its owner counts 1,
           // this installation 1
           "key Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs\n" +
           Value(m.sys + "\\kvlib.dll", 4, Bytes("\2\0\0\0")) +
           // the data file's check, of what it now holds (CompleteDifference)
           "key " + uninstCheckKey + "\n" + "  value " + m.inst + "\\uninstall.dat 1 [...]\n";
}

// The check the setup kept of the data file against the file's content.
std::string CheckDifference(const Machine& m) {
    const std::string path = m.inst + "\\uninstall.dat";
    std::string data = GetFile(path), stored;
    if (REGKEY k = RegOpenRead(REG_ROOT_LOCAL_MACHINE, uninstCheckKey)) {
        char b[128] = {0};
        uint32_t type = 0, n = sizeof b - 1;
        if (RegGetValue(k, path.c_str(), &type, b, &n)) stored = b;
        RegClose(k);
    }
    return stored == UninstCheckOf(data.data(), data.size()) ? "" : "the data file's check: [" + stored + "]";
}

// The records an uninstall data file holds, one line each.
std::string Records(const std::string& path) {
    std::string data = GetFile(path);
    std::vector<UninstRecord> records;
    int r = UninstDecodeAll(reinterpret_cast<const unsigned char*>(data.data()), data.size(), &records);
    if (r != UNINST_END) return std::string("<refused: ") + UninstErrorText(r) + ">\n";
    std::string out;
    for (const UninstRecord& rec : records) {
        switch (rec.kind) {
        case UNINST_FILE: out += "file " + rec.path + "\n"; break;
        case UNINST_DIR: out += "dir " + rec.path + "\n"; break;
        case UNINST_LINK: out += "link " + rec.path + "\n"; break;
        case UNINST_KEY:
            out += "key " + std::string(UninstRootName(rec.root)) + "\\" + rec.path + " " + std::to_string(rec.flags) + "\n";
            break;
        case UNINST_VALUE:
            out += "value " + std::string(UninstRootName(rec.root)) + "\\" + rec.path + ":" + rec.name + " " +
                   std::to_string(rec.type) + " [" + SnapshotDigest(rec.data) + "]\n";
            break;
        }
    }
    return out;
}

// What the uninstall data file must hold after the installation: the
// user's earlier record, then this installation's, in the order of the
// script (directories before what they hold, the keys it made, the values
// it set; a created key that existed as the script has it; a key that was
// there and is not created, and the data file itself, not at all). The
// read-me's new copy that waits for the restart comes after the read-me.
std::string ExpectedRecords(const Machine& m, bool readmeWaiting = false) {
    const std::string& r = m.root;
    const std::string& i = m.inst;
    const std::string hkcu = "HKEY_CURRENT_USER\\Software\\KvoeTests\\Roll\\";
    const std::string shared = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
    auto value = [](const std::string& where, uint32_t type, const std::string& data) {
        return "value " + where + " " + std::to_string(type) + " [" + SnapshotDigest(data) + "]\n";
    };
    // Only the folders the installation made (the start menu group: the
    // others were there); the created entries (the user's file, the game's
    // key) as the script has them.
    return "file C:\\old\n"
           "file " + i + "\\Editor.exe\nfile " + i + "\\readme.txt\n" +
           (readmeWaiting ? "file " + i + "\\readm000.new\n" : std::string()) + "file " + i + "\\killme.tmp\n" +
           "file " + i + "\\editor.ini\n" +
           "file " + i + "\\docs\\manual.txt\n" + "file " + i + "\\maps\\samples.zaf\n" +
           "file " + r + "\\stage\\kvlib.dll\n" +
           "key " + shared + " 0\n" + value(shared + ":" + m.sys + "\\kvlib.dll", 4, Bytes("\2\0\0\0")) +
           "key " + hkcu + "Game 6\n" +
           value(hkcu + "Editor:Keep", 1, Bytes("replaced\0")) + value(hkcu + "Editor:N", 4, Bytes("\7\0\0\0")) +
           value(hkcu + "Editor:B", 3, Bytes("\x01\x02")) + value(hkcu + "Editor:M", 7, Bytes("a\0b\0\0")) +
           value(hkcu + "Editor:Big", 3, Bytes("\x05")) + "key " + hkcu + "New 0\nkey " + hkcu + "New\\Sub 4\n" +
           value(hkcu + "New\\Sub:Path", 1, Bytes("x\0")) + "link " + m.menu + "\\Old.lnk\n" +
           "dir " + m.menu + "\\Group\nlink " + m.menu + "\\Group\\Editor.lnk\n";
}

// The entries of the extended archive: the one it held, the two added.
std::string ArchiveEntries(const std::string& zaf) {
    HKARCHIVE archive = nullptr;
    if (!KFileArchiveOpen(zaf.c_str(), 0, &archive)) return "<no archive>";
    std::string out;
    for (const char* name : {"old.kvm", "Harbor.kvm", "Valley.kvm"}) {
        HKFILE file = nullptr;
        std::string data;
        if (KFileOpenFrom(archive, name, 0, &file)) {
            data.assign(KFileSize(file, nullptr), '\0');
            uint32_t got = 0;
            if (!data.empty() && !KFileRead(file, &data[0], static_cast<uint32_t>(data.size()), &got, nullptr))
                data = "<unreadable>";
            KFileClose(file);
            out += std::string(name) + " [" + SnapshotFileBytes(data) + "]\n";
        } else {
            out += std::string(name) + " <absent>\n";
        }
    }
    KFileArchiveClose(archive);
    return out;
}

std::string ExpectedArchive() {
    return "old.kvm [an older map]\nHarbor.kvm [" + SnapshotFileBytes(Pattern(5000, 2)) + "]\nValley.kvm [a small valley]\n";
}

// The machine against the complete installation; empty when it is one.
std::string CompleteDifference(Machine& m, const std::string& snapshot, const std::string& want,
                               const std::string& wantRecords) {
    std::string d = FirstDifference(want, Masked(snapshot));
    if (!d.empty()) return d;
    d = FirstDifference(wantRecords, Records(m.inst + "\\uninstall.dat"));
    if (!d.empty()) return "uninstall data: " + d;
    d = CheckDifference(m);
    if (!d.empty()) return d;
    d = FirstDifference(ExpectedArchive(), ArchiveEntries(m.inst + "\\maps\\samples.zaf"));
    return d.empty() ? d : "archive: " + d;
}

// A file record as the data file holds it: kind 1, the path's length with
// its terminator, the path.
std::string FileRecord(const std::string& path) {
    std::string r("\1\0\0\0", 4);
    uint32_t n = static_cast<uint32_t>(path.size() + 1);
    r.append(reinterpret_cast<const char*>(&n), 4);
    return r + path + std::string(1, '\0');
}

// The fault-free run's data file with the record of the read-me's waiting
// copy right after the read-me's own record.
std::string WithWaitingCopy(const std::string& data, const std::string& inst) {
    std::string readme = FileRecord(inst + "\\readme.txt");
    size_t at = data.find(readme);
    if (at == std::string::npos) return "<no record of the read-me>";
    std::string out = data;
    out.insert(at + readme.size(), FileRecord(inst + "\\readm000.new"));
    return out;
}

// A run that completed: the machine against the written-down installation
// with what the files it left for the restart change, and the data file's
// bytes against the fault-free run's (completeData) with the waiting copy's
// record; then, when files wait, Machine::Restart and the machine against
// the restarted installation. Empty when all of it holds.
std::string CompletedDifference(Machine& m, uint32_t family, const std::string& failed,
                                const std::string& completeData) {
    Waiting w;
    for (const std::string& file : m.restartFiles) {
        if (file == m.inst + "\\readme.txt") w.readme = true;
        else if (file == m.inst + "\\killme.tmp") w.killme = true;
        else return "unexpected file left for the restart: " + file;
    }
    // A kept copy whose deletion failed stays beside its file.
    bool keptCopyLeft = failed.compare(0, 7, "delete ") == 0 && failed.find(".~k") != std::string::npos;
    auto snapshot = [&] { return keptCopyLeft ? WithoutKeptCopies(m.Snapshot()) : m.Snapshot(); };
    const std::string records = ExpectedRecords(m, w.readme);
    std::string d = CompleteDifference(m, snapshot(), ExpectedMachine(m, family, w), records);
    if (!d.empty()) return d;
    std::string data = GetFile(m.inst + "\\uninstall.dat");
    if (data != (w.readme ? WithWaitingCopy(completeData, m.inst) : completeData))
        return "the data file's bytes differ from the complete one's" +
               std::string(w.readme ? " with the waiting copy's record" : "");
    if (m.restartFiles.empty()) return "";
    m.Restart();
    d = CompleteDifference(m, snapshot(), ExpectedMachine(m, family, w, true), records);
    return d.empty() ? d : "after the restart: " + d;
}

// What a run's failing call k must give: up to the flush of the journal's
// DONE note, a rollback to the snapshot before, unless the run gets past
// the failure (a query, a close after reading, a retried call; never a
// note's write or flush, nor a call that changes the machine); then, and
// after DONE always, the complete installation. Returns what is wrong, or
// an empty string; rolledBack tells which way the run went.
struct Boundary {
    long doneCall = 0;
    std::set<long> journalCall;  // the write and the flush of every note
    explicit Boundary(const std::vector<long>& noteCalls) {
        REQUIRE(noteCalls.size() > 20);
        // The last note is DONE: up to its flush every failure rolls back.
        doneCall = noteCalls.back();
        // A note is one write of the journal, and a flush when it is forced.
        journalCall.insert(noteCalls.begin(), noteCalls.end());
    }
};

// A journal (or its pointer) is left only when deleting it was the failing
// call, and then the next start clears it.
void ClearLeftJournal(Machine& m, const std::string& at, const std::string& failed,
                      std::vector<std::string>* faults) {
    if (!JournalLeft(m.Snapshot())) return;
    if (!EndOfJournal(failed)) {
        faults->push_back(at + " left the journal");
        return;
    }
    ScriptedUi ui;
    CHECK(RecoverInterruptedInstall() >= 0);
    if (JournalLeft(m.Snapshot())) faults->push_back(at + ": the next start left the journal");
}

std::string completeData;
}  // namespace

TEST_CASE("every platform call of an installation fails in turn: the machine is as before") {
    for (uint32_t family : {2u, 1u}) {
        CAPTURE(family);
        faultMachinePlatform = family;
        Machine m;
        m.Prepare();
        const std::string before = m.Snapshot();
        const std::string complete = ExpectedMachine(m, family);
        long total = 0;
        std::string failed;
        std::vector<long> noteCalls;
        REQUIRE(Install(m, 0, &total, &failed, nullptr, nullptr, &noteCalls));
        REQUIRE(m.restartFiles.empty());
        // The fault-free run gives the installation written down above.
        REQUIRE(CompleteDifference(m, m.Snapshot(), complete, ExpectedRecords(m)) == "");
        completeData = GetFile(m.inst + "\\uninstall.dat");
        REQUIRE(WithWaitingCopy(completeData, m.inst) != "<no record of the read-me>");
        const Boundary boundary(noteCalls);
        MESSAGE("family " << family << ": a whole run makes " << total << " calls, DONE is flushed at call "
                          << boundary.doneCall);
        REQUIRE(total > 200);
        int equal = 0, completed = 0, restarted = 0;
        std::vector<std::string> faults;
        for (long k = 1; k <= total + 1; ++k) {
            m.Prepare();
            long calls = 0;
            bool ok = Install(m, k, &calls, &failed);
            std::string at = "k " + std::to_string(k) + " (" + failed + ")";
            ClearLeftJournal(m, at, failed, &faults);
            if (k <= boundary.doneCall && !ok) {
                std::string after = m.Snapshot();
                if (after != before) faults.push_back(at + " rolled back, but\n" + FirstDifference(before, after));
                ++equal;
            } else if (k <= boundary.doneCall && (boundary.journalCall.count(k) || Changes(failed))) {
                faults.push_back(at + " completed, but it comes before DONE is on the disk");
            } else {
                // After DONE every run completes; before it only a failure
                // the run gets past may: both give the complete
                // installation. The failing open of a file that was there
                // reads as a file in use: it waits for the restart.
                if (!ok) faults.push_back(at + " rolled back, but it comes after DONE");
                if (!m.restartFiles.empty()) ++restarted;
                std::string d = CompletedDifference(m, family, failed, completeData);
                if (!d.empty()) faults.push_back(at + " completed, but\n" + d);
                ++completed;
            }
        }
        MESSAGE(equal << " runs rolled back, " << completed << " completed, " << restarted
                      << " of them with files left for the restart");
        for (size_t i = 0; i < faults.size() && i < 40; ++i) MESSAGE(faults[i]);
        CHECK(faults.empty());
        CHECK(equal > 0);
        CHECK(completed > 0);
        CHECK(restarted > 0);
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
        REQUIRE(CompletedDifference(m, family, "", completeData) == "");
        const std::string readme = m.inst + "\\readme.txt";

        SUBCASE("in use: replaced at the restart, or rolled back, at every failing call") {
            HeldFile held = {readme, 32, 0};
            const char* english = "Some files were in use; they are replaced when Windows restarts.";
            const char* german = "Einige Dateien waren in Gebrauch; sie werden beim Neustart von Windows ersetzt.";
            std::vector<std::string> boxes;
            // The user is told that a restart completes it, in the user's
            // language alone: a German user first.
            m.Prepare();
            SetupSetHostLanguage(0x407);
            bool installed = Install(m, 0, &total, &failed, &held, &boxes);
            SetupSetHostLanguage(0x409);
            REQUIRE(installed);
            REQUIRE(boxes.size() == 1);
            CHECK(boxes[0].find(german) != std::string::npos);
            CHECK(boxes[0].find(english) == std::string::npos);
            m.Prepare();
            boxes.clear();
            std::vector<long> noteCalls;
            REQUIRE(Install(m, 0, &total, &failed, &held, &boxes, &noteCalls));
            REQUIRE(m.restartFiles == std::vector<std::string>{readme});
            REQUIRE(boxes.size() == 1);
            CHECK(boxes[0].find(english) != std::string::npos);
            CHECK(boxes[0].find(german) == std::string::npos);
            CHECK(!JournalLeft(m.Snapshot()));
            // The old read-me in place, the new one staged beside it and
            // recorded, no kept copy; after the restart the new read-me.
            CHECK(CompletedDifference(m, family, "", completeData) == "");
            const Boundary boundary(noteCalls);
            MESSAGE("family " << family << ", the read-me in use: a whole run makes " << total
                              << " calls, DONE is flushed at call " << boundary.doneCall);
            std::vector<std::string> faults;
            int rolledBack = 0, completed = 0;
            for (long k = 1; k <= total + 1; ++k) {
                m.Prepare();
                long calls = 0;
                bool ok = Install(m, k, &calls, &failed, &held);
                std::string at = "k " + std::to_string(k) + " (" + failed + ")";
                ClearLeftJournal(m, at, failed, &faults);
                if (k <= boundary.doneCall && !ok) {
                    ++rolledBack;
                    std::string after = m.Snapshot();
                    if (after != before) faults.push_back(at + " rolled back, but\n" + FirstDifference(before, after));
                } else if (k <= boundary.doneCall && (boundary.journalCall.count(k) || Changes(failed))) {
                    faults.push_back(at + " completed, but it comes before DONE is on the disk");
                } else {
                    ++completed;
                    if (!ok) faults.push_back(at + " rolled back, but it comes after DONE");
                    if (std::find(m.restartFiles.begin(), m.restartFiles.end(), readme) == m.restartFiles.end())
                        faults.push_back(at + ": the read-me is not left for the restart");
                    std::string d = CompletedDifference(m, family, failed, completeData);
                    if (!d.empty()) faults.push_back(at + " completed, but\n" + d);
                }
            }
            for (size_t i = 0; i < faults.size() && i < 40; ++i) MESSAGE(faults[i]);
            CHECK(faults.empty());
            CHECK(rolledBack > 0);
            CHECK(completed > 0);
        }
        SUBCASE("refusing writing: the installation fails and leaves nothing of itself") {
            HeldFile held = {readme, 5, 0};
            m.Prepare();
            CHECK(!Install(m, 0, &total, &failed, &held));
            CHECK(m.restartFiles.empty());
            std::string after = m.Snapshot();
            CHECK(!Has(after, ".~k"));
            CHECK(after == before);
        }
        SUBCASE("held once written: a rollback keeps the old file's copy for the next start") {
            HeldFile held = {readme, 32, 1};
            m.Prepare();
            REQUIRE(Install(m, 0, &total, &failed, &held));
            CHECK(m.restartFiles.empty());
            CHECK(CompletedDifference(m, family, "", completeData) == "");
            // Every failure after the read-me was written: the rollback
            // cannot restore it while it is held.
            int kept = 0;
            std::vector<std::string> faults;
            for (long k = 1; k <= total; ++k) {
                m.Prepare();
                long calls = 0;
                bool ok = Install(m, k, &calls, &failed, &held);
                std::string where = "k " + std::to_string(k) + " (" + failed + ")";
                if (ok) {
                    // A run that gets past its failure is the complete
                    // installation (the read-me was written before it was
                    // held).
                    ClearLeftJournal(m, where, failed, &faults);
                    std::string d = CompletedDifference(m, family, failed, completeData);
                    if (!d.empty()) faults.push_back(where + " completed, but\n" + d);
                    continue;
                }
                std::string after = m.Snapshot();
                bool written = Has(after, "file inst\\readme.txt [the new read-me]");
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
