// The registry primitives under the registry helpers: reg_helpers_win.cpp
// implements them with the Windows registry, host_posix.cpp with an
// in-memory registry for host builds. Failures set the thread's last error.
#pragma once
#include <cstdint>

#include "setup/install/reg_helpers.h"

enum : uint32_t { REG_NO_MORE_ITEMS = 259 };

REGKEY RegPlatformOpen(uint32_t root, const char* key, uint32_t access, bool create);
bool RegPlatformClose(REGKEY key);
bool RegPlatformQuery(REGKEY key, const char* name, uint32_t* type, void* buffer, uint32_t* size);
bool RegPlatformSet(REGKEY key, const char* name, uint32_t type, const void* data, uint32_t size);
bool RegPlatformDeleteValue(REGKEY key, const char* name);
// 0 when the entry at index exists (its name copied), REG_NO_MORE_ITEMS past
// the last one, else the system's error code.
uint32_t RegPlatformEnumValue(REGKEY key, uint32_t index, char* name, uint32_t size);
uint32_t RegPlatformEnumKey(REGKEY key, uint32_t index, char* name, uint32_t size);
bool RegPlatformCount(REGKEY key, uint32_t* subkeys, uint32_t* values);
// Deletes a key that has no subkeys.
bool RegPlatformDeleteKey(uint32_t root, const char* key);
// Lets only Administrators and the system (full access each) open the key,
// whatever its parent grants; on the Windows 95 family, which keeps no
// security on keys, it does nothing.
bool RegPlatformRestrict(uint32_t root, const char* key);
