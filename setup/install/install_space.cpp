// The space check of an install run and the drive queries under it.
#include "setup/install/install_space.h"

#include <cctype>
#include <cstring>

#include "setup/base/errors.h"
#include "setup/install/undo.h"

void InstallSpace::Reset() { memset(counters, 0, sizeof counters); }

void InstallSpace::Add(const char* path, uint32_t bytes) {
    if (!path || path[1] != ':') return;
    int c = tolower(static_cast<unsigned char>(path[0]));
    if (c >= 'a' && c <= 'z') counters[c - 'a'] += bytes;
}

int64_t InstallSpace::Counter(char letter) const {
    int c = tolower(static_cast<unsigned char>(letter));
    return c >= 'a' && c <= 'z' ? counters[c - 'a'] : 0;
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

bool InstallSpace::Check(bool interactive) const {
    for (int i = 0; i < 26; ++i) {
        if (counters[i] <= 0) continue;
        char letter = static_cast<char>('A' + i);
        uint32_t need = SpaceNeedKilobytes(static_cast<uint64_t>(counters[i]));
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

