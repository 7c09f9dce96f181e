// The program's string table. Windows builds read the string resources of
// the running program; host builds read a table generated from the same
// resource script (tools/rcstrings), so both trees know the same texts.
#pragma once
#include <cstddef>
#include <cstdint>

struct SetupStringEntry {
    uint32_t id;
    const char* text;
};
extern const SetupStringEntry kSetupStrings[];
extern const unsigned kSetupStringCount;

// Copies string id into buffer (cut to size - 1 characters); false when the
// program has no such string. Does not keep the system's last error.
bool SetupLoadString(uint32_t id, char* buffer, size_t size);
