// Registry helpers of the install layer: opening and creating keys,
// existence tests, reads, writes and deletions (the root names, the value
// types and the read-only RegReadValue are the base layer's,
// setup/base/reg_read.h). Failures return false
// or a null handle and leave the system's reason in the thread's last error.
//
// The Windows headers define some of these names as macros for their A/W
// functions; they are undone here so that every file sees the same names.
#pragma once
#include <cstdint>

#include "setup/base/reg_read.h"

#ifdef RegSetValue
#undef RegSetValue
#endif
#ifdef RegGetValue
#undef RegGetValue
#endif
#ifdef RegDeleteValue
#undef RegDeleteValue
#endif
#ifdef RegDeleteTree
#undef RegDeleteTree
#endif

// The access RegOpen and RegCreate ask for: read and write.
enum : uint32_t { REG_ACCESS_ALL = 0x2001Fu, REG_ACCESS_READ = 0x20019u };

// Opens an existing key for reading and writing.
REGKEY RegOpen(uint32_t root, const char* key);
// Opens an existing key for reading only: for callers that only read, so
// that keys a user may read but not write are still readable.
REGKEY RegOpenRead(uint32_t root, const char* key);
// Opens the key, creating it and any missing parents.
REGKEY RegCreate(uint32_t root, const char* key);
bool RegClose(REGKEY key);
bool RegKeyExists(uint32_t root, const char* key);
bool RegValueExists(uint32_t root, const char* key, const char* name);
// size: in, the buffer's size; out, the bytes of the value.
bool RegGetValue(REGKEY key, const char* name, uint32_t* type, void* buffer, uint32_t* size);
// True only for a string value.
bool RegGetString(REGKEY key, const char* name, char* buffer, uint32_t size);
// Type 4 writes 4 bytes, type 1 the string and its terminator, others size.
bool RegSetValue(REGKEY key, const char* name, uint32_t type, const void* data, uint32_t size);
bool RegDeleteValue(REGKEY key, const char* name);
bool RegCountChildren(uint32_t root, const char* key, uint32_t* subkeys, uint32_t* values);
// Deletes the key only when it exists and holds neither subkeys nor values.
bool RegDeleteEmptyKey(uint32_t root, const char* key);
bool RegDeleteAllValues(uint32_t root, const char* key);
bool RegDeleteTree(uint32_t root, const char* key);
