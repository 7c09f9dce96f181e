// ScreenStack: shows the screens of the visual script in the main window.
//
// Every screen that has been pushed keeps an entry in the ScreenArray (16 at
// most) with its loaded background and its composed image; the stack (16
// deep) holds entry numbers, so "back" returns to the screen before. The top
// screen is composed from its background and its enabled items, then copied
// whole or by rectangles into the window image (backBuffer), and the window
// is asked to repaint. Input (track, mouseDown, ...) changes the states of
// the items, plays their sounds and runs their events.
//
// There is one ScreenStack for the program, `screenStack`. The screen
// definitions belong to the symbol table; an entry refers to the definition
// it found at its first push and holds a reference to it (ScreenRetain), so
// a screen redefined meanwhile stays valid for its entry.
#pragma once
#include <cstdint>

#include "setup/screens/media_ex.h"
#include "setup/screens/vscript.h"

struct ScreenRect {
    int32_t left, top, right, bottom;
};

struct ScreenEntry {
    TScreen* screen;   // a reference (ScreenRetain) to its symbol's definition
    int loaded;
    char* name;        // as given to push
    TImage background;
    TImage composed;
};

class ScreenStack {
public:
    enum { ARRAY_SIZE = 16, STACK_SIZE = 16 };

    // Makes the named screen the top screen (neither loads nor draws).
    // Fatal "ScreenStack :: push():  findSymbol() failed" for a name that is
    // no symbol, "ScreenStack :: push():  ScreenArray full." for a 17th
    // entry or a 17th stack element.
    void push(const char* name);
    // Fatal "ScreenStack :: pop():  ScreenArray empty." on an empty stack.
    void pop();
    ScreenEntry* topEntry();
    int isLoaded();
    int depth() const { return stackDepth; }
    int entryCount() const { return entries; }
    // Loads the top screen's background, composed image, items and the
    // fonts still missing (IDS_FONT_BIG to IDS_FONT_SMALL).
    void load();
    // Evaluates the items' conditions and draws the top screen afresh into
    // its composed image; 1 when an item changed between enabled and
    // disabled.
    int build();
    // Copies the composed image into the window image and invalidates the
    // window: rect only, or (null) the whole window with the window title.
    void realize(const ScreenRect* rect);
    // Draws item in state 1 normal, 2 touched or 3 pressed and realizes its
    // rectangles; 1 when drawn, 0 when it was in that state already (or,
    // with last error 87, for another state).
    int setItemState(TItem* item, int state);

    // Input (the main window's handlers call these).
    TItem* track(int32_t x, int32_t y, bool buttonDown);
    void mouseDown(int32_t x, int32_t y);
    void mouseUp(int32_t x, int32_t y);
    void keyDown(uint32_t key);
    void keyUp(uint32_t key);
    TItem* findHotkey(uint32_t key);
    TItem* touched() const { return touchedItem; }

    // End of the program: empties the stack, releases every entry's name,
    // images and screen reference, and the three fonts (setupFonts).
    void clear();

private:
    ScreenEntry array[ARRAY_SIZE] = {};
    int entries = 0;
    int stack[STACK_SIZE] = {};
    int stackDepth = 0;
    bool resetTouched = false;
    TItem* touchedItem = nullptr;
};

extern ScreenStack screenStack;

// Touching and pressing an item: its sound (touch: interruptible, press:
// not), then its events in order until one reports failure.
void touchItem(TItem* item);
void pressItem(TItem* item);

// The window side of the stack (the main window in the Windows tree, a
// recorder in the host tree): the title, invalidating a rectangle (null:
// the whole client area) without erasing, and the close request.
void ScreenWindowSetTitle(const char* title);
void ScreenWindowInvalidate(const ScreenRect* rect);
void ScreenWindowPostClose();
// The three window services, in a table shaped like the OS layer's
// kosFileCalls (kelda/core/os.h): systemScreenWindowHooks holds the
// program's own (the main window's; in the host tree nothing happens), and
// screenWindowHooks, the table every call goes through, starts as a copy of
// it. A test changes members and puts the system table back; nothing in the
// shipped programs changes it.
struct ScreenWindowHooks {
    void (*setTitle)(const char* title);
    void (*invalidate)(const ScreenRect* rect);
    void (*postClose)();
};
extern const ScreenWindowHooks systemScreenWindowHooks;
extern ScreenWindowHooks screenWindowHooks;
// The program's own (screen_window_win.cpp; host_posix.cpp on the host).
void ScreenWindowSetTitleReal(const char* title);
void ScreenWindowInvalidateReal(const ScreenRect* rect);
void ScreenWindowPostCloseReal();
