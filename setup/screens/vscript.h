// VScript: the visual script. It describes the setup's screens (title,
// background, items made of buttons and labels with conditions, hotkeys,
// sounds and event actions), changes the default objects new ones start
// from, loads fonts, runs actions while reading and fills the file cache.
//
// The objects below are what the screen stack shows and what input works
// on. All of them come from KMemAlloc; text fields are separate heap
// strings, null when not given; lists keep the script's order and own their
// members. A screen belongs to its symbol (type SYM_SCREEN) and is counted:
// see ScreenRetain.
#pragma once
#include <cstddef>
#include <cstdint>

#include "setup/screens/timage.h"
#include "setup/script/script_reader.h"

struct TFont;
struct TItem;

// Item states.
enum { ITEM_UNDRAWN = 0, ITEM_NORMAL = 1, ITEM_TOUCHED = 2, ITEM_PRESSED = 3 };
// TText fontSize and align.
enum { FONT_BIG = 1, FONT_MED = 2, FONT_SMALL = 3 };
enum { ALIGN_LEFT = 1, ALIGN_CENTER = 2, ALIGN_RIGHT = 4 };
// Color classes of labels ("normal" .. "alt"); code 1 inside a label
// switches back to the previous color.
enum {
    CLASS_PREVIOUS = 1,
    CLASS_NORMAL = 2,
    CLASS_BUTTON = 3,
    CLASS_SELECTED = 4,
    CLASS_GRAYED = 5,
    CLASS_GAME = 6,
    CLASS_ALT = 7,
};
// TCondition kinds.
enum {
    COND_FILE = 1,
    COND_DIR = 2,
    COND_AFILE = 3,
    COND_REGKEY = 5,
    COND_REGVALUE = 6,
    COND_REGEQUAL = 16,
    COND_ISCRIPT = 32,
    COND_TRUE = 256,
    COND_FALSE = 512,
};

struct TButton {
    TItem* owner;        // null for the default button
    TButton* next;       // next button of the owner
    char* normalImage;   // archive file names; released once loaded
    char* touchedImage;
    char* pressedImage;
    TImage images[3];    // normal, touched, pressed
    int32_t x, y;
    int32_t width, height;  // the normal image's, set when it is loaded
};

struct TText {
    TItem* owner;        // null for the default text
    TText* next;
    char* text;          // the label
    int fontSize;        // FONT_BIG, FONT_MED, FONT_SMALL
    int align;           // ALIGN_LEFT, ALIGN_CENTER, ALIGN_RIGHT
    int32_t x, y;        // anchor; y is the top of the label
    TFont* font;         // chosen at load
    int32_t left, top, right, bottom;  // worked out at load
    uint8_t colorClass[3];  // for the normal, touched and pressed states
};

// The registry record of kinds 5, 6 and 16.
struct TRegData {
    uint32_t root;       // REG_ROOT_*
    char* key;
    char* value;         // kinds 6 and 16
    uint32_t type;       // kind 16: REGTYPE_SZ, REGTYPE_BINARY or REGTYPE_DWORD
    uint32_t size;       // bytes of data (a string's with its NUL)
    uint8_t* data;
};

struct TCondition {
    TCondition* next;
    int kind;            // COND_*
    int negate;          // 0 or 1
    char* path;          // kinds 1, 2, 3 and 32
    TRegData reg;        // kinds 5, 6 and 16
};

struct TEvent {
    TEvent* next;
    int action;          // action code (procs.h)
    char* argument;      // text, word list or null
};

struct TItem {
    TItem* next;                    // next item of the screen
    char* touchSound;               // archive file names, released once loaded
    char* pressSound;
    void* touchSoundData;           // from the file cache (never freed here)
    void* pressSoundData;
    int loaded;
    int enabled;
    int state;                      // ITEM_UNDRAWN .. ITEM_PRESSED
    char* hotkeys;                  // key codes, or null
    TButton* buttons;               // the lists: first member, then ->next
    TText* texts;
    TCondition* conditions;
    TEvent* touchEvents;
    TEvent* pressEvents;
    TEvent* failEvents;             // run when a press event fails (stops the rest)
};

struct TScreen {
    char* title;         // may be null
    char* background;    // archive file name of the background bitmap
    TItem* items;
    int references;      // see ScreenRetain
};

// Object lifetimes. The free functions release an object with everything it
// owns (lists, texts, images through ReleaseImage); null is ignored.
void FreeButton(TButton* button);
void FreeText(TText* text);
void FreeItem(TItem* item);
void FreeCondition(TCondition* condition);
void FreeEvent(TEvent* event);

// A screen definition is counted: its symbol holds one reference, and the
// screen stack takes one more for each entry of its screen array
// (ScreenRetain at the first push, ScreenRelease at the end of the program).
// When a script redefines the screen, the symbol drops its reference to the
// old definition, which lives on until the last entry that uses it lets go,
// so an entry never refers to a released definition.
TScreen* ScreenRetain(TScreen* screen);
void ScreenRelease(TScreen* screen);

// The defaults (symbols "_default_button", "_default_text", "_default_item"):
// the current value, or null before initSymbols.
TButton* DefaultButton();
TText* DefaultText();
TItem* DefaultItem();
// Registers the four object types with the symbol table (how values are
// freed, how the defaults are made). Must run before initSymbols; calling
// it again does no harm.
void RegisterVScriptTypes();
// Declares the three default objects with their values before any script
// where they are missing (initSymbols does it at start-up).
void DeclareVScriptDefaults();

// Condition evaluation: whether one condition holds, and the evaluation of
// an item's conditions in order, which sets and returns item->enabled (1
// when all hold or there are none). An unknown kind is fatal
// "Unrecognized condition specifier.".
bool ConditionHolds(const TCondition* condition);
int EvaluateItem(TItem* item);

// The three fonts of the setup (FONT_BIG, FONT_MED, FONT_SMALL at index
// size - 1). A "fonts" block replaces them; the screen stack loads those
// still missing when a screen is first shown and frees them at the end.
extern TFont* setupFonts[3];
// Puts font (or null) into slot index of setupFonts. The font it replaces
// is freed now, or, while labels are still laid out with it, when the last
// of them is freed or laid out again.
void SetSetupFont(int index, TFont* font);
// Lays a label out with font (or null): the counted reference that keeps a
// replaced font alive (FreeText drops it).
void SetTextFont(TText* text, TFont* font);

// The visual-script reader on an archive file (through the file cache).
class VScriptParser : public ScriptReader {
public:
    explicit VScriptParser(const char* fileName);
    // Frees the objects still being read: a fatal script error that unwinds
    // (the script checker goes on with the next script) leaves none behind.
    ~VScriptParser() override;
    VScriptParser(const VScriptParser&) = delete;
    VScriptParser& operator=(const VScriptParser&) = delete;
    int handleStatement(int kind, const char* text) override;

    // One statement of the visual script: its word and its reader (nonzero
    // to go on, 0 to stop with failure). kStatements (vscript.cpp) is the
    // one list of them; the reader's "expected" text is made from it.
    struct Statement {
        const char* word;
        int (VScriptParser::*read)();
    };
    static const Statement kStatements[];
    static const size_t kStatementCount;
    // "a statement (screen, default, ...)": every word of kStatements.
    static const char* expectedStatement();

private:
    // The objects being read, innermost last: each is held from its
    // allocation until it is attached to its owner or defined as a symbol.
    enum { HELD_MAX = 8 };
    struct Held {
        void* object;
        void (*release)(void*);
    };
    Held held[HELD_MAX];
    int heldCount = 0;
    void hold(void* object, void (*release)(void*));
    // Stops holding object, the innermost held one.
    void letGo(const void* object);

    int screenStatement();
    int defaultStatement();
    int fontsStatement();
    int eventStatement();
    int preloadStatement();
    int unattendedStatement();
    TItem* readItem(bool isDefault);
    TButton* readButton(TItem* owner);
    TText* readText(TItem* owner);
    TCondition* readCondition();
    void readRegData(TRegData& reg);
    TEvent* readEvent();
    char* readHotkeys();
    int readColorClass();
    uint32_t readRoot();
    void readAssignedWord(char* buffer);
    char* readAssigned();
    // The next token must be a word; its text, folded to lower case when
    // asked, goes into buffer (SCRIPT_WORD bytes). Otherwise "unexpected
    // token.".
    void keyword(char* buffer, bool lower = true);
};

// Reads and runs a visual script file: 1 when its end was reached, 0 when a
// top-level event failed (the reading stops there).
int RunVisualScript(const char* fileName);
// The install script that the visual script's "unattended FILE;" names, for
// the setup's unattended mode (null when it names none).
const char* UnattendedInstallScript();

// Seam (ScreensSeams::installScript) for the iscript condition (kind 32):
// the routine that reads an install script and reports whether it read
// through. Null: the install-script reader in the mode that only reads.
typedef int (*InstallScriptRunner)(const char* fileName);
int RunInstallScript(const char* fileName);
