// Procs in host builds: there is no window, no dialog, no browser, no
// DirectX and no Windows program to start. The stand-ins say so on standard
// error and fail (programs: error 50, not supported); tests replace them.
#include <cstdio>

#include "kelda/core/kerr.h"
#include "setup/screens/procs.h"

namespace {
void Nothing() {}
int NoLicense(const char*) {
    fprintf(stderr, "[licence dialog] no window system: Disagree\n");
    return 0;
}
bool No() { return false; }
bool NoPage(const char*) { return false; }
bool NoProcess(const char*, void**, void**, uint32_t* error) {
    *error = 50;
    return false;
}
int NoWait(void*, uint32_t) { return 2; }
bool NotRunning(void*) { return false; }
void NoWaitExit(void*, uint32_t) {}
void NoClose(void*) {}
}  // namespace

ActionHooks PlatformActionHooks() {
    ActionHooks h = CommonActionHooks();
    h.startTimer = Nothing;
    h.stopTimer = Nothing;
    h.showLicense = NoLicense;
    h.askRegister = No;
    h.openWebPage = NoPage;
    h.directXAllowed = No;
    h.askInstallDirectX = No;
    h.installDirectX = No;
    h.createProcess = NoProcess;
    h.waitForInput = NoWait;
    h.processRunning = NotRunning;
    h.waitExit = NoWaitExit;
    h.closeHandle = NoClose;
    return h;
}
