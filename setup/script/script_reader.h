// ScriptReader: the reader shared by the install script and the visual
// script. It keeps a stack of up to 16 open texts (a script and the files it
// includes with @), counts lines, expands $(symbol) and ${root key value}
// while reading, offers the typed reading helpers of the statement parsers,
// runs the statement loop with the if statement, and turns every syntax
// error into a fatal error naming the file and the line.
//
// Script files come from the archive file cache (rc_load), so a file read
// once stays in memory until rc_free_all at shut-down.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

enum {
    TOKEN_END = 256,      // end of all input
    TOKEN_WORD = 257,     // a word; its text is in the caller's buffer
    TOKEN_INTEGER = 258,  // tag of the integer reader; never returned
    TOKEN_STOP = 300,     // an @ include could not be opened
};
enum { SCRIPT_SOURCES = 16, SCRIPT_WORD = 260, SCRIPT_LIST = 4096 };
// Sources one reader opens in all, and the bytes of text they may bring. A
// file that includes itself as its last statement is left before the
// include is read, so the stack never fills; these bounds end such a loop
// like a missing file, after at most SCRIPT_OPEN_BYTES of text (the time
// of a reading grows with opens times size, not only with the opens).
enum { SCRIPT_OPENS = 256, SCRIPT_OPEN_BYTES = 4 << 20 };
// Tokens read while reading a token: a "$" or "@" reads the token after it.
// Legitimate scripts need three levels; a run of "$" or "@" characters
// beyond this bound is an error instead of a deep recursion.
enum { SCRIPT_NESTING = 32 };
// if statements inside if blocks. Each level is a call of ifStatement; a
// deeper nesting is an error before it can use up the stack.
enum { SCRIPT_IF_NESTING = 64 };
enum { SCRIPT_EOF = 26 };  // what the character level gives when all input is read

struct ScriptSource {
    char* name;      // as given when opened; null when the open failed
    int line;        // 1 for the first line
    char* text;      // own copy of the contents, replaced by insertions
    char* position;  // next character to read
};

// "a statement (w1, w2, ...)": the words of a statement table (rows with a
// word member) in its order, made into text once and kept there, for the
// "expected" text of a syntax error.
template <typename Row, size_t Size>
const char* StatementWordList(const Row* rows, size_t count, char (&text)[Size]) {
    if (!text[0]) {
        size_t used = static_cast<size_t>(snprintf(text, Size, "a statement ("));
        for (size_t i = 0; i < count && used < Size; ++i)
            used += static_cast<size_t>(snprintf(text + used, Size - used, "%s%s", i ? ", " : "", rows[i].word));
        if (used < Size) snprintf(text + used, Size - used, ")");
    }
    return text;
}

// Counts the calls of a recursive reading routine in progress.
struct NestingGuard {
    int& count;
    explicit NestingGuard(int& c) : count(c) { ++count; }
    ~NestingGuard() { --count; }
};

class ScriptReader {
public:
    // Opens fileName as the first source (null: runtime last error 87).
    explicit ScriptReader(const char* fileName);
    virtual ~ScriptReader();
    // Pops every source; called before a fatal script error is shown.
    virtual void closeAll();
    // Nonzero to go on, 0 to stop with failure.
    virtual int handleStatement(int kind, const char* text) = 0;

    bool pushSource(const char* fileName);
    void popSource();
    bool atEnd() const { return depth == 0; }

    int peekChar();
    int nextChar();
    void skipSpace();
    void skipLine();

    // size 0: the text is not wanted.
    int getToken(char* buffer, int size);
    int expectToken(int kind, char* buffer, int size);
    void expect(int kind);
    char* readWord();
    int32_t readInteger();
    char* readWordList();
    void insertText(const char* text);
    void skipBlock();
    int run();
    [[noreturn]] void scriptError(const char* message);
    // Tells the object observer (below) where object was read: the current
    // source and line.
    void noteObject(const void* object) const;

    // The if statement and its condition (conditions.cpp).
    int ifStatement();
    bool evalCondition();

    // For error texts and tests: the current source's name and line.
    const char* currentName() const { return current ? current->name : nullptr; }
    int currentLine() const { return current ? current->line : 0; }

protected:
    ScriptSource sources[SCRIPT_SOURCES];
    ScriptSource* current;
    int depth;
    int lastChar;
    bool skipMode;
    int opened;   // sources opened so far
    uint32_t openedBytes;  // and the bytes of their texts
    int nesting;  // getToken calls in progress
    int ifNesting;  // ifStatement calls in progress
    // For the error observer: the text of the last token read, and what
    // the reader wanted instead (null when it only knows it is wrong).
    char lastToken[64];
    const char* expected;
    // Where a missing ';' is reported: the end of the statement's line (the
    // token that came instead may be lines further on); errorLine 0: none.
    char errorName[SCRIPT_WORD];
    int errorLine;
    // The last quoted word that the line end closed (a quote left open).
    char openQuoteName[SCRIPT_WORD];
    int openQuoteLine;
    // Where the token being read begins (0 at the end of the input).
    char tokenName[SCRIPT_WORD];
    int tokenLine;
    // Where the last character read lies.
    const ScriptSource* readSource;
    const char* readName;
    int readLine;

private:
    void scanWord(char* buffer, int size);
    void substitute();
    void substituteRegistry();
    void insertValue(const char* text, bool quoted);
};

// Seams for the packer's checking mode. The error observer hears of every
// script error before the fatal box: file and line (file null when not
// known), the message, the last token read and what was expected (null when
// the reader cannot say). The object observer hears where the readers read
// the objects that name files and screens (events, conditions, buttons,
// items, screens, file-block entries, and the file names their fields
// hold). Null turns them off. Both are members of ScriptSeams
// (setup/script/seams.h). A missing ';' is reported at the line where the
// statement ends; foundLine is then the line of the token found instead
// (else 0). openQuoteLine is the line of a quote in the same file that the
// line end closed, when the error is on that line or the next (else 0).
typedef void (*ScriptErrorObserver)(const char* file, int line, const char* message, const char* found,
                                    const char* expected, int foundLine, int openQuoteLine);
typedef void (*ScriptObjectObserver)(const void* object, const char* file, int line);

// Archive file cache. rc_load gives the file's data (NUL-terminated) and
// its size, or null when it cannot be read; callers never free the data.
void* rc_load(const char* name, uint32_t* sizeOut);
bool rc_owns(const void* data);
void rc_free_all();

// Seam (ScriptSeams::fileReader): replaces the routine that reads a whole
// file for the cache (ReadArchiveFileAll); the data must come from
// KMemAlloc with room for a terminating NUL. Null: ReadArchiveFileAll.
typedef char* (*RcFileReader)(const char* name, uint32_t* size);

// Seam (ScriptSeams::directXLevel) for the DirectX level used by dxmin and
// dxmax; null: DirectXLevel.
typedef int (*DirectXLevelSource)();
