// Host builds: no progress window.
#include "setup/base/package_check.h"

const CheckProgressUi* PlatformCheckProgressUi() { return nullptr; }
