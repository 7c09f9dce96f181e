// holdopen SECONDS [-event NAME] [PATH...]: holds each file open (no
// sharing for deletion) and, with -event, a named event, for SECONDS or
// until it is ended. For the uninstaller's tests: a file in use, and a
// setup program that seems to run (its single-instance event).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::vector<HANDLE> held;
    for (int i = 2; i < argc; ++i) {
        HANDLE h;
        if (strcmp(argv[i], "-event") == 0 && i + 1 < argc) {
            h = CreateEventA(NULL, TRUE, FALSE, argv[++i]);
        } else {
            h = CreateFileA(argv[i], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
            if (h == INVALID_HANDLE_VALUE) h = NULL;
        }
        if (!h) {
            fprintf(stderr, "holdopen: cannot hold %s (%lu)\n", argv[i], GetLastError());
            return 1;
        }
        held.push_back(h);
    }
    printf("holding\n");
    fflush(stdout);
    Sleep(static_cast<DWORD>(atoi(argv[1])) * 1000);
    for (HANDLE h : held) CloseHandle(h);
    return 0;
}
