// The progress counters of an install run. The ticks are stored with
// interlocked writes and only when they change; the text and its serial are
// guarded by a lock.
#include "setup/install/install_progress.h"

#include <cstring>

#include "setup/base/errors.h"
#include "setup/base/resource.h"

InstallProgress::InstallProgress() { KOsLockInit(&textLock); }

InstallProgress::~InstallProgress() { KOsLockDelete(&textLock); }

// The step is the size / PROGRESS_TICKS + 1, so a full count ends at or just below 64 ticks: 1000
// bytes give step 16 and 62 ticks. The cap is for more bytes than were announced.
static uint32_t TicksOf(uint64_t bytes, uint64_t step) {
    uint64_t ticks = bytes / step;
    return ticks > PROGRESS_TICKS ? uint32_t(PROGRESS_TICKS) : static_cast<uint32_t>(ticks);
}

void InstallProgress::StoreTicks(int bar, uint32_t ticks) {
    int32_t value = static_cast<int32_t>(ticks);
    if (shownTicks[bar] != value) KOsInterlockedExchange(&shownTicks[bar], value);
}

void InstallProgress::SetTaskText(const char* text) {
    KOsLockEnter(&textLock);
    // At most 63 characters and the terminator fit. The serial goes up under the same lock, so
    // Read cannot pair a new serial with the old text.
    size_t n = strlen(text);
    if (n >= sizeof taskText) n = sizeof taskText - 1;
    memcpy(taskText, text, n);
    taskText[n] = 0;
    ++taskSerial;
    KOsLockLeave(&textLock);
}

void InstallProgress::BeginRun(uint32_t totalBytes) {
    // The + 1 keeps the step above zero, since Advance divides by it even in a run of 0 bytes.
    overallStep = totalBytes / PROGRESS_TICKS + 1;
    overallBytes = 0;
    fileStep = 1;
    fileBytes = 0;
    StoreTicks(0, 0);
    StoreTicks(1, 0);
}

void InstallProgress::StartFile(const char* name, uint32_t size) {
    if (!Shown()) return;
    if (name) {
        char text[64];
        size_t n = strlen(name);
        // 50 characters, three dots and the terminator take 54 of the 64 bytes.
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

void InstallProgress::Advance(uint32_t bytes) {
    if (!Shown()) return;
    overallBytes += bytes;
    fileBytes += bytes;
    StoreTicks(0, TicksOf(overallBytes, overallStep));
    StoreTicks(1, TicksOf(fileBytes, fileStep));
}

bool InstallProgress::Read(ProgressView* view) {
    view->overallTicks = static_cast<uint32_t>(shownTicks[0]);
    view->fileTicks = static_cast<uint32_t>(shownTicks[1]);
    KOsLockEnter(&textLock);
    // The caller keeps the serial in its view between calls; a view starting at 0 gets no text
    // until the first SetTaskText has made the serial 1.
    bool changed = view->textSerial != taskSerial;
    if (changed) {
        view->textSerial = taskSerial;
        memcpy(view->text, taskText, sizeof taskText);
    }
    KOsLockLeave(&textLock);
    return changed;
}
