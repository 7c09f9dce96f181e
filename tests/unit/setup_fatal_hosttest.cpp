// Host builds: FatalError writes its text to standard error and ends the
// process with exit code 1.
#include <doctest/doctest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "setup/base/errors.h"

static void RunChild(void (*body)(), int* exitCode, std::string* output) {
    int pipes[2];
    REQUIRE(pipe(pipes) == 0);
    pid_t pid = fork();
    REQUIRE(pid >= 0);
    if (pid == 0) {
        dup2(pipes[1], 2);
        close(pipes[0]);
        body();
        _exit(99);
    }
    close(pipes[1]);
    char buffer[512];
    ssize_t n;
    while ((n = read(pipes[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<size_t>(n));
    close(pipes[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_CASE("FatalError on the host: the text on standard error, exit code 1") {
    int code = 0;
    std::string output;
    RunChild([] { FatalError("Error in script file %s, line %d: %s", "x.vis", 3, "token too long."); }, &code,
             &output);
    CHECK(code == 1);
    CHECK(output == "ERROR: Error in script file x.vis, line 3: token too long.\n");
    output.clear();
    RunChild([] { FatalError(nullptr); }, &code, &output);
    CHECK(code == 1);
    CHECK(output.empty());
}
