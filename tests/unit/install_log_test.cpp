// The install run's log (install_log.h): what each item made, replaced or
// could not do, and what the rollback took back, on a scratch directory and
// a test key.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "setup/install/disk_undo.h"
#include "setup/install/install_log.h"
#include "setup/install/link_undo.h"
#include "setup/install/reg_helpers.h"
#include "setup/install/regundo.h"
#include "setup/install/undo.h"
#include "tests/support/install_support.h"
#include "tests/support/setup_support.h"

namespace {
// Captures the lines that an installation and its rollback send to the log sink and compares them
// with the expected text and order. LogCapture installs Record as the sink for one test, and
// Record appends to the shared vector lines. The capture must begin before the steps run, and its
// destructor clears the sink so that the test without one starts with logging off.
const uint32_t HKCU = REG_ROOT_CURRENT_USER;
const char kKey[] = "Software\\KvoeTests\\Log";
// Shared at namespace level because the sink is a plain function pointer, which has no place for a
// context of its own.
std::vector<std::string> lines;
void Record(const char* line) { lines.push_back(line); }

struct LogCapture {
    LogCapture() {
        lines.clear();
        SetInstallLogSink(Record);
    }
    ~LogCapture() { SetInstallLogSink(nullptr); }
};

CFileUndo* FileItem(const std::string& src, const std::string& dst) {
    CFileUndo* f = new CFileUndo;
    f->Set(src.c_str(), dst.c_str(), nullptr, 0);
    return f;
}
// The size of 0 leaves the length to be taken from the text.
CRegValueUndo* ValueItem(const char* name, const char* text) {
    CRegValueUndo* v = new CRegValueUndo;
    v->Set(HKCU, kKey, name, REGTYPE_SZ, text, 0);
    return v;
}
}  // namespace

TEST_CASE("the log names every thing the run made or replaced, then what the rollback took back") {
    std::string dir = InstallScratch("install_log");
    RegDeleteTree(HKCU, kKey);
    REGKEY k = RegCreate(HKCU, kKey);
    REQUIRE(k);
    RegSetValue(k, "Old", REGTYPE_SZ, "before", 0);
    RegClose(k);
    PutFile(dir + "\\src.bin", std::string(1234, 'x'));
    PutFile(dir + "\\old.txt", "old");
    PutFile(dir + "\\Ed.lnk", "an older shortcut");

    LogCapture capture;
    InstallRun undoRun;
    CUndo& undo = undoRun.list;
    // The scratch directory already exists, so only "made" and "deeper" are created and may be
    // logged.
    AddDirItems(&undo, (dir + "\\made\\deeper").c_str());
    undo.Add(FileItem(dir + "\\src.bin", dir + "\\made\\deeper\\new.bin"));
    undo.Add(FileItem(dir + "\\src.bin", dir + "\\old.txt"));
    AddKeyItems(&undo, HKCU, (std::string(kKey) + "\\Sub").c_str(), 0);
    undo.Add(ValueItem("Old", "after"));
    undo.Add(ValueItem("Fresh", "x"));
    CLinkUndo* link = new CLinkUndo;
    link->SetLink((dir + "\\Ed").c_str(), (dir + "\\ed.exe").c_str(), "-a");
    undo.Add(link);
    undo.Add(FileItem(dir + "\\missing.src", dir + "\\made\\gone.bin"));  // fails
    // Answers the dialog for the missing source with Cancel. The step then fails, DoNext returns
    // something other than 2 and the loop ends.
    ScriptedUi ui({0});
    while (undo.DoNext(undoRun) == 2) {
    }
    RollBackAll(undoRun);

    const std::string key = std::string("HKEY_CURRENT_USER\\") + kKey;
    std::vector<std::string> want = {
        // The scratch directory was there: only the folders made are named.
        "folder: " + dir + "\\made",
        "folder: " + dir + "\\made\\deeper",
        "file: " + dir + "\\made\\deeper\\new.bin (1234 bytes)",
        "file replaced: " + dir + "\\old.txt (1234 bytes)",
        "key: " + key + "\\Sub",
        "value replaced: " + key + "\\Old",
        "value: " + key + "\\Fresh",
        "shortcut replaced: " + dir + "\\Ed.lnk -> " + dir + "\\ed.exe -a",
    };
    REQUIRE(lines.size() > want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        CAPTURE(i);
        CHECK(lines[i] == want[i]);
    }
    // rfind with position 0 tests only the beginning, which leaves the reason after the path open.
    CHECK(lines[want.size()].rfind("failed: file: " + dir + "\\made\\gone.bin", 0) == 0);
    // The rollback, newest first, the failed step included; the folders and
    // key that were there before are not named.
    std::vector<std::string> back(lines.begin() + static_cast<long>(want.size()) + 1, lines.end());
    // These lines name the kind and path only, without a size or the word "replaced". There are
    // nine for eight successes, since the failed step is undone too.
    std::vector<std::string> wantBack = {
        "taken back: file: " + dir + "\\made\\gone.bin",
        "taken back: shortcut: " + dir + "\\Ed.lnk",
        "taken back: value: " + key + "\\Fresh",
        "taken back: value: " + key + "\\Old",
        "taken back: key: " + key + "\\Sub",
        "taken back: file: " + dir + "\\old.txt",
        "taken back: file: " + dir + "\\made\\deeper\\new.bin",
        "taken back: folder: " + dir + "\\made\\deeper",
        "taken back: folder: " + dir + "\\made",
    };
    // Comparing whole vectors also rules out extra lines, such as one for a folder or key that was
    // there before.
    CHECK(back == wantBack);
    for (const std::string& l : lines) CHECK(l.find(dir + ":") == std::string::npos);
    RegDeleteTree(HKCU, kKey);
    RemoveTree(dir);
}

TEST_CASE("without a sink the run asks nothing and logs nothing") {
    std::string dir = InstallScratch("install_log_none");
    PutFile(dir + "\\a.src", "a");
    // The vector still holds the lines of an earlier test, so it must be emptied for the check at
    // the end to mean anything.
    lines.clear();
    InstallRun undoRun;
    CUndo& undo = undoRun.list;
    undo.Add(FileItem(dir + "\\a.src", dir + "\\a.bin"));
    CHECK(undo.DoNext(undoRun) == 2);
    RollBackAll(undoRun);
    CHECK(lines.empty());
    CHECK_FALSE(InstallLogging());
    RemoveTree(dir);
}
