// Process-wide state of the setup program and the start-up pieces that do
// not need the window system. The Windows-only state (instance, main
// window) is in winstate.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kelda/core/kfile.h"

// The program's own executable opened as its archive; null when not open.
extern HKARCHIVE setupArchive;
// The application title (IDS_APP_TITLE, "Setup" without it).
enum { APP_TITLE_SIZE = 256 };
extern char appTitle[APP_TITLE_SIZE];
// Size of the first screen's background = client size of the main window.
extern int clientWidth;
extern int clientHeight;
// True under /S (set when the command line is read): start-up shows no
// progress either.
extern bool silentSetup;
// True with /ALLOWDOWNGRADE: an older version is installed over a newer one
// without asking.
extern bool allowDowngrade;

// Loads the application title (start-up step 3; the steps are listed in
// setup/app/winmain_win.cpp).
void LoadAppTitle();
// Makes the directory of the program's executable the current directory
// (start-up step 6); a failure is fatal with IDS_NO_SETUP_DIR.
void SetSetupDirectoryCurrent();
// The directory of a program path: cut at the last backslash, or just after
// a colon met first ("C:\SETUP\SETUP.EXE" gives "C:\SETUP", "C:\SETUP.EXE"
// gives "C:"). Returns buffer.
char* SetupDirectoryOf(const char* programPath, char* buffer, size_t size);
// Opens the program's own executable as its archive (start-up step 7). Never
// returns on failure: IDS_PROGRAM_CORRUPT when the file holds no archive,
// else IDS_OPEN_ARCHIVE_FAILED.
void OpenSetupArchive();
// Sets the archive read-error policy to "fail" (start-up step 10).
void SetArchiveReadErrorPolicy();

// Platform 0 Win32s, 1 Windows 95 family, 2 Windows NT family. False when
// the system cannot tell; every output may be null. servicePack (optional,
// size characters) receives the system's service-pack text.
bool GetWindowsVersion(uint32_t* platformId, uint32_t* major, uint32_t* minor);
bool GetWindowsServicePack(char* buffer, size_t size);
