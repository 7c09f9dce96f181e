// The space check of an install run (InstallRun::space): what the items'
// Check charge to each drive, against each drive's free space; and the
// drive queries under it (cluster sizes, free kilobytes).
#pragma once
#include <cstdint>

class InstallSpace {
public:
    InstallSpace() { Reset(); }
    void Reset();
    // Charges bytes to the drive of path; only a path with a drive
    // ("X:...") is charged: a relative path ("maps\x") or a network path
    // names no drive of its own.
    void Add(const char* path, uint32_t bytes);
    int64_t Counter(char letter) const;
    // Every charged drive has the room (interactive: the dialog for the
    // first that has not).
    bool Check(bool interactive) const;

private:
    // 64-bit, so that a need above 2 GB is still checked.
    int64_t counters[26];
};

// Kilobytes to ask for a need of bytes: bytes / 1024 + 1.
uint32_t SpaceNeedKilobytes(uint64_t bytes);
// Asked once per drive and kept until ClusterSizeForget (RunInstall's
// start): every item's Size asks, twice per run, and Size has no run.
uint32_t ClusterSize(char letter);
void ClusterSizeForget();
enum : uint32_t {
    FREE_KB_FAILED = 0xFFFFFFFFu,
    FREE_KB_WIN95_LARGE = 0xFFFFFFFEu,
    FREE_KB_HUGE = 0xFFFFFFFDu,
};
uint32_t FreeKilobytes(char letter);
// The rule of FreeKilobytes for a byte count and a platform id.
uint32_t FreeKilobytesFrom(double freeBytes, bool haveVersion, uint32_t platformId);

// ---- Platform side (install_space_win.cpp, host_posix.cpp) ----
// Bytes per cluster, and free bytes, of the drive "X:\".
bool OsDriveClusterBytes(char letter, uint32_t* bytes);
bool OsDriveFreeBytes(char letter, double* bytes);
