// The package check at start-up: the package digest and, in a signed
// package, the signature are checked before the first screen. A package
// from CHECK_PROGRESS_FROM bytes on shows a progress bar meanwhile (reading
// a large package from a CD takes a while).
#pragma once
#include <cstdint>

#include "kelda/core/kfile.h"

enum : uint64_t { CHECK_PROGRESS_FROM = 16u << 20 };

// The progress window. open gets the package's size and returns the
// window (null: none shown); step gets the parts done of 1000; close takes
// the window away.
struct CheckProgressUi {
    void* (*open)(uint64_t packageSize);
    void (*step)(void* window, uint32_t permille);
    void (*close)(void* window);
};
// The setup's own (a window on Windows, none on the host).
const CheckProgressUi* PlatformCheckProgressUi();

// 1 the package is whole (or carries neither digest nor signature and its
// setup program names no key), 0 it is damaged, cannot be read, or is not
// signed by the key its setup program names (kelda/core/sign.h). ui may be null; progressFrom is the size from
// which it is used. The window is closed again before the return.
int CheckSetupPackage(HKARCHIVE archive, const CheckProgressUi* ui, uint64_t progressFrom);
