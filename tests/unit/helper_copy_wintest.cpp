// The uninstaller's helper copy: made in a private folder (NT) or straight
// in the temporary directory (Windows 95) under a random name, held against
// writing and deleting, compared with the program's file; every system call
// made to fail in turn leaves nothing behind.
#include <doctest/doctest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "uninst/helper_copy_win.h"

namespace {
std::string TempDirectory() {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string dir = std::string(temp) + "kvoe_helper" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

// The names in a directory.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::string n = data.cFileName;
        if (n != "." && n != "..") names.push_back(n);
    } while (FindNextFileA(h, &data));
    FindClose(h);
    return names;
}

std::string ReadWhole(const std::string& path) {
    std::string data;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "(unreadable)";
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n) data.append(buffer, n);
    CloseHandle(f);
    return data;
}

std::vector<unsigned char> Image() {
    std::vector<unsigned char> image(10000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 7 + 3);
    return image;
}

// "KVU", digits hexadecimal digits, then suffix.
bool IsRandomName(const std::string& name, size_t digits, const char* suffix) {
    std::string s = suffix;
    size_t end = 3 + digits;
    if (name.size() != end + s.size() || name.compare(0, 3, "KVU") != 0 || name.compare(end, s.size(), s) != 0)
        return false;
    for (size_t i = 3; i < end; ++i)
        if (!strchr("0123456789ABCDEF", name[i])) return false;
    return true;
}

// Fails the k-th system call of the table (1-based), counting them all.
long g_calls = 0, g_failAt = 0;
bool Trip() { return ++g_calls == g_failAt; }
bool FMakeDir(const char* p) {
    if (Trip()) { SetLastError(ERROR_ACCESS_DENIED); return false; }
    return kSystemHelperCopyCalls.makePrivateDirectory(p);
}
bool FRemoveDir(const char* p) { return Trip() ? false : kSystemHelperCopyCalls.removeDirectory(p); }
HANDLE FCreate(const char* p, DWORD a, DWORD s, DWORD d) {
    if (Trip()) { SetLastError(ERROR_ACCESS_DENIED); return INVALID_HANDLE_VALUE; }
    return kSystemHelperCopyCalls.createFile(p, a, s, d);
}
bool FWrite(HANDLE f, const void* b, DWORD n, DWORD* w) {
    if (Trip()) { SetLastError(ERROR_DISK_FULL); return false; }
    return kSystemHelperCopyCalls.writeFile(f, b, n, w);
}
bool FRead(HANDLE f, void* b, DWORD n, DWORD* r) {
    if (Trip()) { SetLastError(ERROR_READ_FAULT); return false; }
    return kSystemHelperCopyCalls.readFile(f, b, n, r);
}
bool FClose(HANDLE f) {
    bool tripped = Trip();
    bool ok = kSystemHelperCopyCalls.closeHandle(f);  // closed all the same, as a failed delayed write does
    return ok && !tripped;
}
bool FDelete(const char* p) { return Trip() ? false : kSystemHelperCopyCalls.deleteFile(p); }
}  // namespace

TEST_CASE("the helper's copy is held, is the program's file and leaves nothing when dropped") {
    std::string temp = TempDirectory();
    for (bool nt : {true, false}) {
        CAPTURE(nt);
        HelperCopy h;
        h.image = Image();
        REQUIRE(MakeHelperCopy(temp, nt, &h));
        std::vector<std::string> made = Entries(temp);
        REQUIRE(made.size() == 1);
        if (nt) {
            CHECK(IsRandomName(made[0], 16, ""));
            CHECK(h.folder == temp + made[0]);
            CHECK(h.path == h.folder + "\\" + made[0] + ".tmp");
        } else {
            CHECK(IsRandomName(made[0], 5, ".tmp"));  // a short name for wininit.ini
            CHECK(h.folder.empty());
            CHECK(h.path == temp + made[0]);
        }
        CHECK(ReadWhole(h.path) == std::string(h.image.begin(), h.image.end()));
        CHECK(HeldCopyIsImage(h));
        // Held: no other program can write, rename or delete it.
        HANDLE writer = CreateFileA(h.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        CHECK(writer == INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        CHECK_FALSE(DeleteFileA(h.path.c_str()));
        CHECK_FALSE(MoveFileA(h.path.c_str(), (temp + "moved.tmp").c_str()));
        // A copy that is not the program's file (another image given) fails the check.
        HelperCopy other = h;
        other.image.back() ^= 1;
        CHECK_FALSE(HeldCopyIsImage(other));
        other.image.push_back(0);
        CHECK_FALSE(HeldCopyIsImage(other));
        DropHelperCopy(&h);
        CHECK(Entries(temp).empty());
    }
    CHECK(RemoveDirectoryA(temp.c_str()));
}

TEST_CASE("every system call of the helper's copy fails in turn: a held copy or nothing left") {
    std::string temp = TempDirectory();
    for (bool nt : {true, false}) {
        CAPTURE(nt);
        long calls = 0;
        {
            helperCopyCalls = {FMakeDir, FRemoveDir, FCreate, FWrite, FRead, FClose, FDelete};
            g_calls = 0;
            g_failAt = 0;
            HelperCopy h;
            h.image = Image();
            REQUIRE(MakeHelperCopy(temp, nt, &h));
            calls = g_calls;
            helperCopyCalls = kSystemHelperCopyCalls;
            DropHelperCopy(&h);
        }
        REQUIRE(calls >= 5);
        for (long k = 1; k <= calls; ++k) {
            CAPTURE(k);
            helperCopyCalls = {FMakeDir, FRemoveDir, FCreate, FWrite, FRead, FClose, FDelete};
            g_calls = 0;
            g_failAt = k;
            HelperCopy h;
            h.image = Image();
            bool made = MakeHelperCopy(temp, nt, &h);
            helperCopyCalls = kSystemHelperCopyCalls;
            CHECK_FALSE(made);  // each of these calls is needed
            CHECK(h.held == INVALID_HANDLE_VALUE);
            CHECK(h.path.empty());
            CHECK(Entries(temp).empty());
            if (!made) DropHelperCopy(&h);
            for (const std::string& e : Entries(temp)) {  // for the next k
                RemoveDirectoryA((temp + e).c_str());
                DeleteFileA((temp + e).c_str());
            }
        }
    }
    CHECK(RemoveDirectoryA(temp.c_str()));
}
