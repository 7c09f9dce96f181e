// ScriptReader: character level, tokens, substitutions, includes, the typed
// reading helpers and the statement loop; and the archive file cache.
#include "setup/script/script_reader.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/kmem.h"
#include "setup/base/errors.h"
#include "setup/base/reg_read.h"
#include "setup/install/file_util.h"
#include "setup/script/seams.h"
#include "setup/script/stable.h"

static const char kModule[] = "ScriptReader";

ScriptSeams scriptSeams = {nullptr, nullptr, nullptr, nullptr, nullptr};

void ScriptReader::noteObject(const void* object) const {
    if (scriptSeams.objectObserver) scriptSeams.objectObserver(object, currentName(), currentLine());
}

// What expectToken wanted, for the error observer.
static const char* KindText(int kind) {
    switch (kind) {
    case TOKEN_WORD: return "a word";
    case '(': return "'('";
    case ')': return "')'";
    case ',': return "','";
    case ';': return "';'";
    case '=': return "'='";
    case '{': return "'{'";
    case '}': return "'}'";
    default: return nullptr;
    }
}

static bool IsWordChar(int c) {
    if (c >= 128) return false;
    return isalnum(c) || c == '"' || c == '\\' || c == '.' || c == ':' || c == '_' || c == '-' || c == '$';
}

static bool IsSingle(int c) {
    return c == '(' || c == ')' || c == ',' || c == ';' || c == '=' || c == '{' || c == '}';
}

static bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    }
    return *a == *b;
}

static void Lower(char* s) {
    for (; *s; ++s) *s = static_cast<char>(tolower(static_cast<unsigned char>(*s)));
}

static char* Copy(const char* s) {
    size_t n = strlen(s) + 1;
    char* c = static_cast<char*>(KMemAlloc(static_cast<uint32_t>(n), kModule, __LINE__, 0));
    memcpy(c, s, n);
    return c;
}

static void Release(char*& p) {
    if (p) KMemFree(p, kModule, __LINE__, 0);
    p = nullptr;
}

ScriptReader::ScriptReader(const char* fileName)
    : current(nullptr), depth(0), lastChar(0), skipMode(false), opened(0), openedBytes(0), nesting(0), ifNesting(0),
      expected(nullptr), errorLine(0), openQuoteLine(0), tokenLine(0), readSource(nullptr), readName(nullptr),
      readLine(0) {
    errorName[0] = openQuoteName[0] = tokenName[0] = 0;
    memset(sources, 0, sizeof sources);
    lastToken[0] = 0;
    pushSource(fileName);
}

ScriptReader::~ScriptReader() {
    while (!atEnd()) popSource();
    for (ScriptSource& s : sources) {
        Release(s.name);
        Release(s.text);
    }
}

void ScriptReader::closeAll() {
    while (!atEnd()) popSource();
}

bool ScriptReader::pushSource(const char* fileName) {
    if (!fileName || depth >= SCRIPT_SOURCES || opened >= SCRIPT_OPENS) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return false;
    }
    ++opened;
    ScriptSource& slot = sources[depth];
    // The place of the last character read goes with the name it points to.
    if (slot.name && readName == slot.name) {
        readSource = nullptr;
        readName = nullptr;
        readLine = 0;
    }
    Release(slot.name);
    Release(slot.text);
    slot.line = 1;
    slot.position = nullptr;
    uint32_t size = 0;
    const char* data = static_cast<const char*>(rc_load(fileName, &size));
    ++depth;
    if (data && size > SCRIPT_OPEN_BYTES - openedBytes) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        data = nullptr;
    }
    if (!data) {
        current = nullptr;
        return false;
    }
    openedBytes += size;
    slot.name = Copy(fileName);
    slot.text = Copy(data);  // stops at a NUL inside the data, as the text does
    slot.position = slot.text;
    current = &slot;
    return true;
}

void ScriptReader::popSource() {
    if (depth == 0) return;
    --depth;
    current = depth && sources[depth - 1].text ? &sources[depth - 1] : nullptr;
}

int ScriptReader::peekChar() {
    while (depth > 0 && current) {
        unsigned char c = static_cast<unsigned char>(*current->position);
        if (c == '\r') {
            ++current->position;
            continue;
        }
        if (c == 0) {
            popSource();
            continue;
        }
        return c;
    }
    return SCRIPT_EOF;
}

int ScriptReader::nextChar() {
    lastChar = peekChar();
    if (current && *current->position) {
        // Where the last character read lies: the end of the token before
        // the one being read next.
        readSource = current;
        readName = current->name;
        readLine = current->line;
        ++current->position;
        if (lastChar == '\n') ++current->line;
    }
    return lastChar;
}

void ScriptReader::skipSpace() {
    for (;;) {
        int c = peekChar();
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')) return;
        nextChar();
    }
}

void ScriptReader::skipLine() {
    for (;;) {
        if (!current) return;
        int c = nextChar();
        if (c == '\n' || c == SCRIPT_EOF) return;
    }
}


int ScriptReader::getToken(char* buffer, int size) {
    NestingGuard guard(nesting);
    if (nesting > SCRIPT_NESTING) scriptError("unexpected token.");
    for (;;) {
        skipSpace();
        int c = peekChar();
        // Where the token begins (for the message of a missing ';').
        if (current && current->name && nesting == 1) {
            snprintf(tokenName, sizeof tokenName, "%s", current->name);
            tokenLine = current->line;
        } else if (nesting == 1) {
            tokenLine = 0;
        }
        if (c == 0 || c == SCRIPT_EOF) {
            strcpy(lastToken, "the end of the file");
            return TOKEN_END;
        }
        if (c == '$') {
            nextChar();
            if (!skipMode) substitute();
            continue;
        }
        if (IsSingle(c)) {
            if (size) {
                if (size < 2) scriptError("token too long.");
                buffer[0] = static_cast<char>(c);
                buffer[1] = 0;
            }
            snprintf(lastToken, sizeof lastToken, "'%c'", c);
            nextChar();
            return c;
        }
        if (c == '/') {
            nextChar();
            if (peekChar() == '/') {
                skipLine();
                continue;
            }
            scriptError("unrecognized token.");
        }
        if (c == '@') {
            nextChar();
            if (!skipMode) {
                char name[SCRIPT_WORD];
                expectToken(TOKEN_WORD, name, sizeof name);
                if (!pushSource(name)) return TOKEN_STOP;
            }
            continue;
        }
        if (IsWordChar(c)) {
            scanWord(size ? buffer : nullptr, size);
            if (size) snprintf(lastToken, sizeof lastToken, "'%s'", buffer);
            return TOKEN_WORD;
        }
        nextChar();
        snprintf(lastToken, sizeof lastToken, c >= 128 ? "the byte 0x%02X" : "'%c'", c);
        scriptError("unrecognized token.");
    }
}

void ScriptReader::scanWord(char* buffer, int size) {
    bool inQuotes = false;
    int count = 0;
    for (;;) {
        int c = peekChar();
        if (inQuotes) {
            // A quoted word ends at the line end, and with the input.
            if (c == '\n' || !current) {
                if (current && current->name) {
                    snprintf(openQuoteName, sizeof openQuoteName, "%s", current->name);
                    openQuoteLine = current->line;
                }
                break;
            }
        } else if (!IsWordChar(c)) {
            break;
        }
        if (c == '"') {
            nextChar();
            inQuotes = !inQuotes;
            continue;
        }
        if (c == '$' && !inQuotes) {
            nextChar();
            if (!skipMode) substitute();
            continue;
        }
        if (buffer) {
            if (++count >= size) scriptError("token too long.");
            buffer[count - 1] = static_cast<char>(c);
        }
        nextChar();
    }
    if (buffer) buffer[count] = 0;
}

void ScriptReader::insertValue(const char* text, bool quoted) {
    if (!quoted) {
        insertText(text);
        return;
    }
    // A value always stays within its word: a quote or a line break in it
    // would end the quoting and let the rest be read as script.
    if (strpbrk(text, "\"\r\n")) scriptError("unexpected token.");
    size_t n = strlen(text);
    char* quotedText = static_cast<char*>(KMemAlloc(static_cast<uint32_t>(n + 3), kModule, __LINE__, 0));
    quotedText[0] = '"';
    memcpy(quotedText + 1, text, n);
    quotedText[n + 1] = '"';
    quotedText[n + 2] = 0;
    insertText(quotedText);
    KMemFree(quotedText, kModule, __LINE__, 0);
}

void ScriptReader::substitute() {
    char token[SCRIPT_WORD];
    int kind = getToken(token, sizeof token);
    if (kind == '(') {
        char name[SCRIPT_WORD];
        expectToken(TOKEN_WORD, name, sizeof name);
        expect(')');
        Lower(name);
        SYMBOL* symbol = findSymbol(name);
        if (!symbol || !symbol->value) {
            char message[SCRIPT_WORD + 32];
            snprintf(message, sizeof message, "undefined symbol (%s).", name);
            scriptError(message);
        }
        switch (symbol->type) {
        case SYM_STRING:
            insertValue(static_cast<const char*>(symbol->value), true);
            return;
        case SYM_INTEGER: {
            char number[16];
            snprintf(number, sizeof number, "%d", static_cast<int>(*static_cast<int32_t*>(symbol->value)));
            insertValue(number, false);
            return;
        }
        case SYM_BUTTON:
        case SYM_TEXT:
        case SYM_ITEM:
        case SYM_SCREEN:
            scriptError("cannot reference the specified type.");
        default:
            scriptError("unrecognized symbol type.");
        }
    }
    if (kind == '{') {
        substituteRegistry();
        return;
    }
    scriptError("unexpected token.");
}

// ${root key value}: the value's text (a string in quotes, a DWORD as a
// decimal number), "Invalid" when it cannot be read.
void ScriptReader::substituteRegistry() {
    char root[SCRIPT_WORD], key[SCRIPT_WORD], value[SCRIPT_WORD];
    expectToken(TOKEN_WORD, root, sizeof root);
    expectToken(TOKEN_WORD, key, sizeof key);
    expectToken(TOKEN_WORD, value, sizeof value);
    expect('}');
    uint32_t rootKey = RegRootByName(root);
    char data[4096 + 1];
    uint32_t type = 0, size = 4096;
    if (!rootKey || !RegReadValue(rootKey, key, value, &type, data, &size)) {
        insertValue("Invalid", false);
        return;
    }
    if (type == REGTYPE_SZ) {
        data[size < 4096 ? size : 4096] = 0;
        insertValue(data, true);
    } else if (type == REGTYPE_DWORD) {
        int32_t number = 0;
        memcpy(&number, data, 4);
        char text[16];
        snprintf(text, sizeof text, "%d", static_cast<int>(number));
        insertValue(text, false);
    } else if (type == REGTYPE_BINARY) {
        scriptError("cannot reference the specified type.");
    } else {
        scriptError("unrecognized registry type.");
    }
}

void ScriptReader::insertText(const char* text) {
    if (!current || !text) return;
    size_t n = strlen(text), rest = strlen(current->position);
    char* joined = static_cast<char*>(KMemAlloc(static_cast<uint32_t>(n + rest + 1), kModule, __LINE__, 0));
    memcpy(joined, text, n);
    memcpy(joined + n, current->position, rest + 1);
    Release(current->text);
    current->text = joined;
    current->position = joined;
}

int ScriptReader::expectToken(int kind, char* buffer, int size) {
    // The end of the statement, for a missing ';': the last character read
    // (its source is still open: a source is only replaced after an '@').
    char statementEnd[SCRIPT_WORD];
    int statementLine = 0;
    if (kind == ';' && readSource && readName) {
        snprintf(statementEnd, sizeof statementEnd, "%s", readName);
        statementLine = readLine;
    }
    int got = getToken(buffer, size);
    if (got != kind) {
        expected = KindText(kind);
        if (statementLine) {
            snprintf(errorName, sizeof errorName, "%s", statementEnd);
            errorLine = statementLine;
        }
        scriptError("unexpected token.");
    }
    return got;
}

void ScriptReader::expect(int kind) {
    char buffer[SCRIPT_WORD];
    expectToken(kind, buffer, sizeof buffer);
}

char* ScriptReader::readWord() {
    char buffer[SCRIPT_WORD];
    expectToken(TOKEN_WORD, buffer, sizeof buffer);
    return Copy(buffer);
}

int32_t ScriptReader::readInteger() {
    char word[SCRIPT_WORD];
    expectToken(TOKEN_WORD, word, sizeof word);
    // As the C library's %lx and %ld read them; out-of-range decimal
    // numbers are clamped instead of being undefined.
    if (strlen(word) >= 3 && (word[1] == 'x' || word[1] == 'X'))
        return static_cast<int32_t>(static_cast<uint32_t>(strtoul(word, nullptr, 16)));
    long value = strtol(word, nullptr, 10);
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int32_t>(value);
}

char* ScriptReader::readWordList() {
    char list[SCRIPT_LIST];
    char token[SCRIPT_WORD];
    uint32_t used = 0;
    int kind = getToken(token, sizeof token);
    if (kind != TOKEN_WORD) scriptError("unexpected token.");
    while (kind != ';') {
        // Input that ends before the ';' can only run out of room.
        if (kind == TOKEN_END || kind == TOKEN_STOP) scriptError("token too long.");
        size_t n = strlen(token);
        if (used + n + 1 + 1 > sizeof list) scriptError("token too long.");
        memcpy(list + used, token, n + 1);
        used += static_cast<uint32_t>(n + 1);
        kind = getToken(token, sizeof token);
    }
    list[used++] = 0;
    char* copy = static_cast<char*>(KMemAlloc(used, kModule, __LINE__, 0));
    memcpy(copy, list, used);
    return copy;
}

void ScriptReader::skipBlock() {
    expect('{');
    skipMode = true;
    int open = 1;
    while (open > 0) {
        int kind = getToken(nullptr, 0);
        if (kind == '{') ++open;
        if (kind == '}') --open;
        if (kind == TOKEN_END) scriptError("unexpected token.");
    }
    skipMode = false;
}

int ScriptReader::run() {
    if (!current) return 0;
    char token[SCRIPT_WORD];
    for (;;) {
        int kind = getToken(token, sizeof token);
        if (kind == TOKEN_END) return 1;
        if (kind == TOKEN_STOP) return 0;
        int result = kind == TOKEN_WORD && EqualNoCase(token, "if") ? ifStatement() : handleStatement(kind, token);
        if (!result) return 0;
    }
}

void ScriptReader::scriptError(const char* message) {
    skipMode = false;
    const char* file = current ? current->name : nullptr;
    int line = current ? current->line : 0, foundLine = 0;
    if (errorLine) {
        // The token found instead, when it was read from the same file.
        foundLine = tokenLine && tokenName[0] && strcmp(tokenName, errorName) == 0 ? tokenLine : 0;
        file = errorName;
        line = errorLine;
    }
    int quoteLine = 0;
    if (openQuoteLine && file && strcmp(openQuoteName, file) == 0 && (openQuoteLine == line || openQuoteLine + 1 == line))
        quoteLine = openQuoteLine;
    errorLine = 0;
    openQuoteLine = 0;
    if (scriptSeams.errorObserver) scriptSeams.errorObserver(file, line, message, lastToken, expected, foundLine, quoteLine);
    expected = nullptr;
    if (file) {
        char name[SCRIPT_WORD];
        snprintf(name, sizeof name, "%s", file);
        closeAll();
        FatalError("Error in script file %s, line %d: %s", name, line, message);
    }
    closeAll();
    FatalError("Error in script file (location unknown): %s", message);
}

// ---- Archive file cache -------------------------------------------------

namespace {
struct RCEntry {
    RCEntry* next;
    char* name;
    int32_t hash;
    char* data;
    uint32_t size;
    void (*release)(void* data);
};

RCEntry* cacheEntries = nullptr;
const char kCache[] = "ScriptReader";

// The sum, over the first 30 characters of the last path component, of each
// character (as a signed byte) shifted left by its position.
int32_t NameHash(const char* name) {
    const char* last = name;
    for (const char* p = name; *p; ++p) {
        if (*p == '\\' || *p == '/') last = p + 1;
    }
    uint32_t hash = 0;
    for (int i = 0; i < 30 && last[i]; ++i)
        hash += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(last[i]))) << i;
    return static_cast<int32_t>(hash);
}

void FreeData(void* data) { KMemFree(data, kCache, __LINE__, 0); }
}  // namespace


void* rc_load(const char* name, uint32_t* sizeOut) {
    if (!name) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return nullptr;
    }
    int32_t hash = NameHash(name);
    for (RCEntry* e = cacheEntries; e; e = e->next) {
        if (e->hash == hash && EqualNoCase(e->name, name)) {
            if (sizeOut) *sizeOut = e->size;
            return e->data;
        }
    }
    uint32_t size = 0;
    char* data = scriptSeams.fileReader ? scriptSeams.fileReader(name, &size) : ReadArchiveFileAll(name, &size);
    if (!data) return nullptr;
    RCEntry* entry = static_cast<RCEntry*>(KMemAlloc(sizeof(RCEntry), kCache, __LINE__, KMEM_ZERO));
    entry->name = Copy(name);
    entry->hash = hash;
    entry->data = data;
    entry->size = size;
    entry->release = FreeData;
    entry->next = cacheEntries;
    cacheEntries = entry;
    if (sizeOut) *sizeOut = size;
    return data;
}

bool rc_owns(const void* data) {
    if (!data) return false;
    for (RCEntry* e = cacheEntries; e; e = e->next) {
        if (e->data == data) return true;
    }
    return false;
}

void rc_free_all() {
    while (cacheEntries) {
        RCEntry* e = cacheEntries;
        cacheEntries = e->next;
        KMemFree(e->name, kCache, __LINE__, 0);
        e->release(e->data);
        KMemFree(e, kCache, __LINE__, 0);
    }
}
