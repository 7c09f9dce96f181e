// The test machine of the installation's failure tests (host): a test
// distribution that replaces files, extends an archive, names a created key
// that exists, replaces values of every type (one above 64 KB), replaces a
// shortcut, stages a system file, schedules deletions at restart and
// appends to an uninstall data file; the machine's snapshot (every file
// with its content, the registry subtrees, the pending moves, wininit.ini)
// and the installation of the distribution.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "setup/install/install_os.h"
#include "setup/install/undo.h"

// The platform family the machine plays (2 NT, 1 Windows 95).
extern uint32_t faultMachinePlatform;

// Moves at restart as the NT family records them (below the fault seam).
bool RecordRestartMove(const char* from, const char* to);
// The first line where two snapshots differ, both ways.
std::string FirstDifference(const std::string& want, const std::string& got);
std::string Pattern(size_t n, int seed);

// The machine before the installation, made afresh for every run.
struct Machine {
    std::string root, src, inst, win, sys, menu;
    InstallPlatformSource oldPlatform;
    decltype(InstallCalls::moveAtRestart) oldMove;
    // The files the last Install's run left for the restart.
    std::vector<std::string> restartFiles;
    // Its files in a scratch directory of that name.
    explicit Machine(const char* scratch = "install_faults");
    ~Machine();
    void Prepare();
    std::string Snapshot();
    std::string Script();
    // The next restart as the system carries it out, written apart from the
    // installation's code: the pending moves of the NT family in their
    // order (a replacing move, or a deletion), then the "Rename" lines of
    // wininit.ini (NUL=x deletes x, a=b moves b over a; wininit.ini goes
    // afterwards). Entries whose file is missing do nothing.
    void Restart();
};

// A running program that holds a file open (FaultInjection::hold).
struct HeldFile {
    std::string path;
    uint32_t error;
    int after;
};

// One installation with call failAt failing (0: none); the calls it made
// and the call that failed; held (may be null) is held open during it;
// boxes (may be null) receives the texts of the message boxes shown.
// noteCalls (when given) receives the numbers of the journal's calls: of
// each write of notes, and of its flush when the write was forced to the
// disk (the last is DONE's flush).
bool Install(Machine& m, long failAt, long* calls, std::string* failed, const HeldFile* held = nullptr,
             std::vector<std::string>* boxes = nullptr, std::vector<long>* noteCalls = nullptr);
// How a snapshot shows bytes that are not short text: size and FNV-1a hash.
std::string SnapshotDigest(const std::string& data);
// A file's bytes as a snapshot shows them: short text as it is, else the digest.
std::string SnapshotFileBytes(const std::string& data);

// A success after a failed deletion of a kept copy leaves that copy: the
// snapshot without kept copies.
std::string WithoutKeptCopies(const std::string& snapshot);
