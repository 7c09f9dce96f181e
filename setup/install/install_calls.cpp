// The table of the install items' platform calls (install_os.h).
#include "setup/install/file_util.h"
#include "setup/install/install_os.h"
#include "setup/install/link_undo.h"
#include "setup/install/reg_platform.h"

InstallCalls installCalls = {FsCreateDirectory,   OsRemoveDirectory, OsMoveFileAtRestart,
                             RegPlatformOpen,     RegPlatformQuery,  RegPlatformSet,
                             RegPlatformDeleteValue, RegPlatformDeleteKey, OsWriteShortcut,
                             RegPlatformRestrict};
