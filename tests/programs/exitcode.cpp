// exitcode PROGRAM [ARGUMENTS...]: runs the rest of its command line as it
// stands, waits for the program and prints "exit code N" with the program's
// whole exit code (a Unix parent sees only its low byte under Wine, so
// 3010 would read as 194). Its own exit code: 0, or 1 when the program
// could not be started.
#include <windows.h>

#include <cstdio>

int main() {
    char* line = GetCommandLineA();
    // Past its own name (quoted or not) and the blanks after it.
    if (*line == '"') {
        ++line;
        while (*line && *line != '"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != ' ' && *line != '\t') ++line;
    }
    while (*line == ' ' || *line == '\t') ++line;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!*line || !CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        fprintf(stderr, "exitcode: cannot start %s (%lu)\n", line, GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    printf("exit code %lu\n", code);
    return 0;
}
