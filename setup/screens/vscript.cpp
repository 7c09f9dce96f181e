// VScript: the visual-script objects, the defaults they start from, the
// condition evaluation of items, and the reader of visual-script files.
#include "setup/screens/vscript.h"
#include "setup/script/iscript.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/kmem.h"
#include "kelda/graphics/font.h"
#include "setup/base/errors.h"
#include "setup/base/reg_read.h"
#include "setup/install/file_util.h"
#include "setup/install/reg_helpers.h"
#include "setup/screens/procs.h"
#include "setup/screens/seams.h"
#include "setup/script/stable.h"

static const char kModule[] = "VScript";

TFont* setupFonts[3] = {nullptr, nullptr, nullptr};

// ---- Fonts and the labels laid out with them -------------------------------

namespace {
// A font with the number of labels laid out with it; only fonts that some
// label uses have a record.
struct HeldFont {
    HeldFont* next;
    TFont* font;
    int labels;
};
HeldFont* heldFonts = nullptr;

HeldFont** FindHeld(TFont* font) {
    HeldFont** h = &heldFonts;
    while (*h && (*h)->font != font) h = &(*h)->next;
    return h;
}

bool IsSetupFont(const TFont* font) {
    return font && (font == setupFonts[0] || font == setupFonts[1] || font == setupFonts[2]);
}
}  // namespace

void SetSetupFont(int index, TFont* font) {
    TFont* old = setupFonts[index];
    setupFonts[index] = font;
    if (!old || IsSetupFont(old) || *FindHeld(old)) return;
    font_free(old);
}

void SetTextFont(TText* text, TFont* font) {
    if (text->font == font) return;
    if (font) {
        HeldFont** h = FindHeld(font);
        if (!*h) {
            *h = static_cast<HeldFont*>(KMemAlloc(sizeof(HeldFont), kModule, __LINE__, KMEM_ZERO));
            (*h)->font = font;
        }
        ++(*h)->labels;
    }
    TFont* old = text->font;
    text->font = font;
    if (!old) return;
    HeldFont** h = FindHeld(old);
    if (!*h || --(*h)->labels > 0) return;
    HeldFont* gone = *h;
    *h = gone->next;
    KMemFree(gone, kModule, __LINE__, 0);
    // A font replaced by a later "fonts" block goes with its last label.
    if (!IsSetupFont(old)) font_free(old);
}

// ---- Small helpers ---------------------------------------------------------

static char* Copy(const char* s) {
    if (!s) return nullptr;
    size_t n = strlen(s) + 1;
    char* c = static_cast<char*>(KMemAlloc(static_cast<uint32_t>(n), kModule, __LINE__, 0));
    memcpy(c, s, n);
    return c;
}

static void Release(char*& p) {
    if (p) KMemFree(p, kModule, __LINE__, 0);
    p = nullptr;
}

static void Lower(char* s) {
    for (; *s; ++s) *s = static_cast<char>(tolower(static_cast<unsigned char>(*s)));
}

static bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    }
    return *a == *b;
}

template <class T>
static T* NewRecord() {
    return static_cast<T*>(KMemAlloc(sizeof(T), kModule, __LINE__, KMEM_ZERO));
}

template <class T>
static void Append(T*& list, T* member) {
    member->next = nullptr;
    T** at = &list;
    while (*at) at = &(*at)->next;
    *at = member;
}

// ---- Images ----------------------------------------------------------------

static TImageRelease imageRelease = nullptr;

TImageRelease SetImageRelease(TImageRelease release) {
    TImageRelease old = imageRelease;
    imageRelease = release;
    return old;
}

void ReleaseImage(TImage* image) {
    if (!image) return;
    if ((image->bitmap || image->context) && imageRelease) imageRelease(image);
    memset(image, 0, sizeof *image);
}

// ---- Object lifetimes ------------------------------------------------------

void FreeButton(TButton* button) {
    if (!button) return;
    Release(button->normalImage);
    Release(button->touchedImage);
    Release(button->pressedImage);
    for (TImage& image : button->images) ReleaseImage(&image);
    KMemFree(button, kModule, __LINE__, 0);
}

void FreeText(TText* text) {
    if (!text) return;
    SetTextFont(text, nullptr);
    Release(text->text);
    KMemFree(text, kModule, __LINE__, 0);
}

void FreeCondition(TCondition* condition) {
    if (!condition) return;
    Release(condition->path);
    Release(condition->reg.key);
    Release(condition->reg.value);
    if (condition->reg.data) KMemFree(condition->reg.data, kModule, __LINE__, 0);
    KMemFree(condition, kModule, __LINE__, 0);
}

void FreeEvent(TEvent* event) {
    if (!event) return;
    Release(event->argument);
    KMemFree(event, kModule, __LINE__, 0);
}

template <class T>
static void FreeList(T*& list, void (*release)(T*)) {
    while (list) {
        T* next = list->next;
        release(list);
        list = next;
    }
}

void FreeItem(TItem* item) {
    if (!item) return;
    Release(item->touchSound);
    Release(item->pressSound);
    Release(item->hotkeys);
    // The sound data belongs to the file cache.
    FreeList(item->buttons, FreeButton);
    FreeList(item->texts, FreeText);
    FreeList(item->conditions, FreeCondition);
    FreeList(item->touchEvents, FreeEvent);
    FreeList(item->pressEvents, FreeEvent);
    FreeList(item->failEvents, FreeEvent);
    KMemFree(item, kModule, __LINE__, 0);
}

static void FreeScreen(TScreen* screen) {
    Release(screen->title);
    Release(screen->background);
    FreeList(screen->items, FreeItem);
    KMemFree(screen, kModule, __LINE__, 0);
}

TScreen* ScreenRetain(TScreen* screen) {
    if (screen) ++screen->references;
    return screen;
}

void ScreenRelease(TScreen* screen) {
    if (!screen) return;
    if (--screen->references <= 0) FreeScreen(screen);
}

// ---- Defaults --------------------------------------------------------------

static void* DefaultValue(const char* name, int type) {
    if (!symbolTable) return nullptr;
    SYMBOL* symbol = findSymbol(name);
    return symbol && symbol->type == type ? symbol->value : nullptr;
}

TButton* DefaultButton() { return static_cast<TButton*>(DefaultValue("_default_button", SYM_BUTTON)); }
TText* DefaultText() { return static_cast<TText*>(DefaultValue("_default_text", SYM_TEXT)); }
TItem* DefaultItem() { return static_cast<TItem*>(DefaultValue("_default_item", SYM_ITEM)); }

// New objects start from the current default of their kind (from the values
// before any script when there is none).
static TButton* NewButton(const TButton* from) {
    TButton* button = NewRecord<TButton>();
    if (from) {
        button->normalImage = Copy(from->normalImage);
        button->touchedImage = Copy(from->touchedImage);
        button->pressedImage = Copy(from->pressedImage);
        button->x = from->x;
        button->y = from->y;
        button->width = from->width;
        button->height = from->height;
    }
    return button;
}

static TText* NewText(const TText* from) {
    TText* text = NewRecord<TText>();
    if (from) {
        text->text = Copy(from->text);
        text->fontSize = from->fontSize;
        text->align = from->align;
        text->x = from->x;
        text->y = from->y;
        memcpy(text->colorClass, from->colorClass, sizeof text->colorClass);
    } else {
        text->fontSize = FONT_MED;
        text->align = ALIGN_LEFT;
        text->colorClass[0] = CLASS_BUTTON;
        text->colorClass[1] = CLASS_SELECTED;
        text->colorClass[2] = CLASS_ALT;
    }
    return text;
}

// Buttons, texts, conditions and events of a default item stay with it.
static TItem* NewItem(const TItem* from) {
    TItem* item = NewRecord<TItem>();
    if (from) {
        item->touchSound = Copy(from->touchSound);
        item->pressSound = Copy(from->pressSound);
        item->hotkeys = Copy(from->hotkeys);
        item->state = from->state;
    }
    return item;
}

static void* MakeDefaultButton() { return NewButton(nullptr); }
static void* MakeDefaultText() { return NewText(nullptr); }
static void* MakeDefaultItem() { return NewItem(nullptr); }
static void FreeButtonValue(void* v) { FreeButton(static_cast<TButton*>(v)); }
static void FreeTextValue(void* v) { FreeText(static_cast<TText*>(v)); }
static void FreeItemValue(void* v) { FreeItem(static_cast<TItem*>(v)); }
static void FreeScreenValue(void* v) { ScreenRelease(static_cast<TScreen*>(v)); }
static void FreeConditionValue(void* v) { FreeCondition(static_cast<TCondition*>(v)); }
static void FreeEventValue(void* v) { FreeEvent(static_cast<TEvent*>(v)); }
static void FreeStringValue(void* v) { FreeString(v); }

void RegisterVScriptTypes() {
    RegisterSymbolObjectType(SYM_BUTTON, FreeButtonValue, MakeDefaultButton);
    RegisterSymbolObjectType(SYM_TEXT, FreeTextValue, MakeDefaultText);
    RegisterSymbolObjectType(SYM_ITEM, FreeItemValue, MakeDefaultItem);
    RegisterSymbolObjectType(SYM_SCREEN, FreeScreenValue, nullptr);
}

void DeclareVScriptDefaults() {
    static const struct {
        const char* name;
        int type;
        void* (*make)();
    } kDefaults[] = {
        {"_default_button", SYM_BUTTON, MakeDefaultButton},
        {"_default_text", SYM_TEXT, MakeDefaultText},
        {"_default_item", SYM_ITEM, MakeDefaultItem},
    };
    for (const auto& d : kDefaults) {
        if (findSymbol(d.name)) continue;
        char name[32];
        strcpy(name, d.name);
        declareSymbol(name, d.type, d.make());
    }
}

// ---- Conditions ------------------------------------------------------------

// The iscript condition holds when the install script reads through
// without stopping (its recorded work is discarded).
int RunInstallScript(const char* fileName) {
    if (screensSeams.installScript) return screensSeams.installScript(fileName);
    return RunIScript(fileName, false);
}

// Type, size and bytes of the value equal the condition's; a key that
// cannot be opened or a value that cannot be read is not equal.
static bool RegistryValueEquals(const TRegData& reg) {
    // A value larger than the expected data does not fit and so fails the
    // read, which is the right answer.
    uint32_t room = reg.size ? reg.size : 1;
    uint8_t* buffer = static_cast<uint8_t*>(KMemAlloc(room, kModule, __LINE__, 0));
    uint32_t type = 0, size = room;
    bool read = RegReadValue(reg.root, reg.key, reg.value, &type, buffer, &size);
    bool equal = read && type == reg.type && size == reg.size && memcmp(buffer, reg.data, size) == 0;
    KMemFree(buffer, kModule, __LINE__, 0);
    return equal;
}

bool ConditionHolds(const TCondition* condition) {
    bool result = false;
    switch (condition->kind) {
    case COND_TRUE: return true;
    case COND_FALSE: return false;
    case COND_FILE: result = FileExists(condition->path); break;
    case COND_DIR: result = DirExists(condition->path); break;
    case COND_AFILE: result = ArchiveFileExists(condition->path); break;
    case COND_REGKEY: result = RegKeyExists(condition->reg.root, condition->reg.key); break;
    case COND_REGVALUE:
        result = RegValueExists(condition->reg.root, condition->reg.key, condition->reg.value);
        break;
    case COND_REGEQUAL: result = RegistryValueEquals(condition->reg); break;
    case COND_ISCRIPT: result = RunInstallScript(condition->path) != 0; break;
    default: FatalError("Unrecognized condition specifier.");
    }
    return condition->negate ? !result : result;
}

int EvaluateItem(TItem* item) {
    item->enabled = 1;
    for (TCondition* c = item->conditions; c; c = c->next) {
        if (!ConditionHolds(c)) {
            item->enabled = 0;
            break;
        }
    }
    return item->enabled;
}

// ---- The reader --------------------------------------------------------------

VScriptParser::VScriptParser(const char* fileName) : ScriptReader(fileName) {}

VScriptParser::~VScriptParser() {
    while (heldCount > 0) {
        --heldCount;
        held[heldCount].release(held[heldCount].object);
    }
}

void VScriptParser::hold(void* object, void (*release)(void*)) {
    // The records nest at most four deep (a screen, its item, the item's
    // event, a string), so the stack cannot fill.
    if (heldCount == HELD_MAX) FatalError("%s: too many objects being read.", kModule);
    held[heldCount++] = {object, release};
}

void VScriptParser::letGo(const void* object) {
    if (heldCount > 0 && held[heldCount - 1].object == object) --heldCount;
}

int RunVisualScript(const char* fileName) {
    VScriptParser parser(fileName);
    return parser.run();
}

void VScriptParser::keyword(char* buffer, bool lower) {
    expectToken(TOKEN_WORD, buffer, SCRIPT_WORD);
    if (lower) Lower(buffer);
}

void VScriptParser::readAssignedWord(char* buffer) {
    expect('=');
    expectToken(TOKEN_WORD, buffer, SCRIPT_WORD);
    expect(';');
}

char* VScriptParser::readAssigned() {
    char word[SCRIPT_WORD];
    readAssignedWord(word);
    char* value = Copy(word);
    // The packer names the line of the statement that names a missing file.
    noteObject(value);
    return value;
}

// The install script named by the unattended statement ("" without one).
static char unattendedScript[260];

// Replaces field with a new heap copy of the assigned word.
static void Replace(char*& field, char* value) {
    Release(field);
    field = value;
}

// The visual script's statements, in the order the "expected" text names
// them: a new statement is one row here and its reader.
const VScriptParser::Statement VScriptParser::kStatements[] = {
    {"screen", &VScriptParser::screenStatement},   {"default", &VScriptParser::defaultStatement},
    {"fonts", &VScriptParser::fontsStatement},     {"event", &VScriptParser::eventStatement},
    {"preload", &VScriptParser::preloadStatement}, {"unattended", &VScriptParser::unattendedStatement},
};
const size_t VScriptParser::kStatementCount = sizeof kStatements / sizeof *kStatements;

const char* VScriptParser::expectedStatement() {
    static char text[128];
    return StatementWordList(kStatements, kStatementCount, text);
}

int VScriptParser::handleStatement(int kind, const char* text) {
    if (kind != TOKEN_WORD) scriptError("unexpected token.");
    char word[SCRIPT_WORD];
    snprintf(word, sizeof word, "%s", text);
    Lower(word);
    for (size_t i = 0; i < kStatementCount; ++i) {
        if (strcmp(word, kStatements[i].word) == 0) return (this->*kStatements[i].read)();
    }
    expected = expectedStatement();
    scriptError("unexpected token.");
}

// unattended FILE; names the install script of "KVOE26Setup /S".
int VScriptParser::unattendedStatement() {
    char* file = readWord();
    hold(file, FreeStringValue);
    expect(';');
    snprintf(unattendedScript, sizeof unattendedScript, "%s", file);
    letGo(file);
    Release(file);
    return 1;
}

const char* UnattendedInstallScript() { return unattendedScript[0] ? unattendedScript : nullptr; }

// The next token of a body: 1 for a statement word (lower-cased into
// buffer), 0 for the closing brace; anything else is an error.
static int BodyToken(ScriptReader& reader, char* buffer) {
    int kind = reader.getToken(buffer, SCRIPT_WORD);
    if (kind == '}') return 0;
    if (kind != TOKEN_WORD) reader.scriptError("unexpected token.");
    Lower(buffer);
    return 1;
}

int VScriptParser::screenStatement() {
    char name[SCRIPT_WORD];
    keyword(name);
    expect('{');
    TScreen* screen = NewRecord<TScreen>();
    screen->references = 1;  // the symbol's
    hold(screen, FreeScreenValue);
    noteObject(screen);
    char word[SCRIPT_WORD];
    while (BodyToken(*this, word)) {
        if (strcmp(word, "title") == 0) {
            Replace(screen->title, readAssigned());
        } else if (strcmp(word, "background") == 0) {
            Replace(screen->background, readAssigned());
        } else if (strcmp(word, "item") == 0) {
            Append(screen->items, readItem(false));
        } else {
            scriptError("unexpected token.");
        }
    }
    defineSymbol(name, SYM_SCREEN, screen);
    letGo(screen);
    return 1;
}

int VScriptParser::defaultStatement() {
    expect('{');
    char word[SCRIPT_WORD];
    char name[32];
    while (BodyToken(*this, word)) {
        if (strcmp(word, "button") == 0) {
            TButton* button = readButton(nullptr);
            hold(button, FreeButtonValue);
            strcpy(name, "_default_button");
            defineSymbol(name, SYM_BUTTON, button);
            letGo(button);
        } else if (strcmp(word, "text") == 0) {
            TText* text = readText(nullptr);
            hold(text, FreeTextValue);
            strcpy(name, "_default_text");
            defineSymbol(name, SYM_TEXT, text);
            letGo(text);
        } else if (strcmp(word, "item") == 0) {
            TItem* item = readItem(true);
            hold(item, FreeItemValue);
            strcpy(name, "_default_item");
            defineSymbol(name, SYM_ITEM, item);
            letGo(item);
        } else {
            scriptError("unexpected token.");
        }
    }
    return 1;
}

int VScriptParser::fontsStatement() {
    expect('{');
    char word[SCRIPT_WORD], file[SCRIPT_WORD];
    while (BodyToken(*this, word)) {
        int size = strcmp(word, "big") == 0 ? FONT_BIG
                   : strcmp(word, "med") == 0 ? FONT_MED
                   : strcmp(word, "small") == 0 ? FONT_SMALL : 0;
        if (!size) scriptError("unexpected token.");
        readAssignedWord(file);
        // A file that is missing, or whose font is damaged, is refused before
        // the current font of that size is let go.
        TFont* font = ArchiveFileExists(file) ? font_load(file) : nullptr;
        if (!font) {
            char message[SCRIPT_WORD + 32];
            snprintf(message, sizeof message, "unable to open file (%s).", file);
            scriptError(message);
        }
        SetSetupFont(size - 1, font);
    }
    return 1;
}

int VScriptParser::eventStatement() {
    expect('=');
    TEvent* event = readEvent();
    hold(event, FreeEventValue);
    int result = runAction(event->action, event->argument);
    letGo(event);
    FreeEvent(event);
    return result;
}

int VScriptParser::preloadStatement() {
    char file[SCRIPT_WORD];
    keyword(file, false);
    expect(';');
    // The reader puts the file's text into the cache; nothing is read.
    // A file that cannot be read would only fail much later, in the vscript
    // action that needs it, so it is reported here.
    VScriptParser reader(file);
    if (reader.atEnd() || !reader.currentName()) {
        char message[SCRIPT_WORD + 32];
        snprintf(message, sizeof message, "unable to open file (%s).", file);
        scriptError(message);
    }
    return 1;
}

TItem* VScriptParser::readItem(bool isDefault) {
    expect('{');
    TItem* item = NewItem(DefaultItem());
    TItem* owner = isDefault ? nullptr : item;
    hold(item, FreeItemValue);
    noteObject(item);
    char word[SCRIPT_WORD];
    while (BodyToken(*this, word)) {
        if (strcmp(word, "touchsound") == 0 || strcmp(word, "presssound") == 0) {
            char*& field = word[0] == 't' ? item->touchSound : item->pressSound;
            char* file = readAssigned();
            if (EqualNoCase(file, "nosound")) Release(file);
            Replace(field, file);
        } else if (strcmp(word, "touchevent") == 0) {
            expect('=');
            Append(item->touchEvents, readEvent());
        } else if (strcmp(word, "pressevent") == 0) {
            expect('=');
            Append(item->pressEvents, readEvent());
        } else if (strcmp(word, "failevent") == 0) {
            expect('=');
            Append(item->failEvents, readEvent());
        } else if (strcmp(word, "condition") == 0) {
            expect('=');
            Append(item->conditions, readCondition());
        } else if (strcmp(word, "hotkey") == 0) {
            expect('=');
            Replace(item->hotkeys, readHotkeys());
        } else if (strcmp(word, "button") == 0) {
            Append(item->buttons, readButton(owner));
        } else if (strcmp(word, "text") == 0) {
            Append(item->texts, readText(owner));
        } else {
            scriptError("unexpected token.");
        }
    }
    letGo(item);
    return item;
}

static void ReadLocation(ScriptReader& reader, int32_t* x, int32_t* y) {
    reader.expect('=');
    *x = reader.readInteger();
    reader.expect(',');
    *y = reader.readInteger();
    reader.expect(';');
}

TButton* VScriptParser::readButton(TItem* owner) {
    expect('{');
    TButton* button = NewButton(DefaultButton());
    hold(button, FreeButtonValue);
    noteObject(button);
    char word[SCRIPT_WORD];
    while (BodyToken(*this, word)) {
        if (strcmp(word, "normal") == 0) {
            Replace(button->normalImage, readAssigned());
        } else if (strcmp(word, "touched") == 0) {
            Replace(button->touchedImage, readAssigned());
        } else if (strcmp(word, "pressed") == 0) {
            Replace(button->pressedImage, readAssigned());
        } else if (strcmp(word, "location") == 0) {
            ReadLocation(*this, &button->x, &button->y);
        } else {
            scriptError("unexpected token.");
        }
    }
    button->owner = owner;
    letGo(button);
    return button;
}

int VScriptParser::readColorClass() {
    static const char* const kClasses[] = {"normal", "button", "selected", "grayed", "game", "alt"};
    char word[SCRIPT_WORD];
    expect('=');
    keyword(word);
    expect(';');
    for (int i = 0; i < 6; ++i) {
        if (strcmp(word, kClasses[i]) == 0) return CLASS_NORMAL + i;
    }
    scriptError("unexpected token.");
}

TText* VScriptParser::readText(TItem* owner) {
    expect('{');
    TText* text = NewText(DefaultText());
    hold(text, FreeTextValue);
    char word[SCRIPT_WORD], value[SCRIPT_WORD];
    while (BodyToken(*this, word)) {
        if (strcmp(word, "text") == 0) {
            Replace(text->text, readAssigned());
        } else if (strcmp(word, "font") == 0) {
            readAssignedWord(value);
            Lower(value);
            if (strcmp(value, "big") == 0) text->fontSize = FONT_BIG;
            else if (strcmp(value, "med") == 0) text->fontSize = FONT_MED;
            else if (strcmp(value, "small") == 0) text->fontSize = FONT_SMALL;
            else scriptError("unexpected token.");
        } else if (strcmp(word, "align") == 0) {
            readAssignedWord(value);
            Lower(value);
            if (strcmp(value, "left") == 0) text->align = ALIGN_LEFT;
            else if (strcmp(value, "center") == 0) text->align = ALIGN_CENTER;
            else if (strcmp(value, "right") == 0) text->align = ALIGN_RIGHT;
            else scriptError("unexpected token.");
        } else if (strcmp(word, "location") == 0) {
            ReadLocation(*this, &text->x, &text->y);
        } else if (strcmp(word, "normal") == 0) {
            text->colorClass[0] = static_cast<uint8_t>(readColorClass());
        } else if (strcmp(word, "touched") == 0) {
            text->colorClass[1] = static_cast<uint8_t>(readColorClass());
        } else if (strcmp(word, "pressed") == 0) {
            text->colorClass[2] = static_cast<uint8_t>(readColorClass());
        } else {
            scriptError("unexpected token.");
        }
    }
    text->owner = owner;
    letGo(text);
    return text;
}

char* VScriptParser::readHotkeys() {
    char keys[SCRIPT_WORD];
    int count = 0;
    char word[SCRIPT_WORD];
    for (;;) {
        keyword(word, false);
        char key;
        if (strlen(word) == 1) {
            key = word[0] >= 'A' && word[0] <= 'Z' ? static_cast<char>(word[0] - 'A' + 'a') : word[0];
        } else {
            Lower(word);
            if (strcmp(word, "esc") == 0) key = 27;
            else if (strcmp(word, "backspace") == 0) key = 8;
            else if (strcmp(word, "space") == 0) key = 32;
            else if (strcmp(word, "enter") == 0) key = 13;
            else scriptError("unexpected token.");
        }
        if (count + 1 >= SCRIPT_WORD) scriptError("token too long.");
        keys[count++] = key;
        int kind = getToken(word, sizeof word);
        if (kind == ';') break;
        if (kind != ',') scriptError("unexpected token.");
    }
    keys[count] = 0;
    return Copy(keys);
}

uint32_t VScriptParser::readRoot() {
    char word[SCRIPT_WORD];
    keyword(word, false);
    uint32_t root = RegRootByName(word);
    if (!root) scriptError("unrecognized token.");
    return root;
}

// The words after "exists" and the condition kind each names.
static const struct {
    const char* word;
    int kind;
} kExistsWords[] = {
    {"file", COND_FILE}, {"dir", COND_DIR}, {"afile", COND_AFILE}, {"regkey", COND_REGKEY}, {"regvalue", COND_REGVALUE},
};

TCondition* VScriptParser::readCondition() {
    TCondition* condition = NewRecord<TCondition>();
    hold(condition, FreeConditionValue);
    noteObject(condition);
    char word[SCRIPT_WORD];
    keyword(word);
    while (strcmp(word, "not") == 0) {
        condition->negate ^= 1;
        keyword(word);
    }
    if (strcmp(word, "true") == 0) {
        condition->kind = COND_TRUE;
    } else if (strcmp(word, "false") == 0) {
        condition->kind = COND_FALSE;
    } else if (strcmp(word, "iscript") == 0) {
        condition->kind = COND_ISCRIPT;
        condition->path = readWord();
    } else if (strcmp(word, "exists") == 0) {
        keyword(word);
        for (const auto& exists : kExistsWords) {
            if (strcmp(word, exists.word) == 0) condition->kind = exists.kind;
        }
        if (!condition->kind) scriptError("unexpected token.");
        if (condition->kind == COND_REGKEY || condition->kind == COND_REGVALUE) {
            condition->reg.root = readRoot();
            condition->reg.key = readWord();
            if (condition->kind == COND_REGVALUE) condition->reg.value = readWord();
        } else {
            condition->path = readWord();
        }
    } else if (strcmp(word, "equal") == 0) {
        keyword(word);
        if (strcmp(word, "regvalue") != 0) scriptError("unexpected token.");
        condition->kind = COND_REGEQUAL;
        readRegData(condition->reg);
    } else {
        scriptError("unexpected token.");
    }
    expect(';');
    letGo(condition);
    return condition;
}

// The value of "equal regvalue ROOT KEY VALUE TYPE DATA": string TEXT,
// dword NUMBER or binary HEX.
void VScriptParser::readRegData(TRegData& reg) {
    char word[SCRIPT_WORD];
    reg.root = readRoot();
    reg.key = readWord();
    reg.value = readWord();
    keyword(word);
    if (strcmp(word, "string") == 0) {
        char text[SCRIPT_WORD];
        keyword(text, false);
        reg.type = REGTYPE_SZ;
        reg.size = static_cast<uint32_t>(strlen(text) + 1);
        reg.data = reinterpret_cast<uint8_t*>(Copy(text));
    } else if (strcmp(word, "dword") == 0) {
        int32_t number = readInteger();
        reg.type = REGTYPE_DWORD;
        reg.size = 4;
        reg.data = static_cast<uint8_t*>(KMemAlloc(4, kModule, __LINE__, 0));
        memcpy(reg.data, &number, 4);
    } else if (strcmp(word, "binary") == 0) {
        char hex[SCRIPT_WORD];
        keyword(hex, false);
        uint32_t count = 0;
        unsigned char* bytes = HexToBytes(hex, &count);
        if (!bytes) scriptError("unexpected token.");
        reg.type = REGTYPE_BINARY;
        reg.size = count;
        reg.data = static_cast<uint8_t*>(KMemAlloc(count ? count : 1, kModule, __LINE__, 0));
        memcpy(reg.data, bytes, count);
        FreeString(bytes);
    } else {
        scriptError("unexpected token.");
    }
}

TEvent* VScriptParser::readEvent() {
    enum Argument { NONE, WORD, LIST, SOUND };
    static const struct {
        const char* word;
        int code;
        Argument argument;
    } kActions[] = {
        {"nop", ACTION_NOP, NONE},           {"screen", ACTION_SCREEN, WORD},
        {"back", ACTION_BACK, NONE},         {"quit", ACTION_QUIT, NONE},
        {"unfinished", ACTION_UNFINISHED, NONE}, {"license", ACTION_LICENSE, WORD},
        {"askreg", ACTION_ASKREG, WORD},     {"iscript", ACTION_ISCRIPT, WORD},
        {"vscript", ACTION_VSCRIPT, WORD},   {"install", ACTION_INSTALL, WORD},
        {"exec", ACTION_EXEC, LIST},         {"execwait", ACTION_EXECWAIT, LIST},
        {"execmodal", ACTION_EXECMODAL, LIST}, {"browse", ACTION_BROWSE, WORD},
        {"directx", ACTION_DIRECTX, NONE},   {"playsound", ACTION_PLAYSOUND, SOUND},
        {"playflic", ACTION_PLAYFLIC, LIST},
    };
    char word[SCRIPT_WORD];
    keyword(word);
    for (const auto& a : kActions) {
        if (strcmp(word, a.word) != 0) continue;
        TEvent* event = NewRecord<TEvent>();
        event->action = a.code;
        hold(event, FreeEventValue);
        noteObject(event);
        switch (a.argument) {
        case NONE:
            expect(';');
            break;
        case WORD:
            event->argument = readWord();
            expect(';');
            break;
        case LIST:
            event->argument = readWordList();
            break;
        case SOUND: {
            event->argument = readWord();
            int kind = getToken(word, sizeof word);
            if (kind == TOKEN_WORD) {
                // Only the exact word selects the sound that is not cut off;
                // any other word here is passed over.
                if (strcmp(word, "nointerrupt") == 0) event->action = ACTION_PLAYSOUND_NOINTERRUPT;
                kind = getToken(word, sizeof word);
            }
            if (kind != ';') scriptError("unexpected token.");
            break;
        }
        }
        letGo(event);
        return event;
    }
    scriptError("unrecognized event.");
}
