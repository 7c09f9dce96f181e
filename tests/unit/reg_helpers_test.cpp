// Registry helpers: root names, values, counts and the deletions.
#include <doctest/doctest.h>

#include <cstring>
#include <string>

#include "kelda/core/os.h"
#include "setup/install/reg_helpers.h"

static const char kBase[] = "Software\\KvoeTests\\Reg";
static const uint32_t HKCU = REG_ROOT_CURRENT_USER;

static std::string Key(const char* sub) { return std::string(kBase) + "\\" + sub; }

TEST_CASE("root names are matched exactly") {
    struct Case {
        const char* name;
        uint32_t root;
    };
    const Case cases[] = {
        {"HKEY_CLASSES_ROOT", 0x80000000u}, {"HKEY_CURRENT_USER", 0x80000001u},
        {"HKEY_LOCAL_MACHINE", 0x80000002u}, {"HKEY_USERS", 0x80000003u},
        {"HKEY_CURRENT_CONFIG", 0x80000005u}, {"hkey_local_machine", 0}, {"HKLM", 0},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        CHECK(RegRootByName(c.name) == c.root);
        if (c.root) CHECK(std::string(RegRootName(c.root)) == c.name);
    }
    CHECK(RegRootName(0x80000004u) == nullptr);
}

TEST_CASE("values of each type") {
    RegDeleteTree(HKCU, kBase);
    REGKEY k = RegCreate(HKCU, Key("Values").c_str());  // parents are made too
    REQUIRE(k);
    int32_t number = -2;
    CHECK(RegSetValue(k, "Str", REGTYPE_SZ, "hello", 99));    // the size follows the string
    CHECK(RegSetValue(k, "Num", REGTYPE_DWORD, &number, 99));  // always 4 bytes
    CHECK(RegSetValue(k, "Bin", REGTYPE_BINARY, "\1\2\3", 2));
    char buffer[64];
    uint32_t type = 0, size = sizeof buffer;
    CHECK(RegGetValue(k, "Str", &type, buffer, &size));
    CHECK(type == REGTYPE_SZ);
    CHECK(size == 6);
    size = sizeof buffer;
    CHECK(RegGetValue(k, "Num", &type, buffer, &size));
    CHECK(type == REGTYPE_DWORD);
    CHECK(size == 4);
    size = sizeof buffer;
    CHECK(RegGetValue(k, "Bin", &type, buffer, &size));
    CHECK(size == 2);
    CHECK(RegGetString(k, "Str", buffer, sizeof buffer));
    CHECK(std::string(buffer) == "hello");
    CHECK_FALSE(RegGetString(k, "Num", buffer, sizeof buffer));
    CHECK_FALSE(RegGetString(k, "None", buffer, sizeof buffer));
    CHECK(RegClose(k));

    CHECK(RegKeyExists(HKCU, Key("Values").c_str()));
    CHECK_FALSE(RegKeyExists(HKCU, Key("Nothing").c_str()));
    CHECK(RegValueExists(HKCU, Key("Values").c_str(), "Num"));
    CHECK_FALSE(RegValueExists(HKCU, Key("Values").c_str(), "None"));
    CHECK(RegOpen(HKCU, Key("Nothing").c_str()) == nullptr);

    // Read access is enough to read and refuses writes.
    REGKEY r = RegOpenRead(HKCU, Key("Values").c_str());
    REQUIRE(r);
    CHECK(RegGetString(r, "Str", buffer, sizeof buffer));
    CHECK_FALSE(RegSetValue(r, "Other", REGTYPE_SZ, "x", 0));
    CHECK(KOsGetLastError() == 5);
    RegClose(r);

    k = RegOpen(HKCU, Key("Values").c_str());
    CHECK(RegDeleteValue(k, "Bin"));
    CHECK_FALSE(RegDeleteValue(k, "Bin"));
    RegClose(k);
    uint32_t subkeys = 9, values = 9;
    CHECK(RegCountChildren(HKCU, kBase, &subkeys, &values));
    CHECK(subkeys == 1);
    CHECK(values == 0);
    CHECK(RegCountChildren(HKCU, Key("Values").c_str(), &subkeys, &values));
    CHECK(subkeys == 0);
    CHECK(values == 2);
    CHECK(RegDeleteTree(HKCU, kBase));
}

TEST_CASE("deleting keys") {
    RegDeleteTree(HKCU, kBase);
    SUBCASE("an empty key only") {
        REGKEY k = RegCreate(HKCU, Key("E").c_str());
        RegSetValue(k, "v", REGTYPE_SZ, "x", 0);
        RegClose(k);
        CHECK_FALSE(RegDeleteEmptyKey(HKCU, Key("E").c_str()));  // it still has a value
        CHECK(RegKeyExists(HKCU, Key("E").c_str()));
        CHECK_FALSE(RegDeleteEmptyKey(HKCU, kBase));  // it has a subkey
        CHECK(RegDeleteAllValues(HKCU, Key("E").c_str()));
        CHECK(RegDeleteEmptyKey(HKCU, Key("E").c_str()));
        CHECK_FALSE(RegKeyExists(HKCU, Key("E").c_str()));
        CHECK_FALSE(RegDeleteEmptyKey(HKCU, Key("E").c_str()));  // no longer there
    }
    SUBCASE("a whole tree, deepest keys first") {
        const char* keys[] = {"T\\a", "T\\a\\b", "T\\a\\b\\c", "T\\d"};
        for (const char* sub : keys) {
            REGKEY k = RegCreate(HKCU, Key(sub).c_str());
            RegSetValue(k, "one", REGTYPE_SZ, "1", 0);
            RegSetValue(k, "two", REGTYPE_DWORD, "\2\0\0\0", 4);
            RegClose(k);
        }
        CHECK(RegDeleteTree(HKCU, Key("T").c_str()));
        CHECK_FALSE(RegKeyExists(HKCU, Key("T").c_str()));
        CHECK(RegKeyExists(HKCU, kBase));
        CHECK_FALSE(RegDeleteTree(HKCU, Key("T").c_str()));
    }
    SUBCASE("an empty path names the root: never deleted") {
        REGKEY k = RegCreate(HKCU, kBase);
        RegClose(k);
        for (auto del : {RegDeleteTree, RegDeleteEmptyKey}) {
            KOsSetLastError(0);
            CHECK_FALSE(del(HKCU, ""));
            CHECK(KOsGetLastError() == 87);
        }
        CHECK(RegKeyExists(HKCU, kBase));
    }
    RegDeleteTree(HKCU, kBase);
}
