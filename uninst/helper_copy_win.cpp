// The uninstaller's helper copy (helper_copy_win.h).
#include "uninst/helper_copy_win.h"

#include <cstdio>
#include <cstring>

#include "syslib/syslib_win.h"

namespace {
// These adapters give the Win32 calls the plain signatures of the table. MakeHelperCopy reads
// GetLastError right after a failed call, so no adapter may make another system call after the
// real one.
bool SysMakePrivateDirectory(const char* path) { return SysLibMakePrivateDirectory(path); }
bool SysRemoveDirectory(const char* path) { return RemoveDirectoryA(path) != 0; }
HANDLE SysCreateFile(const char* path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileA(path, access, share, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
}
bool SysWriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) {
    return WriteFile(file, data, size, written, NULL) != 0;
}
bool SysReadFile(HANDLE file, void* data, DWORD size, DWORD* read) {
    return ReadFile(file, data, size, read, NULL) != 0;
}
bool SysCloseHandle(HANDLE file) { return CloseHandle(file) != 0; }
bool SysDeleteFile(const char* path) { return DeleteFileA(path) != 0; }
}  // namespace

// Filled by position, so the order must follow the fields of HelperCopyCalls. removeDirectory and
// deleteFile have the same type: swapped, they would still compile.
const HelperCopyCalls kSystemHelperCopyCalls = {SysMakePrivateDirectory, SysRemoveDirectory, SysCreateFile,
                                                SysWriteFile, SysReadFile, SysCloseHandle, SysDeleteFile};
HelperCopyCalls helperCopyCalls = kSystemHelperCopyCalls;

bool IsWindowsNT() {
    OSVERSIONINFOA version;
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

bool HeldCopyIsImage(const HelperCopy& h) {
    // The handle keeps its position between calls, and the copy is compared more than once through
    // it, so each check starts by rewinding.
    if (h.held == INVALID_HANDLE_VALUE || SetFilePointer(h.held, 0, NULL, FILE_BEGIN) != 0) return false;
    DWORD high = 0, size = GetFileSize(h.held, &high);
    if (high != 0 || size != h.image.size()) return false;
    unsigned char buffer[4096];
    for (DWORD at = 0; at < size;) {
        // An image of 10000 bytes is read as 4096, 4096 and 1808. A short read counts as a
        // difference.
        DWORD want = size - at < sizeof buffer ? size - at : static_cast<DWORD>(sizeof buffer), n = 0;
        if (!helperCopyCalls.readFile(h.held, buffer, want, &n) || n != want ||
            memcmp(buffer, &h.image[at], want) != 0)
            return false;
        at += want;
    }
    // Nothing more after the end.
    DWORD n = 0;
    return helperCopyCalls.readFile(h.held, buffer, 1, &n) && n == 0;
}

// The order matters: the held handle does not share deletion, so it is closed before the file is
// deleted, and the folder must be empty before it can be removed. The cleared fields make a second
// call do nothing; image is kept.
void DropHelperCopy(HelperCopy* h) {
    if (h->held != INVALID_HANDLE_VALUE) helperCopyCalls.closeHandle(h->held);
    h->held = INVALID_HANDLE_VALUE;
    if (!h->path.empty()) helperCopyCalls.deleteFile(h->path.c_str());
    if (!h->folder.empty()) helperCopyCalls.removeDirectory(h->folder.c_str());
    h->path.clear();
    h->folder.clear();
}

bool MakeHelperCopy(const std::string& temp, bool nt, HelperCopy* h) {
    std::string dir = temp;
    if (dir.empty() || dir[dir.size() - 1] != '\\') dir += '\\';
    if (h->image.empty()) return false;
    HANDLE file = INVALID_HANDLE_VALUE;
    // A name that is taken (another run's, or one made ahead) is passed over.
    for (int i = 0; i < 16 && file == INVALID_HANDLE_VALUE; ++i) {
        unsigned char random[8];
        SysLibRandom(random, sizeof random);
        // The Windows 95 family removes files at the restart through
        // wininit.ini, which takes short (8.3) names: 5 digits there.
        char name[24];
        // Bytes 0A 1B 3C give KVU0A1BC in the short form, exactly 8 characters; the long form
        // takes 19 and the terminator.
        if (nt)
            snprintf(name, sizeof name, "KVU%02X%02X%02X%02X%02X%02X%02X%02X", random[0], random[1], random[2],
                     random[3], random[4], random[5], random[6], random[7]);
        else
            snprintf(name, sizeof name, "KVU%02X%02X%X", random[0], random[1], random[2] & 0xF);
        if (nt) {
            std::string folder = dir + name;
            if (!helperCopyCalls.makePrivateDirectory(folder.c_str())) {
                if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
                return false;
            }
            // Recorded only once this call has made it, so DropHelperCopy cannot remove a folder
            // that was already there.
            h->folder = folder;
            // RunHelper recognises the private folder by the file bearing the same name, so the
            // two must stay alike.
            h->path = folder + "\\" + name + ".tmp";
        } else {
            h->path = dir + name + ".tmp";
        }
        file = helperCopyCalls.createFile(h->path.c_str(), GENERIC_WRITE, 0, CREATE_NEW);
        if (file == INVALID_HANDLE_VALUE) {
            // Read before DropHelperCopy, whose system calls may replace the error.
            bool taken = !nt && GetLastError() == ERROR_FILE_EXISTS;
            // CREATE_NEW failed, so a file at this path is not ours: with the path cleared,
            // DropHelperCopy removes just the folder.
            h->path.clear();
            DropHelperCopy(h);
            if (!taken) return false;
        }
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = helperCopyCalls.writeFile(file, h->image.data(), static_cast<DWORD>(h->image.size()), &written) &&
              written == h->image.size();
    // The close comes first in the expression so that it also runs after a failed write. This
    // handle shares nothing; left open, it would block both the reopening and the deletion.
    ok = helperCopyCalls.closeHandle(file) && ok;
    // Reopened to be held: what was written is checked through the handle
    // that keeps it from changing.
    if (ok) h->held = helperCopyCalls.createFile(h->path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // A failed reopening leaves held invalid, which HeldCopyIsImage also answers with false.
    if (!ok || !HeldCopyIsImage(*h)) {
        DropHelperCopy(h);
        return false;
    }
    return true;
}

