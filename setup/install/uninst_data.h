// The uninstall data file's reader: its header, then one record after the
// other, decoded from the file's bytes in memory. Records point into those
// bytes; nothing is allocated. The writer is CUndo::SaveAll (undo.h), the
// readers the uninstaller and the uninstdump tool.
//
// Numbers are 32-bit little-endian; a block is its length and that many
// bytes; a text is a block whose one trailing NUL (when present) is not part
// of the text.
//   1 file, 2 directory, 3 link:  kind, text path
//   0x10 registry key:            kind, root, text key, flags
//   0x20 registry value:          kind, root, text key, text name, type, block data
#pragma once
#include <cstdint>

// The 31 bytes every uninstall data file begins with.
enum { UNINSTALL_HEADER_SIZE = 31 };
extern const char uninstallHeader[UNINSTALL_HEADER_SIZE];

struct UninstBytes {
    const uint8_t* data;  // inside the file's bytes; null when size is 0
    uint32_t size;
};

struct UninstRecord {
    uint32_t offset;      // where the record begins in the file
    uint32_t kind;        // UNDO_KIND_* (undo.h)
    uint32_t root;        // keys and values: the registry root
    uint32_t flags;       // keys: RF_* flags
    uint32_t type;        // values: the registry type
    UninstBytes path;     // files, directories, links: the path; keys, values: the key
    UninstBytes name;     // values: the value name (empty: the default value)
    UninstBytes data;     // values: the data as stored
};

enum UninstStatus {
    UNINST_RECORD = 1,       // *record holds the next record
    UNINST_END = 0,          // every record has been read
    UNINST_CUT_SHORT = -1,   // the file ends inside a record
    UNINST_UNKNOWN_KIND = -2,
};

struct UninstReader {
    const uint8_t* data;
    uint32_t size;
    uint32_t at;  // offset of the next record
};

// Whether the bytes begin with the header; if so, readies reader at the
// first record.
bool UninstOpen(UninstReader* reader, const uint8_t* data, uint32_t size);
// The next record. After anything but UNINST_RECORD the reader stays where
// the failing record began (reader->at), so callers can name the offset.
UninstStatus UninstNext(UninstReader* reader, UninstRecord* record);
