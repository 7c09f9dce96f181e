// The version resources of the three shipped programs, read with the
// setup's own version code (the one that decides whether a system file is
// newer) and with the system's version calls for the texts.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "setup/install/file_version.h"

namespace {
// The Windows tree's root: the directory above the test program that holds
// setup\KVOE26Setup.exe.
std::string BuildRoot() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string dir = path;
    for (;;) {
        size_t cut = dir.rfind('\\');
        if (cut == std::string::npos) return "";
        dir.erase(cut);
        if (GetFileAttributesA((dir + "\\setup\\KVOE26Setup.exe").c_str()) != INVALID_FILE_ATTRIBUTES) return dir;
    }
}

std::string Text(const std::vector<char>& data, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    std::string key = std::string("\\StringFileInfo\\040904E4\\") + name;
    if (!VerQueryValueA(data.data(), const_cast<char*>(key.c_str()), reinterpret_cast<void**>(&value), &length) ||
        !value)
        return "(none)";
    return value;
}
}  // namespace

TEST_CASE("every shipped program carries the product's version resource") {
    std::string root = BuildRoot();
    REQUIRE(!root.empty());
    const struct {
        const char* path;
        const char* description;
        const char* original;
    } programs[] = {
        {"\\setup\\KVOE26Setup.exe", "Korvanith Orlix Editor Setup", "KVOE26Setup.exe"},
        {"\\updater\\KVOEUpd.exe", "Korvanith Orlix Editor Updater", "KVOEUpd.exe"},
        {"\\dirfix\\kvoedirfix.exe", "Korvanith directory registration", "kvoedirfix.exe"},
    };
    for (const auto& p : programs) {
        std::string path = root + p.path;
        CAPTURE(path);
        uint32_t high = 0, low = 0;
        REQUIRE(GetFileProductVersion(path.c_str(), &high, &low));
        CHECK(high == 0x00020006u);
        CHECK(low == 0x00030001u);
        CHECK(CompareFileVersions(path.c_str(), path.c_str()) == 0);
        DWORD handle = 0;
        DWORD size = GetFileVersionInfoSizeA(const_cast<char*>(path.c_str()), &handle);
        REQUIRE(size > 0);
        std::vector<char> data(size);
        REQUIRE(GetFileVersionInfoA(const_cast<char*>(path.c_str()), handle, size, data.data()));
        VS_FIXEDFILEINFO* info = nullptr;
        UINT length = 0;
        REQUIRE(VerQueryValueA(data.data(), const_cast<char*>("\\"), reinterpret_cast<void**>(&info), &length));
        CHECK(info->dwFileVersionMS == 0x00020006u);
        CHECK(info->dwFileVersionLS == 0x00030001u);
        CHECK(Text(data, "CompanyName") == "Gravmoor Entertainment");
        CHECK(Text(data, "ProductName") == "Korvanith Orlix Editor");
        CHECK(Text(data, "ProductVersion") == "2.6.3.1");
        CHECK(Text(data, "FileVersion") == "2.6.3.1");
        CHECK(Text(data, "FileDescription") == p.description);
        CHECK(Text(data, "OriginalFilename") == p.original);
    }
}
