// The install script: statements, flags, value types, fatal messages, the
// recorded blocks, and closeAll rolling back before a fatal error.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <utility>

#include "kelda/core/kmem_peek.h"
#include "setup/install/reg_helpers.h"
#include "setup/install/uninst_writer.h"
#include "setup/base/product.h"
#include "setup/base/resource.h"
#include "setup/script/iscript.h"
#include "setup/script/seams.h"
#include "setup/script/stable.h"
#include "tests/support/install_support.h"
#include "tests/support/script_support.h"
#include "tests/support/setup_support.h"

namespace {
std::string Error(int line, const char* message) {
    return std::string("Error in script file i.scr, line ") + std::to_string(line) + ": " + message;
}

// Runs the parser on text; "ok N" with run()'s result, or the fatal text.
std::string Parse(const std::string&, IScriptParser** keep = nullptr) {
    IScriptParser* parser = nullptr;
    std::string result = FatalTextOf([&] {
        parser = new IScriptParser("i.scr");
        int r = parser->run();
        throw FatalUnwind{false, "ok " + std::to_string(r)};
    });
    if (keep) *keep = parser;
    else delete parser;
    return result;
}

std::string Entries(const TFBlock* b) {
    std::string s;
    for (const TFName* e = b->entries; e; e = e->next) {
        char flags[16];
        snprintf(flags, sizeof flags, "%x", e->flags);
        s += std::string(s.empty() ? "" : " ") + e->name + ":" + flags;
    }
    return s;
}

const char* chosenDirectory = "C:\\Chosen";
bool ChooseFixed(char* buffer, uint32_t size, const char*) {
    snprintf(buffer, size, "%s", chosenDirectory);
    return true;
}
std::string lastInitial;
bool ChooseCancel(char*, uint32_t, const char* initial) {
    lastInitial = initial;
    return false;
}
}  // namespace

TEST_CASE("file blocks: entries in order with their flags") {
    struct Case {
        const char* name;
        const char* text;
        const char* entries;
        uint32_t blockFlags;
    };
    const Case cases[] = {
        {"an entry with its own flag", "fileblock data = C:\\d archived { a.txt (b.txt persistent) }", "a.txt:2 b.txt:3", 0x2},
        {"createzaf entries carry 0x20, never 0x10", "fileblock m = C:\\d\\m.zaf createzaf archived zafraw { x y }",
         "x:822 y:822", 0x812},
        {"keywords in any case", "FILEBLOCK s = C:\\d SYSTEM KillOnReboot { (z Link Created) }", "z:50c", 0x500},
        {"no entries", "fileblock s = C:\\d { }", "", 0},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        ScriptFixture files({{"i.scr", c.text}});
        IScriptParser* p = nullptr;
        REQUIRE(Parse(c.text, &p) == "ok 1");
        REQUIRE(p->plan().fileBlocks);
        CHECK(Entries(p->plan().fileBlocks) == c.entries);
        CHECK(p->plan().fileBlocks->flags == c.blockFlags);
        delete p;
    }
    CHECK(EntryDefaultFlags(0xF0312) == 0x322);
}

TEST_CASE("registry blocks: roots, flags and values of each type") {
    ScriptFixture files({{"i.scr",
                          "regblock HKEY_LOCAL_MACHINE \"Software\\P S\\K\" killsub created {\n"
                          "  string Name = \"a b\";\n  dword N = 0x10;\n  binary B = \"01 02 ff\";\n"
                          "  binary Odd = 0102f;\n  binary Empty = \"\";\n  multistring M = one two;\n"
                          "  string \"\" = default;\n}\n"}});
    IScriptParser* p = nullptr;
    REQUIRE(Parse("", &p) == "ok 1");
    TRBlock* b = p->plan().regBlocks;
    REQUIRE(b);
    CHECK(b->root == REG_ROOT_LOCAL_MACHINE);
    CHECK(std::string(b->key) == "Software\\P S\\K");
    CHECK(b->flags == (RF_KILLSUB | RF_CREATED));
    struct Want {
        const char* name;
        uint32_t type;
        std::string data;
    };
    const Want want[] = {
        {"Name", 1, std::string("a b\0", 4)},
        {"N", 4, std::string("\x10\0\0\0", 4)},
        {"B", 3, "\x01\x02\xff"},
        {"Odd", 3, "\x01\x02"},
        {"Empty", 3, ""},
        {"M", 7, std::string("one\0two\0\0", 9)},
        {"", 1, std::string("default\0", 8)},
    };
    TRValue* v = b->values;
    for (const Want& w : want) {
        CAPTURE(std::string(w.name));
        REQUIRE(v);
        CHECK(std::string(v->name) == w.name);
        CHECK(v->type == w.type);
        CHECK(std::string(static_cast<const char*>(v->data ? v->data : ""), v->size) == w.data);
        if (w.data.empty()) CHECK(v->data == nullptr);
        v = v->next;
    }
    CHECK(v == nullptr);
    delete p;
}

TEST_CASE("links, uninstallfile, string and dword") {
    ScriptFixture files({{"i.scr",
                          "string dir = C:\\Ed;\ndword Count = 7;\n"
                          "link $(dir)\\Editor = $(dir)\\Editor.exe -a -b;\nlink L = T;\n"
                          "link Q = T \"/x\" = y;\n"
                          "uninstallfile first.dat;\nuninstallfile $(dir)\\un.dat;\n"}});
    IScriptParser* p = nullptr;
    REQUIRE(Parse("", &p) == "ok 1");
    REQUIRE(p->plan().links);
    CHECK(std::string(p->plan().links->link) == "C:\\Ed\\Editor");
    CHECK(std::string(p->plan().links->target) == "C:\\Ed\\Editor.exe");
    CHECK(std::string(p->plan().links->arguments) == "-a -b");
    REQUIRE(p->plan().links->next);
    CHECK(std::string(p->plan().links->next->arguments).empty());
    REQUIRE(p->plan().links->next->next);
    CHECK(std::string(p->plan().links->next->next->arguments) == "/x = y");
    CHECK(std::string(p->plan().uninstallFile) == "C:\\Ed\\un.dat");
    SYMBOL* count = findSymbol("count");
    REQUIRE(count);
    CHECK(count->type == SYM_INTEGER);
    CHECK(*static_cast<int32_t*>(count->value) == 7);
    delete p;
}

TEST_CASE("fatal messages of the statements") {
    struct Case {
        const char* name;
        std::string text;
        std::string expect;
    };
    const std::string longArgs = "link a = b " + std::string(4000, 'x') + " " + std::string(200, 'y') + ";";
    const Case cases[] = {
        {"a lower-case root", "regblock hkey_local_machine K { }", Error(1, "unrecognized token.")},
        {"a bad hex character", "regblock HKEY_CURRENT_USER K { binary v = 01x2; }", Error(1, "unexpected token.")},
        {"an unknown value type", "regblock HKEY_CURRENT_USER K { float v = 1; }", Error(1, "unrecognized token.")},
        {"a value type that is not a word", "regblock HKEY_CURRENT_USER K { = }", Error(1, "unexpected token.")},
        {"an unknown registry flag", "regblock HKEY_CURRENT_USER K system { }", Error(1, "unexpected token.")},
        {"an unknown block flag", "fileblock a = b nonsense { }", Error(1, "unexpected token.")},
        {"createzaf on an entry", "fileblock a = b { (x createzaf) }", Error(1, "unexpected token.")},
        {"an entry that is no word", "fileblock a = b { ; }", Error(1, "unexpected token.")},
        {"a missing =", "fileblock a b { }", Error(1, "unexpected token.")},
        {"a bare slash argument", "link a = b /x;", Error(1, "unrecognized token.")},
        {"arguments without ;", "link a = b c", "Error in script file (location unknown): token too long."},
        {"arguments too long", longArgs, Error(1, "token too long.")},
        {"install something else", "install java;", Error(1, "unexpected token.")},
        {"an unknown statement", "copy a b;", Error(1, "unexpected token.")},
        {"a statement that is no word", "\n= x;", Error(2, "unexpected token.")},
        {"fail with no ;", "fail = ;", Error(1, "unexpected token.")},
        {"prompt something else", "prompt colour c;", Error(1, "unexpected token.")},
        {"a multistring without words", "regblock HKEY_CURRENT_USER K { multistring m = ; }",
         Error(1, "unexpected token.")},
        {"an empty key path", "regblock HKEY_CURRENT_USER \"\" created killsub { }", Error(1, "empty key path.")},
        {"a key path empty after substitution", "string k = \"\";\nregblock HKEY_CURRENT_USER $(k) { }",
         Error(2, "empty key path.")},
        // Entry names that would leave the block's folder: fatal at their line.
        {"an entry that climbs out", "fileblock a = C:\\P {\n  ..\\..\\x\n}", Error(2, "refused as a file name: a '.' or '..' part.")},
        {"an entry with flags that climbs out", "fileblock a = C:\\P { (..\\x persistent) }",
         Error(1, "refused as a file name: a '.' or '..' part.")},
        {"an entry in a stream", "fileblock a = C:\\P { a.txt:ads }", Error(1, "refused as a file name: a drive or a stream (':').")},
        {"an entry on a drive", "fileblock a = C:\\P { C:x }", Error(1, "refused as a file name: a drive or a stream (':').")},
        {"an entry with a trailing dot", "fileblock a = C:\\P { x. }", Error(1, "refused as a file name: a part ending in a dot or a blank.")},
        {"an entry with a trailing blank", "fileblock a = C:\\P { \"x \" }", Error(1, "refused as a file name: a part ending in a dot or a blank.")},
        {"a device entry", "fileblock a = C:\\P { nul.txt }", Error(1, "refused as a file name: a device name.")},
        {"a device entry from a symbol", "string n = COM1;\nfileblock a = C:\\P {\n $(n) }", Error(3, "refused as a file name: a device name.")},
        // A missing ';' is told at the line where the statement ends.
        {"a missing ; before the next line", "string s = v\n\ndword d = 1;", Error(1, "unexpected token.")},
        {"a missing ; at the end of the input", "\nuninstallfile x", Error(2, "unexpected token.")},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        ScriptFixture files({{"i.scr", c.text}});
        ScriptedUi ui;
        CHECK(Parse(c.text) == c.expect);
    }
}

// The script checker goes on after a fatal error: a value read before it
// must not stay allocated.
TEST_CASE("a script error leaves none of the values being read allocated") {
    struct Case {
        const char* name;
        const char* text;
        std::string expect;
    };
    const Case cases[] = {
        {"a string without ;", "string s = value x;", Error(1, "unexpected token.")},
        {"a string named like a dword", "dword s = 1;\nstring s = v;",
         "Redeclaration of symbol s using differing type."},
        {"a dword named like a string", "string d = v;\ndword d = 2;",
         "Redeclaration of symbol d using differing type."},
        {"an uninstall file without ;", "uninstallfile u.dat x;", Error(1, "unexpected token.")},
        {"a registry string without ;", "regblock HKEY_CURRENT_USER K { string v = text x }",
         Error(1, "unexpected token.")},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        uint32_t before = KMemLiveBlocks();
        {
            ScriptFixture files({{"i.scr", c.text}});
            ScriptedUi ui;
            CHECK(Parse(c.text) == c.expect);
        }
        CHECK(KMemLiveBlocks() == before);
    }
}

TEST_CASE("fail and prompt end the run") {
    SUBCASE("fail without a message is silent") {
        ScriptFixture files({{"i.scr", "fail; string never = x;"}});
        ScriptedUi ui;
        CHECK(Parse("") == "ok 0");
        CHECK(ui.boxes().empty());
        CHECK(findSymbol("never") == nullptr);
    }
    SUBCASE("fail with a message shows it, a percent sign as it stands") {
        ScriptFixture files({{"i.scr", "fail \"Not here: 100%s\";"}});
        ScriptedUi ui;
        CHECK(Parse("") == "ok 0");
        REQUIRE(ui.boxes().size() == 1);
        CHECK(ui.boxes()[0].caption == "The installation failed.");
        CHECK(ui.boxes()[0].text == "Not here: 100%s");
    }
    SUBCASE("prompt directory defines the chosen directory") {
        ScriptFixture files({{"i.scr", "prompt directory Dir; string after = $(dir);"}});
        DirectoryPrompt old = std::exchange(scriptSeams.directoryPrompt, ChooseFixed);
        CHECK(Parse("") == "ok 1");
        scriptSeams.directoryPrompt = old;
        SYMBOL* s = findSymbol("after");
        REQUIRE(s);
        CHECK(std::string(static_cast<const char*>(s->value)) == "C:\\Chosen");
    }
    SUBCASE("a cancelled prompt stops, offering the default for a symbol without text") {
        ScriptFixture files({{"i.scr", "prompt directory dir; string never = x;"}});
        DirectoryPrompt old = std::exchange(scriptSeams.directoryPrompt, ChooseCancel);
        CHECK(Parse("") == "ok 0");
        scriptSeams.directoryPrompt = old;
        CHECK(lastInitial == "C:\\Programme\\Korvanith");
        CHECK(findSymbol("never") == nullptr);
    }
    SUBCASE("without a preset: the built-in product's directory, another product's under Program Files") {
        struct Case {
            const char* statement;
            std::string initial;
        } cases[] = {
            {"", "C:\\Programme\\Korvanith"},
            {"uninstaller \"korvanith orlix editor\" { name = \"Korvanith Orlix Editor 2.6\"; }",
             "C:\\Programme\\Korvanith"},
#ifdef _WIN32
            {"uninstaller \"Thornfield Atlas\" { name = \"Thornfield Atlas 1.0\"; }", "Program Files\\Thornfield Atlas"},
#else
            {"uninstaller \"Thornfield Atlas\" { name = \"Thornfield Atlas 1.0\"; }",
             "C:\\Program Files\\Thornfield Atlas"},
#endif
        };
        for (const Case& c : cases) {
            CAPTURE(c.statement);
            ResetSetupProduct();
            ScriptFixture files({{"i.scr", std::string(c.statement) + "\nprompt directory dir;"}});
            DirectoryPrompt old = std::exchange(scriptSeams.directoryPrompt, ChooseCancel);
            lastInitial.clear();
            CHECK(Parse("") == "ok 0");
            scriptSeams.directoryPrompt = old;
            // Under Windows the folder is the system's ProgramFilesDir.
            CHECK(lastInitial.size() >= c.initial.size());
            CHECK(lastInitial.compare(lastInitial.size() - c.initial.size(), std::string::npos, c.initial) == 0);
            std::string other = OtherProductText(IDS_INSTALLING);
            CHECK(other == (std::string(c.statement).find("Thornfield") != std::string::npos
                                ? "Installing Thornfield Atlas 1.0..."
                                : ""));
        }
        ResetSetupProduct();
    }
    SUBCASE("prompt directory for an integer symbol") {
        ScriptFixture files({{"i.scr", "dword dir = 3;\nprompt directory dir;"}});
        DirectoryPrompt old = std::exchange(scriptSeams.directoryPrompt, ChooseFixed);
        CHECK(Parse("") == "Redeclaration of symbol dir using differing type.");
        scriptSeams.directoryPrompt = old;
    }
    SUBCASE("prompt directx: 6 yes, 7 no, 2 stops") {
        const struct {
            int answer;
            const char* result;
            const char* value;
        } cases[] = {{6, "ok 1", "yes"}, {7, "ok 1", "no"}, {2, "ok 0", nullptr}};
        for (const auto& c : cases) {
            CAPTURE(c.answer);
            ScriptFixture files({{"i.scr", "prompt directx dx;"}});
            ScriptedUi ui({c.answer});
            CHECK(Parse("") == c.result);
            SYMBOL* s = findSymbol("dx");
            if (c.value) {
                REQUIRE(s);
                CHECK(std::string(static_cast<const char*>(s->value)) == c.value);
            } else {
                CHECK(s == nullptr);
            }
        }
    }
}

TEST_CASE("closeAll rolls the run back before the fatal error") {
    ScriptFixture files({{"i.scr", "fileblock a = b { x }\n= bad"}});
    std::vector<std::string> log;
    IScriptParser* p = nullptr;
    InstallRun run;
    std::string text = FatalTextOf([&] {
        p = new IScriptParser("i.scr", &run);
        run.list.Add(new LogItem(&log, "one"));
        run.list.Add(new LogItem(&log, "two"));
        run.list.DoNext(run);
        run.list.DoNext(run);
        p->run();
    });
    CHECK(text == Error(2, "unexpected token."));
    CHECK(log == std::vector<std::string>{"do:one", "do:two", "undo:two", "undo:one"});
    CHECK(p->plan().fileBlocks == nullptr);
    delete p;
}

TEST_CASE("the iscript and install actions") {
    std::string dir = InstallScratch("iscript_actions");
    std::string script = "fileblock \"" + dir + "\" = \"" + dir + "\\out\" { a.txt }\nuninstallfile \"" + dir + "\\un.dat\";\n";
    PutFile(dir + "\\a.txt", "a");
    ScriptFixture files({{"read.scr", script}, {"fail.scr", "fail;"}});
    ScriptedUi ui;
    CHECK(RunIScript("read.scr", false) == 1);
    CHECK_FALSE(PathIsDir(dir + "\\out"));  // iscript records only
    CHECK(RunIScript("fail.scr", true) == 0);
    CHECK_FALSE(PathIsFile(dir + "\\un.dat"));
    CHECK(RunIScript("read.scr", true) == 1);
    CHECK(GetFile(dir + "\\out\\a.txt") == "a");
    CHECK(IsUninstallDataFile((dir + "\\un.dat").c_str()));
    RemoveTree(dir);
}

// The checker's message for an unknown statement: the error observer hears
// every statement of the table; and each word of the table is one the
// reader takes (the error of its own reader comes instead).
namespace {
std::string heardExpected;
void HearExpected(const char*, int, const char*, const char*, const char* wanted, int, int) {
    heardExpected = wanted ? wanted : "-";
}
}  // namespace

TEST_CASE("an unknown statement is told every statement the reader knows") {
    scriptSeams.errorObserver = HearExpected;
    {
        ScriptFixture files({{"i.scr", "copy a b;"}});
        CHECK(Parse("") == Error(1, "unexpected token."));
    }
    CHECK(heardExpected ==
          "a statement (fileblock, regblock, link, string, dword, prompt, uninstallfile, uninstaller, install, fail)");
    for (size_t i = 0; i < IScriptParser::kStatementCount; ++i) {
        const char* word = IScriptParser::kStatements[i].word;
        CAPTURE(std::string(word));
        ScriptFixture files({{"i.scr", std::string(word) + " ;"}});
        ScriptedUi ui;
        heardExpected.clear();
        Parse("");
        CHECK(heardExpected != IScriptParser::expectedStatement());
    }
    scriptSeams.errorObserver = nullptr;
}
