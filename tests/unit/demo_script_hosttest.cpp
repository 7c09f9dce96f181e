// The demo's visual script as the build laid it out (build/host/dist/demo):
// it reads without error, every screen an action names exists, every file
// it names is in the distribution, every label's characters are in its
// font and the label lies on the screen, hotkeys are not shared on one
// screen, and the footer follows the editor's registry key.
#include <doctest/doctest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelda/core/kmem.h"
#include "kelda/core/os.h"
#include "kelda/graphics/font.h"
#include "setup/install/reg_helpers.h"
#include "setup/screens/vscript.h"
#include "setup/screens/procs.h"
#include "setup/script/seams.h"
#include "setup/script/stable.h"
#include "tests/support/script_support.h"

namespace {

std::string DemoDir() {
    char path[4096];
    REQUIRE(KOsModulePath(path, sizeof path));
    std::string p(path);
    p.erase(p.rfind('/'));
    return p + "/../dist/demo/";
}

// An archive name ("art\main.bmp") as the file of the laid-out demo.
std::string DemoFile(const char* name) {
    std::string n(name);
    for (char& c : n) c = c == '\\' ? '/' : c;
    return DemoDir() + n;
}

bool Exists(const char* name) {
    FILE* f = fopen(DemoFile(name).c_str(), "rb");
    if (f) fclose(f);
    return f != nullptr;
}

char* ServeDemo(const char* name, uint32_t* size) {
    FILE* f = fopen(DemoFile(name).c_str(), "rb");
    if (!f) return nullptr;
    std::vector<char> data;
    int c;
    while ((c = fgetc(f)) != EOF) data.push_back(static_cast<char>(c));
    fclose(f);
    char* copy = static_cast<char*>(KMemAlloc(static_cast<uint32_t>(data.size() + 2), "test", __LINE__, 0));
    if (!data.empty()) memcpy(copy, data.data(), data.size());
    copy[data.size()] = copy[data.size() + 1] = 0;
    *size = static_cast<uint32_t>(data.size());
    return copy;
}

TFont* LoadFont(const char* name) {
    uint32_t size = 0;
    char* data = ServeDemo(name, &size);
    REQUIRE(data);
    TFont* font = font_from_memory(reinterpret_cast<uint8_t*>(data), size);
    KMemFree(data, "test", __LINE__, 0);
    REQUIRE(font);
    return font;
}

TScreen* Screen(const char* name) {
    SYMBOL* s = findSymbol(name);
    return s && s->type == SYM_SCREEN ? static_cast<TScreen*>(s->value) : nullptr;
}

const char kEditorKey[] = "Software\\Pellmark Systems\\Korvanith Orlix Editor";
}  // namespace

TEST_CASE("the demo's visual script") {
    RcFileReader previousReader = std::exchange(scriptSeams.fileReader, ServeDemo);
    SYMTAB* saved = symbolTable;
    symbolTable = SymTabCreate(nullptr, freeSymbolValue);
    RegisterVScriptTypes();
    DeclareVScriptDefaults();
    REQUIRE(FatalTextOf([] { CHECK(RunVisualScript("setupdat\\setup.vis") == 1); }) == "(none)");

    TFont* fonts[3] = {LoadFont("font\\font32.fnt"), LoadFont("font\\font16.fnt"), LoadFont("font\\font10.fnt")};
    const char* const names[] = {"main", "install", "details", "done"};
    std::set<std::string> targets;
    for (const char* name : names) {
        CAPTURE(std::string(name));
        TScreen* screen = Screen(name);
        REQUIRE(screen);
        REQUIRE(screen->title);
        REQUIRE(screen->background);
        CHECK(Exists(screen->background));
        std::set<char> keys;
        for (TItem* item = screen->items; item; item = item->next) {
            for (const char* k = item->hotkeys; k && *k; ++k) {
                CAPTURE(static_cast<int>(*k));
                CHECK(keys.insert(*k).second);
            }
            if (item->touchSound) CHECK(Exists(item->touchSound));
            if (item->pressSound) CHECK(Exists(item->pressSound));
            for (TButton* b = item->buttons; b; b = b->next) {
                REQUIRE(b->normalImage);
                REQUIRE(b->touchedImage);
                REQUIRE(b->pressedImage);
                CHECK(Exists(b->normalImage));
                CHECK(Exists(b->touchedImage));
                CHECK(Exists(b->pressedImage));
            }
            for (TText* t = item->texts; t; t = t->next) {
                REQUIRE(t->text);
                CAPTURE(std::string(t->text));
                TFont* font = fonts[t->fontSize - 1];
                std::string visible;
                for (const char* c = t->text; *c; ++c) {
                    unsigned char u = static_cast<unsigned char>(*c);
                    if (u == '<' || u == '>') continue;
                    visible += *c;
                    if (u == ' ') continue;
                    CAPTURE(static_cast<int>(u));
                    REQUIRE((u >= font->first && u <= font->last && font->glyphs[u - font->first]));
                }
                font_select(font);
                int32_t width = text_width(visible.c_str());
                int32_t left = t->align == ALIGN_LEFT ? t->x : t->align == ALIGN_RIGHT ? t->x - width : t->x - width / 2;
                CHECK(left >= 0);
                CHECK(left + width <= 640);
                CHECK(t->y + font->height <= 480);
            }
            for (TEvent* e = item->pressEvents; e; e = e->next) {
                if (e->action == ACTION_SCREEN) targets.insert(e->argument);
                if (e->action == ACTION_LICENSE) CHECK(Exists(e->argument));
                // Every video of a playflic list is in the archive.
                if (e->action == ACTION_PLAYFLIC)
                    for (const char* v = e->argument; v && *v; v += strlen(v) + 1) CHECK(Exists(v));
            }
        }
    }
    for (const std::string& t : targets) {
        CAPTURE(t);
        CHECK(Screen(t.c_str()) != nullptr);
    }
    CHECK(targets.size() == 4);  // install, details, done and back to main

    // The footer: one of two items, after the editor's key.
    auto footer = [] {
        std::string shown;
        for (TItem* item = Screen("main")->items; item; item = item->next) {
            if (!item->conditions) continue;
            if (EvaluateItem(item)) shown += item->texts->text;
        }
        return shown;
    };
    RegDeleteTree(REG_ROOT_LOCAL_MACHINE, kEditorKey);
    CHECK(footer().rfind("Version 2.6", 0) == 0);
    REGKEY key = RegCreate(REG_ROOT_LOCAL_MACHINE, kEditorKey);
    REQUIRE(key);
    RegClose(key);
    CHECK(footer().rfind("The editor is already installed", 0) == 0);
    RegDeleteTree(REG_ROOT_LOCAL_MACHINE, "Software\\Pellmark Systems");

    for (TFont* f : fonts) font_free(f);
    SymTabDestroy(symbolTable);
    symbolTable = saved;
    rc_free_all();
    scriptSeams.fileReader = previousReader;
}
