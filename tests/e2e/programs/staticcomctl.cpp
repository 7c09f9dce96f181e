// staticcomctl.exe: a program that imports comctl32.dll statically, the
// fixture on which the import check must fail (test imports.rule).
#include <windows.h>
#include <commctrl.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    InitCommonControls();
    return 0;
}
