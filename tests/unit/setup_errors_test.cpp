// The setup program's error reporting: texts of fatal errors, error texts,
// error-dialog texts, sizes, the string table, and the seams through which
// dialogs and boxes are shown.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kelda/core/os.h"
#include "setup/base/errors.h"
#include "setup/base/seams.h"
#include "setup/base/state.h"
#include "setup/base/resource.h"
#include "setup/base/strings.h"
#include "tests/support/script_support.h"
#include "tests/support/setup_support.h"

// Compares the texts the setup program builds with their expected wording. Most cases format into
// a caller's buffer. Where a call would end the process or show a window, CaptureFatal or
// ScriptedUi turns it into a FatalUnwind exception or a recorded entry that can be read
// afterwards. Str copies a table entry out of its stack buffer into a std::string, so later cases
// can build expected texts from the table. The language and the box logger are shared state, so a
// case that changes one sets it back before it ends.
static std::string Str(uint32_t id) {
    char buffer[4096];
    return LoadResourceString(id, buffer, sizeof buffer);
}

TEST_CASE("the string table holds the program's texts exactly") {
    struct Case { uint32_t id; const char* text; };
    const Case cases[] = {
        {100, "Korvanith Setup"},
        {101, "KorvanithSetupEvent"},
        {102, "KorvanithUninstallEvent"},
        {200, "Unable to open archive."},
        {202, "This program is corrupt or incomplete.  If you have downloaded this\nprogram, you may want to "
              "delete it and download a fresh copy."},
        {300, "Invalid char in string: '%c' (%d)\n"},
        {500, "DirectX Installation"},
        {506, "It is not necessary to install DirectX on Windows NT version 4.0 or greater.\nDirectX is built "
              "into Windows NT."},
        {705, "Setup requires at least %s of free disk space to complete the installation.  The %c drive has "
              "only %s of free space left.\n\nPlease select a different drive for installation, or free %s on "
              "your %c drive and run setup again."},
        {802, "The installation was cancelled."},
        {803, "Operation cancelled"},
        {804, "The installation failed."},
        {1001, "kilobytes"},
        {1002, "megabytes"},
        {1101, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"},
        {1200, "C:\\Programme\\Korvanith"},
        {1201, "\\Korvanith Orlix Editor"},
        {1202, "setupdat\\setup.vis"},
        {1206, "font\\font10.fnt"},
    };
    for (const Case& c : cases) {
        // All rows share one CHECK, so the captured id is what tells a failure report which string
        // was wrong.
        CAPTURE(c.id);
        CHECK(Str(c.id) == c.text);
    }
}

#ifndef _WIN32
// The user's language picks one set; the names are the same in each.
// (Windows builds take the user's language from the system: the end-to-end
// tests run the setup as an English and as a German user.)
TEST_CASE("the German set: the texts in German, the names as in every set") {
    struct Case { uint32_t id; const char* text; };
    const Case cases[] = {
        {100, "Korvanith Setup"},
        {101, "KorvanithSetupEvent"},
        {802, "Die Installations wurde abgebrochen."},
        {803, "Vorgang abgebrochen"},
        {804, "Die Installation schlug fehl."},
        {909, "Die Videobibliothek smackw32.dll fehlt oder kann nicht geladen werden; das Video kann nicht "
              "gezeigt werden."},
        {1005, "%s wird installiert..."},
        {1200, "C:\\Programme\\Korvanith"},
    };
    // The language holds for the whole process, not just for this case. The loop uses CHECK and
    // not REQUIRE, so a wrong text does not end the case before the language is switched back
    // below.
    SetupSetHostLanguage(0x407);
    for (const Case& c : cases) {
        CAPTURE(c.id);
        CHECK(Str(c.id) == c.text);
    }
    // No text holds both languages any more.
    CHECK(Str(IDS_JOURNAL_FOUND).find("was interrupted") == std::string::npos);
    // Back to English, for the two checks that follow and for the later cases, which expect
    // English texts.
    SetupSetHostLanguage(0x409);
    CHECK(Str(IDS_JOURNAL_FOUND).find("wurde unterbrochen") == std::string::npos);
    CHECK(Str(909).find("Videobibliothek") == std::string::npos);
}
#endif

TEST_CASE("strings 906 and 503 name an address in the form their sentences ask for") {
    std::string web = Str(906);
    const std::string first = "Unable to view the requested web pages.\nGravmoor's web address is \"http://";
    // Only the start and the end of the sentence are fixed here. The address between the opening
    // quote and the closing quote with its period may be anything.
    CHECK(web.compare(0, first.size(), first) == 0);
    CHECK(web.substr(web.size() - 2) == "\".");
    std::string ftp = Str(503);
    CHECK(ftp.find("check out: ftp://") != std::string::npos);
    // The path on the right is 32 characters long, so the string has to end with it: a closing
    // period or line break would fail.
    CHECK(ftp.substr(ftp.size() - 32) == "/bussys/winnt/winnt-public/fixes");
}

TEST_CASE("LoadResourceString keeps the caller's last error; a missing string is fatal") {
    char buffer[64];
    // 1234 is a marker. Finding it again after the load shows that a successful lookup leaves the
    // last error as the caller had it.
    KOsSetLastError(1234);
    LoadResourceString(IDS_ERROR, buffer, sizeof buffer);
    CHECK(KOsGetLastError() == 1234);
    CHECK(std::string(buffer) == "Error");
    CaptureFatal fatal;
    try {
        // No string has the id 99, so the load must leave through FatalUnwind. FAIL is reached
        // only if the call returns, and it throws doctest's own exception type, which the catch
        // below does not take for the expected one.
        LoadResourceString(99, buffer, sizeof buffer);
        FAIL("no fatal error");
    } catch (const FatalUnwind& e) {
        CHECK(e.text == "Unable to load resource");
    }
}

TEST_CASE("FatalError cuts its text at 255 characters; no format means no text") {
    CaptureFatal fatal;
    // 300 characters go in and the first 255 come out: a text that is too long is shortened, not
    // refused.
    std::string longText(300, 'x');
    try {
        FatalError("%s", longText.c_str());
    } catch (const FatalUnwind& e) {
        CHECK(e.text == std::string(255, 'x'));
    }
    try {
        FatalError(nullptr);
    } catch (const FatalUnwind& e) {
        // hasText tells a fatal error without any text apart from one whose text is merely empty.
        CHECK_FALSE(e.hasText);
    }
    try {
        FatalError("Error in script file %s, line %d: %s", "a.vis", 7, "unexpected token.");
    } catch (const FatalUnwind& e) {
        CHECK(e.text == "Error in script file a.vis, line 7: unexpected token.");
    }
}

// The string must not be used as a format itself: '%c' and '%d' would then read arguments that
// nobody passed. Both ids are therefore compared with the raw table text.
TEST_CASE("FatalResourceError shows the string as it stands") {
    CaptureFatal fatal;
    try {
        FatalResourceError(IDS_PROGRAM_CORRUPT);
    } catch (const FatalUnwind& e) {
        CHECK(e.text == Str(202));
    }
    try {
        FatalResourceError(IDS_INVALID_FONT_CHAR);  // its '%' signs are not conversions
    } catch (const FatalUnwind& e) {
        CHECK(e.text == "Invalid char in string: '%c' (%d)\n");
    }
}

// Megabytes are whole and rounded down: 5119 / 1024 gives 4, and 1024 * 1024 + 1023 still gives
// 1024. The singular is the table's word without its last letter, so "kilobytes" becomes
// "kilobyte" for exactly 1, while 0 keeps the plural.
TEST_CASE("FormatSize: kilobytes up to 4095, megabytes from 4096, singular of 1") {
    std::string kb = Str(1001), mb = Str(1002);
    struct Case { uint32_t kilobytes; std::string text; };
    const Case cases[] = {
        {0, "0 " + kb},
        {1, "1 " + kb.substr(0, kb.size() - 1)},
        {2, "2 " + kb},
        {4095, "4095 " + kb},
        {4096, "4 " + mb},
        {5119, "4 " + mb},
        {1048576, "1024 " + mb},
        {1024 * 1024 + 1023, "1024 " + mb},
    };
    for (const Case& c : cases) {
        char buffer[64];
        CAPTURE(c.kilobytes);
        // FormatSize returns the caller's buffer, or null when the text does not fit. REQUIRE
        // stops the case on null, before the next line would read a buffer that was never filled.
        REQUIRE(FormatSize(c.kilobytes, buffer, sizeof buffer) == buffer);
        CHECK(std::string(buffer) == c.text);
    }
    // "1 kilobyte" is 10 characters: it needs a buffer of 11.
    char small[16];
    // The fill makes a write visible: after the refused call the first byte must still be '#', so
    // no shortened text is left at the start of the buffer.
    memset(small, '#', sizeof small);
    CHECK(FormatSize(1, small, 10) == nullptr);
    CHECK(small[0] == '#');
    CHECK(FormatSize(1, small, 11) == small);
}

TEST_CASE("FormatErrorText: signed code, the text, no trailing line break") {
    char text[ERROR_TEXT_SIZE];
    // A code that no one has a text for.
    CHECK(std::string(FormatErrorText(0x2000ABCDu, text)) == "Error 536914893:  unknown error 0x2000abcd");
    // A runtime code is shown as a signed number.
    FormatErrorText(0x8510006Cu, text);
    // The top bit of 0x8510006C is set, so as a signed 32-bit number it is 2232418412 - 4294967296
    // = -2062548884. Only the start is compared, because the text after it may differ between
    // systems.
    CHECK(std::string(text).rfind("Error -2062548884:  ", 0) == 0);
    // The system's message for "file not found" (system texts end with a
    // line break, which is removed).
    FormatErrorText(2, text);
    std::string s = text;
    CHECK(s.rfind("Error 2:  ", 0) == 0);
    // Something must follow the prefix, so a lookup that found no message at all would fail here.
    CHECK(s.size() > strlen("Error 2:  "));
    CHECK(s.back() != '\n');
    CHECK(s.back() != '\r');
    KOsSetLastError(2);
    char last[ERROR_TEXT_SIZE];
    // FormatLastErrorText takes its code from the last error set above, and must give the same
    // line as passing 2 directly.
    CHECK(std::string(FormatLastErrorText(last)) == s);
}

TEST_CASE("the text of an error dialog") {
    char errorLine[ERROR_TEXT_SIZE];
    // The line for code 5 is formatted at run time and put into the expected texts, so the cases
    // do not depend on the system's wording or language.
    FormatErrorText(5, errorLine);
    const std::string e = errorLine;
    // The rows cover the parts that can be left out. A null text drops its line and the line break
    // with it; without the code, the error line and the "at:" line both go, and a given text keeps
    // its line break. The module is cut to what follows the last '\' or '/', and an extension
    // stays: "/src/setup/install/disk_undo.cpp" becomes "disk_undo.cpp".
    struct Case { const char* text; bool withCode; const char* module; int line; std::string expect; };
    const Case cases[] = {
        {"C:\\x.dat", true, "SafeKF", 42, "C:\\x.dat\n" + e + "\nat: SafeKF line 42"},
        {nullptr, true, "DiskUndo", 7, e + "\nat: DiskUndo line 7"},
        {"C:\\Korvanith", false, "Explore", 9, "C:\\Korvanith\n"},
        {nullptr, false, "Explore", 9, ""},
        {"k", true, "setup\\install\\regundo", 3, "k\n" + e + "\nat: regundo line 3"},
        {"k", true, "/src/setup/install/disk_undo.cpp", 3, "k\n" + e + "\nat: disk_undo.cpp line 3"},
    };
    for (const Case& c : cases) {
        char buffer[2 * ERROR_TEXT_SIZE];
        CAPTURE(c.module);
        ComposeErrorDialogText(buffer, sizeof buffer, c.text, c.withCode, 5, c.module, c.line);
        CHECK(std::string(buffer) == c.expect);
    }
}

TEST_CASE("ErrorDialog shows the composed text in the named dialog and returns its result") {
    // The answers are handed out in order: the first dialog returns 1, the second 0.
    ScriptedUi ui({1, 0});
    CHECK(ErrorDialog(IDD_DATA_FILE_ERROR, "D:\\data.zaf", true, 21, "SafeKF", 10) == 1);
    CHECK(ErrorDialog(IDD_ERROR, nullptr, false, 0, "FileUtil", 11) == 0);
    REQUIRE(ui.dialogs().size() == 2);
    // Compared as a number, so giving the constant IDD_DATA_FILE_ERROR another value fails here.
    CHECK(ui.dialogs()[0].id == 1304);
    char errorLine[ERROR_TEXT_SIZE];
    CHECK(ui.dialogs()[0].text == std::string("D:\\data.zaf\n") + FormatErrorText(21, errorLine) + "\nat: SafeKF line 10");
    CHECK(ui.dialogs()[1].id == 1309);
}

TEST_CASE("message boxes take caption and text from the string table") {
    // The three calls differ in where the words come from: caption and text both by id, caption by
    // id with free text, and a free caption with a format and its arguments.
    ScriptedUi ui;
    MessageBoxResText(IDS_ERROR, IDS_INSTALL_FAILED, nullptr);
    MessageBoxRes(IDS_DIRECTX_CAPTION, "free text", nullptr);
    ShowMessage("Caption", nullptr, "%d files in %s", 3, "C:\\x");
    REQUIRE(ui.boxes().size() == 3);
    CHECK(ui.boxes()[0].caption == "Error");
    CHECK(ui.boxes()[0].text == "The installation failed.");
    CHECK(ui.boxes()[1].caption == "DirectX Installation");
    CHECK(ui.boxes()[1].text == "free text");
    CHECK(ui.boxes()[2].text == "3 files in C:\\x");
}

TEST_CASE("the disk space warning names the sizes and the drive") {
    ScriptedUi ui;
    // The sizes are in kilobytes: 5000 needed is shown as 5000 / 1024 = 4 megabytes, 1000 free
    // stays in kilobytes, and the shortfall of 4000 is below 4096, so it stays in kilobytes too.
    CHECK(ShowDiskSpaceDialog('D', 5000, 1000) == 1);
    REQUIRE(ui.dialogs().size() == 1);
    CHECK(ui.dialogs()[0].id == 1305);
    std::string kb = Str(1001);
    const std::string text = ui.dialogs()[0].text;
    CHECK(text.rfind("Setup requires at least 4 megabytes of free disk space", 0) == 0);
    CHECK(text.find("The D drive has only 1000 " + kb + " of free space left.") != std::string::npos);
    CHECK(text.find("or free 4000 " + kb + " on your D drive") != std::string::npos);
    // A difference of 0 or 1 is shown as 1.
    char buffer[2048];
    // 1000 free of 1000 needed leaves 0, and 999 leaves 1; both must read "free 1 kilobyte on".
    // The " on" right after the word also rules out the plural.
    for (uint32_t free : {1000u, 999u}) {
        ComposeDiskSpaceText(buffer, sizeof buffer, 'C', 1000, free);
        CHECK(std::string(buffer).find("or free 1 kilobyte on your C drive") != std::string::npos);
    }
}

// The path is cut at its last backslash, which goes too, so a program in the root gives "C:" and
// not "C:\". A bare file name has no backslash and gives an empty directory.
TEST_CASE("the setup directory of a program path") {
    struct Case { const char* path; const char* directory; };
    const Case cases[] = {
        {"C:\\SETUP\\SETUP.EXE", "C:\\SETUP"},
        {"C:\\SETUP.EXE", "C:"},
        {"D:\\A\\B\\KVOE26Setup.exe", "D:\\A\\B"},
        {"\\\\server\\share\\setup.exe", "\\\\server\\share"},
        {"setup.exe", ""},
    };
    for (const Case& c : cases) {
        char buffer[260];
        CHECK(std::string(SetupDirectoryOf(c.path, buffer, sizeof buffer)) == c.directory);
    }
}

namespace {
// RecordBox is a plain function that receives only caption and text, so its entries have to go to
// a variable outside the test case. The case clears it before use.
std::vector<std::string> logged;
void RecordBox(const char* caption, const char* text) { logged.push_back(std::string(caption) + ": " + text); }
}  // namespace

TEST_CASE("every box and dialog reaches the box logger, answered or shown") {
    ScriptedUi ui({0});
    logged.clear();
    // The previous logger is kept and put back before the REQUIRE below. A failing REQUIRE leaves
    // the case at once and would otherwise leave RecordBox installed for later cases.
    BoxLogger old = std::exchange(baseSeams.boxLogger, RecordBox);
    MessageBoxResText(IDS_ERROR, IDS_INSTALL_FAILED, nullptr);
    ErrorDialog(IDD_ERROR, "C:\\x", false, 0, "FileUtil", 1);
    ShowDiskSpaceDialog('D', 5000, 1000);
    std::string fatal = FatalTextOf([] { FatalError("broken %d", 7); });
    baseSeams.boxLogger = old;
    REQUIRE(logged.size() == 4);
    CHECK(logged[0] == "Error: The installation failed.");
    CHECK(logged[1].rfind("dialog 1309: C:\\x", 0) == 0);
    CHECK(logged[2].rfind("dialog 1305: Setup requires at least 4 megabytes", 0) == 0);
    // A fatal error reaches the logger as well, with "ERROR" as its caption and the text already
    // formatted.
    CHECK(logged[3] == "ERROR: broken 7");
    // Without a logger nothing is recorded.
    MessageBoxResText(IDS_ERROR, IDS_INSTALL_FAILED, nullptr);
    // The last box came after RecordBox was taken out, so the count stays at the four entries from
    // before.
    CHECK(logged.size() == 4);
}
