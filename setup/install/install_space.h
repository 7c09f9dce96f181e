#pragma once
#include <cstdint>

#include "setup/install/undo.h"

// Space accounting.
void SpaceReset();
void SpaceAdd(const char* path, uint32_t bytes);
int64_t SpaceCounter(char letter);
bool SpaceCheck(bool interactive);
// Kilobytes to ask for a need of bytes: bytes / 1024 + 1.
uint32_t SpaceNeedKilobytes(uint64_t bytes);
// Asked once per drive and kept until ClusterSizeForget (RunInstall's start).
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

// Bytes per cluster, and free bytes, of the drive "X:\".
bool OsDriveClusterBytes(char letter, uint32_t* bytes);
bool OsDriveFreeBytes(char letter, double* bytes);
