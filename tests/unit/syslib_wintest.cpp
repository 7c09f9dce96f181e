// Code from the system directory only (syslib/syslib_win.h): system
// libraries by their full path, names with a directory refused, a private
// directory's own access list (the NT family) and random bytes.
#include <doctest/doctest.h>

#include <windows.h>
#include <aclapi.h>

#include <string>
#include <vector>

#include "syslib/syslib_win.h"

namespace {
std::string SystemDirectory() {
    char directory[MAX_PATH];
    UINT n = GetSystemDirectoryA(directory, sizeof directory);
    REQUIRE((n > 0 && n < sizeof directory));
    return directory;
}

bool IsNT() {
    OSVERSIONINFOA v;
    v.dwOSVersionInfoSize = sizeof v;
    return GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT;
}
}  // namespace

TEST_CASE("system libraries come from the system directory by their full path") {
    char path[MAX_PATH + 32];
    REQUIRE(SysLibPath("version.dll", path, sizeof path));
    CHECK(lstrcmpiA(path, (SystemDirectory() + "\\version.dll").c_str()) == 0);
    char tiny[8];
    CHECK_FALSE(SysLibPath("version.dll", tiny, sizeof tiny));

    HMODULE version = SysLibLoad("version.dll");
    REQUIRE(version != nullptr);
    char loaded[MAX_PATH];
    GetModuleFileNameA(version, loaded, sizeof loaded);
    CHECK(lstrcmpiA(loaded, path) == 0);
    CHECK(reinterpret_cast<void*>(SysLibProc("version.dll", "GetFileVersionInfoSizeA")) != nullptr);
    CHECK(reinterpret_cast<void*>(SysLibProc("version.dll", "NoSuchFunction")) == nullptr);
    CHECK(reinterpret_cast<void*>(SysLibProc("kvoe-no-such.dll", "Anything")) == nullptr);
    // A name with a directory part is not a system library.
    for (const char* name : {"..\\version.dll", "C:\\version.dll", "sub/version.dll", "C:version.dll"}) {
        CAPTURE(name);
        CHECK(SysLibLoad(name) == nullptr);
        CHECK(GetLastError() == static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
    char self[MAX_PATH + 32];
    REQUIRE(SysLibBesideProgram("KVOE26Setup.exe", self, sizeof self));
    char module[MAX_PATH];
    GetModuleFileNameA(nullptr, module, sizeof module);
    std::string expected = module;
    expected = expected.substr(0, expected.rfind('\\') + 1) + "KVOE26Setup.exe";
    CHECK(std::string(self) == expected);
}

TEST_CASE("a private directory has an access list of its own: the user, the administrators, the system") {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string dir = std::string(temp) + "kvoe_private" + std::to_string(GetCurrentProcessId());
    RemoveDirectoryA(dir.c_str());
    REQUIRE(SysLibMakePrivateDirectory(dir.c_str()));
    CHECK_FALSE(SysLibMakePrivateDirectory(dir.c_str()));  // exists
    CHECK(GetLastError() == static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    if (IsNT()) {
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        REQUIRE(GetNamedSecurityInfoA(dir.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &dacl, nullptr, &descriptor) == ERROR_SUCCESS);
        REQUIRE(dacl != nullptr);
        CHECK(dacl->AceCount == 3);
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID admins = nullptr, system = nullptr;
        REQUIRE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &admins));
        REQUIRE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
        HANDLE token = nullptr;
        REQUIRE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        unsigned char user[256];
        DWORD length = 0;
        REQUIRE(GetTokenInformation(token, TokenUser, user, sizeof user, &length));
        CloseHandle(token);
        PSID expected[] = {reinterpret_cast<TOKEN_USER*>(user)->User.Sid, admins, system};
        for (DWORD i = 0; i < dacl->AceCount && i < 3; ++i) {
            CAPTURE(i);
            ACCESS_ALLOWED_ACE* ace = nullptr;
            REQUIRE(GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace)));
            CHECK(ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE);
            CHECK((ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) ==
                  (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
            CHECK((ace->Header.AceFlags & INHERITED_ACE) == 0);
            CHECK(EqualSid(reinterpret_cast<PSID>(&ace->SidStart), expected[i]));
        }
        FreeSid(admins);
        FreeSid(system);
        LocalFree(descriptor);
    }
    CHECK(RemoveDirectoryA(dir.c_str()));
}

TEST_CASE("random bytes differ from call to call") {
    unsigned char a[16] = {}, b[16] = {};
    CHECK(SysLibRandom(a, sizeof a));  // CryptoAPI is there
    SysLibRandom(b, sizeof b);
    CHECK(memcmp(a, b, sizeof a) != 0);
}
