// Host builds have no dialog: the chooser accepts the initial path when it
// passes the OK checks (so that scripts with prompt directory can be read
// in host tests), and reports the check's dialog otherwise.
#include <cstdio>

#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/install/explore.h"
#include "setup/install/file_util.h"

bool ChooseInstallDirectory(char* buffer, uint32_t size, const char* initial) {
    if (!buffer || !size || !initial) return false;
    snprintf(buffer, size, "%s", initial);
    int result = CheckInstallPath(buffer, size);
    if (result == IDS_ALREADY_INSTALLED) {
        MessageBoxResText(IDS_ERROR, IDS_ALREADY_INSTALLED, nullptr);
        return false;
    }
    if (result) {
        ShowErrorDialog(result, buffer);
        return false;
    }
    TrimTrailingSeparators(buffer);
    return true;
}
