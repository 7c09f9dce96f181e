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
#include <doctest/doctest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kelda/core/kfile.h"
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

// The complete installation of the distribution (fault_machine.h) on the
// given family, from what the script asks for and what was there before.
std::string ExpectedComplete(const Machine& m, uint32_t family) {
    const std::string editor = m.inst + "\\Editor.exe";
    const std::string oldPending = Pending("C:\\another\\program.tmp", "");
    std::string pending = oldPending;
    std::string wininit = "[Rename]\r\nNUL=C:\\OTHER.DLL\r\n";
    if (family == 2) {
        // The file of this session only goes at the restart; the new
        // library replaces the old one then.
        pending += Pending(m.inst + "\\killme.tmp", "") + Pending(m.sys + "\\kvlib000.new", m.sys + "\\kvlib.dll");
    } else {
        wininit += "NUL=" + m.inst + "\\killme.tmp\r\n" + "NUL=" + m.sys + "\\kvlib.dll\r\n" + m.sys +
                   "\\kvlib.dll=" + m.sys + "\\kvlib000.new\r\n";
    }
    pending += '\0';
    const std::string roll = "Software\\KvoeTests\\Roll";
    return "dir inst\n" + File("inst\\Editor.exe", Pattern(3 * COPY_PIECE + 100, 1)) + "dir inst\\docs\n" +
           File("inst\\docs\\manual.txt", "the manual") +
           // a created entry leaves the user's file as it was
           File("inst\\editor.ini", "[user]\r\nsetting=1\r\n") +
           File("inst\\killme.tmp", "a file for this session only") + "dir inst\\maps\n" +
           "file inst\\maps\\samples.zaf [...]\n" + File("inst\\readme.txt", "the new read-me") +
           "file inst\\uninstall.dat [...]\n" + "dir win\n" + "dir win\\SYSTEM\n" +
           File("win\\SYSTEM\\kvlib.dll", "the old library") + File("win\\SYSTEM\\kvlib000.new", "the new library") +
           File("win\\wininit.ini", wininit) + "dir stage\n" + "dir menu\n" + "dir menu\\Group\n" +
           File("menu\\Group\\Editor.lnk", editor + "\n-x\n" + m.inst + "\n") +
           File("menu\\Old.lnk", editor + "\n\n" + m.inst + "\n") + "key " + roll + "\n" + "key " + roll +
           "\\Editor\n" + Value("B", 3, Bytes("\x01\x02")) + Value("Big", 3, Bytes("\x05")) +
           Value("Keep", 1, Bytes("replaced\0")) + Value("M", 7, Bytes("a\0b\0\0")) + Value("N", 4, Bytes("\7\0\0\0")) +
           // the created key that existed keeps what it held
           "key " + roll + "\\Game\n" + Value("InstallPath", 1, Bytes("C:\\Game\0")) + "key " + roll +
           "\\Game\\Maps\n" + Value("Count", 4, Bytes("\3\0\0\0")) + "key " + roll + "\\New\n" + "key " + roll +
           "\\New\\Sub\n" + Value("Path", 1, Bytes("x\0")) +
           "key SYSTEM\\CurrentControlSet\\Control\\Session Manager\n" +
           Value("PendingFileRenameOperations", 7, pending) +
           "key Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs\n" +
           Value(m.sys + "\\kvlib.dll", 4, Bytes("\1\0\0\0")) +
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
// there and is not created, and the data file itself, not at all).
std::string ExpectedRecords(const Machine& m) {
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
           "file " + i + "\\Editor.exe\nfile " + i + "\\readme.txt\nfile " + i + "\\killme.tmp\n" +
           "file " + i + "\\editor.ini\n" +
           "file " + i + "\\docs\\manual.txt\n" + "file " + i + "\\maps\\samples.zaf\n" +
           "file " + r + "\\stage\\kvlib.dll\n" +
           "key " + shared + " 0\n" + value(shared + ":" + m.sys + "\\kvlib.dll", 4, Bytes("\1\0\0\0")) +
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
std::string CompleteDifference(Machine& m, const std::string& snapshot, const std::string& want) {
    std::string d = FirstDifference(want, Masked(snapshot));
    if (!d.empty()) return d;
    d = FirstDifference(ExpectedRecords(m), Records(m.inst + "\\uninstall.dat"));
    if (!d.empty()) return "uninstall data: " + d;
    d = CheckDifference(m);
    if (!d.empty()) return d;
    d = FirstDifference(ExpectedArchive(), ArchiveEntries(m.inst + "\\maps\\samples.zaf"));
    return d.empty() ? d : "archive: " + d;
}
}  // namespace

TEST_CASE("every platform call of an installation fails in turn: the machine is as before") {
    for (uint32_t family : {2u, 1u}) {
        CAPTURE(family);
        faultMachinePlatform = family;
        Machine m;
        m.Prepare();
        const std::string before = m.Snapshot();
        const std::string complete = ExpectedComplete(m, family);
        long total = 0;
        std::string failed;
        std::vector<long> noteCalls;
        REQUIRE(Install(m, 0, &total, &failed, &noteCalls));
        // The fault-free run gives the installation written down above.
        std::string first = m.Snapshot();
        REQUIRE(CompleteDifference(m, first, complete) == "");
        // The last note is DONE: up to its flush every failure rolls back.
        REQUIRE(noteCalls.size() > 20);
        const long doneCall = noteCalls.back();
        // A note is one write of the journal, and a flush when it is forced.
        std::set<long> journalCall(noteCalls.begin(), noteCalls.end());
        MESSAGE("family " << family << ": a whole run makes " << total << " calls, DONE is flushed at call "
                          << doneCall);
        REQUIRE(total > 200);
        int equal = 0, completed = 0;
        std::vector<std::string> faults;
        for (long k = 1; k <= total + 1; ++k) {
            m.Prepare();
            long calls = 0;
            bool ok = Install(m, k, &calls, &failed);
            std::string after = m.Snapshot();
            std::string at = "k " + std::to_string(k) + " (" + failed + ")";
            // A journal (or its pointer) is left only when deleting it was
            // the failing call, and then the next start clears it.
            if (JournalLeft(after)) {
                if (!EndOfJournal(failed)) {
                    faults.push_back(at + " left the journal");
                } else {
                    ScriptedUi ui;
                    CHECK(RecoverInterruptedInstall() >= 0);
                    after = m.Snapshot();
                    if (JournalLeft(after)) faults.push_back(at + ": the next start left the journal");
                }
            }
            if (k <= doneCall && !ok) {
                if (after != before) faults.push_back(at + " rolled back, but\n" + FirstDifference(before, after));
                ++equal;
            } else if (k <= doneCall && (journalCall.count(k) || Changes(failed))) {
                faults.push_back(at + " completed, but it comes before DONE is on the disk");
            } else {
                // After DONE every run completes; before it only a failure
                // the run gets past (a query, a close after reading, a call
                // it retries) may: both give the complete installation.
                if (!ok) faults.push_back(at + " rolled back, but it comes after DONE");
                // A kept copy whose deletion failed stays beside its file.
                bool keptCopyLeft = failed.compare(0, 7, "delete ") == 0 && failed.find(".~k") != std::string::npos;
                std::string d = keptCopyLeft ? CompleteDifference(m, WithoutKeptCopies(after), complete)
                                             : CompleteDifference(m, after, complete);
                if (!d.empty()) faults.push_back(at + " completed, but\n" + d);
                ++completed;
            }
        }
        MESSAGE(equal << " runs rolled back, " << completed << " completed");
        for (size_t i = 0; i < faults.size() && i < 40; ++i) MESSAGE(faults[i]);
        CHECK(faults.empty());
        CHECK(equal > 0);
        CHECK(completed > 0);
    }
}
