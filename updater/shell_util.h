// Shell services shared by the update wizard and kvoedirfix: the folder
// browser, deleting through the shell's file operation, special folders and
// the system's version. Windows only.
#pragma once
#include <windows.h>
#include <shlobj.h>

#include <string>

// The window that owns the folder browser and the programs' message boxes
// (NULL for a program without a window of its own).
void SetApplicationWindow(HWND window);
HWND ApplicationWindow();

// True when the system's version query reports the Windows NT family.
bool IsWindowsNT();

// The folder browser. title is shown above the tree; root, when not empty,
// is the folder at the top of the tree; path is cleared unless it names an
// existing directory, pre-selected when not empty, and on TRUE holds the
// chosen folder's file-system path.
// *shown (when given) tells whether the browser came up: FALSE with
// *shown false means it could not be shown at all, not that the user
// cancelled.
BOOL BrowseForDirectory(const std::string& title, const std::string& root, std::string& path,
                        bool* shown = NULL);
// The browser again after every Cancel, until a folder is chosen (TRUE, in
// path); FALSE when the browser cannot be shown.
BOOL BrowseUntilChosen(const std::string& title, const std::string& root, std::string& path);
// Test seam: the routine in place of SHBrowseForFolderA (null restores it).
// Returns the previous one.
typedef LPITEMIDLIST (*FolderBrowserFunction)(LPBROWSEINFOA info);
FolderBrowserFunction SetFolderBrowser(FolderBrowserFunction browser);

// Deletes a file or a whole folder through the shell (silent, without
// confirmation, not to the recycle bin). TRUE when the shell reports
// success. An empty path or one with wildcards is refused.
BOOL ShellDelete(const std::string& path);

// The path of a shell special folder (CSIDL_*), ending with a backslash;
// path is left as it was when the folder is unknown. Uses
// SHGetSpecialFolderPathA where the shell has it (4.71 and later).
void SpecialFolderPath(int folderId, std::string& path);
// The same through SHGetSpecialFolderLocation and SHGetPathFromIDList, which
// every shell has; SpecialFolderPath falls back to it.
void SpecialFolderPathByLocation(int folderId, std::string& path);

// Existence tests as the programs use them.
bool FileExists(const std::string& path);       // an existing file, not a folder
bool DirectoryExists(const std::string& path);  // an existing folder
std::string WindowsDirectory();                 // without a trailing backslash
