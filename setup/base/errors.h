// The setup program's error reporting: the fatal "ERROR" box, error dialogs
// and message boxes. FatalError is the one function that carries every fatal
// error; unit tests replace what it does through the base layer's seams
// (setup/base/seams.h).
//
// This header is portable. In the Windows tree the boxes and dialogs are the
// real ones (errors_win.cpp); host builds of the portable setup modules write
// the texts to standard error instead (host_posix.cpp). Owner windows are
// passed as void* (an HWND); null means the main window.
#pragma once
#include <cstddef>
#include <cstdint>

[[noreturn]] void FatalError(const char* format, ...);
[[noreturn]] void FatalResourceError(uint32_t stringId);

// Seam (BaseSeams::fatalError): the handler receives the formatted text
// (null when FatalError was called without a format) instead of the box and
// the exit. It must not return (tests throw). Null: the real behaviour.
typedef void (*FatalErrorHandler)(const char* text);

// Loads string id of the program into buffer (size characters with the
// terminator) and returns the buffer. The caller's last error survives. A
// missing string is fatal ("Unable to load resource").
char* LoadResourceString(uint32_t id, char* buffer, uint32_t size);

// Size of the buffers that FormatErrorText and FormatLastErrorText fill.
enum { ERROR_TEXT_SIZE = 4096 };
// "Error %ld:  %s" with the code and the runtime's or the system's text for
// it ("unknown error 0x%08x" when neither has one), without trailing line
// breaks. buffer holds ERROR_TEXT_SIZE characters. Returns the buffer.
char* FormatErrorText(uint32_t code, char* buffer);
char* FormatLastErrorText(char* buffer);

// The text an error dialog shows: text followed by a line feed (when given),
// then, with withCode, "%s\nat: %s line %d" of FormatErrorText(errorCode),
// sourceModule without directory and line. buffer holds size characters.
char* ComposeErrorDialogText(char* buffer, size_t size, const char* text, bool withCode,
                             uint32_t errorCode, const char* sourceModule, int line);
// Shows error dialog dialogId with that text; 1 for button 1, 0 for button 2.
int ErrorDialog(int dialogId, const char* text, bool withCode, uint32_t errorCode,
                const char* sourceModule, int line);
int ShowErrorDialog(int dialogId, const char* text);
// The box for a path that PathAppend refused as too long: error dialog
// IDD_ERROR with IDS_PATH_TOO_LONG. Returns false, for the caller's
// failure; the caller's last error survives.
bool ReportPathTooLong();

// Seam (BaseSeams::dialog) for every modal dialog of the setup (error
// dialogs, the disk space warning, the licence, the DirectX questions): the
// handler receives the dialog id and the variable text (null when there is
// none) and returns the dialog's result instead of showing it. Null: the
// real dialogs.
typedef int (*DialogHandler)(int dialogId, const char* text);

// Message boxes with one "OK" button, owned by owner (null: the main window).
// MessageBoxRes loads the caption from the string table, MessageBoxResText
// the text too; ShowMessage formats the text (at most 4095 characters).
void MessageBoxRes(uint32_t captionId, const char* text, void* owner);
void MessageBoxResText(uint32_t captionId, uint32_t textId, void* owner);
void ShowMessage(const char* caption, void* owner, const char* format, ...);

// Seam (BaseSeams::messageBox) for every message box of the setup (also the
// question boxes): the handler receives caption, text and the box's style
// bits (MB_*) and returns the answer (IDOK, IDYES...). Null: the real boxes.
typedef int (*MessageBoxHandler)(const char* caption, const char* text, uint32_t style);

// Every box and dialog, shown or answered by a handler, is first handed to
// the logger (the setup's /LOG= file): the caption ("dialog N" for a dialog,
// "ERROR" for the fatal box) and the text. Null: no log.
typedef void (*BoxLogger)(const char* caption, const char* text);

// "%d %s" of the size in kilobytes, or in megabytes from 4096 KB on; a value
// of exactly 1 drops the unit's last letter. Null when it does not fit size.
char* FormatSize(uint32_t kilobytes, char* buffer, size_t size);
// The text of the disk space dialog (IDS_DISK_SPACE filled in).
char* ComposeDiskSpaceText(char* buffer, size_t size, char driveLetter,
                           uint32_t requiredKilobytes, uint32_t freeKilobytes);
// IDD_DISK_SPACE with that text; returns 1.
int ShowDiskSpaceDialog(char driveLetter, uint32_t requiredKilobytes, uint32_t freeKilobytes);
