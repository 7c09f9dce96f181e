// Host builds: the string table generated from setup.rc.
#include "setup/base/strings.h"

#include <cstring>

bool SetupLoadString(uint32_t id, char* buffer, size_t size) {
    if (!buffer || !size) return false;
    buffer[0] = 0;
    for (unsigned i = 0; i < kSetupStringCount; ++i) {
        if (kSetupStrings[i].id != id) continue;
        size_t n = strlen(kSetupStrings[i].text);
        if (n >= size) n = size - 1;
        memcpy(buffer, kSetupStrings[i].text, n);
        buffer[n] = 0;
        return true;
    }
    return false;
}
