// The window services of the screen stack, through their call table
// (screen_stack.h).
#include "setup/screens/screen_stack.h"

// constexpr, so that screenWindowHooks is filled before any code runs.
extern constexpr ScreenWindowHooks systemScreenWindowHooks = {ScreenWindowSetTitleReal, ScreenWindowInvalidateReal,
                                                              ScreenWindowPostCloseReal};
ScreenWindowHooks screenWindowHooks = systemScreenWindowHooks;

void ScreenWindowSetTitle(const char* title) { screenWindowHooks.setTitle(title); }
void ScreenWindowInvalidate(const ScreenRect* rect) { screenWindowHooks.invalidate(rect); }
void ScreenWindowPostClose() { screenWindowHooks.postClose(); }
