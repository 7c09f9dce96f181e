// Registry options: the two roots, the two hives, and how values become
// numbers. The values live under a subkey of this test's own, so that
// nothing else running in the prefix sees them.
#include <doctest/doctest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kelda/core/kopt.h"
#include "kelda/core/os.h"
#include "kelda/kelda.h"
#include "tests/support/reg_support.h"

namespace {

const char kSubKey[] = "KVOE Test kreg";
const char kFirstRoot[] = "Software\\Gravmoor Entertainment\\";
const char kSecondRoot[] = "Software\\Halcyrion\\";

std::string KeyPath(const char* root) { return std::string(root) + kSubKey; }

// Values of the fixture in one key.
struct Fixture {
    Fixture() {
        std::string lm = KeyPath(kFirstRoot);
        SetString(TEST_HKLM, lm, "Hex", "0x10");
        SetString(TEST_HKLM, lm, "Octal", "010");
        SetString(TEST_HKLM, lm, "Decimal", "42");
        SetString(TEST_HKLM, lm, "Leading", "12abc");
        SetString(TEST_HKLM, lm, "Empty", "");
        SetString(TEST_HKLM, lm, "Words", "on");
        uint32_t dword = 7;
        SetTestRegValue(TEST_HKLM, lm.c_str(), "Dword", KOS_REG_DWORD, &dword, 4);
        const unsigned char binary[] = {1, 2, 3, 4};
        SetTestRegValue(TEST_HKLM, lm.c_str(), "Binary", KOS_REG_BINARY, binary, 4);
        // The same value in the current user's hive and under the second root.
        SetString(TEST_HKCU, KeyPath(kFirstRoot), "Hex", "0x20");
        SetString(TEST_HKLM, KeyPath(kSecondRoot), "Hex", "0x30");
    }
    ~Fixture() {
        DeleteTestRegKey(TEST_HKLM, KeyPath(kFirstRoot).c_str());
        DeleteTestRegKey(TEST_HKCU, KeyPath(kFirstRoot).c_str());
        DeleteTestRegKey(TEST_HKLM, KeyPath(kSecondRoot).c_str());
    }
    static void SetString(int hive, const std::string& key, const char* name, const char* text) {
        REQUIRE(SetTestRegValue(hive, key.c_str(), name, KOS_REG_SZ, text, 0));
    }
};

}  // namespace

TEST_CASE("KRegRootPath gives one of the two roots, bounded by the size") {
    char buffer[64];
    CHECK(KRegRootPath(0, buffer, sizeof buffer));
    CHECK(std::string(buffer) == kFirstRoot);
    CHECK(KRegRootPath(KREG_SECOND_ROOT, buffer, sizeof buffer));
    CHECK(std::string(buffer) == kSecondRoot);
    CHECK(KRegRootPath(KREG_SECOND_ROOT | KREG_CURRENT_USER, buffer, 9));
    CHECK(std::string(buffer) == "Software");
    KErrSetCode(0);
    CHECK_FALSE(KRegRootPath(0, nullptr, 10));
    CHECK(KErrGetCode() == 87);
    KErrSetCode(0);
    CHECK_FALSE(KRegRootPath(0, buffer, 0));
    CHECK(KErrGetCode() == 87);
}

TEST_CASE("KRegQueryNumber turns strings in C notation and DWORD values into numbers") {
    Fixture fixture;
    struct Case { const char* value; uint32_t flags; uint32_t expect; };
    const Case cases[] = {
        {"Hex", 0, 16},
        {"Octal", 0, 8},
        {"Decimal", 0, 42},
        {"Leading", 0, 12},  // the leading part only
        {"Empty", 0, 0},
        {"Words", 0, 0},
        {"Dword", 0, 7},
        {"Hex", KREG_CURRENT_USER, 0x20},  // the current user's hive
        {"Hex", KREG_SECOND_ROOT, 0x30},
    };
    for (const Case& c : cases) {
        CAPTURE(c.value);
        CAPTURE(c.flags);
        uint32_t number = 0xABCD;
        CHECK(KRegQueryNumber(kSubKey, c.value, c.flags, &number));
        CHECK(number == c.expect);
    }
}

TEST_CASE("KRegQueryNumber leaves the number alone for other types and missing values") {
    Fixture fixture;
    struct Case { const char* subKey; const char* value; uint32_t flags; bool ok; };
    const Case cases[] = {
        {kSubKey, "Binary", 0, true},                 // another type still counts as success
        {kSubKey, "Missing", 0, false},
        {"KVOE Test no such key", "Hex", 0, false},
        {kSubKey, "Octal", KREG_CURRENT_USER, false},  // only "Hex" is in the user's hive
    };
    for (const Case& c : cases) {
        CAPTURE(c.value);
        uint32_t number = 0xABCD;
        CHECK(KRegQueryNumber(c.subKey, c.value, c.flags, &number) == c.ok);
        CHECK(number == 0xABCD);
    }
}

TEST_CASE("KRegQueryNumber refuses missing arguments with 87") {
    uint32_t number = 5;
    struct Case { const char* subKey; const char* value; uint32_t* out; };
    const Case cases[] = {
        {nullptr, "Hex", &number}, {"", "Hex", &number}, {kSubKey, nullptr, &number},
        {kSubKey, "", &number},    {kSubKey, "Hex", nullptr},
    };
    for (const Case& c : cases) {
        KErrSetCode(0);
        CHECK_FALSE(KRegQueryNumber(c.subKey, c.value, 0, c.out));
        CHECK(KErrGetCode() == 87);
        CHECK(number == 5);
    }
}

TEST_CASE("KRegQuery reads type and bytes, and gives length 0 for a key it cannot open") {
    Fixture fixture;
    char buffer[64];
    uint32_t type = 0, length = 99;
    CHECK(KRegQuery(kSubKey, "Decimal", 0, &type, buffer, sizeof buffer, &length));
    CHECK(type == KOS_REG_SZ);
    CHECK(length == 3);
    CHECK(std::string(buffer) == "42");

    CHECK(KRegQuery(kSubKey, "Binary", 0, &type, buffer, sizeof buffer, &length));
    CHECK(type == KOS_REG_BINARY);
    CHECK(length == 4);
    CHECK(memcmp(buffer, "\1\2\3\4", 4) == 0);

    length = 99;
    CHECK_FALSE(KRegQuery("KVOE Test no such key", "Decimal", 0, &type, buffer, sizeof buffer, &length));
    CHECK(length == 0);

    // A key path that does not fit is refused rather than cut short.
    std::string longKey(600, 'k');
    KErrSetCode(0);
    CHECK_FALSE(KRegQuery(longKey.c_str(), "Decimal", 0, &type, buffer, sizeof buffer, &length));
    CHECK(KErrGetCode() == 87);
}

// The error module and the memory manager read their options through
// kopt.h, below the error module: those reads must give the code of a
// failure to the caller and leave the runtime's error code alone, and agree
// with the reads of kreg.h otherwise.
TEST_CASE("KOptQueryNumber gives failures to the caller, the error code stays") {
    Fixture fixture;
    std::string key = kSubKey;
    struct Case {
        const char* name;
        const char* subKey;
        const char* value;
        bool ok;
        uint32_t number;  // when ok
    };
    const Case cases[] = {
        {"hexadecimal string", key.c_str(), "Hex", true, 0x10},
        {"DWORD", key.c_str(), "Dword", true, 7},
        {"absent value", key.c_str(), "Absent", false, 0},
        {"absent key", "KVOE Test kreg absent", "Hex", false, 0},
        {"no value name", key.c_str(), "", false, 0},
        {"no key", nullptr, "Hex", false, 0},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        CAPTURE(name);
        KErrSetCode(0x1234);
        uint32_t number = 0, error = 0;
        bool ok = KOptQueryNumber(c.subKey, c.value, 0, &number, &error);
        CHECK(ok == c.ok);
        CHECK(KErrGetCode() == 0x1234);
        uint32_t regNumber = 0;
        KErrSetCode(0);
        CHECK(KRegQueryNumber(c.subKey, c.value, 0, &regNumber) == c.ok);
        if (ok) {
            CHECK(number == c.number);
            CHECK(regNumber == c.number);
        } else {
            CHECK(error != 0);
            CHECK(KErrGetCode() == error);  // kreg.h sets what kopt.h gives
        }
    }
}
