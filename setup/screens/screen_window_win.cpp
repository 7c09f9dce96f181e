// The screen stack's window: the setup's main window.
#include <windows.h>

#include "setup/base/winstate.h"
#include "setup/screens/screen_stack.h"

void ScreenWindowSetTitleReal(const char* title) {
    if (mainWindow) SetWindowTextA(mainWindow, title);
}

void ScreenWindowInvalidateReal(const ScreenRect* rect) {
    if (!mainWindow) return;  // InvalidateRect(null) would repaint every window
    if (rect) {
        RECT r = {rect->left, rect->top, rect->right, rect->bottom};
        InvalidateRect(mainWindow, &r, FALSE);
    } else {
        InvalidateRect(mainWindow, nullptr, FALSE);
    }
}

void ScreenWindowPostCloseReal() {
    if (mainWindow) PostMessageA(mainWindow, WM_CLOSE, 0, 0);
}
