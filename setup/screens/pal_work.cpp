// PalWork, the portable half: the merge rule for the system's reserved
// colours and the entries as last set.
#include <cstring>

#include "setup/screens/pal_work.h"

uint8_t paletteEntries[4 * PAL_ENTRIES];

const uint8_t* pal_entries() { return paletteEntries; }

void pal_merge_reserved(uint8_t* entries, const uint8_t* systemEntries, int reserved) {
    if (reserved < 0) return;
    int half = reserved / 2;
    if (half > PAL_ENTRIES / 2) half = PAL_ENTRIES / 2;
    for (int i = 0; i < PAL_ENTRIES; ++i) {
        uint8_t* e = entries + 4 * i;
        if (i < half || i >= PAL_ENTRIES - half) {
            memcpy(e, systemEntries + 4 * i, 3);
            e[3] = 0;
        } else {
            e[3] = PAL_NOCOLLAPSE;
        }
    }
}
