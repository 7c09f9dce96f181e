// Every Windows test binary starts with the restart request refused: no test
// may restart the machine or end the Wine session by accident. Tests that
// look at the request install their own function.

#include "setup/install/directx.h"
#include "setup/install/install_os.h"

namespace {
int RefuseRestart(unsigned, unsigned long) { return 0; }
struct InstallRefusal {
    InstallRefusal() { installCalls.exitWindows = RefuseRestart; }
} g_installRefusal;
}  // namespace
