// The script reader: words, quotes, comments, lines, substitutions,
// includes, the typed reading helpers and the file cache.
#include <doctest/doctest.h>

#include <cstring>
#include <string>

#include "kelda/core/kfile.h"
#include "kelda/core/kmem.h"
#include "kelda/core/os.h"
#include "kelda/core/zafapi.h"
#include "setup/base/state.h"
#include "setup/install/file_util.h"
#include "setup/install/reg_helpers.h"
#include "setup/script/script_reader.h"
#include "setup/script/seams.h"
#include "setup/script/stable.h"
#include "tests/support/setup_support.h"
#include "tests/support/script_support.h"

// Feeds small scripts to the reader and compares the outcome as one string: the words joined by
// "|", then " -> " and the result of the run, or the text of the fatal error that ended it. The
// broad cases are rows of a table, and each row gets a fresh fixture, so symbols and files are set
// up anew before the script runs. Later tests call the reading helpers and the file cache
// directly, where FatalTextOf turns a fatal error into text to compare. Tests that touch the
// registry, the error observer or the setup archive change state outside the fixture and put it
// back at their end.
static std::string Error(int line, const char* message) {
    return std::string("Error in script file t.scr, line ") + std::to_string(line) + ": " + message;
}

TEST_CASE("the lexer's words, single characters and fatal errors") {
    struct Case {
        const char* name;
        std::string text;
        std::string expect;
    };
    const std::string w259(259, 'w'), w260(260, 'w');
    const Case cases[] = {
        {"a comment runs to the line end", "a//comment\nb", "a|b -> 1"},
        {"a single slash", "a/b", Error(1, "unrecognized token.")},
        {"quotes group blanks into one word", "\"two words\" x", "two words|x -> 1"},
        {"an open quote ends at the line end", "\"open quote\nb", "open quote|b -> 1"},
        {"quotes anywhere in a word", "C:\\\"Program Files\"\\x", "C:\\Program Files\\x -> 1"},
        {"an empty quoted word", "\"\" x", "|x -> 1"},
        {"single characters", "x=(a,b);{}", "x|=|(|a|,|b|)|;|{|} -> 1"},
        {"word characters", "C:\\a.b_c-d", "C:\\a.b_c-d -> 1"},
        {"259 characters are a word", w259, w259 + " -> 1"},
        {"260 characters are too long", w260, Error(1, "token too long.")},
        {"a character from 128 up outside quotes", "a \x80", Error(1, "unrecognized token.")},
        {"a character from 128 up inside quotes", "\"a\xE9\"", "a\xE9 -> 1"},
        {"a character that starts no token", "a #", Error(1, "unrecognized token.")},
        {"line feeds count lines", "a\n\nb\n  /x", Error(4, "unrecognized token.")},
        {"carriage returns do not", "a\r\nb\r\r\n/x", Error(3, "unrecognized token.")},
        {"a lone carriage return is stepped over", "a\rb", "ab -> 1"},
        {"$ inside quotes is a character", "\"$(x)\"", "$(x) -> 1"},
        {"the end-of-file character ends the input", "a \x1A b", "a -> 1"},
        {"empty input", "", " -> 1"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        ScriptFixture files({{"t.scr", c.text}});
        CHECK(RunScript("t.scr") == c.expect);
    }
}

TEST_CASE("symbol substitution") {
    struct Case {
        const char* name;
        std::string text;
        std::string expect;
    };
    // A substituted value becomes part of the current word and is not read again as script, so
    // blanks in it do not split the word. A double quote, line feed or carriage return in a value
    // is refused with an error. The runs of 5000 characters must end in the same plain error as a
    // run of two.
    const Case cases[] = {
        {"a string continues the word", "$(dir)\\x.exe", "C:\\Games\\x.exe -> 1"},
        {"names are lower-cased", "$(DIR)\\x.exe", "C:\\Games\\x.exe -> 1"},
        {"inside a word", "at$(dir)", "atC:\\Games -> 1"},
        {"a value with blanks stays one word", "$(spaced) y", "C:\\Program Files|y -> 1"},
        {"an integer", "n$(count)", "n-5 -> 1"},
        {"an unknown symbol", "$(nothing)", Error(1, "undefined symbol (nothing).")},
        {"a symbol without a value", "$(empty)", Error(1, "undefined symbol (empty).")},
        {"an object symbol", "$(button)", Error(1, "cannot reference the specified type.")},
        {"an unknown type", "$(odd)", Error(1, "unrecognized symbol type.")},
        {"$ before another token", "$x y", Error(1, "unexpected token.")},
        {"no closing parenthesis", "$(dir x y", Error(1, "unexpected token.")},
        {"a value with a double quote", "\n$(quote) rest", Error(2, "unexpected token.")},
        {"a value with a line feed", "$(lines)", Error(1, "unexpected token.")},
        {"a value with a carriage return", "$(cr)", Error(1, "unexpected token.")},
        {"$ after $", "$$(dir) x", Error(1, "unexpected token.")},
        {"a long run of $", std::string(5000, '$') + "(dir) x", Error(1, "unexpected token.")},
        {"a long run of @", std::string(5000, '@') + "t.scr x", Error(1, "unexpected token.")},
        {"a substitution leaves the line count alone", "\n$(count)\n/x", Error(3, "unrecognized token.")},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        ScriptFixture files({{"t.scr", c.text}});
        DefineString("dir", "C:\\Games");
        DefineString("spaced", "C:\\Program Files");
        // Pasted into a script as text, this value would close a quote and start a new statement,
        // so it shows that the reader refuses the value instead of splitting it into tokens.
        DefineString("quote", "a\" ; evil \"b");
        DefineString("lines", "a\nstatement");
        DefineString("cr", "a\rb");
        DefineInteger("count", -5);
        // Writable arrays, because a string literal cannot be passed where a plain char pointer is
        // wanted.
        char empty[] = "empty", button[] = "button", odd[] = "odd";
        declareSymbol(empty, SYM_STRING, nullptr);
        declareSymbol(button, SYM_BUTTON, KMemAlloc(8, "test", __LINE__, KMEM_ZERO));
        // Type 7 stands for a type the reader does not know. The value is set by hand and must not
        // be null, otherwise the case would end in "undefined symbol", as the one for "empty"
        // does, before the type mattered.
        declareSymbol(odd, 7, nullptr)->value = KMemAlloc(4, "test", __LINE__, KMEM_ZERO);
        CHECK(RunScript("t.scr") == c.expect);
        SymTabFind(symbolTable, "odd")->type = SYM_STRING;  // so that it can be freed
    }
}

TEST_CASE("registry substitution") {
    const char* key = "Software\\KvoeTests\\Script";
    // Clears what an interrupted earlier run may have left, so that the values below are the only
    // ones under the key.
    RegDeleteTree(REG_ROOT_CURRENT_USER, key);
    REGKEY k = RegCreate(REG_ROOT_CURRENT_USER, key);
    REQUIRE(k);
    // Stored as the four bytes of a DWORD and expected back as "-7", so the reader must print the
    // value as signed; unsigned it would be 4294967289.
    int32_t minus7 = -7;
    const unsigned char bytes[] = {1, 2, 3};
    RegSetValue(k, "Str", REGTYPE_SZ, "C:\\Reg Path", 0);
    RegSetValue(k, "Num", REGTYPE_DWORD, &minus7, 4);
    RegSetValue(k, "Bin", REGTYPE_BINARY, bytes, 3);
    // The literal holds a, NUL, b, NUL and the NUL the compiler adds, five bytes in all, which
    // gives the list its closing double NUL.
    RegSetValue(k, "Multi", REGTYPE_MULTI_SZ, "a\0b\0", 5);
    RegSetValue(k, "Quote", REGTYPE_SZ, "x\" y", 0);
    RegSetValue(k, "Line", REGTYPE_SZ, "x\ny", 0);
    RegClose(k);

    struct Case {
        const char* name;
        std::string text;
        std::string expect;
    };
    // The form takes three words: root, key and value name. Something that cannot be found yields
    // the word "Invalid" and the script goes on, and so does a root name in the wrong case, since
    // roots are compared exactly. A value that exists but has an unusable type or content is
    // fatal. With two words, the closing brace arrives where the value name is due.
    const Case cases[] = {
        {"a string value", "${HKEY_CURRENT_USER Software\\KvoeTests\\Script Str}\\x", "C:\\Reg Path\\x -> 1"},
        {"a DWORD value", "${HKEY_CURRENT_USER Software\\KvoeTests\\Script Num}", "-7 -> 1"},
        {"a missing key", "${HKEY_LOCAL_MACHINE Software\\Nothing Value}", "Invalid -> 1"},
        {"a missing value", "${HKEY_CURRENT_USER Software\\KvoeTests\\Script None}", "Invalid -> 1"},
        {"a root name in lower case", "${hkey_current_user Software\\KvoeTests\\Script Str}", "Invalid -> 1"},
        {"a binary value", "${HKEY_CURRENT_USER Software\\KvoeTests\\Script Bin}",
         Error(1, "cannot reference the specified type.")},
        {"another type", "${HKEY_CURRENT_USER Software\\KvoeTests\\Script Multi}",
         Error(1, "unrecognized registry type.")},
        {"a value with a double quote", "${HKEY_CURRENT_USER Software\\KvoeTests\\Script Quote}",
         Error(1, "unexpected token.")},
        {"a value with a line feed", "${HKEY_CURRENT_USER Software\\KvoeTests\\Script Line}",
         Error(1, "unexpected token.")},
        {"two words only", "${HKEY_CURRENT_USER Software} x", Error(1, "unexpected token.")},
        {"an error at the very end of the input has no location", "${HKEY_CURRENT_USER Software",
         "Error in script file (location unknown): unexpected token."},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        ScriptFixture files({{"t.scr", c.text}});
        CHECK(RunScript("t.scr") == c.expect);
    }
    CHECK(RegDeleteTree(REG_ROOT_CURRENT_USER, key));
}

TEST_CASE("includes") {
    SUBCASE("an included file is read in place and counts its own lines") {
        ScriptFixture files({{"t.scr", "a\n@inc.scr b\nc\n/x"}, {"inc.scr", "x\ny\n"}});
        CHECK(RunScript("t.scr") == Error(4, "unrecognized token."));
        files.addFile("u.scr", "a\n@inc.scr b\nc");
        CHECK(RunScript("u.scr") == "a|x|y|b|c -> 1");
    }
    SUBCASE("an error inside an included file names that file and line") {
        ScriptFixture files({{"t.scr", "a\n\n@inc.scr"}, {"inc.scr", "x\n\n/ x"}});
        CHECK(RunScript("t.scr") == "Error in script file inc.scr, line 3: unrecognized token.");
    }
    SUBCASE("a missing include stops the run without a message") {
        ScriptFixture files({{"t.scr", "a @none.scr b"}});
        CHECK(RunScript("t.scr") == "a -> 0");
    }
    SUBCASE("a missing script file makes run fail at once") {
        ScriptFixture files;
        CHECK(RunScript("none.scr") == " -> 0");
    }
    SUBCASE("16 sources open at once are fine, a 17th fails like a missing file") {
        ScriptFixture files;
        for (int i = 1; i <= 17; ++i) {
            // Words after each include keep the including file open.
            std::string text = "w" + std::to_string(i);
            if (i < 17) text += " @f" + std::to_string(i + 1) + ".scr e" + std::to_string(i);
            files.addFile("f" + std::to_string(i) + ".scr", text);
        }
        // With 17 files the last include fails, so w1 to w16 are read and none of the e words,
        // which come after the includes. Once f16.scr no longer includes anything, the files end
        // from the inside out and the e words follow from e15 down to e1.
        std::string sixteen, back;
        for (int i = 1; i <= 16; ++i) sixteen += (i > 1 ? "|w" : "w") + std::to_string(i);
        for (int i = 15; i >= 1; --i) back += "|e" + std::to_string(i);
        CHECK(RunScript("f1.scr") == sixteen + " -> 0");
        files.addFile("f16.scr", "w16");
        // f16.scr is still cached from the first run; without this the second run would read the
        // old text and fail again.
        rc_free_all();
        CHECK(RunScript("f1.scr") == sixteen + back + " -> 1");
    }
    SUBCASE("a file that includes itself at its end stops like a missing file") {
        // The include is the last thing in loop.scr, so the including file does not stay open and
        // the limit of 16 open sources never applies. The total number of opens ends the loop
        // instead: t.scr takes one, which leaves SCRIPT_OPENS - 1 for loop.scr, each giving one x.
        ScriptFixture files({{"t.scr", "a @loop.scr"}, {"loop.scr", "x @loop.scr"}});
        std::string xs;
        for (int i = 0; i < SCRIPT_OPENS - 1; ++i) xs += "|x";
        CHECK(RunScript("t.scr") == "a" + xs + " -> 0");
    }
    SUBCASE("a large file that includes itself stops when the text read reaches its bound") {
        // 64 KiB a time: 64 of them fill the bound.
        std::string big = "x " + std::string(64 * 1024 - 12, ' ') + " @loop.scr";
        REQUIRE(big.size() == 64 * 1024);
        ScriptFixture files({{"t.scr", "a @loop.scr"}, {"loop.scr", big}});
        std::string xs;
        // t.scr's own 11 bytes count too, so the 64th copy would go past the bound and 63 words x
        // are expected.
        for (int i = 0; i < SCRIPT_OPEN_BYTES / (64 * 1024) - 1; ++i) xs += "|x";
        CHECK(RunScript("t.scr") == "a" + xs + " -> 0");
    }
    SUBCASE("a file is read once and then served from the cache") {
        ScriptFixture files({{"t.scr", "@inc.scr @inc.scr"}, {"inc.scr", "x"}});
        CHECK(RunScript("t.scr") == "x|x -> 1");
        CHECK(files.reads() == std::vector<std::string>{"t.scr", "inc.scr"});
    }
}

namespace {
// A reader on a text for calling the reading helpers directly.
struct TextReader {
    // Must stay before the reader: members are built in the order of declaration, and t.scr has to
    // exist when the reader is made for it.
    ScriptFixture files;
    RecordingReader reader;
    explicit TextReader(const std::string& text) : files({{"t.scr", text}}), reader("t.scr") {}
};
}  // namespace

TEST_CASE("readInteger") {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Digits are read up to the first character that does not fit, so "12abc" is 12, and a word
    // without usable digits is 0 rather than an error. "0xffffffff" fills all 32 bits and comes
    // out as -1.
    const Case cases[] = {
        {"0x10", 16}, {"0X1F", 31}, {"10", 10}, {"-5", -5}, {"abc", 0},
        {"12abc", 12}, {"0xffffffff", -1}, {"0x", 0}, {"x12", 0},
    };
    for (const Case& c : cases) {
        CAPTURE(c.text);
        TextReader t(c.text);
        CHECK(t.reader.readInteger() == c.value);
    }
    TextReader notWord("( 1");
    // Text that is no number gives 0, but a token that is not a word at all is fatal.
    CHECK(FatalTextOf([&] { notWord.reader.readInteger(); }) == Error(1, "unexpected token."));
}

TEST_CASE("readWordList") {
    auto list = [](const char* text) {
        TextReader t(text);
        return FatalTextOf([&] {
            char* words = t.reader.readWordList();
            std::string joined;
            // The list is one block with a NUL after each word and an empty word at its end, so
            // the step is the word's length plus one.
            for (const char* w = words; *w; w += strlen(w) + 1) joined += std::string(w) + "|";
            KMemFree(words, "test", __LINE__, 0);
            // FatalTextOf hands back the text of a fatal error, so the good result is thrown as
            // one too. Success and failure then reach the caller as the same kind of string. The
            // list is freed before the throw, which would skip anything after it.
            throw FatalUnwind{true, joined};
        });
    };
    CHECK(list("a b, \"c d\" = (e);") == "a|b|,|c d|=|(|e|)|");
    CHECK(list("a;") == "a|");
    CHECK(list("; a") == Error(1, "unexpected token."));
    CHECK(list("a b") == "Error in script file (location unknown): token too long.");  // the input ended
    std::string big;
    // A word of 200 characters takes 201 bytes with its NUL, so 25 of them need 5025 bytes and
    // overflow the list. The 20 words below need 4080 and fit.
    for (int i = 0; i < 25; ++i) big += std::string(200, 'a' + i) + " ";  // 25 x 201 bytes
    CHECK(list((big + ";").c_str()) == Error(1, "token too long."));
    std::string fits;
    for (int i = 0; i < 20; ++i) fits += std::string(203, 'a') + " ";   // 20 x 204 = 4080
    // Each joined word is 203 characters and a "|", so the full length of 4080 shows that no word
    // was lost; an error text would be far shorter.
    CHECK(list((fits + ";").c_str()).size() == 20 * 204);
}

TEST_CASE("readWord, expect and a one-character buffer") {
    TextReader t("word ; x y");
    char* w = t.reader.readWord();
    CHECK(std::string(w) == "word");
    // readWord returns allocated memory that the caller has to free.
    KMemFree(w, "test", __LINE__, 0);
    t.reader.expect(';');
    CHECK(FatalTextOf([&] { t.reader.expect(';'); }) == Error(1, "unexpected token."));
    TextReader small(";");
    char one[1];
    // Even a single character needs two bytes, one of them for the NUL.
    CHECK(FatalTextOf([&] { small.reader.getToken(one, 1); }) == Error(1, "token too long."));
}

// What the packer's check hears of an error: the place (a missing ';' at
// the end of its statement's line), the token found and its line, a quote
// the line end closed, and the byte that starts no token.
namespace {
// The observer is a plain function and cannot capture anything, so it leaves what it heard here
// for the test to compare.
std::string heard;
void Hear(const char* file, int line, const char* message, const char* found, const char* expected, int foundLine,
          int openQuoteLine) {
    heard = std::string(file ? file : "-") + ":" + std::to_string(line) + " " + message + " found " + found +
            " expected " + (expected ? expected : "-") + " foundLine " + std::to_string(foundLine) + " quote " +
            std::to_string(openQuoteLine);
}
}  // namespace

TEST_CASE("the error observer hears the statement's line, the open quote and the byte") {
    struct Case {
        const char* name;
        std::string text;
        std::string fatal, heard;
    };
    const Case cases[] = {
        {"a missing ; is told at the statement's end", "a = b\n\nc ;", Error(1, "unexpected token."),
         "t.scr:1 unexpected token. found 'c' expected ';' foundLine 3 quote 0"},
        {"a missing ; at the end of the input", "\na = b", Error(2, "unexpected token."),
         "t.scr:2 unexpected token. found the end of the file expected ';' foundLine 0 quote 0"},
        {"a missing ; before an include", "a = b @inc.scr", Error(1, "unexpected token."),
         "t.scr:1 unexpected token. found 'c' expected ';' foundLine 0 quote 0"},
        {"a missing ; before an include that is not the last", "a = b @inc.scr\n;", Error(1, "unexpected token."),
         "t.scr:1 unexpected token. found 'c' expected ';' foundLine 0 quote 0"},
        {"a missing ; before an empty include that ends the input", "a = b @e.scr", Error(1, "unexpected token."),
         "t.scr:1 unexpected token. found the end of the file expected ';' foundLine 0 quote 0"},
        {"an unterminated string", "a = \"b;\nc ;", Error(1, "unexpected token."),
         "t.scr:1 unexpected token. found 'c' expected ';' foundLine 2 quote 1"},
        {"a quote closed by the line end long before", "a = \"b\n;\n\n\nx = y z", Error(5, "unexpected token."),
         "t.scr:5 unexpected token. found 'z' expected ';' foundLine 5 quote 0"},
        {"a byte-order mark", "\xEF\xBB\xBF" "a = b;", Error(1, "unrecognized token."),
         "t.scr:1 unrecognized token. found the byte 0xEF expected - foundLine 0 quote 0"},
        {"an unknown character", "a = b;\n#", Error(2, "unrecognized token."),
         "t.scr:2 unrecognized token. found '#' expected - foundLine 0 quote 0"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        ScriptFixture files({{"t.scr", c.text}, {"inc.scr", "\n\nc ;"}, {"e.scr", ""}});
        heard.clear();
        scriptSeams.errorObserver = Hear;
        RecordingReader reader("t.scr");
        std::string fatal = FatalTextOf([&] {
            char w[SCRIPT_WORD];
            // A tiny grammar is enough: after "=" one word and a ';' must follow, and other tokens
            // are passed over. The errors therefore come from expect, or from getToken when a byte
            // starts no token.
            while (reader.getToken(w, sizeof w) != TOKEN_END) {
                if (strcmp(w, "=") == 0) {
                    reader.expectToken(TOKEN_WORD, w, sizeof w);
                    reader.expect(';');
                }
            }
        });
        // The seam is shared by the whole program, so the observer is taken out before later tests
        // raise errors of their own.
        scriptSeams.errorObserver = nullptr;
        CHECK(fatal == c.fatal);
        CHECK(heard == c.heard);
    }
}

TEST_CASE("a fatal script error closes the sources first") {
    ScriptFixture files({{"t.scr", "a @inc.scr"}, {"inc.scr", "/ x"}});
    RecordingReader reader("t.scr");
    CHECK(FatalTextOf([&] { reader.run(); }) == "Error in script file inc.scr, line 1: unrecognized token.");
    // One call closes both t.scr and inc.scr. The message still names inc.scr and its line, so the
    // place has to be noted before the sources close; the late error below finds no open source
    // and has no location.
    CHECK(reader.closeAllCalls == 1);
    CHECK(reader.atEnd());
    CHECK(FatalTextOf([&] { reader.scriptError("late."); }) == "Error in script file (location unknown): late.");
}

TEST_CASE("the file cache") {
    ScriptFixture files({{"dir\\a.txt", "alpha"}, {"b.txt", ""}});
    // Starts at a value no file here has, so the checks show that rc_load wrote the size.
    uint32_t size = 99;
    const char* a = static_cast<const char*>(rc_load("dir\\a.txt", &size));
    REQUIRE(a);
    CHECK(std::string(a) == "alpha");
    CHECK(size == 5);
    CHECK(rc_load("dir\\a.txt", &size) == a);  // the same entry
    CHECK(rc_owns(a));
    // Ownership goes by the start address of an entry, not by any address inside it.
    CHECK_FALSE(rc_owns(a + 1));
    const char* b = static_cast<const char*>(rc_load("b.txt", &size));
    REQUIRE(b);  // an empty file is a file
    CHECK(size == 0);
    CHECK(rc_load("missing.txt", &size) == nullptr);
    // The second load of a.txt is not in the list, because the cache answered it.
    CHECK(files.reads() == std::vector<std::string>{"dir\\a.txt", "b.txt", "missing.txt"});
    rc_free_all();
    CHECK_FALSE(rc_owns(a));
}

TEST_CASE("scripts and includes read from the setup archive") {
    char path[PATH_BUFFER];
    REQUIRE(KOsFullPath("script_test.zaf", path, sizeof path));
    HZAFAPI zaf = ZafApiBegin(path, ZAFAPI_CREATE, 16);
    REQUIRE(zaf != ZAFAPI_FAILED);
    const std::string main = "a @setupdat\\inc.scr b\n", inc = "x\ny";
    // One file is packed and enciphered and the other is stored as it is, so the include has to
    // work across both kinds.
    REQUIRE(ZafApiPut(zaf, "setupdat\\main.scr", ZAFAPI_IMPLODE | ZAFAPI_ENCIPHER, main.data(),
                      static_cast<uint32_t>(main.size())));
    REQUIRE(ZafApiPut(zaf, "setupdat\\inc.scr", 0, inc.data(), static_cast<uint32_t>(inc.size())));
    REQUIRE(ZafApiFinish(zaf, nullptr));
    REQUIRE(KFileArchiveOpen(path, 0, &setupArchive));
    CHECK(RunScript("setupdat\\main.scr") == "a|x|y|b -> 1");
    uint32_t size = 0;
    const char* text = static_cast<const char*>(rc_load("setupdat\\inc.scr", &size));
    REQUIRE(text);
    CHECK(std::string(text) == inc);  // NUL-terminated
    CHECK(size == inc.size());
    CHECK(rc_load("setupdat\\none.scr", &size) == nullptr);
    // The order matters: the cache is emptied so that no later test is served this archive's
    // files, the global handle is cleared once closed so that nothing reads through it, and the
    // file is deleted last, when the archive no longer holds it open.
    rc_free_all();
    KFileArchiveClose(setupArchive);
    setupArchive = nullptr;
    KOsFileDelete(path);
}
