// Web pages and local documents that the actions open. Windows-only.
#pragma once
#include <windows.h>

// Opens a web page or a local document; true when a browser or viewer was
// started.
bool OpenWebPage(const char* target);
// Test seam for the shell calls of OpenWebPage: the two functions stand for
// ShellExecuteA and FindExecutableA (same arguments and results). Null
// members restore the real calls.
struct ShellHooks {
    HINSTANCE (*execute)(HWND owner, const char* verb, const char* file, const char* parameters,
                         const char* directory, int show);
    HINSTANCE (*findExecutable)(const char* file, const char* directory, char* result);
};
void SetShellHooks(const ShellHooks* hooks);
