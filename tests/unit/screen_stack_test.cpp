// ScreenStack: the screen array and the stack, composing and realizing
// screens, item states and text layout, the fatal messages; and the input
// rules (touching, pressing, hotkeys) on screens read from visual scripts.
#include <doctest/doctest.h>

#include <utility>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kelda/core/kerr.h"
#include "kelda/core/os.h"
#include "kelda/graphics/font.h"
#include "setup/install/safe_kf.h"
#include "setup/install/install_os.h"
#include "setup/install/seams.h"
#include "setup/screens/screen_stack.h"
#include "setup/screens/seams.h"
#include "setup/screens/vscript.h"
#include "setup/screens/procs.h"
#include "setup/script/stable.h"
#include "tests/support/screen_support.h"
#include "tests/support/script_support.h"
#include "tests/support/setup_support.h"
#include "tests/support/table_support.h"

namespace {
const char* const kImages[][4] = {
    // name, width, height, fill
    {"st_bg.bmp", "64", "48", "100"},  {"st_bg2.bmp", "64", "48", "101"}, {"st_big.bmp", "80", "60", "102"},
    {"st_small.bmp", "32", "24", "103"}, {"st_n.bmp", "8", "6", "150"},    {"st_t.bmp", "8", "6", "151"},
    {"st_p.bmp", "8", "6", "152"},     {"st_wide.bmp", "10", "6", "153"},
};

// One visual script read into a fresh symbol table, the images on disk, the
// test font as all three setup fonts, a 64 x 48 window image.
struct ScreenTest {
    ScriptFixture scripts;
    WindowRecorder window;
    SoundRecorder sound;

    explicit ScreenTest(const std::string& vis) {
        RegisterVScriptTypes();
        for (const auto& image : kImages)
            WriteTestBitmap(image[0], atoi(image[1]), atoi(image[2]), static_cast<uint8_t>(atoi(image[3])));
        std::vector<uint8_t> font = TestFontFile();
        for (TFont*& f : setupFonts) f = font_from_memory(font.data(), static_cast<uint32_t>(font.size()));
        image_create(&backBuffer, 64, 48);
        memset(backBuffer.bits, 0, static_cast<size_t>(image_pitch(&backBuffer)) * backBuffer.height);
        scripts.addFile("st_touch.wav", "touch sound");
        scripts.addFile("st_press.wav", "press sound");
        scripts.addFile("t.vis", vis);
        REQUIRE(RunVisualScript("t.vis") == 1);
    }
    ~ScreenTest() {
        sound_stop();
        screenStack.clear();
        image_free(&backBuffer);
        for (const auto& image : kImages) remove(image[0]);
        remove("st_flag.tmp");
    }
    // What the action "screen" does.
    void show(const char* name) {
        screenStack.push(name);
        screenStack.load();
        screenStack.build();
        screenStack.realize(nullptr);
    }
    static TItem* item(const char* screen, int index) {
        SYMBOL* symbol = findSymbol(screen);
        REQUIRE(symbol);
        TItem* item = static_cast<TScreen*>(symbol->value)->items;
        while (index-- > 0 && item) item = item->next;
        REQUIRE(item);
        return item;
    }
    static const TImage& composed() { return screenStack.topEntry()->composed; }
    static std::string top() { return screenStack.topEntry() ? screenStack.topEntry()->name : "(none)"; }
};

const char kButton[] = "button { normal = st_n.bmp; touched = st_t.bmp; pressed = st_p.bmp; location = ";

std::string Screens(int count) {
    std::string vis;
    for (int i = 0; i < count; ++i) vis += "screen s" + std::to_string(i) + " { background = st_bg.bmp; }\n";
    return vis;
}

void Touch(const char* path) {
    FILE* f = fopen(path, "wb");
    REQUIRE(f);
    fclose(f);
}
}  // namespace

// Every member of the program's own window table is filled (a member added
// to ScreenWindowHooks and forgotten there would be null), and the table the
// stack uses starts as it.
TEST_CASE("the screen stack's own window services: every member filled") {
    CheckEveryMemberFilled(systemScreenWindowHooks, screenWindowHooks);
}

TEST_CASE("push and pop: one entry per name, a full array or stack and an empty stack are fatal") {
    ScreenTest t(Screens(17) + "screen Main { background = st_bg.bmp; }\n");
    screenStack.push("s0");
    screenStack.push("s0");
    CHECK(screenStack.entryCount() == 1);
    CHECK(screenStack.depth() == 2);
    screenStack.pop();
    CHECK(ScreenTest::top() == "s0");

    // Names are found exactly: the screen was stored as "main".
    CHECK(FatalTextOf([] { screenStack.push("Main"); }) == "ScreenStack :: push():  findSymbol() failed");
    CHECK(FatalTextOf([] { screenStack.push("nowhere"); }) == "ScreenStack :: push():  findSymbol() failed");
    screenStack.push("main");
    CHECK(ScreenTest::top() == "main");

    // A 17th distinct name.
    for (int i = 1; i < 15; ++i) screenStack.push(("s" + std::to_string(i)).c_str());
    CHECK(screenStack.entryCount() == 16);
    CHECK(FatalTextOf([] { screenStack.push("s15"); }) == "ScreenStack :: push():  ScreenArray full.");
    CHECK(screenStack.entryCount() == 16);

    // A 17th element on the stack (16 are there now).
    CHECK(screenStack.depth() == 16);
    CHECK(FatalTextOf([] { screenStack.push("s0"); }) == "ScreenStack :: push():  ScreenArray full.");

    while (screenStack.depth() > 0) screenStack.pop();
    CHECK(screenStack.topEntry() == nullptr);
    CHECK(FatalTextOf([] { screenStack.pop(); }) == "ScreenStack :: pop():  ScreenArray empty.");
}

TEST_CASE("build draws the enabled items and reports 1 only when an item changed") {
    ScreenTest t(std::string("screen main { title = Main; background = st_bg.bmp;\n") +
                 " item { condition = exists file st_flag.tmp; " + kButton + "10, 10; } }\n" +
                 " item { " + kButton + "30, 10; } }\n}\n");
    Touch("st_flag.tmp");
    t.show("main");
    CHECK(t.window.titles.back() == "Main");
    CHECK(PixelAt(ScreenTest::composed(), 10, 10) == 150);
    CHECK(PixelAt(ScreenTest::composed(), 17, 15) == 150);
    CHECK(PixelAt(ScreenTest::composed(), 18, 16) == 100);
    CHECK(PixelAt(backBuffer, 10, 10) == 150);
    CHECK(PixelAt(backBuffer, 30, 10) == 150);
    CHECK(screenStack.build() == 0);

    remove("st_flag.tmp");
    CHECK(screenStack.build() == 1);
    CHECK(ScreenTest::item("main", 0)->enabled == 0);
    CHECK(PixelAt(ScreenTest::composed(), 10, 10) == 100);  // the background shows
    CHECK(PixelAt(ScreenTest::composed(), 30, 10) == 150);
    CHECK(screenStack.build() == 0);
    screenStack.realize(nullptr);
    CHECK(PixelAt(backBuffer, 10, 10) == 100);
    CHECK(t.window.invalidated.back().left == -1);
}

TEST_CASE("setItemState draws and realizes only a change of state") {
    ScreenTest t(std::string("screen main { background = st_bg.bmp; item { ") + kButton + "30, 10; } } }\n");
    t.show("main");
    TItem* item = ScreenTest::item("main", 0);
    CHECK(item->state == ITEM_NORMAL);
    size_t before = t.window.invalidated.size();
    CHECK(screenStack.setItemState(item, ITEM_NORMAL) == 0);
    CHECK(t.window.invalidated.size() == before);

    struct Case {
        int state;
        uint8_t pixel;
    } cases[] = {{ITEM_TOUCHED, 151}, {ITEM_PRESSED, 152}, {ITEM_NORMAL, 150}};
    for (const Case& c : cases) {
        CAPTURE(c.state);
        CHECK(screenStack.setItemState(item, c.state) == 1);
        CHECK(item->state == c.state);
        CHECK(PixelAt(ScreenTest::composed(), 30, 10) == c.pixel);
        CHECK(PixelAt(backBuffer, 37, 15) == c.pixel);
        const ScreenRect& r = t.window.invalidated.back();
        CHECK(r.left == 30);
        CHECK(r.top == 10);
        CHECK(r.right == 38);
        CHECK(r.bottom == 16);
    }
    for (int state : {0, 4, -1}) {
        KErrSetCode(0);
        CHECK(screenStack.setItemState(item, state) == 0);
        CHECK(KErrGetCode() == KERR_INVALID_PARAMETER);
    }
}

TEST_CASE("labels: <N>ext draws N in the touched colour, widths count visible characters, alignment") {
    ScreenTest t(
        "screen main { background = st_bg.bmp;\n"
        " item { text { text = \"<N>ext\"; location = 5, 30; } }\n"
        " item { text { text = W; align = center; location = 100, 20; } }\n"
        " item { text { text = W; align = right; location = 100, 20; font = big; } }\n"
        "}\n");
    t.show("main");
    TText* next = ScreenTest::item("main", 0)->texts;
    CHECK(next->left == 5);
    CHECK(next->right == 5 + 16);  // four characters of advance 4
    CHECK(next->top == 30);
    CHECK(next->bottom == 38);
    TText* centred = ScreenTest::item("main", 1)->texts;
    CHECK(centred->left == 80);  // 100 - 41 / 2
    CHECK(centred->right == 121);
    TText* right = ScreenTest::item("main", 2)->texts;
    CHECK(right->left == 59);
    CHECK(right->font == setupFonts[FONT_BIG - 1]);

    // Default classes: "button" (indexes 18..25) normal, "selected" (26..33)
    // touched; the glyphs are shade 7.
    CHECK(PixelAt(ScreenTest::composed(), 5, 31) == 33);   // N
    CHECK(PixelAt(ScreenTest::composed(), 9, 31) == 25);   // e
    CHECK(PixelAt(ScreenTest::composed(), 17, 36) == 25);  // t
    CHECK(PixelAt(ScreenTest::composed(), 8, 31) == 100);  // between N and e
    CHECK(screenStack.setItemState(ScreenTest::item("main", 0), ITEM_TOUCHED) == 1);
    CHECK(PixelAt(ScreenTest::composed(), 9, 31) == 33);
}

TEST_CASE("a fonts block of a later script replaces fonts that laid-out labels keep using") {
    ScreenTest t(
        "screen main { background = st_bg.bmp;\n"
        " item { text { text = W; location = 5, 30; font = big; } }\n"
        "}\n");
    t.show("main");
    TText* label = ScreenTest::item("main", 0)->texts;
    TFont* first = setupFonts[FONT_BIG - 1];
    REQUIRE(label->font == first);
    const uint8_t drawn = PixelAt(ScreenTest::composed(), 5, 31);

    // The second script (as the vscript action reads it) replaces the big
    // font while the screen is shown.
    std::vector<uint8_t> font = TestFontFile();
    char path[260];
    REQUIRE(KOsFullPath("st_font.fnt", path, sizeof path));
    FILE* f = fopen(path, "wb");
    REQUIRE(f);
    fwrite(font.data(), 1, font.size(), f);
    fclose(f);
    t.scripts.addFile("u.vis", std::string("fonts { big = \"") + path + "\"; }\n");
    REQUIRE(RunVisualScript("u.vis") == 1);
    remove(path);
    CHECK(setupFonts[FONT_BIG - 1] != first);

    // The label still draws with the font it was laid out with (freed, this
    // read memory the allocator had taken back).
    CHECK(label->font == first);
    CHECK(first->height == 8);
    CHECK(screenStack.build() == 0);
    CHECK(PixelAt(ScreenTest::composed(), 5, 31) == drawn);
    screenStack.setItemState(ScreenTest::item("main", 0), ITEM_TOUCHED);
    CHECK(PixelAt(ScreenTest::composed(), 5, 31) != drawn);
}

namespace {
int g_readyChecks = 0, g_readyUntil = 0;
bool ReadyUntil(const char*) { return ++g_readyChecks <= g_readyUntil; }
}  // namespace

TEST_CASE("Cancel at any point of loading a screen's images closes the window without a fatal error") {
    // The drive stops being ready at the k-th check, and the question that
    // follows is answered with Cancel.
    for (int k = 1; k <= 10; ++k) {
        CAPTURE(k);
        ScriptedUi ui;
        ScreenTest t(std::string("screen main { background = st_bg.bmp; item { ") + kButton + "30, 10; } } }\n");
        g_readyChecks = 0;
        g_readyUntil = k - 1;
        auto savedReady = std::exchange(installCalls.driveReady, ReadyUntil);
        CHECK(FatalTextOf([&] {
                  t.show("main");
                  screenStack.setItemState(ScreenTest::item("main", 0), ITEM_TOUCHED);
                  screenStack.setItemState(ScreenTest::item("main", 0), ITEM_PRESSED);
              }) == "(none)");
        installCalls.driveReady = savedReady;
        // The background and the three images each check twice.
        CHECK((t.window.closes > 0) == (k <= 8));
    }
}

TEST_CASE("the whole-window copy cuts a larger background and leaves the rest beside a smaller one") {
    ScreenTest t(
        "screen main { background = st_bg.bmp; }\n"
        "screen big { background = st_big.bmp; }\n"
        "screen small { background = st_small.bmp; }\n");
    t.show("main");
    CHECK(PixelAt(backBuffer, 63, 47) == 100);
    t.show("big");
    CHECK(PixelAt(backBuffer, 0, 0) == 102);
    CHECK(PixelAt(backBuffer, 63, 47) == 102);
    t.show("small");
    CHECK(PixelAt(backBuffer, 31, 23) == 103);
    CHECK(PixelAt(backBuffer, 32, 23) == 102);
    CHECK(PixelAt(backBuffer, 63, 47) == 102);
    CHECK(t.window.titles.back() == "");  // no title: empty
}

TEST_CASE("buttons need three images of one size") {
    struct Case {
        const char* button;
        const char* fatal;
    } cases[] = {
        {"touched = st_t.bmp; pressed = st_p.bmp;", "Button missing image for normal state."},
        {"normal = st_n.bmp; pressed = st_p.bmp;", "Button missing image for touched state."},
        {"normal = st_n.bmp; touched = st_t.bmp;", "Button missing image for pressed state."},
        {"normal = st_n.bmp; touched = st_wide.bmp; pressed = st_p.bmp;",
         "Button image for touched state differs in size from image for normal state."},
        {"normal = st_n.bmp; touched = st_t.bmp; pressed = st_wide.bmp;",
         "Button image for pressed state differs in size from image for normal state."},
    };
    for (const Case& c : cases) {
        CAPTURE(c.button);
        ScreenTest t(std::string("screen main { background = st_bg.bmp; item { button { ") + c.button + " } } }\n");
        screenStack.push("main");
        CHECK(FatalTextOf([] { screenStack.load(); }) == c.fatal);
    }
}

// ---- Input -----------------------------------------------------------------

namespace {
// Items of "main": 0 A at 10,10 (hotkey a, sounds, press event nop);
// 1 B at 30,10 (hotkey a, press event: screen second); 2 C disabled at
// 50,30 (hotkey c); 3 D at 10,30 (hotkey p, press event: screen fourth).
// "second" has S at 30,10; "fourth" is empty.
std::string InputScript() {
    return std::string("screen main { background = st_bg.bmp;\n") +
           " item { hotkey = a; touchsound = st_touch.wav; presssound = st_press.wav; pressevent = nop; " +
           kButton + "10, 10; } }\n" +
           " item { hotkey = a; touchevent = nop; pressevent = screen second; " + kButton + "30, 10; } }\n" +
           " item { hotkey = c; condition = false; pressevent = screen second; " + kButton + "50, 30; } }\n" +
           " item { hotkey = p; pressevent = screen fourth; " + kButton + "10, 30; } }\n" +
           "}\n" + "screen second { background = st_bg2.bmp; item { touchsound = st_touch.wav; " + kButton +
           "30, 10; } } }\n" + "screen fourth { background = st_bg2.bmp; }\n";
}
}  // namespace

TEST_CASE("the mouse touches, presses and releases items; edges hit; releasing elsewhere does nothing") {
    ScreenTest t(InputScript());
    t.show("main");
    TItem* a = ScreenTest::item("main", 0);
    TItem* b = ScreenTest::item("main", 1);

    CHECK(screenStack.track(14, 12, false) == a);
    CHECK(a->state == ITEM_TOUCHED);
    CHECK(PixelAt(backBuffer, 10, 10) == 151);
    REQUIRE(t.sound.started.size() == 1);
    CHECK(t.sound.started.back() == a->touchSoundData);
    // The right and bottom edges belong to the button.
    CHECK(screenStack.track(18, 16, false) == a);
    CHECK(t.sound.started.size() == 1);
    CHECK(screenStack.track(19, 16, false) == nullptr);
    CHECK(a->state == ITEM_NORMAL);

    // Press and release on A: its press sound (not to be cut), its events.
    screenStack.mouseDown(12, 12);
    CHECK(a->state == ITEM_PRESSED);
    CHECK(PixelAt(backBuffer, 10, 10) == 152);
    screenStack.mouseUp(12, 12);
    CHECK(a->state == ITEM_NORMAL);
    CHECK(t.sound.started.back() == a->pressSoundData);
    // It stays normal while the mouse stays, and is touched again only after
    // leaving and coming back.
    size_t sounds = t.sound.started.size();
    CHECK(screenStack.track(13, 13, false) == a);
    CHECK(a->state == ITEM_NORMAL);
    screenStack.track(0, 0, false);
    t.sound.finish();
    screenStack.track(13, 13, false);
    CHECK(a->state == ITEM_TOUCHED);
    CHECK(t.sound.started.size() == sounds + 1);

    // Pressed on A, released over the background: back to normal, no events.
    screenStack.mouseDown(13, 13);
    sounds = t.sound.started.size();
    screenStack.mouseUp(0, 40);
    CHECK(a->state == ITEM_NORMAL);
    CHECK(t.sound.started.size() == sounds);
    CHECK(ScreenTest::top() == "main");

    // Pressed on A, moved to B with the button held, released on B.
    screenStack.mouseDown(12, 12);
    CHECK(screenStack.track(32, 12, true) == b);
    CHECK(b->state == ITEM_PRESSED);
    CHECK(a->state == ITEM_NORMAL);
    screenStack.mouseUp(32, 12);
    CHECK(ScreenTest::top() == "second");

    // The screen changed under a still mouse: the next move touches the new
    // screen's item and draws nothing of the old one.
    TItem* s = ScreenTest::item("second", 0);
    size_t drawn = t.window.invalidated.size();
    int bState = b->state;
    CHECK(screenStack.track(32, 12, false) == s);
    CHECK(s->state == ITEM_TOUCHED);
    CHECK(b->state == bState);
    REQUIRE(t.window.invalidated.size() == drawn + 1);
    CHECK(t.window.invalidated.back().left == 30);
}

TEST_CASE("hotkeys: first enabled item in screen order, folded keys, F1 as p, repeats, disabled items") {
    ScreenTest t(InputScript());
    t.show("main");
    TItem* a = ScreenTest::item("main", 0);
    TItem* c = ScreenTest::item("main", 2);
    TItem* d = ScreenTest::item("main", 3);

    CHECK(screenStack.findHotkey('a') == a);
    CHECK(screenStack.findHotkey('A') == a);
    CHECK(screenStack.findHotkey('c') == nullptr);  // C is disabled
    CHECK(screenStack.findHotkey('x') == nullptr);
    CHECK(c->enabled == 0);
    CHECK(screenStack.track(52, 32, false) == nullptr);
    CHECK(c->state == ITEM_UNDRAWN);

    screenStack.keyDown('A');
    CHECK(a->state == ITEM_PRESSED);
    size_t drawn = t.window.invalidated.size();
    screenStack.keyDown('A');  // key repeat
    CHECK(t.window.invalidated.size() == drawn);
    screenStack.keyUp('A');
    CHECK(a->state == ITEM_NORMAL);
    CHECK(t.sound.started.back() == a->pressSoundData);
    CHECK(ScreenTest::top() == "main");

    screenStack.keyDown(0x70);  // F1
    CHECK(d->state == ITEM_PRESSED);
    screenStack.keyUp(0x70);
    CHECK(ScreenTest::top() == "fourth");
    CHECK(screenStack.findHotkey('a') == nullptr);  // no items there
}

TEST_CASE("fail events run when a press event fails, instead of the events after it") {
    struct Case {
        const char* name;
        const char* events;
        int answer;  // the installation: 1 done, 0 failed or cancelled
        const char* top;
    };
    const Case cases[] = {
        {"installed: the events after it, no fail events", "failevent = screen fourth;", 1, "second"},
        {"failed: the fail events instead", "failevent = screen fourth;", 0, "fourth"},
        {"failed without fail events: nothing further", "", 0, "main"},
        {"failed: every fail event in order", "failevent = screen fourth; failevent = back;", 0, "main"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        ScreenTest t(std::string("screen main { background = st_bg.bmp;\n item { hotkey = l; "
                                 "pressevent = install st.iss; pressevent = screen second; ") +
                     c.events + " " + kButton + "10, 10; } }\n}\n" +
                     "screen second { background = st_bg2.bmp; }\nscreen fourth { background = st_bg2.bmp; }\n");
        t.show("main");
        static int answer, asked;
        answer = c.answer;
        asked = 0;
        ActionHooks hooks = systemActionHooks;
        hooks.installScript = [](const char* name, bool install) {
            CHECK(std::string(name) == "st.iss");
            CHECK(install);
            ++asked;
            return answer;
        };
        actionHooks = hooks;
        screenStack.keyDown('l');
        screenStack.keyUp('l');
        actionHooks = systemActionHooks;
        CHECK(asked == 1);
        CHECK(ScreenTest::top() == c.top);
    }
}
