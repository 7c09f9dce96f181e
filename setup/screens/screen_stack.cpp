// ScreenStack: the screen array, the stack of shown screens, composing the
// top screen and copying it into the window image.
#include "setup/screens/screen_stack.h"

#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/kmem.h"
#include "kelda/graphics/font.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/script/stable.h"

static const char kModule[] = "ScreenStack";

ScreenStack screenStack;

void ScreenStack::push(const char* name) {
    int index = -1;
    for (int i = 0; i < entries; ++i) {
        if (strcmp(array[i].name, name ? name : "") == 0) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        SYMBOL* symbol = name ? findSymbol(name) : nullptr;
        if (!symbol || symbol->type != SYM_SCREEN) FatalError("ScreenStack :: push():  findSymbol() failed");
        if (entries >= ARRAY_SIZE) FatalError("ScreenStack :: push():  ScreenArray full.");
        ScreenEntry& e = array[entries];
        memset(&e, 0, sizeof e);
        size_t length = strlen(name) + 1;
        e.name = static_cast<char*>(KMemAlloc(static_cast<uint32_t>(length), kModule, __LINE__, 0));
        memcpy(e.name, name, length);
        e.screen = ScreenRetain(static_cast<TScreen*>(symbolValue(symbol)));
        index = entries++;
    }
    if (stackDepth >= STACK_SIZE) FatalError("ScreenStack :: push():  ScreenArray full.");
    stack[stackDepth++] = index;
}

void ScreenStack::pop() {
    if (stackDepth == 0) FatalError("ScreenStack :: pop():  ScreenArray empty.");
    --stackDepth;
}

ScreenEntry* ScreenStack::topEntry() { return stackDepth ? &array[stack[stackDepth - 1]] : nullptr; }

int ScreenStack::isLoaded() {
    ScreenEntry* e = topEntry();
    return e ? e->loaded : 0;
}

// "<" becomes the touched class and ">" the switch back, so that the part
// between them is drawn in the touched color.
static void MarkTouchedPart(TText* text) {
    for (char* p = text->text; p && *p; ++p) {
        if (*p == '<') *p = static_cast<char>(text->colorClass[1]);
        else if (*p == '>') *p = static_cast<char>(CLASS_PREVIOUS);
    }
}

static void LayOutText(TText* text) {
    int size = text->fontSize == FONT_BIG ? FONT_BIG : text->fontSize == FONT_SMALL ? FONT_SMALL : FONT_MED;
    SetTextFont(text, setupFonts[size - 1]);
    MarkTouchedPart(text);
    int32_t w = 0, h = 0;
    if (text->font) {
        font_select(text->font);
        w = text->text ? text_width(text->text) : 0;
        h = text->font->height;
    }
    int32_t offset = text->align == ALIGN_LEFT ? 0 : text->align == ALIGN_RIGHT ? -w : -(w / 2);
    text->left = text->x + offset;
    text->right = text->left + w;
    text->top = text->y;
    text->bottom = text->y + h;
}

static void LoadSound(char*& name, void*& data) {
    if (!name) return;
    data = rc_load(name, nullptr);
    KMemFree(name, kModule, __LINE__, 0);
    name = nullptr;
}

static void LoadButtonImage(TButton* button, int state) {
    char*& name = state == 0 ? button->normalImage : state == 1 ? button->touchedImage : button->pressedImage;
    if (!image_load(&button->images[state], name, false)) ScreenWindowPostClose();
    KMemFree(name, kModule, __LINE__, 0);
    name = nullptr;
}

static void LoadItem(TItem* item) {
    if (item->loaded) return;
    item->loaded = 1;
    LoadSound(item->touchSound, item->touchSoundData);
    LoadSound(item->pressSound, item->pressSoundData);
    for (TButton* b = item->buttons; b; b = b->next) {
        if (!b->normalImage) FatalError("Button missing image for normal state.");
        if (!b->touchedImage) FatalError("Button missing image for touched state.");
        if (!b->pressedImage) FatalError("Button missing image for pressed state.");
        for (int state = 0; state < 3; ++state) LoadButtonImage(b, state);
        b->width = b->images[0].width;
        b->height = b->images[0].height;
        // An image that could not be loaded (the window is closing) has no
        // size to compare.
        if (b->images[1].bits && (b->images[1].width != b->width || b->images[1].height != b->height))
            FatalError("Button image for touched state differs in size from image for normal state.");
        if (b->images[2].bits && (b->images[2].width != b->width || b->images[2].height != b->height))
            FatalError("Button image for pressed state differs in size from image for normal state.");
    }
    for (TText* t = item->texts; t; t = t->next) LayOutText(t);
    item->state = ITEM_UNDRAWN;
}

void ScreenStack::load() {
    ScreenEntry* e = topEntry();
    if (!e || e->loaded) return;
    e->loaded = 1;
    // A background that cannot be loaded closes the setup; the screen then
    // has no composed image and is never drawn.
    if (!image_load(&e->background, e->screen->background, false)) ScreenWindowPostClose();
    else image_create(&e->composed, e->background.width, e->background.height);
    // The fonts come before the items: their texts are laid out with them.
    static const uint32_t kFontStrings[3] = {IDS_FONT_BIG, IDS_FONT_MED, IDS_FONT_SMALL};
    for (int i = 0; i < 3; ++i) {
        if (setupFonts[i]) continue;
        char name[260];
        LoadResourceString(kFontStrings[i], name, sizeof name);
        SetSetupFont(i, font_load(name));
        if (!setupFonts[i]) FatalError("unable to open file (%s).", name);
    }
    for (TItem* item = e->screen->items; item; item = item->next) LoadItem(item);
}

int ScreenStack::build() {
    ScreenEntry* e = topEntry();
    if (!e || !e->composed.bits) return 0;
    resetTouched = true;
    if (!image_copy(&e->composed, 0, 0, &e->background, 0, 0, e->background.width, e->background.height))
        FatalError("ScreenStack :: build(): BitBlt");
    text_reset_colors();
    int changed = 0;
    for (TItem* item = e->screen->items; item; item = item->next) {
        int before = item->enabled;
        EvaluateItem(item);
        if (item->enabled != before) changed = 1;
        if (item->enabled) {
            LoadItem(item);
            item->state = ITEM_UNDRAWN;
            setItemState(item, ITEM_NORMAL);
        }
    }
    return changed;
}

void ScreenStack::realize(const ScreenRect* rect) {
    if (!topEntry()) return;
    if (!isLoaded()) load();
    ScreenEntry* e = topEntry();
    if (!e->composed.bits) return;
    if (rect) {
        if (!image_copy(&backBuffer, rect->left, rect->top, &e->composed, rect->left, rect->top,
                        rect->right - rect->left, rect->bottom - rect->top))
            FatalError("ScreenStack :: realize(): BitBlt 2");
    } else {
        ScreenWindowSetTitle(e->screen->title ? e->screen->title : "");
        if (!image_copy(&backBuffer, 0, 0, &e->composed, 0, 0, backBuffer.width, backBuffer.height))
            FatalError("ScreenStack :: realize(): BitBlt 1");
    }
    ScreenWindowInvalidate(rect);
}

static const TImage* StateImage(const TButton* button, int state) {
    return &button->images[state == ITEM_NORMAL ? 0 : state == ITEM_TOUCHED ? 1 : 2];
}

int ScreenStack::setItemState(TItem* item, int state) {
    if (!item || state < ITEM_NORMAL || state > ITEM_PRESSED) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return 0;
    }
    if (item->state == state) return 0;
    ScreenEntry* e = topEntry();
    if (!e || !e->composed.bits) return 0;
    TImage* target = &e->composed;
    for (TButton* b = item->buttons; b; b = b->next) {
        // An image whose loading was cancelled is not there: the window is
        // closing, and the button is not drawn.
        if (!StateImage(b, state)->bits) continue;
        if (!image_copy(target, b->x, b->y, StateImage(b, state), 0, 0, b->width, b->height))
            FatalError("TButton :: draw(): BitBlt");
        ScreenRect r = {b->x, b->y, b->x + b->width, b->y + b->height};
        realize(&r);
    }
    for (TText* t = item->texts; t; t = t->next) {
        if (t->font && t->text) {
            font_select(t->font);
            text_set_target(target->bits, target->width, target->height, image_pitch(target));
            text_set_margins(0, 0, target->width, target->height);
            text_set_align(TEXT_ALIGN_DEFAULT);
            text_set_wrap(true);
            text_color(t->colorClass[state == ITEM_NORMAL ? 0 : state == ITEM_TOUCHED ? 1 : 2]);
            text_draw(t->left, t->top, t->text);
        }
        ScreenRect r = {t->left, t->top, t->right, t->bottom};
        realize(&r);
    }
    item->state = state;
    return 1;
}

void ScreenStack::clear() {
    stackDepth = 0;
    touchedItem = nullptr;
    for (int i = 0; i < entries; ++i) {
        ScreenEntry& e = array[i];
        if (e.name) KMemFree(e.name, kModule, __LINE__, 0);
        image_free(&e.background);
        image_free(&e.composed);
        ScreenRelease(e.screen);
        memset(&e, 0, sizeof e);
    }
    entries = 0;
    for (int i = 0; i < 3; ++i) SetSetupFont(i, nullptr);
}
