// The visual script: every statement, the defaults, conditions of every
// kind and their evaluation, the fatal messages, screen redefinition.
#include <doctest/doctest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kelda/core/kmem.h"
#include "kelda/core/kmem_peek.h"
#include "kelda/core/os.h"
#include "kelda/graphics/font.h"
#include "setup/install/file_util.h"
#include "setup/install/reg_helpers.h"
#include "setup/screens/seams.h"
#include "setup/screens/vscript.h"
#include "setup/screens/procs.h"
#include "setup/script/seams.h"
#include "setup/script/stable.h"
#include "tests/support/script_support.h"
#include "tests/support/setup_support.h"

namespace {

// Builds the full fatal text that names the script file and the line, so a case in the tables
// states only its line and message. Messages of another form, such as the one with an unknown
// location, are written out in the cases instead.
std::string Error(int line, const char* message, const char* file = "t.vis") {
    return std::string("Error in script file ") + file + ", line " + std::to_string(line) + ": " + message;
}

// An unset pointer shows as "-" while an empty string shows as nothing, so the descriptions keep
// the two apart.
std::string Text(const char* s) { return s ? s : "-"; }

// The loop runs by size and not to a NUL, so a terminator stored with the data is seen too: "Abc"
// with its NUL gives 41626300. Each byte takes two digits, and the buffer has room for them and
// the terminator.
std::string Hex(const uint8_t* data, uint32_t size) {
    std::string out;
    char b[4];
    for (uint32_t i = 0; i < size; ++i) {
        snprintf(b, sizeof b, "%02x", data[i]);
        out += b;
    }
    return out;
}

// A word list as its words joined by '|'.
std::string Argument(const TEvent* e) {
    // An action without an argument prints its bare number, as "press 2" for back.
    if (!e->argument) return "";
    // These four actions hold a list of words and the others one plain string. The loop below must
    // not get a plain string, since it looks past the first NUL for the next word.
    if (e->action != ACTION_EXEC && e->action != ACTION_EXECWAIT && e->action != ACTION_EXECMODAL &&
        e->action != ACTION_PLAYFLIC)
        return std::string(" ") + e->argument;
    std::string out = " ";
    // Every word ends with its own NUL and an empty word ends the list. The character after a
    // word's NUL tells whether another word follows, so the last one gets no bar: C:\x, prog.exe,
    // -q and "a b" print as C:\x|prog.exe|-q|a b.
    for (const char* w = e->argument; *w; w += strlen(w) + 1) out += std::string(w) + (w[strlen(w) + 1] ? "|" : "");
    return out;
}

// The images come in the order normal, touched, pressed, and then the location. An empty button
// body prints as "button -,-,- @0,0" when the default sets nothing.
std::string DescribeButton(const TButton* b) {
    return "button " + Text(b->normalImage) + "," + Text(b->touchedImage) + "," + Text(b->pressedImage) + " @" +
           std::to_string(b->x) + "," + std::to_string(b->y);
}

// The three color classes are printed without a separator, in the order normal, touched, pressed.
// A text with normal = normal, touched = grayed and pressed = game ends in c256, and one that sets
// none shows the default c347.
std::string DescribeText(const TText* t) {
    return "text " + Text(t->text) + " f" + std::to_string(t->fontSize) + " a" + std::to_string(t->align) + " @" +
           std::to_string(t->x) + "," + std::to_string(t->y) + " c" + std::to_string(t->colorClass[0]) +
           std::to_string(t->colorClass[1]) + std::to_string(t->colorClass[2]);
}

// Prints just the parts the condition has set: the path for files, directories and install
// scripts, the root and key for registry conditions, the value name when one is given, and type
// and data for "equal". A negated condition differs from the plain one by " not" alone, since the
// kind stays the same.
std::string DescribeCondition(const TCondition* c) {
    std::string out = "cond " + std::to_string(c->kind) + (c->negate ? " not" : "");
    if (c->path) out += " " + std::string(c->path);
    if (c->reg.key) {
        out += " " + std::string(RegRootName(c->reg.root)) + ":" + c->reg.key;
        if (c->reg.value) out += ":" + std::string(c->reg.value);
        if (c->reg.data) out += " t" + std::to_string(c->reg.type) + " " + Hex(c->reg.data, c->reg.size);
    }
    return out;
}

// The lists are printed in a fixed order (buttons, texts, conditions, touch, press, fail),
// whatever the order in the script. Within a list the links are followed, so the order of
// statements of one sort is what the tests see.
std::string DescribeItem(const TItem* item) {
    std::string out = "item " + Text(item->touchSound) + "/" + Text(item->pressSound) + " keys";
    // The keys form a NUL-terminated string, or null when none is set. The cast keeps a byte above
    // 127 from printing as a negative number.
    for (const char* k = item->hotkeys; k && *k; ++k) out += " " + std::to_string(static_cast<unsigned char>(*k));
    for (const TButton* b = item->buttons; b; b = b->next) out += "; " + DescribeButton(b);
    for (const TText* t = item->texts; t; t = t->next) out += "; " + DescribeText(t);
    for (const TCondition* c = item->conditions; c; c = c->next) out += "; " + DescribeCondition(c);
    for (const TEvent* e = item->touchEvents; e; e = e->next) out += "; touch " + std::to_string(e->action) + Argument(e);
    for (const TEvent* e = item->pressEvents; e; e = e->next) out += "; press " + std::to_string(e->action) + Argument(e);
    for (const TEvent* e = item->failEvents; e; e = e->next) out += "; fail " + std::to_string(e->action) + Argument(e);
    return out;
}

// Gives null both for an unknown name and for a symbol of another type, so the cast is made on a
// real screen only. The name is looked up as given, and the caller gets no reference of its own.
TScreen* Screen(const char* name) {
    SYMBOL* s = findSymbol(name);
    return s && s->type == SYM_SCREEN ? static_cast<TScreen*>(s->value) : nullptr;
}

// The title and background stand on the first line and each item on a line of its own, which is
// why the expected texts hold "\n" before every "item".
std::string DescribeScreen(const char* name) {
    TScreen* s = Screen(name);
    if (!s) return "(no screen " + std::string(name) + ")";
    std::string out = "screen " + Text(s->title) + " " + Text(s->background);
    for (const TItem* i = s->items; i; i = i->next) out += "\n" + DescribeItem(i);
    return out;
}

// Script files from memory, a fresh symbol table with the three defaults.
struct VScriptFixture : ScriptFixture {
    // The base takes the files first, then the types are registered before the defaults that are
    // of these types are declared. A test can look at the untouched defaults before it runs a
    // script.
    explicit VScriptFixture(std::initializer_list<File> files = {}) : ScriptFixture(files) {
        RegisterVScriptTypes();
        DeclareVScriptDefaults();
    }
};

// Runs t.vis: the run's result, or the fatal text.
std::string Run(const char* name = "t.vis") {
    // One string carries all three outcomes: "1" when the script was read to its end, "0" when an
    // event stopped it, and the message when it ended fatally.
    std::string result;
    std::string fatal = FatalTextOf([&] { result = std::to_string(RunVisualScript(name)); });
    // "(none)" is the answer of FatalTextOf when no fatal error came. After a fatal error the
    // result was not assigned, so the message is given instead.
    return fatal == "(none)" ? result : fatal;
}

// Records the actions' effects instead of the screen stack and window.
std::vector<std::string> effects;
void RecPush(const char* n) { effects.push_back(std::string("push ") + n); }
void RecPop() { effects.push_back("pop"); }
void RecLoad() { effects.push_back("load"); }
// The hook must return a number; 0 is given each time and only the call itself is recorded.
int RecBuild() {
    effects.push_back("build");
    return 0;
}
void RecRealize() { effects.push_back("realize"); }
void RecClose() { effects.push_back("close"); }
void RecStop() { effects.push_back("stop sound"); }
// One hook serves two actions: perform tells an "install" from an "iscript", and the recorded word
// shows which it was. Only good.iss succeeds, so any other name plays a failing install script.
int RecInstall(const char* f, bool perform) {
    effects.push_back(std::string(perform ? "install " : "iscript ") + f);
    return strcmp(f, "good.iss") == 0;
}

struct RecordedActions {
    RecordedActions() {
        effects.clear();
        // The copy of the system's hooks fills the table, and those not replaced below keep their
        // real effect. A test that reaches another action must add its own recorder here.
        ActionHooks h = systemActionHooks;
        h.push = RecPush;
        h.pop = RecPop;
        h.load = RecLoad;
        h.build = RecBuild;
        h.realizeAll = RecRealize;
        h.postClose = RecClose;
        h.soundStop = RecStop;
        h.installScript = RecInstall;
        actionHooks = h;
    }
    // The destructor also runs when a failed REQUIRE leaves the test, so the recorders do not stay
    // in place for later tests.
    ~RecordedActions() { actionHooks = systemActionHooks; }
};

}  // namespace

// Each case is a whole script, and its expected text is either the screen's description or the
// fatal message. Error lines are counted in the case's own text, so a "\n" before the faulty word
// moves the expected line on by one.
TEST_CASE("screen statements and item bodies") {
    struct Case {
        const char* name;
        std::string text;
        std::string expect;  // DescribeScreen("main"), or the fatal text
    };
    // Sample readings: "A, esc, enter" gives the keys 97 27 13, as letters are folded to lower
    // case, and a second hotkey statement replaces the first one's keys. A location of 0x10 reads
    // as 16. Only nointerrupt in lower case turns action 48 into 49; NOINTERRUPT is skipped like
    // any other single word after the sound. The words of 4000 and 200 bytes pass the limit of
    // 4096 only together.
    const Case cases[] = {
        {"an empty screen", "screen main { }", "screen - -"},
        {"title and background; a repeat replaces", "screen Main { Title = \"First\"; background = a.bmp; title = Second; }",
         "screen Second a.bmp"},
        {"sounds, nosound in any case", "screen main { item { touchsound = t.wav; presssound = p.wav; } item { touchsound = t.wav; TouchSound = NoSound; } }",
         "screen - -\nitem t.wav/p.wav keys\nitem -/- keys"},
        {"hotkeys: letters folded, named keys", "screen main { item { hotkey = A, esc, enter; } item { hotkey = 1; hotkey = BackSpace, space, \"+\"; } }",
         "screen - -\nitem -/- keys 97 27 13\nitem -/- keys 8 32 43"},
        {"buttons in order with location", "screen main { item { button { normal = n.bmp; touched = t.bmp; pressed = p.bmp; location = 10, -20; } button { location = 0x10, 3; } } }",
         "screen - -\nitem -/- keys; button n.bmp,t.bmp,p.bmp @10,-20; button -,-,- @16,3"},
        {"text bodies", "screen main { item { text { text = \"<N>ext\"; font = BIG; align = center; location = 100, 5; normal = normal; touched = grayed; pressed = game; } text { font = small; align = right; } } }",
         "screen - -\nitem -/- keys; text <N>ext f1 a2 @100,5 c256; text - f3 a4 @0,0 c347"},
        {"events of every argument form",
         "screen main { item { touchevent = playsound t.wav; pressevent = screen Main; pressevent = exec C:\\x prog.exe -q \"a b\"; pressevent = back; pressevent = PLAYSOUND s.wav nointerrupt; pressevent = playsound s.wav NOINTERRUPT; pressevent = playflic a.flc b.flc; } }",
         "screen - -\nitem -/- keys; touch 48 t.wav; press 1 Main; press 32 C:\\x|prog.exe|-q|a b; press 2; press 49 s.wav; press 48 s.wav; press 50 a.flc|b.flc"},
        {"every action word",
         "screen main { item { pressevent = nop; pressevent = quit; pressevent = unfinished; pressevent = license l.txt; pressevent = askreg \"http://x\"; pressevent = iscript a.iss; pressevent = vscript b.vis; pressevent = install c.iss; pressevent = execwait d: e.exe; pressevent = execmodal f: g.exe; pressevent = browse h.htm; pressevent = directx; } }",
         "screen - -\nitem -/- keys; press 0; press 3; press 4; press 5 l.txt; press 6 http://x; press 16 a.iss; press 17 b.vis; press 18 c.iss; press 33 d:|e.exe; press 34 f:|g.exe; press 40 h.htm; press 41"},
        {"fail events after the press events they stand in for",
         "screen main { item { failevent = screen Failed; pressevent = install c.iss; failevent = back; } }",
         "screen - -\nitem -/- keys; press 18 c.iss; fail 1 Failed; fail 2"},
        {"keywords in any case, values keep theirs", "SCREEN MAIN { ITEM { TOUCHSOUND = Snd\\T.WAV; PRESSEVENT = SCREEN Other; } }",
         "screen - -\nitem Snd\\T.WAV/- keys; press 1 Other"},
        {"an unknown screen statement", "screen main { colour = red; }", Error(1, "unexpected token.")},
        {"an unknown item statement", "screen main {\n item { sound = x; } }", Error(2, "unexpected token.")},
        {"a missing =", "screen main { title x; }", Error(1, "unexpected token.")},
        {"a missing ;", "screen main { title = x }", Error(1, "unexpected token.")},
        {"a missing {", "screen main title = x; }", Error(1, "unexpected token.")},
        {"a missing } at the end of the input", "screen main { item { }\n", "Error in script file (location unknown): unexpected token."},
        {"a punctuation statement", "; screen main { }", Error(1, "unexpected token.")},
        {"an unknown top-level word", "window main { }", Error(1, "unexpected token.")},
        {"an unknown font size", "screen main { item { text { font = huge; } } }", Error(1, "unexpected token.")},
        {"an unknown alignment", "screen main { item { text { align = middle; } } }", Error(1, "unexpected token.")},
        {"an unknown color class", "screen main { item { text { touched = blue; } } }", Error(1, "unexpected token.")},
        {"an unknown key word", "screen main { item { hotkey = ctrl; } }", Error(1, "unexpected token.")},
        {"keys without commas", "screen main { item { hotkey = a b; } }", Error(1, "unexpected token.")},
        {"a location without comma", "screen main { item { button { location = 1 2; } } }", Error(1, "unexpected token.")},
        {"an unknown event", "screen main {\n\n item { pressevent = jump main; } }", Error(3, "unrecognized event.")},
        {"a word after the sound other than nointerrupt is skipped", "screen main { item { pressevent = playsound a.wav loud; } }",
         "screen - -\nitem -/- keys; press 48 a.wav"},
        {"two words after the sound", "screen main { item { pressevent = playsound a.wav x y; } }", Error(1, "unexpected token.")},
        {"a word list over 4096 bytes", "screen main { item { pressevent = exec " + std::string(4000, 'a') + " " + std::string(200, 'b') + "; } }",
         Error(1, "token too long.")},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        // A fixture for each case gives it a fresh symbol table and defaults, so no screen or
        // default of one case can show up in the next.
        VScriptFixture files({{"t.vis", c.text}});
        std::string result = Run();
        // Only a run that gave "1" has a screen to describe. In all other cases the result is
        // itself the text to compare.
        CHECK((result == "1" ? DescribeScreen("main") : result) == c.expect);
    }
}

// The packer names the line of the statement that names a missing file,
// not the line where its screen, item or button begins.
namespace {
// The line reported for each object, keyed by its address and not by its content. It stands
// outside the test because the observer is a plain function that gets no pointer of the test's
// own.
std::map<const void*, int> readAt;
// A second report for the same address replaces the first, so the map holds the last line heard.
void NoteLine(const void* object, const char*, int line) { readAt[object] = line; }
}  // namespace

TEST_CASE("the lines of the fields that name files") {
    ScriptFixture files({{"t.vis", "screen main {\n  title = T;\n  background = bg.bmp;\n  item {\n    touchsound = t.wav;\n"
                                   "    presssound = p.wav;\n    button {\n      normal = n.bmp;\n      touched = t.bmp;\n"
                                   "      pressed = p.bmp;\n    }\n  }\n}\n"}});
    // Addresses are the keys, and memory freed by an earlier run can come back at the same address
    // with an old line.
    readAt.clear();
    scriptSeams.objectObserver = NoteLine;
    CHECK(Run() == "1");
    // The observer is taken away before the first REQUIRE, since a failed one leaves the test at
    // once and the observer would go on hearing later tests.
    scriptSeams.objectObserver = nullptr;
    TScreen* screen = Screen("main");
    REQUIRE(screen);
    REQUIRE(screen->items);
    REQUIRE(screen->items->buttons);
    const TButton* button = screen->items->buttons;
    CHECK(readAt[screen] == 1);
    // The string's pointer is the key here, so the string must be the very one the screen holds;
    // an equal text elsewhere would not be found.
    CHECK(readAt[screen->background] == 3);
    CHECK(readAt[screen->items] == 4);
    CHECK(readAt[screen->items->touchSound] == 5);
    CHECK(readAt[screen->items->pressSound] == 6);
    CHECK(readAt[button] == 7);
    CHECK(readAt[button->normalImage] == 8);
    CHECK(readAt[button->touchedImage] == 9);
    CHECK(readAt[button->pressedImage] == 10);
}

// These cases look at what the reader stores and evaluate nothing, so the keys and files named
// need not exist.
TEST_CASE("conditions as read") {
    struct Case {
        const char* name;
        std::string condition;
        std::string expect;
    };
    // The number after "cond" is the stored kind, "t" is the registry type, and the data follows
    // in hex. The dword 0x01020304 is stored low byte first and shows as 04030201. The root names
    // must be in capitals although the keywords may be in any case, and a wrong root has a message
    // of its own. The case "true; condition = not false" puts a second statement into the frame
    // built below.
    const Case cases[] = {
        {"exists file", "exists file C:\\a.txt", "cond 1 C:\\a.txt"},
        {"exists dir with not", "not EXISTS DIR C:\\a", "cond 2 not C:\\a"},
        {"two nots cancel", "not not exists afile x.dat", "cond 3 x.dat"},
        {"exists regkey", "exists regkey HKEY_LOCAL_MACHINE \"Software\\Pellmark Systems\"",
         "cond 5 HKEY_LOCAL_MACHINE:Software\\Pellmark Systems"},
        {"exists regvalue", "exists RegValue HKEY_CURRENT_USER Software\\K Path", "cond 6 HKEY_CURRENT_USER:Software\\K:Path"},
        {"equal string keeps its NUL", "equal regvalue HKEY_USERS k v string Abc", "cond 16 HKEY_USERS:k:v t1 41626300"},
        {"equal dword", "equal regvalue HKEY_CLASSES_ROOT k v DWORD 0x01020304", "cond 16 HKEY_CLASSES_ROOT:k:v t4 04030201"},
        {"equal binary with blanks", "equal regvalue HKEY_CURRENT_CONFIG k v binary \"0a 0B\t0c\"",
         "cond 16 HKEY_CURRENT_CONFIG:k:v t3 0a0b0c"},
        {"iscript", "iscript check.iss", "cond 32 check.iss"},
        {"true and not false", "true; condition = not false", "cond 256; cond 512 not"},
        {"a root in the wrong case", "exists regkey hkey_local_machine x", Error(1, "unrecognized token.")},
        {"an unknown root", "exists regkey HKEY_DYN_DATA x", Error(1, "unrecognized token.")},
        {"an unknown exists kind", "exists registry x", Error(1, "unexpected token.")},
        {"equal of a file", "equal file a b", Error(1, "unexpected token.")},
        {"an unknown data type", "equal regvalue HKEY_USERS k v qword 1", Error(1, "unexpected token.")},
        {"malformed binary", "equal regvalue HKEY_USERS k v binary 0g", Error(1, "unexpected token.")},
        {"an unknown condition", "maybe", Error(1, "unexpected token.")},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        VScriptFixture files({{"t.vis", "screen main { item { condition = " + c.condition + "; } }"}});
        std::string result = Run();
        if (result != "1") {
            CHECK(result == c.expect);
            // After a fatal error there may be no screen to describe, so the case ends here.
            continue;
        }
        std::string d = DescribeScreen("main");
        // Cuts off everything up to and including "keys; ", which is 6 characters long, so the
        // cases state the conditions alone.
        CHECK(d.substr(d.find("keys; ") + 6) == c.expect);
    }
}

TEST_CASE("the defaults before any script and their accumulation") {
    // No script is given yet: the checks that follow see the defaults as they were declared, and
    // the file is added only afterwards.
    VScriptFixture files;
    REQUIRE(DefaultButton());
    REQUIRE(DefaultText());
    REQUIRE(DefaultItem());
    CHECK(DescribeButton(DefaultButton()) == "button -,-,- @0,0");
    CHECK(DescribeText(DefaultText()) == "text - f2 a1 @0,0 c347");
    CHECK(DescribeItem(DefaultItem()) == "item -/- keys");
    // A default belongs to no item; the copies made from it get their item as owner, as checked at
    // the end.
    CHECK(DefaultButton()->owner == nullptr);

    // The order of the statements matters. The main screen is read after both button and text
    // defaults but before the sound is taken away, and the other screen after that. So main must
    // have t.wav and other must have no sound, which shows that a default acts on later items and
    // leaves earlier ones alone.
    files.addFile("t.vis",
                  "default { text { align = center; location = 5, 6; normal = grayed; text = Hi; }\n"
                  "          button { normal = n.bmp; location = 1, 2; }\n"
                  "          item { touchsound = t.wav; hotkey = x; button { normal = dflt.bmp; } condition = false; } }\n"
                  "default { text { font = big; } button { touched = t.bmp; } }\n"
                  "screen main { item { presssound = p.wav; text { location = 9, 9; } button { } } }\n"
                  "default { item { touchsound = nosound; } }\n"
                  "screen other { item { } }\n");
    REQUIRE(Run() == "1");
    // The second text default only set the font: the rest stays.
    CHECK(DescribeText(DefaultText()) == "text Hi f1 a2 @5,6 c547");
    // The two button blocks add up: normal and the location come from the first, touched from the
    // second, and pressed was never set.
    CHECK(DescribeButton(DefaultButton()) == "button n.bmp,t.bmp,- @1,2");
    // Sounds and hotkeys are taken over; the default's own button and
    // condition stay with it.
    CHECK(DescribeScreen("main") == "screen - -\nitem t.wav/p.wav keys 120; button n.bmp,t.bmp,- @1,2; text Hi f1 a2 @9,9 c547");
    // Only the sound was reset by nosound. The hotkey x, code 120, from the first item default is
    // still taken over.
    CHECK(DescribeScreen("other") == "screen - -\nitem -/- keys 120");
    TItem* item = Screen("main")->items;
    // The objects in an item are copies of the defaults and point back to that item, while the
    // default itself stays without an owner.
    CHECK(item->buttons->owner == item);
    CHECK(item->texts->owner == item);
    CHECK(DefaultText()->owner == nullptr);
}

TEST_CASE("the predefined defaults made by initSymbols") {
#ifdef KVOE_POSIX
    static const char kShell[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    // Outside Windows the test puts the Programs folder into the registry itself, before
    // initSymbols runs. On Windows the system keeps this value.
    REGKEY k = RegCreate(REG_ROOT_CURRENT_USER, kShell);
    RegSetValue(k, "Programs", REGTYPE_SZ, "C:\\Start Menu\\Programs", 0);
    RegClose(k);
#endif
    // initSymbols sets up a table in the global pointer, so the current one is kept aside to be
    // put back at the end.
    SYMTAB* saved = symbolTable;
    // The types come first, since initSymbols declares defaults of the button, text and item
    // types.
    RegisterVScriptTypes();
    initSymbols();
    SYMBOL* b = findSymbol("_default_button");
    SYMBOL* t = findSymbol("_default_text");
    SYMBOL* i = findSymbol("_default_item");
    REQUIRE(b);
    REQUIRE(t);
    REQUIRE(i);
    CHECK(b->type == SYM_BUTTON);
    CHECK(t->type == SYM_TEXT);
    CHECK(i->type == SYM_ITEM);
    CHECK(DescribeText(static_cast<TText*>(t->value)) == "text - f2 a1 @0,0 c347");
    // The table made here is freed while the global still points to it. With the pointer restored
    // first, the kept table would be freed in its place.
    freeSymbols();
    symbolTable = saved;
}

TEST_CASE("screens are stored under lower-case names and redefined safely") {
    // All three scripts run in one fixture and share its symbol table, so u.vis meets the screen
    // that t.vis defined.
    VScriptFixture files({{"t.vis", "screen Main { title = One; item { hotkey = a; } }"},
                          {"u.vis", "screen MAIN { title = Two; }"},
                          {"bad.vis", "screen _default_item { }"}});
    REQUIRE(Run() == "1");
    // The lookup does not fold the name, so the spelling used in the script finds nothing and only
    // "main" does.
    CHECK(findSymbol("Main") == nullptr);
    TScreen* first = Screen("main");
    REQUIRE(first);
    // An entry of the screen array holds its own reference.
    ScreenRetain(first);
    REQUIRE(Run("u.vis") == "1");
    TScreen* second = Screen("main");
    // The first screen is still held by the extra reference, so its memory cannot have been reused
    // and different addresses do mean different screens.
    CHECK(second != first);
    CHECK(std::string(second->title) == "Two");
    // The first definition is still whole for the entry that holds it.
    CHECK(first->references == 1);
    CHECK(std::string(first->title) == "One");
    CHECK(first->items->hotkeys[0] == 'a');
    // Gives back the reference taken above, the last one to the first screen, which must not be
    // used after this.
    ScreenRelease(first);
    // The new screen is held by the symbol table alone.
    CHECK(second->references == 1);
    // A name that is another type's symbol.
    CHECK(Run("bad.vis") == "Redeclaration of symbol _default_item using differing type.");
}

// The script checker reads many scripts in one process and goes on after a
// fatal error: what was being read when it came must not stay allocated.
TEST_CASE("a script error leaves none of the objects being read allocated") {
    struct Case {
        const char* where;
        std::string text;
        const char* fatal;
    };
    // Each script fails with something different half read: a screen, an item with finished
    // neighbours, a registry key with its value name, a word list, a default. A new kind of object
    // that the reader allocates needs a case here that breaks off inside it.
    const Case cases[] = {
        {"a screen", "screen main { title = t; colour = red; }", "unexpected token."},
        {"a screen with finished items", "screen main { item { hotkey = a; } item { } title }", "unexpected token."},
        {"an item", "screen main { item { touchsound = a.wav; sound = x; } }", "unexpected token."},
        {"a button", "screen main { item { button { normal = a.bmp; location = 1 2; } } }", "unexpected token."},
        {"a text", "screen main { item { text { text = hi; font = huge; } } }", "unexpected token."},
        {"a condition's registry key", "screen main { item { condition = equal regvalue HKEY_USERS k v binary 0g; } }",
         "unexpected token."},
        {"a condition's root", "screen main { item { condition = exists regkey HKEY_DYN_DATA x; } }", "unrecognized token."},
        {"an event's argument", "screen main { item { pressevent = screen next x; } }", "unexpected token."},
        {"a sound event", "screen main { item { pressevent = playsound a.wav x y; } }", "unexpected token."},
        {"a word list event", "screen main { item { pressevent = exec " + std::string(4000, 'a') + " " + std::string(200, 'b') + "; } }",
         "token too long."},
        {"a default", "default { button { normal = a.bmp; } text { text = t; location = ; } }", "unexpected token."},
        {"a default item", "default { item { button { } hotkey = ctrl; } }", "unexpected token."},
        {"a top-level event", "event = screen main x;", "unexpected token."},
        {"the unattended statement", "unattended setup.iss x", "unexpected token."},
        {"a screen named like another type's symbol", "screen _default_item { item { text { } } }",
         "Redeclaration of symbol _default_item using differing type."},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.where));
        // Counted before the fixture exists, so that everything the fixture and the run allocate
        // has to be gone again at the second count.
        uint32_t before = KMemLiveBlocks();
        {
            VScriptFixture files({{"t.vis", c.text}});
            std::string result = Run();
            // Only a part is compared, since most messages carry the file and line in front and
            // the one about a redeclared symbol does not.
            CHECK(result.find(c.fatal) != std::string::npos);
            CHECK(result != "1");
        }
        // The fixture's block has ended, so its symbol table and files are released. What is still
        // counted above the first number belongs to an object whose reading was broken off.
        CHECK(KMemLiveBlocks() == before);
    }
}

TEST_CASE("top-level events, preload and includes") {
    // The recorders must be in place before the first run, because the events in these scripts act
    // while the script is being read.
    RecordedActions actions;
    VScriptFixture files({{"t.vis", "event = quit;\nscreen main { title = After; }"},
                          {"stop.vis", "screen a { } event = install bad.iss; screen b { }"},
                          {"go.vis", "event = install good.iss; screen b { }"},
                          {"pre.vis", "preload other.vis; preload other.vis;"},
                          {"other.vis", "screen o { }"},
                          {"nopre.vis", "\npreload missing.vis;"},
                          {"vs.vis", "event = vscript other.vis;"}});
    // The close request is posted and the reading goes on.
    CHECK(Run() == "1");
    // quit stops the sound first and then posts the close request, and the order is part of the
    // check.
    CHECK(effects == std::vector<std::string>{"stop sound", "close"});
    CHECK(DescribeScreen("main") == "screen After -");
    // A failing event stops the reading.
    effects.clear();
    // The install recorder refuses bad.iss, so the event fails and the run gives "0" without a
    // fatal message. What was read before the event stays defined, and the screen after it is
    // never reached.
    CHECK(Run("stop.vis") == "0");
    CHECK(Screen("a") != nullptr);
    CHECK(Screen("b") == nullptr);
    CHECK(Run("go.vis") == "1");
    CHECK(Screen("b") != nullptr);
    // The list holds the effects of both runs, as it was not cleared between them. "build" follows
    // the successful install only.
    CHECK(effects == std::vector<std::string>{"install bad.iss", "install good.iss", "build"});
    // Preload reads the file into the cache (once) and runs nothing of it.
    CHECK(Run("pre.vis") == "1");
    // This has to be checked before vs.vis runs, since that script does define the screen.
    CHECK(Screen("o") == nullptr);
    int reads = 0;
    // Each comparison adds 1 for a match, so this counts how often the file was really read
    // although preload names it twice.
    for (const std::string& n : files.reads()) reads += n == "other.vis";
    CHECK(reads == 1);
    // Unlike preload, the vscript event runs the named file, and its screen is defined afterwards.
    CHECK(Run("vs.vis") == "1");
    CHECK(Screen("o") != nullptr);
    CHECK(Run("nopre.vis") == Error(2, "unable to open file (missing.vis).", "nopre.vis"));
}

TEST_CASE("fonts blocks") {
    // A one-glyph font file on disk (no archive is open, so the archive
    // functions read the disk).
    const uint8_t font[] = {0, 0, 0, 0, 'A', 'A', 8, 10, 12, 0, 0, 0, 1, 1, 0, 0, 7};
    const uint8_t broken[] = {0, 0, 0, 0, 'A', 'A', 8, 10, 200, 0, 0, 0};
    auto write = [](const char* name, const uint8_t* data, size_t size) {
        FILE* f = fopen(name, "wb");
        REQUIRE(f);
        fwrite(data, 1, size, f);
        fclose(f);
    };
    // Relative names are looked up beside the program: full paths here.
    char good[PATH_BUFFER], bad[PATH_BUFFER];
    REQUIRE(KOsFullPath("vs_font.fnt", good, sizeof good));
    REQUIRE(KOsFullPath("vs_broken.fnt", bad, sizeof bad));
    write(good, font, sizeof font);
    write(bad, broken, sizeof broken);
    // The quotes keep a full path one word even if the working directory has blanks in its name.
    const std::string g = std::string("\"") + good + "\"", b = std::string("\"") + bad + "\"";
    VScriptFixture files({{"t.vis", "fonts { big = " + g + "; SMALL = " + g + "; }"},
                          {"u.vis", "fonts { small = " + g + "; }"},
                          {"missing.vis", "fonts {\n med = nothing.fnt; }"},
                          {"broken.vis", "fonts { big = " + b + "; }"},
                          {"size.vis", "fonts { huge = " + g + "; }"}});
    // The fonts are global, so the pointers are set aside and the slots emptied. The checks then
    // start from null, and loading does not touch the fonts that were there.
    TFont* saved[3];
    memcpy(saved, setupFonts, sizeof saved);
    memset(setupFonts, 0, sizeof setupFonts);
    REQUIRE(Run() == "1");
    REQUIRE(setupFonts[0]);
    CHECK(setupFonts[0]->height == 10);
    CHECK(setupFonts[1] == nullptr);  // sizes not named keep theirs
    REQUIRE(setupFonts[2]);
    // Kept to compare addresses: a script that names only the small font must leave this same
    // object in place, not an equal one loaded again.
    TFont* big = setupFonts[0];
    REQUIRE(Run("u.vis") == "1");
    CHECK(setupFonts[0] == big);
    CHECK(Run("missing.vis") == Error(2, "unable to open file (nothing.fnt).", "missing.vis"));
    // A damaged font is refused and the current one stays.
    CHECK(Run("broken.vis") == Error(1, ("unable to open file (" + std::string(bad) + ").").c_str(), "broken.vis"));
    CHECK(setupFonts[0] == big);
    CHECK(Run("size.vis") == Error(1, "unexpected token.", "size.vis"));
    // Frees the fonts loaded here before the kept pointers are copied back. The other order would
    // free the kept ones and lose these.
    for (TFont*& f : setupFonts) {
        font_free(f);
        f = nullptr;
    }
    memcpy(setupFonts, saved, sizeof saved);
    remove(good);
    remove(bad);
}

namespace {
// Counts the calls, so that a test can tell a condition that was not evaluated from one that was
// evaluated and failed.
int iscriptCalls = 0;
int IscriptOk(const char* f) {
    ++iscriptCalls;
    return strcmp(f, "ok.iss") == 0;
}
}  // namespace

// doctest runs the whole body once for each subcase, so the setup, the table of cases and the
// cleanup must all bear being repeated.
TEST_CASE("condition evaluation of every kind") {
    static const char kKey[] = "Software\\KVOE Tests\\VScript";
    // Clears what an earlier pass that broke off may have left, so that the values below are the
    // only ones under the key.
    RegDeleteTree(REG_ROOT_CURRENT_USER, kKey);
    REGKEY key = RegCreate(REG_ROOT_CURRENT_USER, kKey);
    REQUIRE(key);
    // The size is given as 0 for a string, while the number and the binary value need theirs. The
    // stored text still compares equal to "string Abc", whose data includes the NUL.
    RegSetValue(key, "str", REGTYPE_SZ, "Abc", 0);
    // The bytes are in memory order, low byte first: 04 03 02 01 is 0x01020304, which is 16909060
    // in decimal. The cases use both spellings.
    RegSetValue(key, "num", REGTYPE_DWORD, "\x04\x03\x02\x01", 4);
    RegSetValue(key, "bin", REGTYPE_BINARY, "\x0a\x0b\x0c", 3);
    RegClose(key);
    char dir[PATH_BUFFER], file[PATH_BUFFER];
    REQUIRE(KOsFullPath("vs_cond_dir", dir, sizeof dir));
    // The cleanup removes the file and not this directory, so from the second pass on it may
    // already be there, and the result is not looked at.
    KOsMakeDirectory(dir);
    REQUIRE(KOsFullPath("vs_cond_file.txt", file, sizeof file));
    // An empty file is enough, since the conditions ask only whether it exists.
    FILE* f = fopen(file, "wb");
    REQUIRE(f);
    fclose(f);
    const std::string d = std::string("\"") + dir + "\"", fl = std::string("\"") + file + "\"";
    const std::string k = std::string("HKEY_CURRENT_USER \"") + kKey + "\"";
    // Puts the test's runner in and keeps the former one in a single step; it is put back at the
    // end.
    InstallScriptRunner previous = std::exchange(screensSeams.installScript, IscriptOk);

    struct Case {
        const char* name;
        std::string condition;
        bool holds;
    };
    // "equal" needs the same type, size and bytes: 16909060 as a string does not match the number,
    // and 0a0b does not match 0a 0b 0c. A missing key or value counts as not equal, so the negated
    // form holds. The constants ignore "not": "not true" holds and "not false" does not.
    const Case cases[] = {
        {"a file", "exists file " + fl, true},
        {"a directory is no file", "exists file " + d, false},
        {"a directory", "exists dir " + d, true},
        {"not a missing directory", "not exists dir " + d + "\\none", true},
        {"an archive (disk) file", "exists afile " + fl, true},
        {"a missing archive file", "exists afile vs_none.dat", false},
        {"a key", "exists regkey " + k, true},
        {"a missing key", "exists regkey HKEY_CURRENT_USER \"Software\\KVOE Tests\\None\"", false},
        {"a value", "exists regvalue " + k + " num", true},
        {"a missing value", "exists regvalue " + k + " none", false},
        {"an equal string", "equal regvalue " + k + " str string Abc", true},
        {"a string differs in case", "equal regvalue " + k + " str string abc", false},
        {"a longer string", "equal regvalue " + k + " str string Abcd", false},
        {"a shorter string", "equal regvalue " + k + " str string Ab", false},
        {"an equal number", "equal regvalue " + k + " num dword 0x01020304", true},
        {"the number in decimal", "equal regvalue " + k + " num dword 16909060", true},
        {"another number", "equal regvalue " + k + " num dword 1", false},
        {"a number is no string", "equal regvalue " + k + " num string 16909060", false},
        {"equal binary", "equal regvalue " + k + " bin binary \"0a 0b 0c\"", true},
        {"a shorter binary", "equal regvalue " + k + " bin binary 0a0b", false},
        {"binary is no number", "equal regvalue " + k + " bin dword 0x0c0b0a", false},
        {"a missing value is not equal", "equal regvalue " + k + " none string x", false},
        {"a missing key is not equal, negated", "not equal regvalue HKEY_CURRENT_USER Software\\None v dword 1", true},
        {"an install script that succeeds", "iscript ok.iss", true},
        {"one that fails", "iscript bad.iss", false},
        {"true", "true", true},
        {"not true holds (constant)", "not true", true},
        {"not false does not", "not false", false},
        {"two nots", "not not exists file " + fl, true},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        VScriptFixture files({{"t.vis", "screen main { item { condition = " + c.condition + "; } }"}});
        REQUIRE(Run() == "1");
        TItem* item = Screen("main")->items;
        // 7 is neither of the two answers, so the check after the call proves that EvaluateItem
        // wrote the field and did not find it already right.
        item->enabled = 7;
        CHECK(EvaluateItem(item) == (c.holds ? 1 : 0));
        CHECK(item->enabled == (c.holds ? 1 : 0));
    }

    SUBCASE("items: none, the first that fails ends the evaluation") {
        // The table above has already called the runner, so the count starts again here.
        iscriptCalls = 0;
        VScriptFixture files({{"t.vis",
                               "screen main { item { } item { condition = true; condition = exists file " + fl +
                                   "; } item { condition = false; condition = iscript ok.iss; } }"}});
        REQUIRE(Run() == "1");
        TItem* a = Screen("main")->items;
        CHECK(EvaluateItem(a) == 1);
        CHECK(EvaluateItem(a->next) == 1);
        // The first condition of the third item is false, so the install script behind it, which
        // would have succeeded, must not run; the count of 0 confirms it.
        CHECK(EvaluateItem(a->next->next) == 0);
        CHECK(iscriptCalls == 0);
    }
    SUBCASE("the install-script bridge reports failure until the reader exists") {
        // Without a runner the condition counts as failed and ends nothing, and its negated form
        // therefore holds.
        screensSeams.installScript = nullptr;
        TCondition c = {};
        c.kind = COND_ISCRIPT;
        // The field is a plain char pointer and the cast only makes the literal fit. The condition
        // lives on the stack and must not be handed to code that frees its path.
        c.path = const_cast<char*>("setup.iss");
        CHECK_FALSE(ConditionHolds(&c));
        c.negate = 1;
        CHECK(ConditionHolds(&c));
    }
    SUBCASE("an unknown kind is fatal") {
        TCondition c = {};
        // 4 is a number that none of the conditions read above is stored as; files, directories
        // and archive files use 1 to 3, and the registry kinds start at 5.
        c.kind = 4;
        CHECK(FatalTextOf([&] { ConditionHolds(&c); }) == "Unrecognized condition specifier.");
    }
    // Needed after every pass, since one subcase leaves null in the seam and the others the test's
    // own runner.
    screensSeams.installScript = previous;
    RegDeleteTree(REG_ROOT_CURRENT_USER, kKey);
    remove(file);
}

TEST_CASE("the unattended statement names the install script of /S") {
    // The second name has a blank and needs its quotes, and its keyword in capitals must be taken
    // too.
    VScriptFixture files({{"t.vis", "unattended setupdat\\setup.iss;\nscreen main { }"},
                          {"u.vis", "UNATTENDED \"setupdat\\other one.iss\";"},
                          {"bad.vis", "unattended setupdat\\setup.iss"}});
    REQUIRE(Run() == "1");
    REQUIRE(UnattendedInstallScript());
    CHECK(std::string(UnattendedInstallScript()) == "setupdat\\setup.iss");
    // A later statement replaces the name kept from the former run.
    REQUIRE(Run("u.vis") == "1");
    CHECK(std::string(UnattendedInstallScript()) == "setupdat\\other one.iss");
    // The end of all input comes before the ";": told at the statement's line.
    CHECK(Run("bad.vis") == Error(1, "unexpected token.", "bad.vis"));
}

// The checker's message for an unknown statement: the error observer hears
// every statement of the table (unattended too); and each word of the table
// is one the reader takes (the error of its own reader comes instead).
namespace {
// Starts each check empty. The observer always stores at least "-", so an empty string means that
// it was not called.
std::string heardExpected;
void HearExpected(const char*, int, const char*, const char*, const char* wanted, int, int) {
    heardExpected = wanted ? wanted : "-";
}
}  // namespace

TEST_CASE("an unknown visual-script statement is told every statement the reader knows") {
    // Set before the fixtures are made and taken away after the loop, so it hears every run of
    // this test.
    scriptSeams.errorObserver = HearExpected;
    {
        VScriptFixture files({{"t.vis", "window main { }"}});
        CHECK(Run() == Error(1, "unexpected token."));
    }
    // The words come in the order of the statement table. A statement added to the reader changes
    // this text.
    CHECK(heardExpected == "a statement (screen, default, fonts, event, preload, unattended)");
    for (size_t i = 0; i < VScriptParser::kStatementCount; ++i) {
        const char* word = VScriptParser::kStatements[i].word;
        CAPTURE(std::string(word));
        // A known word followed at once by ";" is an error in every statement, but one raised by
        // that statement's own reader.
        VScriptFixture files({{"t.vis", std::string(word) + " ;"}});
        heardExpected.clear();
        // Only the beginning is compared, since the rest of the message depends on the statement.
        CHECK(Run().find("Error in script file t.vis, line 1") == 0);
        CHECK(!heardExpected.empty());
        // Had the word been unknown to the reader, the observer would have heard the list of all
        // statements. Something else here shows that the word was taken.
        CHECK(heardExpected != VScriptParser::expectedStatement());
    }
    scriptSeams.errorObserver = nullptr;
}
