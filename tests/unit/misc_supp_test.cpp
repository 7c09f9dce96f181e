// String helpers: hexadecimal text, lists of strings and string copies.
#include <doctest/doctest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kelda/core/os.h"
#include "setup/base/misc_supp.h"

namespace {
std::string Hex(const unsigned char* bytes, uint32_t count) {
    std::string s;
    char two[4];
    for (uint32_t i = 0; i < count; ++i) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        s += two;
    }
    return s;
}
}  // namespace

TEST_CASE("HexToBytes") {
    struct Case {
        const char* text;
        bool ok;
        const char* bytes;
    };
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
        FreeString(bytes);
    }
    std::string full(4096 * 2, 'e');
    uint32_t count = 0;
    unsigned char* bytes = HexToBytes(full.c_str(), &count);
    REQUIRE(bytes);
    CHECK(count == 4096);
    CHECK(bytes[4095] == 0xEE);
    FreeString(bytes);
    CHECK(HexToBytes((full + "ee").c_str(), &count) == nullptr);  // beyond the work area: refused
    CHECK(HexDigit('F') == 15);
    CHECK((HexDigit('G') & 0xFF) == 0xFF);
}

TEST_CASE("lists of strings and string copies") {
    const char list[] = "a\0bc\0";  // and the final empty string
    CHECK(MultiSzLength(list) == 5);
    CHECK(MultiSzLength("") == 0);
    CHECK(std::string(MultiSzNext(list)) == "bc");
    char* copy = MultiSzDup(list);
    CHECK(memcmp(copy, list, 6) == 0);
    FreeString(copy);
    char* joined = StrConcat3("C:\\a", "b.txt", "\\");
    CHECK(std::string(joined) == "C:\\a\\b.txt");
    FreeString(joined);
    joined = StrConcat3("x", "y", nullptr);
    CHECK(std::string(joined) == "xy");
    FreeString(joined);
    CHECK(StrDup(nullptr) == nullptr);
    CHECK(KOsGetLastError() == 87);
    CHECK(StrDupOrNull(nullptr) == nullptr);
    char* dup = StrDupOrNull("s");
    CHECK(std::string(dup) == "s");
    FreeString(dup);
}
