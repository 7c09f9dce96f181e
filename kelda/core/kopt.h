// Runtime options from the registry, read below the error module and the
// memory manager (both read options of their own): nothing here sets the
// runtime's error code; a failure gives its code to the caller instead.
// kreg.h offers the same reads with the error code set.
#pragma once
#include <cstdint>

enum : uint32_t {
    KOPT_CURRENT_USER = 0x1,  // read HKEY_CURRENT_USER instead of HKEY_LOCAL_MACHINE
    KOPT_SECOND_ROOT  = 0x2,  // "Software\Halcyrion\" instead of "Software\Gravmoor Entertainment\"
    // A missing argument or a key path that does not fit (the system's and
    // the runtime's code for an invalid parameter).
    KOPT_INVALID_PARAMETER = 87,
};

// The options' root key path for flags into buffer (size characters);
// false without a buffer.
bool KOptRootPath(uint32_t flags, char* buffer, uint32_t size);
// Reads value valueName of key root\subKey. On failure false, with error
// receiving its code (KOPT_INVALID_PARAMETER or the system's last error).
// type and length (optional) receive the value's type and its length (0
// when the key did not open).
bool KOptQuery(const char* subKey, const char* valueName, uint32_t flags, uint32_t* type, void* buffer,
               uint32_t size, uint32_t* length, uint32_t* error);
// A number: a DWORD value, or a string read as decimal, 0x hexadecimal or
// 0 octal up to the first character that does not belong to it. number
// stays as it was for values of other types. Failures as KOptQuery.
bool KOptQueryNumber(const char* subKey, const char* valueName, uint32_t flags, uint32_t* number,
                     uint32_t* error);
