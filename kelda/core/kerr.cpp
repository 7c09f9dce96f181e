// The runtime's error convention and its critical-error report box.
#include "kelda/core/kerr.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kelda/core/klock.h"
#include "kelda/core/kopt.h"
#include "kelda/core/kstr.h"
#include "kelda/core/os.h"

static volatile uint32_t lastError;

// Facilities whose texts come from the program's own message table: the
// runtime's, DirectDraw's and DirectSound's. They are registered the first
// time a text is asked for, and released by KErrShutdown.
static const uint32_t kModuleFacilities[] = {0x510, 0x876, 0x878};
static uint32_t registeredFacilities[3];
static volatile int32_t registrationState;  // 0 none, 1 being made, 2 made

// The error lock is made by the first thread that needs it.
static KLAZYLOCK errorLock;

static volatile int32_t processEnding;
static KErrReportHandler reportHandler;

static const char* const kBuiltInTexts[12] = {
    "ERROR #%u (0x%08x)",
    "This application has encountered a critical error:\n\n%s\n",
    "Program:\t%s\n",
    "File:\t%s\nLine:\t%d\n",
    "Function:\t%s\n",
    "Object:\t%s\n",
    "Handle:\t%s\n",
    "Expr:\t%s\n\n",
    "\n%s\n\n",
    "Press OK to terminate the application.",
    "Do you wish to terminate the application?",
    "File:\t%s\n",
};

void KErrSetCode(uint32_t code) {
    lastError = code;
    KOsSetLastError(code);
}

uint32_t KErrGetCode() { return lastError; }

static void RegisterFacilities() {
    for (;;) {
        int32_t state = KOsInterlockedCompareExchange(&registrationState, 1, 0);
        if (state == 2) return;
        if (state == 0) break;
        KOsYield();
    }
    for (int i = 0; i < 3; ++i) registeredFacilities[i] = kModuleFacilities[i];
    KOsInterlockedExchange(&registrationState, 2);
}

static bool IsModuleFacility(uint32_t code) {
    uint32_t facility = (code >> 16) & 0xFFF;
    for (uint32_t f : registeredFacilities)
        if (f == facility) return true;
    return false;
}

bool KErrFormat(uint32_t code, char* buffer, uint32_t size) {
    if (!buffer || !size) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    RegisterFacilities();
    buffer[0] = 0;
    if (IsModuleFacility(code)) return KOsModuleMessage(code, buffer, size);
    return KOsSystemMessage(code, buffer, size);
}

static void ErrorLockEnter() { KLazyLockEnter(&errorLock); }
static void ErrorLockLeave() { KLazyLockLeave(&errorLock); }

// Text `index` of the box: the string resource 0x5100 + index, else built in.
static void BoxText(int index, char* buffer, size_t size) {
    if (!KOsLoadString(0x5100 + index, buffer, size)) KStrPut(buffer, kBuiltInTexts[index], static_cast<uint32_t>(size));
}

// Appends a formatted text to the message, bounded by its size.
static void AppendFormat(char* message, size_t size, int index, ...) {
    char format[512];
    BoxText(index, format, sizeof format);
    size_t used = strlen(message);
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, index);
    vsnprintf(message + used, size - used, format, args);
    va_end(args);
}

// A decorated type name (".?AUFILEREC@@") shows as the plain name.
static void PlainTypeName(const char* where, char* out, size_t size) {
    size_t length = strlen(where);
    const char* end = strstr(where, "@@");
    if (length > 5 && strncmp(where, ".?AU", 4) == 0 && end && end >= where + 4) {
        size_t n = static_cast<size_t>(end - (where + 4));
        while (n > 0 && where[4 + n - 1] == '_') --n;
        if (n >= size) n = size - 1;
        memcpy(out, where + 4, n);
        out[n] = 0;
    } else {
        KStrPut(out, where, static_cast<uint32_t>(size));
    }
}

// The report box's text (the error, the program, where it happened, the
// extra text and the closing question), after the same error as one line
// to the debugger.
static void ComposeReport(uint32_t code, const char* where, int lineOrKind, const char* extra, bool askToContinue,
                          char* message, size_t messageSize) {
    char program[512] = "";
    KOsModulePath(program, sizeof program);

    char errorText[1024];
    if (!KErrFormat(code, errorText, sizeof errorText) || !errorText[0]) {
        char format[256];
        BoxText(0, format, sizeof format);
        snprintf(errorText, sizeof errorText, format, code & 0xFFFF, code);
    }

    const char* whereText = where ? where : "";
    char shownWhere[512];
    if (lineOrKind == KERR_WHERE_OBJECT || lineOrKind == KERR_WHERE_HANDLE)
        PlainTypeName(whereText, shownWhere, sizeof shownWhere);
    else
        KStrPut(shownWhere, whereText, sizeof shownWhere);

    char debugLine[2048];
    if (lineOrKind >= 1)
        snprintf(debugLine, sizeof debugLine, "%s(%u) : error %u: %s", whereText,
                 static_cast<unsigned>(lineOrKind), code & 0xFFFF, errorText);
    else
        snprintf(debugLine, sizeof debugLine, "%s : error %u: %s", whereText, code & 0xFFFF, errorText);
    KOsDebugOutput(debugLine);

    message[0] = 0;
    AppendFormat(message, messageSize, 1, errorText);
    AppendFormat(message, messageSize, 2, program);
    if (whereText[0]) {
        switch (lineOrKind) {
        case KERR_WHERE_FILE: AppendFormat(message, messageSize, 11, shownWhere); break;
        case KERR_WHERE_HANDLE: AppendFormat(message, messageSize, 6, shownWhere); break;
        case KERR_WHERE_OBJECT: AppendFormat(message, messageSize, 5, shownWhere); break;
        case KERR_WHERE_FUNCTION: AppendFormat(message, messageSize, 4, shownWhere); break;
        default: AppendFormat(message, messageSize, 3, shownWhere, lineOrKind); break;
        }
    }
    AppendFormat(message, messageSize, code == KERR_ASSERT ? 7 : 8, extra ? extra : "");
    char closing[256];
    BoxText(askToContinue ? 10 : 9, closing, sizeof closing);
    KStrAppendTo(message, closing, messageSize);
}

bool KErrFatalBox(uint32_t code, const char* where, int lineOrKind, const char* extra,
                  bool askToContinue, uint32_t exitCode) {
    if (processEnding) return false;
    ErrorLockEnter();

    char title[512] = "";
    if (KOsProgramName(title, sizeof title)) {
        char* dot = KStrSeek(title, '.', true);
        if (dot) *dot = 0;
    }
    char message[4096];
    ComposeReport(code, where, lineOrKind, extra, askToContinue, message, sizeof message);

    if (reportHandler) {
        // A handler that returns false stands for the choice to terminate:
        // the process counts as ending, as after the real box, so later
        // reports return false at once.
        KErrReportHandler handler = reportHandler;
        ErrorLockLeave();
        bool result = handler(code, where, lineOrKind, extra, askToContinue, exitCode, title, message);
        if (!result) KOsInterlockedExchange(&processEnding, 1);
        return result;
    }

    int answer = KOsReportBox(title, message, askToContinue ? 1 : 0);
    ErrorLockLeave();

    if (answer == KOS_ID_NO && askToContinue) return true;
    if (answer == KOS_ID_CANCEL) KOsDebugBreak();
    KOsInterlockedExchange(&processEnding, 1);
    if (KOsProcessExiting()) return false;
    KOsTerminate(exitCode);
}

bool KErrLeak(const char* typeName) {
    // The leak report reads the option once, for itself.
    static volatile int32_t state;  // 0 unread, 1 off, 2 on
    if (state == 0) {
        uint32_t on = 0, error = 0;
        if (!KOptQueryNumber("Internal", "Debug Memory", 0, &on, &error)) KErrSetCode(error);
        state = on ? 2 : 1;
    }
    if (state != 2) return false;
    return KErrFatalBox(KERR_LEAK, typeName, KERR_WHERE_HANDLE, nullptr, true, 1);
}

// Ends the error module's state: the facility registrations, the error lock
// and the mark that the process is ending.
void KErrShutdown() {
    if (KOsInterlockedCompareExchange(&registrationState, 0, 2) == 2)
        for (uint32_t& f : registeredFacilities) f = 0;
    KLazyLockDelete(&errorLock);
    KOsInterlockedExchange(&processEnding, 0);
}

KErrReportHandler KErrSetReportHandler(KErrReportHandler handler) {
    KErrReportHandler old = reportHandler;
    reportHandler = handler;
    return old;
}
