// Registry names and reads below the install layer: the root keys by name,
// the value types the setup knows.
#pragma once
#include <cstdint>

// A root key value (0x80000000 ...) or an open key.
typedef struct REGKEYTAG* REGKEY;

enum : uint32_t {
    REG_ROOT_CLASSES_ROOT = 0x80000000u,
    REG_ROOT_CURRENT_USER = 0x80000001u,
    REG_ROOT_LOCAL_MACHINE = 0x80000002u,
    REG_ROOT_USERS = 0x80000003u,
    REG_ROOT_CURRENT_CONFIG = 0x80000005u,
};
enum : uint32_t { REGTYPE_SZ = 1, REGTYPE_BINARY = 3, REGTYPE_DWORD = 4, REGTYPE_MULTI_SZ = 7 };
inline REGKEY RegRootKey(uint32_t root) { return reinterpret_cast<REGKEY>(static_cast<uintptr_t>(root)); }

// Exact (case-sensitive) names of the script and the uninstall data file.
uint32_t RegRootByName(const char* name);
const char* RegRootName(uint32_t root);

// Reads value name of key root\key, opening the key for reading only (a key
// the user may read but not write is still readable): the readers of the
// scripts, which only read. type receives the value's type; size: in, the
// buffer's size; out, the bytes of the value. False with the system's
// reason in the thread's last error (2: no such key or value; 234: the
// buffer is too small; 87: a missing argument).
bool RegReadValue(uint32_t root, const char* key, const char* name, uint32_t* type, void* buffer, uint32_t* size);
// A string value into buffer (size characters with the terminator), which
// is always terminated; a value of another type fails with 13 (buffer "").
bool RegReadString(uint32_t root, const char* key, const char* name, char* buffer, uint32_t size);
// The last step of every string read: a value of type that is no string
// fails with 13 (buffer ""); a string (length bytes read into a buffer of
// size) is terminated, since a stored string need not carry its terminator.
bool RegTerminateString(uint32_t type, char* buffer, uint32_t length, uint32_t size);
