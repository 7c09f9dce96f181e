#include "setup/install/undo.h"

#include <cctype>
#include <cstring>
#include <string>

#include "kelda/core/klock.h"
#include "kelda/core/kmem.h"
#include "setup/base/errors.h"
#include "setup/base/state.h"
#include "setup/base/resource.h"
#include "setup/install/disk_undo.h"
#include "setup/install/file_util.h"
#include "setup/install/install_journal.h"
#include "setup/install/install_log.h"
#include "setup/install/link_undo.h"
#include "setup/install/regundo.h"
#include "setup/install/seams.h"
#include "setup/install/uninst_entry.h"
#include "setup/install/install_plan.h"
#include "uninst/uninst_check.h"

// ---- Progress ----
//
// The worker only counts: bytes into the two bars' tick positions and the
// current task's text into a buffer. The dialog reads them on a timer
// (ProgressRead), so the cost of the display does not grow with the number
// of pieces copied. Ticks are stored with interlocked writes and only when
// they change; the text and its serial are guarded by a lock.

static uint64_t overallStep = 1, overallBytes = 0;
static uint64_t fileStep = 1, fileBytes = 0;
static volatile int32_t shownTicks[2] = {0, 0};
static KLAZYLOCK textLock;
static char taskText[PROGRESS_TEXT_SIZE];
static uint32_t taskSerial = 0;

static uint32_t TicksOf(uint64_t bytes, uint64_t step) {
    uint64_t ticks = bytes / step;
    return ticks > PROGRESS_TICKS ? uint32_t(PROGRESS_TICKS) : static_cast<uint32_t>(ticks);
}

static void StoreTicks(int bar, uint32_t ticks) {
    int32_t value = static_cast<int32_t>(ticks);
    if (shownTicks[bar] != value) KOsInterlockedExchange(&shownTicks[bar], value);
}

static void SetTaskText(const char* text) {
    KLazyLockScope hold(&textLock);
    size_t n = strlen(text);
    if (n >= sizeof taskText) n = sizeof taskText - 1;
    memcpy(taskText, text, n);
    taskText[n] = 0;
    ++taskSerial;
}

void ProgressBeginRun(uint32_t totalBytes) {
    overallStep = totalBytes / PROGRESS_TICKS + 1;
    overallBytes = 0;
    fileStep = 1;
    fileBytes = 0;
    StoreTicks(0, 0);
    StoreTicks(1, 0);
}

void ProgressStartFile(const char* name, uint32_t size) {
    if (!ProgressShown()) return;
    if (name) {
        char text[64];
        size_t n = strlen(name);
        if (n >= 50) {
            memcpy(text, name, 50);
            strcpy(text + 50, "...");
        } else {
            memcpy(text, name, n + 1);
        }
        SetTaskText(text);
    } else {
        char shortcuts[256];
        SetTaskText(LoadResourceString(IDS_ADDING_SHORTCUTS, shortcuts, sizeof shortcuts));
    }
    fileBytes = 0;
    fileStep = size / PROGRESS_TICKS + 1;
    StoreTicks(1, 0);
}

void ProgressAdvance(uint32_t bytes) {
    if (!ProgressShown()) return;
    overallBytes += bytes;
    fileBytes += bytes;
    StoreTicks(0, TicksOf(overallBytes, overallStep));
    StoreTicks(1, TicksOf(fileBytes, fileStep));
}

bool ProgressRead(ProgressView* view) {
    view->overallTicks = static_cast<uint32_t>(shownTicks[0]);
    view->fileTicks = static_cast<uint32_t>(shownTicks[1]);
    KLazyLockScope hold(&textLock);
    if (view->textSerial == taskSerial) return false;
    view->textSerial = taskSerial;
    memcpy(view->text, taskText, sizeof taskText);
    return true;
}

