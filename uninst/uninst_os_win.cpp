// The uninstaller's system calls over Win32 (uninst_os.h).
#include <windows.h>

#include <string>
#include <vector>

#include "uninst/uninst_cmdline.h"
#include "uninst/uninst_ini.h"
#include "uninst/uninst_journal.h"
#include "uninst/uninst_os.h"

namespace {

HKEY Root(uint32_t root) { return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(root)); }

bool Fail(LONG error) {
    SetLastError(static_cast<DWORD>(error));
    return false;
}

bool WinDeleteFile(const char* path) {
    // A read-only file is the installation's as much as any other.
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFileA(path) != 0;
}

std::string ReadWhole(const char* path, bool* ok) {
    std::string text;
    *ok = true;
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (f == INVALID_HANDLE_VALUE) {
        *ok = GetLastError() == ERROR_FILE_NOT_FOUND;
        return text;
    }
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof buffer, &n, NULL) && n > 0) text.append(buffer, n);
    CloseHandle(f);
    return text;
}

bool WriteWhole(const char* path, const std::string& text) {
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    bool ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, NULL) && n == text.size();
    DWORD error = GetLastError();
    ok = CloseHandle(f) && ok;
    if (!ok) SetLastError(error);
    return ok;
}

// Windows 95 family: "NUL=short path" added to the "Rename" section,
// keeping every line already there (a profile-string write would keep one
// "NUL" line only).
bool Win95DeleteAtRestart(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail(ERROR_NOT_SUPPORTED);
    char windows[MAX_PATH], shortPath[MAX_PATH];
    UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    if (n == 0 || n >= sizeof windows) return false;
    std::string ini = windows;
    if (ini.back() != '\\') ini += '\\';
    ini += "wininit.ini";
    DWORD s = GetShortPathNameA(path, shortPath, sizeof shortPath);
    std::string target = s > 0 && s < sizeof shortPath ? shortPath : path;
    bool ok = false;
    std::string old = ReadWhole(ini.c_str(), &ok);
    if (!ok) return false;
    return WriteWhole(ini.c_str(), IniAddLines(old, "Rename", "NUL=" + target + "\r\n"));
}

// The platform is asked through the live table, so that a test can give
// either family.
bool WinDeleteAtRestart(const char* path) {
    if (!uninstCalls.IsWindowsNT()) return Win95DeleteAtRestart(path);
    return MoveFileExA(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

bool WinRemoveDir(const char* path) { return RemoveDirectoryA(path) != 0; }

bool WinListDir(const char* path, std::vector<std::string>* names) {
    names->clear();
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((std::string(path) + "\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        std::string n = data.cFileName;
        if (n != "." && n != "..") names->push_back(n);
    } while (FindNextFileA(h, &data));
    DWORD error = GetLastError();
    FindClose(h);
    if (error != ERROR_NO_MORE_FILES) return Fail(static_cast<LONG>(error));
    return true;
}

bool Absent(LONG r) { return r == ERROR_FILE_NOT_FOUND || r == ERROR_PATH_NOT_FOUND; }

bool WinDeleteValue(uint32_t root, const char* key, const char* name) {
    HKEY k;
    LONG r = RegOpenKeyExA(Root(root), key, 0, KEY_SET_VALUE, &k);
    if (Absent(r)) return true;
    if (r != ERROR_SUCCESS) return Fail(r);
    r = RegDeleteValueA(k, name);
    RegCloseKey(k);
    return r == ERROR_SUCCESS || Absent(r) || Fail(r);
}

// Subkeys first: the NT family refuses to delete a key that has any.
LONG DeleteTree(HKEY parent, const char* key) {
    HKEY k;
    LONG r = RegOpenKeyExA(parent, key, 0, KEY_ALL_ACCESS, &k);
    if (r != ERROR_SUCCESS) return r;
    char name[256];
    for (;;) {
        DWORD size = sizeof name;
        r = RegEnumKeyExA(k, 0, name, &size, NULL, NULL, NULL, NULL);
        if (r != ERROR_SUCCESS) break;
        r = DeleteTree(k, name);
        if (r != ERROR_SUCCESS) break;
    }
    RegCloseKey(k);
    if (r != ERROR_SUCCESS && r != ERROR_NO_MORE_ITEMS) return r;
    return RegDeleteKeyA(parent, key);
}

bool WinDeleteKeyTree(uint32_t root, const char* key) {
    LONG r = DeleteTree(Root(root), key);
    return r == ERROR_SUCCESS || Absent(r) || Fail(r);
}

bool WinDeleteEmptyKey(uint32_t root, const char* key, bool* deleted) {
    *deleted = false;
    HKEY k;
    LONG r = RegOpenKeyExA(Root(root), key, 0, KEY_READ, &k);
    if (Absent(r)) return true;
    if (r != ERROR_SUCCESS) return Fail(r);
    DWORD subkeys = 0, values = 0;
    r = RegQueryInfoKeyA(k, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL, NULL, NULL);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS) return Fail(r);
    if (subkeys || values) return true;
    r = RegDeleteKeyA(Root(root), key);
    if (r != ERROR_SUCCESS) return Fail(r);
    *deleted = true;
    return true;
}

bool WinReadDword(uint32_t root, const char* key, const char* name, uint32_t* value) {
    HKEY k;
    LONG r = RegOpenKeyExA(Root(root), key, 0, KEY_QUERY_VALUE, &k);
    if (r != ERROR_SUCCESS) return Fail(r);
    DWORD type = 0, v = 0, size = sizeof v;
    r = RegQueryValueExA(k, name, NULL, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS) return Fail(r);
    if (type != REG_DWORD || size != 4) return Fail(ERROR_INVALID_DATA);
    *value = v;
    return true;
}

bool WinWriteDword(uint32_t root, const char* key, const char* name, uint32_t value) {
    HKEY k;
    LONG r = RegOpenKeyExA(Root(root), key, 0, KEY_SET_VALUE, &k);
    if (r != ERROR_SUCCESS) return Fail(r);
    DWORD v = value;
    r = RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(k);
    return r == ERROR_SUCCESS || Fail(r);
}

uint32_t WinLastError() { return GetLastError(); }

bool WinListStrings(uint32_t root, const char* key, std::vector<std::pair<std::string, std::string>>* values) {
    values->clear();
    HKEY k;
    LONG r = RegOpenKeyExA(Root(root), key, 0, KEY_QUERY_VALUE, &k);
    if (r != ERROR_SUCCESS) return Fail(Absent(r) ? ERROR_FILE_NOT_FOUND : r);
    for (DWORD i = 0;; ++i) {
        char name[256];
        BYTE data[4096];
        DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
        r = RegEnumValueA(k, i, name, &nameSize, NULL, &type, data, &dataSize);
        if (r == ERROR_MORE_DATA) continue;  // longer than any pointer: not one
        if (r != ERROR_SUCCESS) break;
        if (type != REG_SZ) continue;
        data[dataSize] = 0;
        values->emplace_back(name, reinterpret_cast<char*>(data));
    }
    RegCloseKey(k);
    return r == ERROR_NO_MORE_ITEMS || Fail(r);
}

bool WinIsWindowsNT() {
    OSVERSIONINFOA v;
    v.dwOSVersionInfoSize = sizeof v;
    return GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// ---- The journal's recovery ----

std::string selfImage;  // the running uninstaller: deleted at the restart

int JPathKind(const char* path) {
    DWORD a = GetFileAttributesA(path);
    if (a != INVALID_FILE_ATTRIBUTES) return (a & FILE_ATTRIBUTE_DIRECTORY) ? 2 : 1;
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 0 : -1;
}

bool JDeleteFile(const char* path) {
    // An interrupted installation may have brought this very program.
    if (!selfImage.empty() && lstrcmpiA(path, selfImage.c_str()) == 0) return WinDeleteAtRestart(path);
    return WinDeleteFile(path);
}

bool JCopyFile(const char* from, const char* to) {
    DWORD attributes = GetFileAttributesA(to);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesA(to, attributes & ~FILE_ATTRIBUTE_READONLY);
    return CopyFileA(from, to, FALSE) != 0;
}

bool JReadFile(const char* path, std::string* data) {
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (f == INVALID_HANDLE_VALUE) return false;
    data->clear();
    char buffer[4096];
    DWORD n = 0;
    bool ok;
    while ((ok = ReadFile(f, buffer, sizeof buffer, &n, NULL) != 0) && n > 0) data->append(buffer, n);
    DWORD error = GetLastError();
    CloseHandle(f);
    if (!ok) SetLastError(error);
    return ok;
}

bool JWriteFile(const char* path, const std::string& data) { return WriteWhole(path, data); }

bool JDeleteKeyTree(uint32_t root, const char* key) { return WinDeleteKeyTree(root, key); }

bool JDeleteEmptyKey(uint32_t root, const char* key) {
    bool deleted = false;
    return WinDeleteEmptyKey(root, key, &deleted);
}

bool JQueryValue(uint32_t root, const char* key, const char* name, uint32_t* type, std::string* data) {
    HKEY k;
    LONG r = RegOpenKeyExA(Root(root), key, 0, KEY_QUERY_VALUE, &k);
    if (r != ERROR_SUCCESS) return Fail(Absent(r) ? ERROR_FILE_NOT_FOUND : r);
    DWORD t = 0, size = 0;
    r = RegQueryValueExA(k, name, NULL, &t, NULL, &size);
    std::vector<BYTE> buffer(size + 1);
    if (r == ERROR_SUCCESS) r = RegQueryValueExA(k, name, NULL, &t, buffer.data(), &size);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS) return Fail(Absent(r) ? ERROR_FILE_NOT_FOUND : r);
    *type = t;
    data->assign(reinterpret_cast<const char*>(buffer.data()), size);
    return true;
}

bool JSetValue(uint32_t root, const char* key, const char* name, uint32_t type, const std::string& data) {
    HKEY k;
    LONG r = RegOpenKeyExA(Root(root), key, 0, KEY_SET_VALUE, &k);
    if (r != ERROR_SUCCESS) return Fail(r);
    r = RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    RegCloseKey(k);
    return r == ERROR_SUCCESS || Fail(r);
}

}  // namespace

extern constexpr JournalSystem uninstJournalSystemCalls = {
    JPathKind,      JDeleteFile,     JCopyFile,      WinRemoveDir,
    JReadFile,      JWriteFile,      JDeleteKeyTree, JDeleteEmptyKey,
    JQueryValue,    JSetValue,       WinDeleteValue, WinLastError};
JournalSystem uninstJournalCalls = uninstJournalSystemCalls;

extern constexpr UninstSystem uninstSystemCalls = {
    WinDeleteFile,  WinDeleteAtRestart, WinRemoveDir, WinListDir,   WinDeleteValue,
    WinDeleteKeyTree, WinDeleteEmptyKey, WinReadDword, WinWriteDword, WinLastError,
    WinListStrings, WinIsWindowsNT};
UninstSystem uninstCalls = uninstSystemCalls;

bool UninstIsWindowsNT() { return uninstCalls.IsWindowsNT(); }

void UninstJournalSelf(const std::string& selfPath) { selfImage = selfPath; }

bool UninstJournalKey(const std::string& journal, std::string* key) { return UninstJournalKey(uninstCalls, journal, key); }

void UninstDropJournalPointer(const std::string& journal) { UninstDropJournalPointer(uninstCalls, journal); }
