// The window services of the screen stack, through the seam table.
#include "setup/screens/screen_stack.h"
#include "setup/screens/seams.h"

void ScreenWindowSetTitleReal(const char* title);
void ScreenWindowInvalidateReal(const ScreenRect* rect);
void ScreenWindowPostCloseReal();

void ScreenWindowSetTitle(const char* title) {
    (screensSeams.window.setTitle ? screensSeams.window.setTitle : ScreenWindowSetTitleReal)(title);
}
void ScreenWindowInvalidate(const ScreenRect* rect) {
    (screensSeams.window.invalidate ? screensSeams.window.invalidate : ScreenWindowInvalidateReal)(rect);
}
void ScreenWindowPostClose() {
    (screensSeams.window.postClose ? screensSeams.window.postClose : ScreenWindowPostCloseReal)();
}
