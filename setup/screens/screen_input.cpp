// Input on the screen stack: the touched item, the item states that mouse
// and hotkeys give, and touching and pressing items (sounds and events).
#include <cstring>

#include "setup/screens/screen_stack.h"
#include "setup/screens/procs.h"

static bool Hits(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t x, int32_t y) {
    return left <= x && x <= right && top <= y && y <= bottom;  // right and bottom edges included
}

static bool ItemHit(const TItem* item, int32_t x, int32_t y) {
    for (const TButton* b = item->buttons; b; b = b->next)
        if (Hits(b->x, b->y, b->x + b->width, b->y + b->height, x, y)) return true;
    for (const TText* t = item->texts; t; t = t->next)
        if (Hits(t->left, t->top, t->right, t->bottom, x, y)) return true;
    return false;
}

// False when an event failed (the ones after it do not run).
static bool RunEvents(const TEvent* event) {
    for (; event; event = event->next)
        if (!runAction(event->action, event->argument)) return false;
    return true;
}

void touchItem(TItem* item) {
    if (item->touchSoundData) sound_play(item->touchSoundData, true, false);
    RunEvents(item->touchEvents);
}

void pressItem(TItem* item) {
    if (item->pressSoundData) sound_play(item->pressSoundData, false, false);
    // A failed press event (a refused licence, a cancelled or failed
    // installation) runs the item's fail events instead of the rest.
    if (!RunEvents(item->pressEvents)) RunEvents(item->failEvents);
}

TItem* ScreenStack::track(int32_t x, int32_t y, bool buttonDown) {
    x &= 0xFFFF;
    y &= 0xFFFF;
    if (resetTouched) {
        // The screen was built afresh: the old touched item is not drawn any more.
        touchedItem = nullptr;
        resetTouched = false;
    }
    if (touchedItem && ItemHit(touchedItem, x, y)) return touchedItem;
    ScreenEntry* e = topEntry();
    TItem* found = nullptr;
    if (e) {
        for (TItem* item = e->screen->items; item; item = item->next) {
            if (item->enabled && ItemHit(item, x, y)) {
                found = item;
                break;
            }
        }
    }
    if (found != touchedItem) {
        TItem* old = touchedItem;
        touchedItem = found;
        if (found && setItemState(found, buttonDown ? ITEM_PRESSED : ITEM_TOUCHED)) touchItem(found);
        // The touch events may have built another screen; the old item is
        // then not on the window any more.
        if (old && !resetTouched) setItemState(old, ITEM_NORMAL);
        if (resetTouched) {
            touchedItem = nullptr;
            resetTouched = false;
        }
    }
    return touchedItem;
}

void ScreenStack::mouseDown(int32_t x, int32_t y) {
    TItem* item = track(x, y, false);
    if (item) setItemState(item, ITEM_PRESSED);
}

void ScreenStack::mouseUp(int32_t x, int32_t y) {
    TItem* item = track(x, y, true);
    if (item && setItemState(item, ITEM_NORMAL)) pressItem(item);
}

TItem* ScreenStack::findHotkey(uint32_t key) {
    if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
    if (key == 0 || key > 255) return nullptr;
    ScreenEntry* e = topEntry();
    if (!e) return nullptr;
    for (TItem* item = e->screen->items; item; item = item->next)
        if (item->enabled && item->hotkeys && strchr(item->hotkeys, static_cast<int>(key))) return item;
    return nullptr;
}

void ScreenStack::keyDown(uint32_t key) {
    TItem* item = findHotkey(key);
    if (item) setItemState(item, ITEM_PRESSED);
}

void ScreenStack::keyUp(uint32_t key) {
    TItem* item = findHotkey(key);
    if (item && setItemState(item, ITEM_NORMAL)) pressItem(item);
}
