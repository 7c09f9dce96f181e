// What errors.cpp needs from the window system (errors_win.cpp on Windows,
// host_posix.cpp on the host). Internal to the base layer.
#pragma once
#include <cstdint>

#include "setup/base/errors.h"

// Message box styles understood on both sides (the values of MB_*).
enum : uint32_t {
    MESSAGE_BOX_OK = 0x0,
    MESSAGE_BOX_YESNO = 0x4,
};

// The task-modal "ERROR" box (owned by the main window while there is one).
void ShowFatalBox(const char* text);
// Dialog dialogId with the error dialog procedure; its result.
int RunErrorDialog(int dialogId, const char* text);
// IDD_DISK_SPACE with the text in IDC_DISK_SPACE_TEXT.
void RunDiskSpaceDialog(const char* text);
// A message box; the answer (IDOK, IDYES, IDNO...).
int RunMessageBox(void* owner, const char* text, const char* caption, uint32_t style);

// The message box, through the test seam when one is set.
int ShowMessageBox(void* owner, const char* text, const char* caption, uint32_t style);
DialogHandler CurrentDialogHandler();
MessageBoxHandler CurrentMessageBoxHandler();
