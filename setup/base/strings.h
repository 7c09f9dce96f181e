// The program's string table. Windows builds read the string resources of
// the running program; host builds read a table generated from the same
// resource script (tools/rcstrings), so both trees know the same texts.
#pragma once
#include <cstddef>
#include <cstdint>

struct SetupStringEntry {
    uint32_t id;
    uint16_t language;  // 0 for the neutral set, else the set's language id
    const char* text;
};
extern const SetupStringEntry kSetupStrings[];
extern const unsigned kSetupStringCount;

// The language rule (lang/ui_text_win.h, docs/architecture.md): the
// user's language picks one set of texts (German for a German user, English
// otherwise); a name that is no text comes from the neutral set.
//
// Copies string id of the user's set (else the neutral set) into buffer (cut to size - 1 characters); false when the
// program has no such string. Does not keep the system's last error.
bool SetupLoadString(uint32_t id, char* buffer, size_t size);

// The language id of the set the user's language picks (0x407 German,
// 0x409 English). Host builds have no user language: English, unless a
// test picks another set with SetupSetHostLanguage.
uint16_t SetupLanguage();
void SetupSetHostLanguage(uint16_t language);
