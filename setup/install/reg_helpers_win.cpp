// Registry primitives on the Windows registry (see reg_platform.h). The
// registry functions return their error; it is stored as the thread's last
// error so that callers find the reason where they look for it.
#include <windows.h>

#include "setup/install/reg_platform.h"

static HKEY Handle(REGKEY key) { return reinterpret_cast<HKEY>(key); }

static bool Result(LONG rc) {
    if (rc == ERROR_SUCCESS) return true;
    SetLastError(static_cast<DWORD>(rc));
    return false;
}

REGKEY RegPlatformOpen(uint32_t root, const char* key, uint32_t access, bool create) {
    if (!key) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HKEY opened = nullptr;
    LONG rc;
    if (create) {
        DWORD disposition = 0;
        rc = RegCreateKeyExA(Handle(RegRootKey(root)), key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             access, nullptr, &opened, &disposition);
    } else {
        rc = RegOpenKeyExA(Handle(RegRootKey(root)), key, 0, access, &opened);
    }
    if (!Result(rc)) return nullptr;
    return reinterpret_cast<REGKEY>(opened);
}

bool RegPlatformClose(REGKEY key) { return Result(RegCloseKey(Handle(key))); }

bool RegPlatformQuery(REGKEY key, const char* name, uint32_t* type, void* buffer, uint32_t* size) {
    DWORD t = 0, n = *size;
    LONG rc = RegQueryValueExA(Handle(key), name, nullptr, &t, static_cast<BYTE*>(buffer), buffer ? &n : nullptr);
    if (!buffer && rc == ERROR_SUCCESS) {
        n = 0;
        rc = RegQueryValueExA(Handle(key), name, nullptr, &t, nullptr, &n);
    }
    *type = t;
    *size = n;
    return Result(rc);
}

bool RegPlatformSet(REGKEY key, const char* name, uint32_t type, const void* data, uint32_t size) {
    return Result(RegSetValueExA(Handle(key), name, 0, type, static_cast<const BYTE*>(data), size));
}

bool RegPlatformDeleteValue(REGKEY key, const char* name) {
    return Result(RegDeleteValueA(Handle(key), name));
}

uint32_t RegPlatformEnumValue(REGKEY key, uint32_t index, char* name, uint32_t size) {
    DWORD n = size;
    return static_cast<uint32_t>(
        RegEnumValueA(Handle(key), index, name, &n, nullptr, nullptr, nullptr, nullptr));
}

uint32_t RegPlatformEnumKey(REGKEY key, uint32_t index, char* name, uint32_t size) {
    DWORD n = size;
    FILETIME written;
    return static_cast<uint32_t>(
        RegEnumKeyExA(Handle(key), index, name, &n, nullptr, nullptr, nullptr, &written));
}

bool RegPlatformCount(REGKEY key, uint32_t* subkeys, uint32_t* values) {
    DWORD s = 0, v = 0;
    LONG rc = RegQueryInfoKeyA(Handle(key), nullptr, nullptr, nullptr, &s, nullptr, nullptr, &v,
                               nullptr, nullptr, nullptr, nullptr);
    *subkeys = s;
    *values = v;
    return Result(rc);
}

bool RegPlatformDeleteKey(uint32_t root, const char* key) {
    return Result(RegDeleteKeyA(Handle(RegRootKey(root)), key));
}

// The security calls are looked up: the Windows 95 family keeps none on
// keys (and may lack the functions), so there is nothing to restrict.
namespace {
struct SecurityCalls {
    typedef BOOL(WINAPI* AllocateSid)(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                      DWORD, DWORD, PSID*);
    typedef PVOID(WINAPI* FreeSidCall)(PSID);
    typedef DWORD(WINAPI* SidLength)(PSID);
    typedef BOOL(WINAPI* InitAcl)(PACL, DWORD, DWORD);
    typedef BOOL(WINAPI* AddAce)(PACL, DWORD, DWORD, PSID);
    typedef BOOL(WINAPI* InitSd)(PSECURITY_DESCRIPTOR, DWORD);
    typedef BOOL(WINAPI* SetDacl)(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL);
    typedef BOOL(WINAPI* SetControl)(PSECURITY_DESCRIPTOR, SECURITY_DESCRIPTOR_CONTROL, SECURITY_DESCRIPTOR_CONTROL);
    typedef LONG(WINAPI* SetKeySecurity)(HKEY, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
    AllocateSid allocate;
    FreeSidCall freeSid;
    SidLength length;
    InitAcl initAcl;
    AddAce addAce;
    InitSd initSd;
    SetDacl setDacl;
    SetControl setControl;  // Windows 2000 and later only
    SetKeySecurity setKey;
};

// false when advapi32 lacks one of the calls (all but setControl needed).
bool LookUpSecurityCalls(SecurityCalls* c) {
    HMODULE advapi = GetModuleHandleA("ADVAPI32.DLL");
    if (!advapi) return false;
    c->allocate = reinterpret_cast<SecurityCalls::AllocateSid>(GetProcAddress(advapi, "AllocateAndInitializeSid"));
    c->freeSid = reinterpret_cast<SecurityCalls::FreeSidCall>(GetProcAddress(advapi, "FreeSid"));
    c->length = reinterpret_cast<SecurityCalls::SidLength>(GetProcAddress(advapi, "GetLengthSid"));
    c->initAcl = reinterpret_cast<SecurityCalls::InitAcl>(GetProcAddress(advapi, "InitializeAcl"));
    c->addAce = reinterpret_cast<SecurityCalls::AddAce>(GetProcAddress(advapi, "AddAccessAllowedAce"));
    c->initSd = reinterpret_cast<SecurityCalls::InitSd>(GetProcAddress(advapi, "InitializeSecurityDescriptor"));
    c->setDacl = reinterpret_cast<SecurityCalls::SetDacl>(GetProcAddress(advapi, "SetSecurityDescriptorDacl"));
    c->setControl =
        reinterpret_cast<SecurityCalls::SetControl>(GetProcAddress(advapi, "SetSecurityDescriptorControl"));
    c->setKey = reinterpret_cast<SecurityCalls::SetKeySecurity>(GetProcAddress(advapi, "RegSetKeySecurity"));
    return c->allocate && c->freeSid && c->length && c->initAcl && c->addAce && c->initSd && c->setDacl && c->setKey;
}

// Gives the key a list of two entries, the administrators and the system,
// both with full access: 0, or the error.
DWORD SetAdminsOnly(const SecurityCalls& c, uint32_t root, const char* key, PSID admins, PSID system) {
    DWORD size = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + c.length(admins) + c.length(system);
    char aclBuffer[256];
    char sdBuffer[SECURITY_DESCRIPTOR_MIN_LENGTH + 16];
    PACL acl = reinterpret_cast<PACL>(aclBuffer);
    PSECURITY_DESCRIPTOR sd = reinterpret_cast<PSECURITY_DESCRIPTOR>(sdBuffer);
    bool ok = size <= sizeof aclBuffer && c.initAcl(acl, size, ACL_REVISION) &&
              c.addAce(acl, ACL_REVISION, KEY_ALL_ACCESS, admins) &&
              c.addAce(acl, ACL_REVISION, KEY_ALL_ACCESS, system) && c.initSd(sd, SECURITY_DESCRIPTOR_REVISION) &&
              c.setDacl(sd, TRUE, acl, FALSE);
    // Windows 2000 and later: the parent's inheritable entries stay out.
    if (ok && c.setControl) c.setControl(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    if (!ok) return GetLastError() ? GetLastError() : ERROR_INVALID_PARAMETER;
    HKEY opened = NULL;
    LONG rc = RegOpenKeyExA(Handle(RegRootKey(root)), key, 0, WRITE_DAC | READ_CONTROL, &opened);
    if (rc == ERROR_SUCCESS) {
        rc = c.setKey(opened, DACL_SECURITY_INFORMATION, sd);
        RegCloseKey(opened);
    }
    return static_cast<DWORD>(rc);
}
}  // namespace

bool RegPlatformRestrict(uint32_t root, const char* key) {
    OSVERSIONINFOA version;
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return true;
    SecurityCalls c;
    if (!LookUpSecurityCalls(&c)) return Result(ERROR_PROC_NOT_FOUND);
    SID_IDENTIFIER_AUTHORITY nt = {SECURITY_NT_AUTHORITY};
    PSID admins = NULL, system = NULL;
    bool ok = c.allocate(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins) &&
              c.allocate(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
    DWORD error = ok ? SetAdminsOnly(c, root, key, admins, system) : GetLastError();
    if (!ok && error == 0) error = ERROR_INVALID_PARAMETER;
    if (admins) c.freeSid(admins);
    if (system) c.freeSid(system);
    if (error != 0) SetLastError(error);
    return error == 0;
}
