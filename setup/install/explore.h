// Explore: the install directory chooser (IDD_CHOOSE_DIRECTORY) and the checks of
// its OK button.
#pragma once
#include <cstdint>

// IDD_CHOOSE_DIRECTORY with initial in the edit box; on OK buffer holds the
// accepted path without trailing backslashes or slashes. False on Cancel.
bool ChooseInstallDirectory(char* buffer, uint32_t size, const char* initial);
// Whether every missing level of path can be made: they are made and
// removed again. dialogId becomes 1308 when a level exists as a file.
bool ValidateInstallPath(const char* path, int* dialogId);
// Backslashes in path, not counting one at its very end; -1 when empty.
int PathLevels(const char* path);

// The OK checks for a path typed or proposed: 0 when it is accepted, else
// what to show: IDD_FOLDER_INVALID or IDD_FOLDER_IS_FILE (the error
// dialogs) or IDS_ALREADY_INSTALLED (the path holds an installation
// already). path may get a backslash appended.
int CheckInstallPath(char* path, uint32_t size);
// The proposal for a folder chosen in the tree: the folder without one
// trailing backslash, then IDS_PRODUCT_DIR. Returns buffer.
char* ProposeInstallPath(const char* folder, char* buffer, uint32_t size);
// Removes trailing backslashes and slashes in place.
void TrimTrailingSeparators(char* path);
