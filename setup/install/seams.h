// The install layer's seams, in one table: what a test puts in place of the
// system calls that cannot be undone in a test (the restart, moves at
// restart) and of the platform the install items see. A null member means
// the real behaviour. The layer's other seams are tables of their own
// modules: installCalls (install_os.h, the fault injection) and the SafeKF
// backend (safe_kf.h).
#pragma once
#include "setup/install/directx.h"
#include "setup/install/install_os.h"
#include "setup/install/undo.h"

struct InstallSeams {
    RestartMoveFunction restartMove;  // OsMoveFileAtRestart
    ExitWindowsFunction exitWindows;  // the restart request of RestartWindows
    InstallPlatformSource platform;   // InstallPlatform
};
extern InstallSeams installSeams;
