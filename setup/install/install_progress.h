#pragma once
#include <cstdint>

#include "setup/install/undo.h"

// Progress (nothing while the progress dialog is not up). The worker
// counts; the dialog shows the counts on a timer through ProgressRead. Both
// bars have PROGRESS_TICKS ticks: the overall one for the run's TotalSize,
// the per-file one for the current file.
enum { PROGRESS_TICKS = 64, PROGRESS_TEXT_SIZE = 64 };
void ProgressStartFile(const char* name, uint32_t size);
void ProgressAdvance(uint32_t bytes);
// Both bars at 0, the overall bar for totalBytes.
void ProgressBeginRun(uint32_t totalBytes);
struct ProgressView {
    uint32_t overallTicks;  // 0..PROGRESS_TICKS
    uint32_t fileTicks;     // 0..PROGRESS_TICKS
    uint32_t textSerial;    // changes with every new task text
    char text[PROGRESS_TEXT_SIZE];
};
// The current positions into view; the text too when its serial differs
// from view->textSerial (then true). Any thread.
bool ProgressRead(ProgressView* view);
bool ProgressShown();
