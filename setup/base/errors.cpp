// Error reporting of the setup program, the part that does not depend on the
// window system: formatting of fatal texts, error texts, error-dialog texts,
// sizes, and the string loading that keeps the caller's last error. The
// boxes and dialogs themselves are in errors_win.cpp (the layer's
// host_posix.cpp on the host).
#include "setup/base/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/os.h"
#include "setup/base/errors_platform.h"
#include "setup/base/resource.h"
#include "setup/base/seams.h"
#include "setup/base/strings.h"

// Reports the setup's errors and messages: each function composes its text in a local or caller's
// buffer and passes it to the box functions of the platform layer. On the way FatalError,
// ShowErrorDialog, ShowMessageBox and ShowDiskSpaceDialog give the text to the logger, then let a
// handler in baseSeams answer in place of the real box. Unattended mode sets those handlers, so it
// has to do so before the first message that must not appear on screen. With all fields null,
// nothing is logged and the real boxes appear.
BaseSeams baseSeams = {nullptr, nullptr, nullptr, nullptr};

static void LogBox(const char* caption, const char* text) {
    if (baseSeams.boxLogger) baseSeams.boxLogger(caption, text);
}

// For the dialogs run outside this file, such as the licence, which look for a handler themselves
// before they open a window.
DialogHandler CurrentDialogHandler() { return baseSeams.dialog; }
MessageBoxHandler CurrentMessageBoxHandler() { return baseSeams.messageBox; }

// The text is logged first because a handler may end the process. A handler that does return, like
// the setup's LoggedFatal, lets the box and the exit with code 1 follow. Without a format no box
// is shown, but the process still ends.
void FatalError(const char* format, ...) {
    char text[256];
    const char* shown = nullptr;
    if (format) {
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);  // longer texts are cut
        va_end(args);
        shown = text;
    }
    LogBox("ERROR", shown ? shown : "");
    if (baseSeams.fatalError) baseSeams.fatalError(shown);
    if (shown) ShowFatalBox(shown);
    KOsTerminate(1);
}

void FatalResourceError(uint32_t stringId) {
    char text[4096];
    LoadResourceString(stringId, text, sizeof text);
    // The string is shown as it stands: passed as an argument, a '%' in it
    // cannot be taken for a conversion.
    FatalError("%s", text);
}

// The last error is put back before the result is checked, so callers can load strings between a
// failed call and the report of its code. A size of 0 counts as not found. The fatal text is a
// literal, since loading it from the resources could fail in the same way.
char* LoadResourceString(uint32_t id, char* buffer, uint32_t size) {
    uint32_t saved = KOsGetLastError();
    bool found = size > 0 && SetupLoadString(id, buffer, size);
    KOsSetLastError(saved);
    if (!found) FatalError("Unable to load resource");
    return buffer;
}

// The runtime's own text comes first, then the system's, then the hexadecimal fallback; an empty
// text counts as none. The code is printed signed: 0x80070005 gives "Error -2147024891:".
char* FormatErrorText(uint32_t code, char* buffer) {
    // Room for the "Error %ld:  " in front of the text.
    char text[ERROR_TEXT_SIZE - 32];
    if (!KErrFormat(code, text, sizeof text) || !text[0]) {
        if (!KOsSystemMessage(code, text, sizeof text) || !text[0])
            snprintf(text, sizeof text, "unknown error 0x%08x", static_cast<unsigned>(code));
    }
    snprintf(buffer, ERROR_TEXT_SIZE, "Error %ld:  %s", static_cast<long>(static_cast<int32_t>(code)), text);
    size_t n = strlen(buffer);
    while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) buffer[--n] = 0;
    return buffer;
}

char* FormatLastErrorText(char* buffer) { return FormatErrorText(KOsGetLastError(), buffer); }

char* ComposeErrorDialogText(char* buffer, size_t size, const char* text, bool withCode,
                             uint32_t errorCode, const char* sourceModule, int line) {
    if (!buffer || !size) return buffer;
    buffer[0] = 0;
    size_t used = 0;
    if (text) {
        snprintf(buffer, size, "%s\n", text);
        used = strlen(buffer);
    }
    // A text that was cut leaves used at size - 1, so the second part then writes just the
    // terminator.
    if (withCode && used < size) {
        char errorText[ERROR_TEXT_SIZE];
        FormatErrorText(errorCode, errorText);
        const char* module = sourceModule ? sourceModule : "";
        // Moves past each separator, so "setup\base/x.cpp" ends as "x.cpp".
        for (const char* p = module; *p; ++p)
            if (*p == '\\' || *p == '/' || *p == ':') module = p + 1;
        snprintf(buffer + used, size - used, "%s\nat: %s line %d", errorText, module, line);
    }
    return buffer;
}

int ErrorDialog(int dialogId, const char* text, bool withCode, uint32_t errorCode,
                const char* sourceModule, int line) {
    char dialogText[2 * ERROR_TEXT_SIZE];
    ComposeErrorDialogText(dialogText, sizeof dialogText, text, withCode, errorCode, sourceModule, line);
    return ShowErrorDialog(dialogId, dialogText);
}

// A dialog in the log: its id stands for the caption.
static void LogDialog(int dialogId, const char* text) {
    char caption[32];
    snprintf(caption, sizeof caption, "dialog %d", dialogId);
    LogBox(caption, text ? text : "");
}

int ShowErrorDialog(int dialogId, const char* text) {
    LogDialog(dialogId, text);
    if (baseSeams.dialog) return baseSeams.dialog(dialogId, text);
    return RunErrorDialog(dialogId, text);
}

// The last error is saved first because loading and showing the dialog may change it.
bool ReportPathTooLong() {
    uint32_t error = KOsGetLastError();
    char text[260];
    LoadResourceString(IDS_PATH_TOO_LONG, text, sizeof text);
    ErrorDialog(IDD_ERROR, text, false, 0, "FileUtil", __LINE__);
    KOsSetLastError(error);
    return false;
}

void MessageBoxRes(uint32_t captionId, const char* text, void* owner) {
    char caption[260];
    LoadResourceString(captionId, caption, sizeof caption);
    ShowMessageBox(owner, text, caption, MESSAGE_BOX_OK);
}

void MessageBoxResText(uint32_t captionId, uint32_t textId, void* owner) {
    char caption[260], text[260];
    LoadResourceString(captionId, caption, sizeof caption);
    LoadResourceString(textId, text, sizeof text);
    ShowMessageBox(owner, text, caption, MESSAGE_BOX_OK);
}

void ShowMessage(const char* caption, void* owner, const char* format, ...) {
    char text[4096];
    text[0] = 0;
    if (format) {
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    ShowMessageBox(owner, text, caption, MESSAGE_BOX_OK);
}

// Null caption and text are replaced for the log alone; the handler and the real box receive them
// as given.
int ShowMessageBox(void* owner, const char* text, const char* caption, uint32_t style) {
    LogBox(caption ? caption : "", text ? text : "");
    if (baseSeams.messageBox) return baseSeams.messageBox(caption, text, style);
    return RunMessageBox(owner, text, caption, style);
}

// Megabytes are rounded down: 4095 stays in kilobytes, 4096 becomes 4 and 8191 becomes 7. The
// result is built locally, so a buffer that is too small is left untouched.
char* FormatSize(uint32_t kilobytes, char* buffer, size_t size) {
    char unit[64];
    uint32_t value = kilobytes;
    LoadResourceString(IDS_KILOBYTES, unit, sizeof unit);
    if (value >= 4096) {
        LoadResourceString(IDS_MEGABYTES, unit, sizeof unit);
        value /= 1024;
    }
    char text[96];
    snprintf(text, sizeof text, "%u %s", static_cast<unsigned>(value), unit);
    size_t n = strlen(text);
    if (value == 1 && n > 0) text[--n] = 0;  // the singular
    if (!buffer || n >= size) return nullptr;
    memcpy(buffer, text, n + 1);
    return buffer;
}

char* ComposeDiskSpaceText(char* buffer, size_t size, char driveLetter,
                           uint32_t requiredKilobytes, uint32_t freeKilobytes) {
    char required[64], available[64], missing[64], format[1024];
    uint32_t difference = requiredKilobytes > freeKilobytes ? requiredKilobytes - freeKilobytes : 0;
    // At least 1 KB is reported missing, even when the free space equals or exceeds the need.
    if (difference < 1) difference = 1;
    if (!FormatSize(requiredKilobytes, required, sizeof required)) required[0] = 0;
    if (!FormatSize(freeKilobytes, available, sizeof available)) available[0] = 0;
    if (!FormatSize(difference, missing, sizeof missing)) missing[0] = 0;
    LoadResourceString(IDS_DISK_SPACE, format, sizeof format);
    // The format comes from the string table, so its conversions must keep this order and these
    // types: string, character, string, string, character. With 10240 KB required and 8192 KB free
    // the numbers are 10, 8 and 2048, the last still in kilobytes.
    snprintf(buffer, size, format, required, driveLetter, available, missing, driveLetter);
    return buffer;
}

int ShowDiskSpaceDialog(char driveLetter, uint32_t requiredKilobytes, uint32_t freeKilobytes) {
    char text[2048];
    ComposeDiskSpaceText(text, sizeof text, driveLetter, requiredKilobytes, freeKilobytes);
    LogDialog(IDD_DISK_SPACE, text);
    if (baseSeams.dialog) {
        // The handler's answer is dropped: this dialog is a notice, and the result is 1 either
        // way.
        baseSeams.dialog(IDD_DISK_SPACE, text);
        return 1;
    }
    RunDiskSpaceDialog(text);
    return 1;
}
