// The uninstall data file's writer: the record kinds and header, the record
// primitives, and the file as a whole (WriteUninstallData appends the done
// items' records to a file proven the setup's own).
#pragma once
#include <cstdint>

#include "kelda/core/os.h"

class CUndo;

// Record kinds of the uninstall data file.
enum : uint32_t {
    UNDO_KIND_FILE = 1,
    UNDO_KIND_DIR = 2,
    UNDO_KIND_LINK = 3,
    UNDO_KIND_REGKEY = 0x10,
    UNDO_KIND_REGVALUE = 0x20,
};
enum { UNINSTALL_HEADER_SIZE = 31 };
extern const char uninstallHeader[UNINSTALL_HEADER_SIZE];
// Blocks of this length or longer are refused by ReadBlock.
enum : uint32_t { UNDO_BLOCK_LIMIT = 4096 };

// Record primitives. A null file gives last error 87. WriteBlock writes a
// block of length 0 without data (data may then be null).
bool WriteDword(KOSFILE file, uint32_t value);
bool WriteBlock(KOSFILE file, const void* data, uint32_t length);
bool ReadDword(KOSFILE file, uint32_t* value);
bool ReadBlock(KOSFILE file, void** data, uint32_t* length);

bool WriteUninstallData(CUndo* undo, const char* path);
bool IsUninstallDataFile(const char* path);
