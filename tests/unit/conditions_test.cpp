// The if statement: not, every test, nested and skipped blocks.
#include <doctest/doctest.h>

#include <string>
#include <utility>

#include "kelda/core/os.h"
#include "setup/install/file_util.h"
#include "setup/script/script_reader.h"
#include "setup/script/seams.h"
#include "tests/support/setup_support.h"
#include "tests/support/script_support.h"

static std::string Error(int line, const char* message) {
    return std::string("Error in script file t.scr, line ") + std::to_string(line) + ": " + message;
}

static int LevelThree() { return 3; }

// levels nested true ifs, one a line, around "x".
static std::string NestedIfs(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "if (true) {\n";
    return text + "x" + std::string(levels, '}');
}

TEST_CASE("if statements") {
    // A file and a directory for the exists tests, beside the test program.
    char dir[PATH_BUFFER], file[PATH_BUFFER];
    REQUIRE(KOsFullPath("cond_test_dir", dir, sizeof dir));
    KOsMakeDirectory(dir);
    REQUIRE(KOsFullPath("cond_test_file.txt", file, sizeof file));
    KOSFILE f = KOsFileOpen(file, KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    REQUIRE(f != KOS_INVALID_FILE);
    KOsFileClose(f);
    const std::string d = std::string("\"") + dir + "\"", fl = std::string("\"") + file + "\"";
    DirectXLevelSource previous = std::exchange(scriptSeams.directXLevel, LevelThree);

    struct Case {
        const char* name;
        std::string text;
        std::string expect;
    };
    const Case cases[] = {
        {"true runs the block", "if (true) { yes } after", "yes|after -> 1"},
        {"false skips it", "if (false) { yes } after", "after -> 1"},
        {"not not cancels out", "if (not not true) { yes }", "yes -> 1"},
        {"not inverts", "if (not equal a b) { yes }", "yes -> 1"},
        {"equal compares with case", "if (equal A a) { yes } after", "after -> 1"},
        {"equali compares without case", "if (equali A a) { yes }", "yes -> 1"},
        {"an empty quoted word", "if (equal \"\" $(empty)) { yes }", "yes -> 1"},
        {"test words in any case", "IF (NOT TRUE) { yes } If (Equal a a) { b }", "b -> 1"},
        {"defined takes the name as written", "if (defined Foo) { no } if (defined foo) { yes }", "yes -> 1"},
        {"defined of an unknown name", "if (defined bar) { no }", " -> 1"},
        {"a skipped block is not expanded", "if (false) { string x = $(undefined_symbol); } done", "done -> 1"},
        {"a skipped block includes nothing", "if (false) { @missing.scr } done", "done -> 1"},
        {"skipped blocks nest", "if (false) { a { b { } } c } d", "d -> 1"},
        {"braces inside quotes in a skipped block", "if (false) { \"}\" x } d", "d -> 1"},
        {"blocks nest", "if (true) { if (false) { x } y if (true) { z } } w", "y|z|w -> 1"},
        {"exists file", "if (exists file " + fl + ") { yes } if (exists file " + d + ") { no }", "yes -> 1"},
        {"exists dir", "if (exists DIR " + d + ") { yes } if (exists dir " + fl + ") { no }", "yes -> 1"},
        {"exists of a missing file", "if (exists file nothing.here) { no }", " -> 1"},
        {"dxmin and dxmax at level 3", "if (dxmin 3) { a } if (dxmax 3) { b } if (dxmin 5) { c } if (dxmax 0x2) { d }",
         "a|b -> 1"},
        {"an unknown exists kind", "if (exists registry x) { }", Error(1, "unexpected token.")},
        {"an unknown test", "if (maybe) { }", Error(1, "unexpected token.")},
        {"no braces", "if (true) string x = y;", Error(1, "unexpected token.")},
        {"no opening parenthesis", "if true { }", Error(1, "unexpected token.")},
        {"no closing parenthesis", "if (true { }", Error(1, "unexpected token.")},
        {"a condition that is not a word", "if (( { }", Error(1, "unexpected token.")},
        // The input has ended, so no file is current any more.
        {"an unclosed skipped block", "if (false) {\n a", "Error in script file (location unknown): unexpected token."},
        {"an unclosed block", "if (true) {\n a", "Error in script file (location unknown): unexpected token."},
        {"a missing include inside a block", "if (true) { a @none.scr b }", "a -> 0"},
        {"ifs nested as deep as allowed", NestedIfs(SCRIPT_IF_NESTING), "x -> 1"},
        {"one if deeper", NestedIfs(SCRIPT_IF_NESTING + 1), Error(SCRIPT_IF_NESTING + 1, "unexpected token.")},
        {"ifs nested far deeper than the stack holds", NestedIfs(20000),
         Error(SCRIPT_IF_NESTING + 1, "unexpected token.")},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        ScriptFixture files({{"t.scr", c.text}});
        DefineString("foo", "1");
        DefineString("empty", "");
        CHECK(RunScript("t.scr") == c.expect);
    }
    scriptSeams.directXLevel = previous;
    KOsFileDelete(file);
}

TEST_CASE("a statement that fails inside a block ends the run") {
    struct Failing : RecordingReader {
        using RecordingReader::RecordingReader;
        int handleStatement(int kind, const char* text) override {
            RecordingReader::handleStatement(kind, text);
            return std::string(text) != "stop";
        }
    };
    ScriptFixture files({{"t.scr", "if (true) { a stop b } c"}});
    Failing reader("t.scr");
    CHECK(reader.run() == 0);
    CHECK(reader.tokens == std::vector<std::string>{"a", "stop"});
}
