// The journal key's system side under Windows: the pointers' key made
// readable by Administrators and SYSTEM only (what Wine stores of it too),
// and the random bytes of a journal's key.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "setup/install/install_os.h"
#include "setup/install/reg_platform.h"

namespace {
const char kKey[] = "Software\\KvoeTests\\JournalKey";

bool SidIs(PSID sid, DWORD count, DWORD first, DWORD second) {
    SID_IDENTIFIER_AUTHORITY nt = {SECURITY_NT_AUTHORITY};
    PSID want = nullptr;
    if (!AllocateAndInitializeSid(&nt, static_cast<BYTE>(count), first, second, 0, 0, 0, 0, 0, 0, &want)) return false;
    bool same = EqualSid(sid, want) != 0;
    FreeSid(want);
    return same;
}
}  // namespace

TEST_CASE("the pointers' key lets only Administrators and SYSTEM in, nothing inherited") {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);
    HKEY k = nullptr;
    REQUIRE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) ==
            ERROR_SUCCESS);
    RegCloseKey(k);
    REQUIRE(RegPlatformRestrict(0x80000002u, kKey));
    REQUIRE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, READ_CONTROL, &k) == ERROR_SUCCESS);
    DWORD size = 0;
    RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<char> buffer(size ? size : 1);
    REQUIRE(RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, buffer.data(), &size) == ERROR_SUCCESS);
    RegCloseKey(k);
    PSECURITY_DESCRIPTOR sd = buffer.data();
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    REQUIRE(GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted));
    REQUIRE(present);
    REQUIRE(acl);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    REQUIRE(GetSecurityDescriptorControl(sd, &control, &revision));
    CHECK((control & SE_DACL_PROTECTED) != 0);
    REQUIRE(acl->AceCount == 2);
    bool admins = false, system = false;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        REQUIRE(GetAce(acl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        CHECK(allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE);
        CHECK((allowed->Mask & KEY_ALL_ACCESS) == KEY_ALL_ACCESS);
        PSID sid = &allowed->SidStart;
        admins = admins || SidIs(sid, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
        system = system || SidIs(sid, 1, SECURITY_LOCAL_SYSTEM_RID, 0);
    }
    CHECK(admins);
    CHECK(system);
    // A key that is not there: the error, not a success.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);
    CHECK_FALSE(RegPlatformRestrict(0x80000002u, kKey));
    CHECK(GetLastError() == ERROR_FILE_NOT_FOUND);
}

TEST_CASE("a journal's key comes from the system's generator, and the fallback's bytes change") {
    unsigned char a[32] = {0}, b[32] = {0};
    REQUIRE(OsRandomBytes(a, sizeof a));
    REQUIRE(OsRandomBytes(b, sizeof b));
    CHECK(std::string(reinterpret_cast<char*>(a), 32) != std::string(reinterpret_cast<char*>(b), 32));
    CHECK(std::string(reinterpret_cast<char*>(a), 32) != std::string(32, '\0'));
    std::string first, second;
    OsEntropy(&first);
    OsEntropy(&second);
    CHECK(first.size() >= 32);
    CHECK(first != second);
}
