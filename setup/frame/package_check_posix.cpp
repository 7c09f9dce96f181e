// Host builds: no progress window.
#include "setup/frame/package_check.h"

const CheckProgressUi* PlatformCheckProgressUi() { return nullptr; }
