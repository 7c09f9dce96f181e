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
bool RegPlatformRestrict(uint32_t root, const char* key) {
    OSVERSIONINFOA version;
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return true;
    typedef BOOL(WINAPI * AllocateSid)(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                       DWORD, DWORD, PSID*);
    typedef PVOID(WINAPI * FreeSidCall)(PSID);
    typedef DWORD(WINAPI * SidLength)(PSID);
    typedef BOOL(WINAPI * InitAcl)(PACL, DWORD, DWORD);
    typedef BOOL(WINAPI * AddAce)(PACL, DWORD, DWORD, PSID);
    typedef BOOL(WINAPI * InitSd)(PSECURITY_DESCRIPTOR, DWORD);
    typedef BOOL(WINAPI * SetDacl)(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL);
    typedef BOOL(WINAPI * SetControl)(PSECURITY_DESCRIPTOR, SECURITY_DESCRIPTOR_CONTROL, SECURITY_DESCRIPTOR_CONTROL);
    typedef LONG(WINAPI * SetKeySecurity)(HKEY, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
    HMODULE advapi = GetModuleHandleA("ADVAPI32.DLL");
    if (!advapi) return Result(ERROR_PROC_NOT_FOUND);
    AllocateSid allocate = reinterpret_cast<AllocateSid>(GetProcAddress(advapi, "AllocateAndInitializeSid"));
    FreeSidCall freeSid = reinterpret_cast<FreeSidCall>(GetProcAddress(advapi, "FreeSid"));
    SidLength length = reinterpret_cast<SidLength>(GetProcAddress(advapi, "GetLengthSid"));
    InitAcl initAcl = reinterpret_cast<InitAcl>(GetProcAddress(advapi, "InitializeAcl"));
    AddAce addAce = reinterpret_cast<AddAce>(GetProcAddress(advapi, "AddAccessAllowedAce"));
    InitSd initSd = reinterpret_cast<InitSd>(GetProcAddress(advapi, "InitializeSecurityDescriptor"));
    SetDacl setDacl = reinterpret_cast<SetDacl>(GetProcAddress(advapi, "SetSecurityDescriptorDacl"));
    SetControl setControl = reinterpret_cast<SetControl>(GetProcAddress(advapi, "SetSecurityDescriptorControl"));
    SetKeySecurity setKey = reinterpret_cast<SetKeySecurity>(GetProcAddress(advapi, "RegSetKeySecurity"));
    if (!allocate || !freeSid || !length || !initAcl || !addAce || !initSd || !setDacl || !setKey)
        return Result(ERROR_PROC_NOT_FOUND);
    SID_IDENTIFIER_AUTHORITY nt = {SECURITY_NT_AUTHORITY};
    PSID admins = NULL, system = NULL;
    bool ok = allocate(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins) &&
              allocate(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
    DWORD error = ok ? 0 : GetLastError();
    if (ok) {
        DWORD size = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + length(admins) + length(system);
        char aclBuffer[256];
        char sdBuffer[SECURITY_DESCRIPTOR_MIN_LENGTH + 16];
        PACL acl = reinterpret_cast<PACL>(aclBuffer);
        PSECURITY_DESCRIPTOR sd = reinterpret_cast<PSECURITY_DESCRIPTOR>(sdBuffer);
        ok = size <= sizeof aclBuffer && initAcl(acl, size, ACL_REVISION) &&
             addAce(acl, ACL_REVISION, KEY_ALL_ACCESS, admins) && addAce(acl, ACL_REVISION, KEY_ALL_ACCESS, system) &&
             initSd(sd, SECURITY_DESCRIPTOR_REVISION) && setDacl(sd, TRUE, acl, FALSE);
        // Windows 2000 and later: the parent's inheritable entries stay out.
        if (ok && setControl) setControl(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        if (!ok) error = GetLastError() ? GetLastError() : ERROR_INVALID_PARAMETER;
        HKEY opened = NULL;
        if (ok) {
            LONG rc = RegOpenKeyExA(Handle(RegRootKey(root)), key, 0, WRITE_DAC | READ_CONTROL, &opened);
            if (rc == ERROR_SUCCESS) {
                rc = setKey(opened, DACL_SECURITY_INFORMATION, sd);
                RegCloseKey(opened);
            }
            if (rc != ERROR_SUCCESS) {
                ok = false;
                error = static_cast<DWORD>(rc);
            }
        }
    }
    if (admins) freeSid(admins);
    if (system) freeSid(system);
    if (!ok) SetLastError(error);
    return ok;
}
