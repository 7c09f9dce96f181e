// setupprobe: shows one of the setup program's dialogs so that an end-to-end
// test can read it and press its buttons. The exit code is the dialog's
// result.
//
//   setupprobe errordialog ID TEXT CODE MODULE LINE   ErrorDialog with the code
//   setupprobe retry PATH                             SafeKFRetryDialog (last error 21)
//   setupprobe diskspace DRIVE REQUIRED FREE          ShowDiskSpaceDialog (kilobytes)
//   setupprobe license TEXT                           ShowLicenseDialog
//   setupprobe directx                                AskDownloadDirectX
//   setupprobe waitfile PATH                          runs (handling messages) until PATH exists; 0
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "setup/base/errors.h"
#include "setup/base/winstate.h"
#include "setup/install/directx.h"
#include "setup/install/safe_kf.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    appInstance = instance;
    int argc = __argc;
    char** argv = __argv;
    if (argc >= 7 && strcmp(argv[1], "errordialog") == 0) {
        return ErrorDialog(atoi(argv[2]), argv[3], true, static_cast<uint32_t>(strtoul(argv[4], nullptr, 0)),
                           argv[5], atoi(argv[6]));
    }
    if (argc >= 3 && strcmp(argv[1], "retry") == 0) {
        SetLastError(ERROR_NOT_READY);
        return SafeKFRetryDialog(argv[2]) ? 1 : 0;
    }
    if (argc >= 5 && strcmp(argv[1], "diskspace") == 0)
        return ShowDiskSpaceDialog(argv[2][0], strtoul(argv[3], nullptr, 10), strtoul(argv[4], nullptr, 10));
    if (argc >= 3 && strcmp(argv[1], "license") == 0) return ShowLicenseDialog(argv[2], nullptr);
    if (argc >= 2 && strcmp(argv[1], "directx") == 0) return AskDownloadDirectX();
    if (argc >= 3 && strcmp(argv[1], "waitfile") == 0) {
        // A waiting message loop, so that the program counts as ready for
        // input; the timer looks for the file.
        SetTimer(nullptr, 0, 50, nullptr);
        MSG message;
        while (GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES && GetMessageA(&message, nullptr, 0, 0) > 0)
            DispatchMessageA(&message);
        return 0;
    }
    return 100;
}
