// The setup's shut-down (shutdown.h).
#include "setup/app/shutdown.h"

#include "kelda/core/kerr.h"
#include "kelda/core/kfile.h"
#include "setup/base/state.h"
#include "setup/screens/media_ex.h"
#include "setup/screens/screen_stack.h"
#include "setup/script/script_reader.h"
#include "setup/script/stable.h"

void ShutdownSetup() {
    if (!setupArchive) return;
    // Reverse order of start-up.
    sound_stop();                                                // 1
    freeSymbols();                                               // 2
    KFileArchiveClose(setupArchive);                             // 3
    KFileShutdown();
    setupArchive = nullptr;
    screenStack.clear();                                         // 4
    rc_free_all();                                               // 5
    KErrShutdown();                                              // 6
}
