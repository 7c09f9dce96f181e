// The if statement of both script languages: a parenthesised condition of
// any number of "not" words and one test, then a block that is read when the
// condition holds and skipped (without expansion or includes) when not.
#include <cctype>
#include <cstring>

#include "setup/install/file_util.h"
#include "setup/script/script_reader.h"
#include "setup/script/seams.h"
#include "setup/script/stable.h"

// The installed DirectX level (conditions_win.cpp; 0 on the host).
int SystemDirectXLevel();

static void Lower(char* s) {
    for (; *s; ++s) *s = static_cast<char>(tolower(static_cast<unsigned char>(*s)));
}

static bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    }
    return *a == *b;
}

bool ScriptReader::evalCondition() {
    expect('(');
    char word[SCRIPT_WORD];
    bool negate = false;
    expectToken(TOKEN_WORD, word, sizeof word);
    Lower(word);
    while (strcmp(word, "not") == 0) {
        negate = !negate;
        expectToken(TOKEN_WORD, word, sizeof word);
        Lower(word);
    }
    bool result;
    if (strcmp(word, "defined") == 0) {
        char name[SCRIPT_WORD];
        expectToken(TOKEN_WORD, name, sizeof name);
        expect(')');
        result = findSymbol(name) != nullptr;
    } else if (strcmp(word, "equal") == 0 || strcmp(word, "equali") == 0) {
        char a[SCRIPT_WORD], b[SCRIPT_WORD];
        expectToken(TOKEN_WORD, a, sizeof a);
        expectToken(TOKEN_WORD, b, sizeof b);
        expect(')');
        result = word[5] ? EqualNoCase(a, b) : strcmp(a, b) == 0;
    } else if (strcmp(word, "exists") == 0) {
        char kind[SCRIPT_WORD], path[SCRIPT_WORD];
        expectToken(TOKEN_WORD, kind, sizeof kind);
        Lower(kind);
        bool file = strcmp(kind, "file") == 0;
        if (!file && strcmp(kind, "dir") != 0) scriptError("unexpected token.");
        expectToken(TOKEN_WORD, path, sizeof path);
        result = file ? FileExists(path) : DirExists(path);
        expect(')');
    } else if (strcmp(word, "dxmin") == 0 || strcmp(word, "dxmax") == 0) {
        int32_t wanted = readInteger();
        expect(')');
        int level = scriptSeams.directXLevel ? scriptSeams.directXLevel() : SystemDirectXLevel();
        result = word[2] == 'm' && word[3] == 'i' ? level >= wanted : level <= wanted;
    } else if (strcmp(word, "true") == 0 || strcmp(word, "false") == 0) {
        expect(')');
        result = word[0] == 't';
    } else {
        scriptError("unexpected token.");
    }
    return negate ? !result : result;
}

int ScriptReader::ifStatement() {
    if (!current) return 0;
    NestingGuard guard(ifNesting);
    if (ifNesting > SCRIPT_IF_NESTING) scriptError("unexpected token.");
    if (!evalCondition()) {
        skipBlock();
        return 1;
    }
    expect('{');
    char token[SCRIPT_WORD];
    for (;;) {
        int kind = getToken(token, sizeof token);
        if (kind == '}') return 1;
        if (kind == TOKEN_STOP) return 0;  // an include failed, as in run()
        int result = kind == TOKEN_WORD && EqualNoCase(token, "if") ? ifStatement() : handleStatement(kind, token);
        if (!result) return 0;
        // The input ended inside the block: a handler that let that pass
        // would be handed the end again and again.
        if (kind == TOKEN_END) scriptError("unexpected token.");
    }
}
