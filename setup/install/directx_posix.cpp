// Host builds: DirectX is never installed (the platform check refuses), and
// the question of dialog 1300 goes through the setup's dialog seam (a run
// without one answers Cancel).
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/install/directx.h"

bool DirectXPlatformCheck() { return false; }
bool InstallDirectX() { return false; }

int AskDownloadDirectX() {
    int answer = ShowErrorDialog(IDD_DOWNLOAD_DIRECTX, nullptr);
    return answer == 6 || answer == 7 ? answer : 2;
}
