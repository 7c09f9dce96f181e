// The install run's Windows half: IDD_PROGRESS with its two bars, the worker
// thread (started with the C runtime's _beginthreadex), and the drive
// queries. The worker only counts (ProgressAdvance, ProgressStartFile) and
// posts its end; the dialog shows the counts on a timer, 15 times a second,
// and once more when the worker has ended, so the bars end exact.
//
// When the worker thread cannot be started nothing has been performed: the
// dialog ends at once, IDD_ERROR reports the system's error, and the run
// fails (there is nothing to roll back).
#include <windows.h>
#include <commctrl.h>
#include <process.h>
#include <string>

#include "setup/base/errors.h"
#include "setup/base/product.h"
#include "setup/base/resource.h"
#include "setup/base/winstate.h"
#include "setup/install/undo.h"
#include "syslib/syslib_win.h"

static const char kDiskUndo[] = "DiskUndo";

enum { WM_INSTALL_DONE = WM_USER + 1, WM_INSTALL_CANCELLED = WM_USER + 2 };

static HWND progressDialog = nullptr;
static HWND progressBars[2] = {nullptr, nullptr};
static ProgressView shown;

enum { PROGRESS_TIMER = 1, PROGRESS_TIMER_MS = 66 };

// Brings the dialog up to the worker's counts.
static void ShowProgress(HWND dialog) {
    ProgressView now = shown;
    if (ProgressRead(&now)) SetDlgItemTextA(dialog, IDC_PROGRESS_TASK, now.text);
    if (now.overallTicks != shown.overallTicks) SendMessageA(progressBars[0], PBM_SETPOS, now.overallTicks, 0);
    if (now.fileTicks != shown.fileTicks) SendMessageA(progressBars[1], PBM_SETPOS, now.fileTicks, 0);
    shown = now;
}

// The run has ended: the last counts, then no more timer.
static void StopProgress(HWND dialog) {
    KillTimer(dialog, PROGRESS_TIMER);
    ShowProgress(dialog);
}

static unsigned __stdcall WorkerThread(void*) {
    bool ok = InstallWorker();
    PostMessageA(progressDialog, ok ? WM_INSTALL_DONE : WM_INSTALL_CANCELLED, 0, 0);
    return 0;
}

static INT_PTR CALLBACK ProgressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        CenterWindow(dialog, mainWindow);
        if (std::string title = OtherProductText(IDS_INSTALLING); !title.empty())
            SetDlgItemTextA(dialog, IDC_PROGRESS_TITLE, title.c_str());  // product.h
        progressDialog = dialog;
        progressBars[0] = GetDlgItem(dialog, IDC_PROGRESS_TOTAL);
        progressBars[1] = GetDlgItem(dialog, IDC_PROGRESS_FILE);
        for (HWND bar : progressBars) {
            SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, PROGRESS_TICKS));
            SendMessageA(bar, PBM_SETPOS, 0, 0);
        }
        // The task line keeps its text until the first file starts.
        shown = ProgressView();
        ProgressRead(&shown);
        InstallRunBegin();
        unsigned id = 0;
        uintptr_t thread = _beginthreadex(nullptr, 0, WorkerThread, nullptr, 0, &id);
        if (!thread) {
            DWORD error = GetLastError();
            InstallRunEnd();
            ErrorDialog(IDD_ERROR, nullptr, true, error ? error : 8, kDiskUndo, __LINE__);
            EndDialog(dialog, FALSE);
            return TRUE;
        }
        CloseHandle(reinterpret_cast<HANDLE>(thread));
        SetTimer(dialog, PROGRESS_TIMER, PROGRESS_TIMER_MS, nullptr);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) SetInstallCancelled(true);
        return TRUE;
    case WM_TIMER:
        if (wParam == PROGRESS_TIMER) ShowProgress(dialog);
        return TRUE;
    case WM_INSTALL_DONE:
        StopProgress(dialog);
        InstallRunEnd();
        EndDialog(dialog, TRUE);
        return TRUE;
    case WM_INSTALL_CANCELLED:
        StopProgress(dialog);
        MessageBoxResText(IDS_CANCEL_CAPTION, IDS_CANCEL_TEXT, dialog);
        InstallRunEnd();
        EndDialog(dialog, FALSE);
        return TRUE;
    }
    return FALSE;
}

bool OsRunProgress() {
    if (ProgressHidden()) return RunInstallWithoutDialog();
    SysInitCommonControls();
    INT_PTR result = SetupDialogBox(IDD_PROGRESS, mainWindow, ProgressProc, 0);
    progressDialog = nullptr;
    progressBars[0] = progressBars[1] = nullptr;
    if (result == -1) {
        ErrorDialog(IDD_ERROR, nullptr, true, GetLastError(), kDiskUndo, __LINE__);
        return false;
    }
    return result == TRUE;
}

bool OsSysDriveClusterBytes(char letter, uint32_t* bytes) {
    char root[4] = {letter, ':', '\\', 0};
    DWORD sectors = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceA(root, &sectors, &bytesPerSector, &freeClusters, &clusters)) return false;
    *bytes = sectors * bytesPerSector;
    return true;
}

// GetDiskFreeSpaceExA came with Windows 95 OSR2 and NT 4: looked up at run
// time, with GetDiskFreeSpaceA's 2 GB-capped figures as the fallback.
typedef BOOL(WINAPI* FreeSpaceEx)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);

bool OsSysDriveFreeBytes(char letter, double* bytes) {
    char root[4] = {letter, ':', '\\', 0};
    static FreeSpaceEx ex = reinterpret_cast<FreeSpaceEx>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetDiskFreeSpaceExA")));
    if (ex) {
        ULARGE_INTEGER available, total, free;
        if (ex(root, &available, &total, &free)) {
            *bytes = static_cast<double>(available.QuadPart);
            return true;
        }
    }
    DWORD sectors = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceA(root, &sectors, &bytesPerSector, &freeClusters, &clusters)) return false;
    *bytes = static_cast<double>(freeClusters) * sectors * bytesPerSector;
    return true;
}
