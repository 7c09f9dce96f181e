#include "setup/install/undo.h"

#include <cctype>
#include <cstring>
#include <string>

#include "kelda/core/klock.h"
#include "kelda/core/kmem.h"
#include "setup/base/errors.h"
#include "setup/base/state.h"
#include "setup/base/resource.h"
#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/install_journal.h"
#include "setup/install/install_log.h"
#include "setup/install/link_undo.h"
#include "setup/install/regundo.h"
#include "setup/install/seams.h"
#include "setup/install/uninst_entry.h"
#include "setup/install/install_plan.h"
#include "uninst/uninst_check.h"

// ---- Space ----

// 64-bit, so that a need above 2 GB is still checked.
static int64_t spaceCounters[26];

void SpaceReset() { memset(spaceCounters, 0, sizeof spaceCounters); }

void SpaceAdd(const char* path, uint32_t bytes) {
    // Only a path with a drive ("X:...") is charged: a relative path
    // ("maps\x") or a network path names no drive of its own.
    if (!path || path[1] != ':') return;
    int c = tolower(static_cast<unsigned char>(path[0]));
    if (c >= 'a' && c <= 'z') spaceCounters[c - 'a'] += bytes;
}

int64_t SpaceCounter(char letter) {
    int c = tolower(static_cast<unsigned char>(letter));
    return c >= 'a' && c <= 'z' ? spaceCounters[c - 'a'] : 0;
}

uint32_t SpaceNeedKilobytes(uint64_t bytes) { return static_cast<uint32_t>(bytes / 1024 + 1); }

// Cluster sizes are asked once per drive and kept for the run (every item's
// Size asks, twice per run): 0 not asked, else the answer + 1 (1: the query
// failed, the size counts as 0).
static uint32_t clusterAnswers[26];

void ClusterSizeForget() { memset(clusterAnswers, 0, sizeof clusterAnswers); }

uint32_t ClusterSize(char letter) {
    int c = tolower(static_cast<unsigned char>(letter));
    uint32_t bytes = 0;
    if (c < 'a' || c > 'z') return OsDriveClusterBytes(letter, &bytes) ? bytes : 0;
    uint32_t& answer = clusterAnswers[c - 'a'];
    if (answer == 0) answer = (OsDriveClusterBytes(letter, &bytes) ? bytes : 0) + 1;
    return answer - 1;
}

uint32_t FreeKilobytesFrom(double freeBytes, bool haveVersion, uint32_t platformId) {
    double kb = freeBytes / 1024.0;
    // The Windows 95 family cannot report more than 2 GB: a drive at that
    // limit may have any amount free.
    if (kb >= 2097151.0 && haveVersion && platformId == 1) return FREE_KB_WIN95_LARGE;
    if (kb > 4294967292.0) return FREE_KB_HUGE;
    return static_cast<uint32_t>(kb);
}

uint32_t FreeKilobytes(char letter) {
    double bytes = 0;
    if (!OsDriveFreeBytes(letter, &bytes)) return FREE_KB_FAILED;
    uint32_t platform = 0;
    bool have = InstallPlatform(&platform);
    return FreeKilobytesFrom(bytes, have, platform);
}

bool SpaceCheck(bool interactive) {
    for (int i = 0; i < 26; ++i) {
        if (spaceCounters[i] <= 0) continue;
        char letter = static_cast<char>('A' + i);
        uint32_t need = SpaceNeedKilobytes(static_cast<uint64_t>(spaceCounters[i]));
        uint32_t free = FreeKilobytes(letter);
        if (free == FREE_KB_FAILED) return false;
        if (free == FREE_KB_WIN95_LARGE || free == FREE_KB_HUGE) continue;
        if (need > free) {
            if (interactive) ShowDiskSpaceDialog(letter, need, free);
            return false;
        }
    }
    return true;
}

