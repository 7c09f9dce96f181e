// kvoehold SECONDS: the test product's program. It loads its library b.dll
// (from its own folder, as the system looks there first) and holds it
// while it runs, for SECONDS or until it is ended; "holding VERSION" on
// standard output once it does. For the upgrade tests: a product whose
// files are in use while a newer version is installed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    HMODULE library = LoadLibraryA("b.dll");
    if (!library) {
        fprintf(stderr, "kvoehold: cannot load b.dll (%lu)\n", GetLastError());
        return 1;
    }
    typedef const char* (*VersionFunction)();
    VersionFunction version = reinterpret_cast<VersionFunction>(GetProcAddress(library, "KvoeBVersion"));
    printf("holding %s\n", version ? version() : "?");
    fflush(stdout);
    Sleep(static_cast<DWORD>(atoi(argv[1])) * 1000);
    FreeLibrary(library);
    return 0;
}
