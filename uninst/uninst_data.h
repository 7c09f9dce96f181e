// The uninstall data file that installations append to: its one
// definition, shared by the setup (which writes it through UninstEncode) and
// the uninstaller and tools (which read it through UninstDecoder). What each
// record kind holds, how it is read, removed and printed is one row of the
// table in uninst_kinds.h.
//
// Format (little-endian): the 31-byte header "Korvanith Uninstall Data
// File" 0x1A 0x00, then records up to the end of the file. A record is a
// 32-bit kind followed by its fields: a number is 32 bits, a string is a
// block whose bytes end with one NUL, a block is a 32-bit length and that
// many bytes.
//
//   kind 1     path                                    file
//   kind 2     path                                    directory
//   kind 3     path                                    shortcut file
//   kind 0x10  root, key, flags                        registry key
//   kind 0x20  root, key, value name, type, data block registry value
//
// The decoder accepts only what an installation can have written: strings
// shorter than 4096 bytes ending in their only NUL, the five predefined
// roots, absolute paths ("X:\..." or "\\server\share\...") whose every
// component is a plain name (none empty, no "." or "..", no run of dots and
// blanks, no colon, no control character), and key paths that do not begin
// or end with a backslash. Anything else is a damaged or foreign
// file, and nothing of it is to be acted on: a relative path would name a
// file relative to whatever directory the reader happens to be in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : uint32_t {
    UNINST_FILE = 1,
    UNINST_DIR = 2,
    UNINST_LINK = 3,
    UNINST_KEY = 0x10,
    UNINST_VALUE = 0x20,
};
enum : uint32_t { UNINST_KEY_PERSISTENT = 0x1, UNINST_KEY_CREATED = 0x2, UNINST_KEY_KILLSUB = 0x4 };
enum { UNINST_HEADER_SIZE = 31 };
extern const char uninstHeader[UNINST_HEADER_SIZE];
// Strings of this length (with their NUL) or longer are refused.
enum : uint32_t { UNINST_STRING_LIMIT = 4096 };

// Decoder results: 1 a record, 0 the end of the file, negative an error.
enum {
    UNINST_END = 0,
    UNINST_RECORD = 1,
    UNINST_E_HEADER = -1,     // not an uninstall data file
    UNINST_E_SHORT = -2,      // a record cut short
    UNINST_E_KIND = -3,       // an unknown record kind
    UNINST_E_STRING = -4,     // a string without its NUL, with a NUL inside, empty or too long
    UNINST_E_ROOT = -5,       // a registry root that is none of the five
    UNINST_E_PATH = -6,       // a path that is not absolute, or a malformed key path
    // The content is sound but not proven the setup's (uninst_check.h).
    UNINST_E_UNCHECKED = -7,  // no check stored for this data file
    UNINST_E_CHECK = -8,      // the content does not match its check
};

struct UninstRecord {
    uint32_t kind = 0;
    uint32_t offset = 0;  // of the kind number in the file
    std::string path;     // file, directory or shortcut path; key path of keys and values
    uint32_t root = 0;
    uint32_t flags = 0;   // keys
    std::string name;     // values: value name ("" the default value)
    uint32_t type = 0;    // values
    std::string data;     // values: the data bytes as recorded
};

class UninstDecoder {
public:
    UninstDecoder(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    // The next record; UNINST_E_HEADER at the first call for a file that
    // does not begin with the header. After an error every call repeats it.
    int Next(UninstRecord* record);
    size_t Offset() const { return at_; }

    // The field readers of the kinds' decoders: a number (false when cut
    // short), a block, a string (without its NUL); UNINST_RECORD or an error.
    bool Number(uint32_t* v);
    int Block(std::string* out);
    int String(std::string* out);

private:
    const unsigned char* data_;
    size_t size_;
    size_t at_ = 0;
    int error_ = 0;
};

// ---- Encoder ----
// The fields as the file holds them, appended to out: a number, a block (its
// length, then its bytes), a string (a block of its bytes and one NUL).
void UninstPutNumber(std::string* out, uint32_t value);
void UninstPutBlock(std::string* out, const void* data, uint32_t length);
void UninstPutString(std::string* out, const std::string& s);
// The record (its kind number, then its kind's fields) appended to out;
// false, and nothing appended, for a kind the table does not hold. The
// fields are written as given: what the decoder accepts is the setup's to
// keep to.
bool UninstEncode(const UninstRecord& record, std::string* out);

// The decoder's rules for paths: "X:\..." or "\\server\share\..." of
// plain components, and a key path that does not begin or end with a
// backslash.
bool UninstAbsolutePath(const std::string& path);
bool UninstKeyPath(const std::string& key);

// Every record of the file, or nothing and the first error.
int UninstDecodeAll(const unsigned char* data, size_t size, std::vector<UninstRecord>* records,
                    uint32_t* errorOffset = nullptr);
// A short English text for a decoder error (for tools and logs).
const char* UninstErrorText(int error);
// The name of a predefined root ("HKEY_LOCAL_MACHINE"), null for others.
const char* UninstRootName(uint32_t root);
// A 32-bit little-endian number from 4 bytes.
uint32_t UninstDword(const std::string& bytes);
