// The progress of one install run (InstallRun::progress): the worker counts
// bytes into the two bars' tick positions and puts the current task's text
// into a buffer; the dialog (another thread) reads them on a timer through
// Read, so the cost of the display does not grow with the number of pieces
// copied. Nothing is counted while the progress is not shown.
#pragma once
#include <cstdint>

#include "kelda/core/os.h"

// Both bars have PROGRESS_TICKS ticks: the overall one for the run's
// TotalSize, the per-file one for the current file.
enum { PROGRESS_TICKS = 64, PROGRESS_TEXT_SIZE = 64 };

struct ProgressView {
    uint32_t overallTicks;  // 0..PROGRESS_TICKS
    uint32_t fileTicks;     // 0..PROGRESS_TICKS
    uint32_t textSerial;    // changes with every new task text
    char text[PROGRESS_TEXT_SIZE];
};

class InstallProgress {
public:
    InstallProgress();
    ~InstallProgress();
    InstallProgress(const InstallProgress&) = delete;
    InstallProgress& operator=(const InstallProgress&) = delete;

    // Both bars at 0, the overall bar for totalBytes.
    void BeginRun(uint32_t totalBytes);
    // A new task: a file's name (cut at 50 characters), or with a null name
    // the shortcuts' text; the file bar for size bytes.
    void StartFile(const char* name, uint32_t size);
    void Advance(uint32_t bytes);
    // The current positions into view; the text too when its serial differs
    // from view->textSerial (then true). Any thread.
    bool Read(ProgressView* view);
    // Whether the progress is shown (the run's worker is running).
    bool Shown() const { return shown != 0; }
    void SetShown(bool on) { shown = on ? 1 : 0; }

private:
    void StoreTicks(int bar, uint32_t ticks);
    void SetTaskText(const char* text);

    volatile int32_t shown = 0;
    uint64_t overallStep = 1, overallBytes = 0;
    uint64_t fileStep = 1, fileBytes = 0;
    // Stored with interlocked writes and only when they change.
    volatile int32_t shownTicks[2] = {0, 0};
    // Guards the text and its serial.
    KOSLOCK textLock;
    char taskText[PROGRESS_TEXT_SIZE] = {};
    uint32_t taskSerial = 0;
};
