// Every Windows test binary starts with the restart request refused: no test
// may restart the machine or end the Wine session by accident. Tests that
// look at the request install their own function.

#include "setup/install/directx.h"
#include "setup/install/seams.h"

namespace {
int RefuseRestart(unsigned, unsigned long) { return 0; }
struct InstallRefusal {
    InstallRefusal() { installSeams.exitWindows = RefuseRestart; }
} g_installRefusal;
}  // namespace
