// String and path helpers (module MiscSupp): path joining, copies, joins,
// hexadecimal bytes and lists of strings. Returned strings come from the runtime's memory manager
// and are freed by the caller (FreeString). Failures return null (or 0) and
// leave the reason in the thread's last error (87 for a missing argument).
#pragma once
#include <cstdint>

enum { PATH_BUFFER = 260 };

// Appends name to path in place, with one backslash between them. A result
// that would not fit in bufferSize is refused: path stays as it was and the
// result is null (last error 206). It shows nothing: callers that tell the
// user show ReportPathTooLong (setup/base/errors.h).
char* PathAppend(char* path, const char* name, uint32_t bufferSize);
char* StrDup(const char* s);
char* StrDupOrNull(const char* s);
// first + middle + last (middle may be null).
char* StrConcat3(const char* first, const char* last, const char* middle);
void FreeString(void* s);
// 0..15, or a value whose low byte is 0xFF.
uint32_t HexDigit(int c);
// Bytes written as pairs of hexadecimal digits, blanks or tabs between the
// bytes. Null for malformed text and for more than 4096 bytes.
unsigned char* HexToBytes(const char* text, uint32_t* count);

// Lists of strings: NUL-terminated strings ended by an empty string.
const char* MultiSzNext(const char* s);
// Bytes of all strings with their NULs, without the final empty string.
uint32_t MultiSzLength(const char* list);
char* MultiSzDup(const char* list);
