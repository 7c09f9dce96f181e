// The uninstaller's helper copy (Windows only): the copy of the program
// that removes it once it has ended. On the NT family it is written into a
// new private folder of the temporary directory ("KVU" and 16 random hex
// digits; only the user, the administrators and the system may open it),
// on the Windows 95 family, which has no access lists, straight into the
// temporary directory as "KVU" and 5 random hex digits (a short name, which
// wininit.ini needs). Written by this process, then held
// open (others may only read it: no writing, renaming or deleting) and
// compared with the program's own file until it has been started. Every
// system call goes through helperCopyCalls, so a test can make any one fail.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct HelperCopyCalls {
    bool (*makePrivateDirectory)(const char* path);
    bool (*removeDirectory)(const char* path);
    // CreateFileA with no security attributes and normal attributes.
    HANDLE (*createFile)(const char* path, DWORD access, DWORD share, DWORD disposition);
    bool (*writeFile)(HANDLE file, const void* data, DWORD size, DWORD* written);
    bool (*readFile)(HANDLE file, void* data, DWORD size, DWORD* read);
    bool (*closeHandle)(HANDLE file);
    bool (*deleteFile)(const char* path);
};
extern HelperCopyCalls helperCopyCalls;
extern const HelperCopyCalls kSystemHelperCopyCalls;

struct HelperCopy {
    std::string path;    // empty when none could be made
    std::string folder;  // the private folder; empty on the Windows 95 family
    HANDLE held = INVALID_HANDLE_VALUE;
    std::vector<unsigned char> image;  // the program's file, given by the caller
};

bool IsWindowsNT();
// Makes the copy of h->image in the temporary directory temp (ending in a
// backslash), held open; false, with nothing left behind, when it cannot.
bool MakeHelperCopy(const std::string& temp, bool nt, HelperCopy* h);
// The held copy's content is still the program's file.
bool HeldCopyIsImage(const HelperCopy& h);
// Closes, deletes and removes what MakeHelperCopy made.
void DropHelperCopy(HelperCopy* h);
