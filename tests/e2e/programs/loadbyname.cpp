// loadbyname.exe NAME: loads a library by its bare name, as a program that
// trusts the search order does (the control of dll_planting_e2e.sh: it
// shows that a planted library beside a program is loaded there). Exit 0
// when a library was loaded.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR line, int) {
    return LoadLibraryA(line) ? 0 : 1;
}
