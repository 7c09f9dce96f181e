// Code from the system directory only (syslib/syslib_win.h): system
// libraries by their full path, names with a directory refused, a private
// directory's own access list (the NT family) and random bytes.
#include <doctest/doctest.h>

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "syslib/syslib_win.h"

namespace {
// GetSystemDirectoryA returns 0 on failure and the size it needs when the buffer is too small, so
// only a value between the two means a complete path. The path has no backslash at its end;
// callers add one.
std::string SystemDirectory() {
    char directory[MAX_PATH];
    UINT n = GetSystemDirectoryA(directory, sizeof directory);
    REQUIRE((n > 0 && n < sizeof directory));
    return directory;
}

// The call fails unless the structure's size is filled in first. The platform is read only after
// success, so the other fields can stay uninitialized.
bool IsNT() {
    OSVERSIONINFOA v;
    v.dwOSVersionInfoSize = sizeof v;
    return GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT;
}
}  // namespace

TEST_CASE("system libraries come from the system directory by their full path") {
    char path[MAX_PATH + 32];
    REQUIRE(SysLibPath("version.dll", path, sizeof path));
    // Compared without regard to case, since Windows paths may differ in case and still name the
    // same file.
    CHECK(lstrcmpiA(path, (SystemDirectory() + "\\version.dll").c_str()) == 0);
    // "version.dll" alone needs 12 bytes with its terminator, so 8 can never do. The call must
    // report failure rather than hand back a cut path.
    char tiny[8];
    CHECK_FALSE(SysLibPath("version.dll", tiny, sizeof tiny));

    HMODULE version = SysLibLoad("version.dll");
    REQUIRE(version != nullptr);
    char loaded[MAX_PATH];
    GetModuleFileNameA(version, loaded, sizeof loaded);
    // Asks the loader where the module really came from, so a copy picked up from another
    // directory would fail here.
    CHECK(lstrcmpiA(loaded, path) == 0);
    CHECK(reinterpret_cast<void*>(SysLibProc("version.dll", "GetFileVersionInfoSizeA")) != nullptr);
    CHECK(reinterpret_cast<void*>(SysLibProc("version.dll", "NoSuchFunction")) == nullptr);
    CHECK(reinterpret_cast<void*>(SysLibProc("kvoe-no-such.dll", "Anything")) == nullptr);
    // A name with a directory part is not a system library.
    for (const char* name : {"..\\version.dll", "C:\\version.dll", "sub/version.dll", "C:version.dll"}) {
        CAPTURE(name);
        // The last name has no slash at all: "C:version.dll" is relative to the current directory
        // of drive C, so a colon must be refused as well. The error is the one Windows gives for a
        // missing module.
        CHECK(SysLibLoad(name) == nullptr);
        CHECK(GetLastError() == static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
    char self[MAX_PATH + 32];
    REQUIRE(SysLibBesideProgram("KVOE26Setup.exe", self, sizeof self));
    char module[MAX_PATH];
    GetModuleFileNameA(nullptr, module, sizeof module);
    std::string expected = module;
    // Keeps everything up to and including the last backslash. For C:\t\tests.exe, rfind gives 4
    // and the first 5 characters are C:\t\, to which the name is added.
    expected = expected.substr(0, expected.rfind('\\') + 1) + "KVOE26Setup.exe";
    CHECK(std::string(self) == expected);
}

namespace {
// The SIDs the access list of a directory grants anything to.
std::vector<std::vector<unsigned char>> GrantedSids(const std::string& dir) {
    std::vector<std::vector<unsigned char>> sids;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // dacl points into the memory of descriptor, so only descriptor is freed, and only after the
    // SIDs have been copied out.
    REQUIRE(GetNamedSecurityInfoA(dir.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor) == ERROR_SUCCESS);
    // A null list means that everyone has full access, the opposite of an empty one, so it must
    // not pass as "nothing granted".
    REQUIRE(dacl != nullptr);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        REQUIRE(GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace)));
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        // SidStart is only the first DWORD of a SID of variable length that runs on behind the
        // structure; GetLengthSid gives its real size.
        PSID sid = reinterpret_cast<PSID>(&ace->SidStart);
        const unsigned char* bytes = static_cast<const unsigned char*>(sid);
        sids.emplace_back(bytes, bytes + GetLengthSid(sid));
    }
    LocalFree(descriptor);
    return sids;
}

// Copies the SID, so that it can be compared with == and outlives the memory it came from.
std::vector<unsigned char> SidBytes(PSID sid) {
    const unsigned char* bytes = static_cast<const unsigned char*>(sid);
    return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}
}  // namespace

TEST_CASE("a private directory grants access to the user, the administrators and the system only") {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // The process ID keeps test programs running at the same time out of each other's directories.
    std::string dir = std::string(temp) + "kvoe_private" + std::to_string(GetCurrentProcessId());
    // On the system drive's root, where a plain directory lets every user
    // read (Windows: Users or Authenticated Users; Wine: Everyone).
    std::string plain = "C:\\kvoe_plain" + std::to_string(GetCurrentProcessId());
    RemoveDirectoryA(dir.c_str());
    RemoveDirectoryA(plain.c_str());
    REQUIRE(SysLibMakePrivateDirectory(dir.c_str()));
    // An existing directory must be refused and not reused, because it would keep whatever access
    // list it already has.
    CHECK_FALSE(SysLibMakePrivateDirectory(dir.c_str()));  // exists
    CHECK(GetLastError() == static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    if (IsNT()) {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY, world = SECURITY_WORLD_SID_AUTHORITY;
        PSID admins = nullptr, system = nullptr, everyone = nullptr, users = nullptr, authenticated = nullptr;
        // Administrators are S-1-5-32-544 and Users S-1-5-32-545, hence two sub-authorities each.
        // The system (S-1-5-18), authenticated users (S-1-5-11) and everyone (S-1-1-0) have one.
        REQUIRE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &admins));
        REQUIRE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0,
                                         0, &users));
        REQUIRE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
        REQUIRE(AllocateAndInitializeSid(&nt, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0, 0, 0, &authenticated));
        REQUIRE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
        HANDLE token = nullptr;
        REQUIRE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        // The buffer holds the TOKEN_USER structure and, behind it, the SID that User.Sid points
        // to, so it has to be larger than the structure itself.
        unsigned char user[256];
        DWORD length = 0;
        REQUIRE(GetTokenInformation(token, TokenUser, user, sizeof user, &length));
        CloseHandle(token);
        const std::vector<unsigned char> own = SidBytes(reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
        const std::vector<std::vector<unsigned char>> allowed = {own, SidBytes(admins), SidBytes(system)};
        // Windows keeps the three entries as given; Wine keeps what its
        // file modes can say (the user and the system): never more.
        std::vector<std::vector<unsigned char>> granted = GrantedSids(dir);
        // Without this check an empty list would pass, since the loop below would have nothing to
        // compare.
        CHECK(std::find(granted.begin(), granted.end(), own) != granted.end());
        for (const std::vector<unsigned char>& sid : granted)
            CHECK(std::find(allowed.begin(), allowed.end(), sid) != allowed.end());
        // A plain directory lets others in: the check above is one that can fail.
        REQUIRE(CreateDirectoryA(plain.c_str(), nullptr));
        std::vector<std::vector<unsigned char>> open = GrantedSids(plain);
        bool others = false;
        for (const std::vector<unsigned char>& sid : open)
            others = others || sid == SidBytes(everyone) || sid == SidBytes(users) || sid == SidBytes(authenticated);
        CHECK(others);
        // Removed inside this branch because plain is created only here.
        CHECK(RemoveDirectoryA(plain.c_str()));
        FreeSid(admins);
        FreeSid(users);
        FreeSid(system);
        FreeSid(everyone);
        FreeSid(authenticated);
    }
    CHECK(RemoveDirectoryA(dir.c_str()));
}

TEST_CASE("random bytes differ from call to call") {
    unsigned char a[16] = {}, b[16] = {};
    CHECK(SysLibRandom(a, sizeof a));  // CryptoAPI is there
    SysLibRandom(b, sizeof b);
    // Both buffers start as zeros, so two calls that wrote nothing would compare equal and fail
    // here. Two random 16-byte values match by chance only once in 2^128.
    CHECK(memcmp(a, b, sizeof a) != 0);
}
