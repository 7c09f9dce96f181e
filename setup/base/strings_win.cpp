// Windows builds: the string resources of the running program.
#include "setup/base/strings.h"
#include "setup/base/winstate.h"

bool SetupLoadString(uint32_t id, char* buffer, size_t size) {
    if (!buffer || !size) return false;
    buffer[0] = 0;
    HINSTANCE module = appInstance ? appInstance : GetModuleHandleA(nullptr);
    return LoadStringA(module, id, buffer, static_cast<int>(size)) > 0;
}
