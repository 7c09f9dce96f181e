// String helpers: path joining, hexadecimal text, lists of strings and
// string copies.
#include <doctest/doctest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kelda/core/os.h"
#include "setup/base/errors.h"
#include "setup/base/misc_supp.h"
#include "tests/support/setup_support.h"

namespace {
std::string Hex(const unsigned char* bytes, uint32_t count) {
    std::string s;
    char two[4];
    for (uint32_t i = 0; i < count; ++i) {
        // Two digits and the NUL need three bytes. The digits come out in lower case, so the
        // expected texts are lower case even where the input is not.
        snprintf(two, sizeof two, "%02x", bytes[i]);
        s += two;
    }
    return s;
}
}  // namespace

TEST_CASE("PathAppend puts one backslash between the parts") {
    struct Case {
        const char* path;
        const char* name;
        const char* expect;
    };
    // A path of "." or ".\" gives way to the name, and an empty path or an empty name adds no
    // backslash.
    const Case cases[] = {
        {"C:\\", "Maps", "C:\\Maps"},
        {"C:\\Games", "\\Maps", "C:\\Games\\Maps"},
        {"C:\\Games", "Maps", "C:\\Games\\Maps"},
        {".", "x.txt", "x.txt"},
        {".\\", "x.txt", "x.txt"},
        {"", "x.txt", "x.txt"},
        {"C:\\Games", "", "C:\\Games"},
        {"C:\\Games\\", "\\Maps", "C:\\Games\\\\Maps"},  // neither is taken away
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.path) + " + " + c.name);
        char buffer[PATH_BUFFER];
        strcpy(buffer, c.path);
        // The join happens in place, and success is reported by returning the buffer itself.
        CHECK(PathAppend(buffer, c.name, sizeof buffer) == buffer);
        CHECK(std::string(buffer) == c.expect);
    }
}

TEST_CASE("PathAppend refuses a result that does not fit and leaves the path") {
    struct Case {
        const char* path;
        const char* name;
        uint32_t size;
        bool fits;
    };
    // The size includes the NUL. The "." rows show that the check uses the unreplaced path: "."
    // and "abcdef" count as 1 + 6 + 1 = 8 and are refused at 7, although "abcdef" with its NUL
    // would take just 7.
    const Case cases[] = {
        {"C:\\ab", "cd", 9, true},    // C:\ab\cd and its NUL: 9
        {"C:\\ab", "cd", 8, false},
        {"C:\\ab\\", "cd", 9, true},  // no backslash added: 8 + NUL
        {"C:\\ab\\", "cd", 8, false},  // the lengths plus 1 already exceed it
        {".", "abcde", 7, true},      // the "." counts, although it is replaced
        {".", "abcdef", 7, false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.path) + " + " + c.name + " in " + std::to_string(c.size));
        ScriptedUi ui;
        char buffer[32];
        // Fills the buffer with a marker, so the loop at the end can tell whether anything was
        // written at or beyond the size passed in.
        memset(buffer, '#', sizeof buffer);
        strcpy(buffer, c.path);
        char* result = PathAppend(buffer, c.name, c.size);
        CHECK((result != nullptr) == c.fits);
        // The helper shows nothing; the box is the caller's.
        CHECK(ui.dialogs().empty());
        if (!c.fits) {
            CHECK(std::string(buffer) == c.path);
            // 206 is the Windows code ERROR_FILENAME_EXCED_RANGE. It is checked again after the
            // report, because showing the box must not replace the error the caller may still
            // read.
            CHECK(KOsGetLastError() == 206);
            // Returns false, so a caller can report and fail in one statement.
            CHECK_FALSE(ReportPathTooLong());
            CHECK(KOsGetLastError() == 206);
            REQUIRE(ui.dialogs().size() == 1);
            CHECK(ui.dialogs()[0].id == 1309);
            // rfind with position 0 looks only at the start, so this tests the beginning of the
            // text and lets more follow.
            CHECK(ui.dialogs()[0].text.rfind("The specified path is too long.", 0) == 0);
        }
        for (uint32_t i = c.size; i < sizeof buffer; ++i) CHECK(buffer[i] == '#');
    }
}

TEST_CASE("HexToBytes") {
    struct Case {
        const char* text;
        bool ok;
        const char* bytes;
    };
    // Blanks and tabs may stand between bytes, but not between the two digits of one. Empty text
    // is a success with zero bytes, distinct from the null that means refusal.
    const Case cases[] = {
        {"01 ff 7A", true, "01ff7a"},
        {"abc", true, "ab"},        // a digit left over is dropped
        {"0 1", false, ""},         // a blank inside a byte
        {" 0a\t0B ", true, "0a0b"},
        {"0a0b", true, "0a0b"},
        {"", true, ""},
        {"0g", false, ""},
        {"0a,0b", false, ""},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.text));
        uint32_t count = 99;
        unsigned char* bytes = HexToBytes(c.text, &count);
        CHECK((bytes != nullptr) == c.ok);
        if (bytes) CHECK(Hex(bytes, count) == c.bytes);
        // Also reached with null after a refused text, so FreeString has to accept null.
        FreeString(bytes);
    }
    // 8192 digits make exactly 4096 bytes, the largest text accepted; the last byte is checked to
    // show that nothing was cut off.
    std::string full(4096 * 2, 'e');
    uint32_t count = 0;
    unsigned char* bytes = HexToBytes(full.c_str(), &count);
    REQUIRE(bytes);
    CHECK(count == 4096);
    CHECK(bytes[4095] == 0xEE);
    FreeString(bytes);
    CHECK(HexToBytes((full + "ee").c_str(), &count) == nullptr);  // beyond the work area: refused
    CHECK(HexDigit('F') == 15);
    // Only the low byte of the answer for a non-digit is compared, so its width and sign do not
    // matter here.
    CHECK((HexDigit('G') & 0xFF) == 0xFF);
}

TEST_CASE("lists of strings and string copies") {
    const char list[] = "a\0bc\0";  // and the final empty string
    // "a" and "bc" with their NULs are 2 + 3 = 5; the empty string that ends the list is not
    // counted.
    CHECK(MultiSzLength(list) == 5);
    CHECK(MultiSzLength("") == 0);
    CHECK(std::string(MultiSzNext(list)) == "bc");
    char* copy = MultiSzDup(list);
    // Six bytes, one more than the length, to prove that the ending NUL was copied too.
    CHECK(memcmp(copy, list, 6) == 0);
    FreeString(copy);
    // The separator is the third argument but goes between the other two; null, as below, joins
    // them directly.
    char* joined = StrConcat3("C:\\a", "b.txt", "\\");
    CHECK(std::string(joined) == "C:\\a\\b.txt");
    FreeString(joined);
    joined = StrConcat3("x", "y", nullptr);
    CHECK(std::string(joined) == "xy");
    FreeString(joined);
    CHECK(StrDup(nullptr) == nullptr);
    // 87 is ERROR_INVALID_PARAMETER: StrDup treats null as a mistake, while StrDupOrNull passes it
    // through as an ordinary value.
    CHECK(KOsGetLastError() == 87);
    CHECK(StrDupOrNull(nullptr) == nullptr);
    char* dup = StrDupOrNull("s");
    CHECK(std::string(dup) == "s");
    FreeString(dup);
}
