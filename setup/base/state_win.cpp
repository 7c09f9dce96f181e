// The Windows half of the process-wide state (winstate.h).
#include "setup/base/winstate.h"

HINSTANCE appInstance = nullptr;
HWND mainWindow = nullptr;
