// ZAFAPI: writing ZAF archives. An archive is begun (created, opened for
// update, or begun behind the present contents of a file), files are added
// from memory and removed, and finishing writes the tables and the header,
// optionally signing the archive. File data reaches the file at once, but
// never where the archive on disk still refers to; the tables and the
// header only when the archive is finished. A failing put or remove changes
// nothing; a failing finish leaves the file holding the archive as it was
// (a new archive is removed again).
#pragma once
#include <cstdint>

#include "kelda/core/os.h"

// Error codes (also set as the operating system's last error).
enum : uint32_t {
    ZAFERR_NO_ARCHIVE = 0x85200064u,      // no archive header where one is required
    ZAFERR_VERSION = 0x85200065u,         // format version not 0, or sectors other than 4096 bytes
    ZAFERR_NOT_FOUND = 0x85200066u,       // the named file is not in the archive
    ZAFERR_WRITE = 0x85200068u,           // writing data, a table or the header failed
    ZAFERR_HASH_FULL = 0x85200069u,       // the hash table has no free slot
    ZAFERR_EXISTS = 0x8520006Au,          // the file already exists in the archive
    ZAFERR_BLOCK_FULL = 0x8520006Bu,      // the block table has no free entry
    ZAFERR_READ_ONLY = 0x8520006Cu,       // read-only access asked without ZAFAPI_EXISTING
    ZAFERR_SIGN = 0x8520006Du,            // adding the signature file or signing failed
    ZAFERR_DAMAGED = 0x85200070u,         // the existing archive's tables are damaged
    ZAFERR_SIGNED_FILE = 0x85200071u,     // the file is Authenticode-signed: a change would break its signature
};

// ZafApiBegin flags.
enum : uint32_t {
    ZAFAPI_LISTFILE = 0x01,    // keep a listfile (start one when there is none)
    ZAFAPI_EXISTING = 0x04,    // the file must exist and hold an archive
    ZAFAPI_CREATE = 0x08,      // create the file anew
    ZAFAPI_READ_ONLY = 0x10,   // needs ZAFAPI_EXISTING
    ZAFAPI_OPEN_ALWAYS = 0x20, // open or create; an existing non-empty file must hold an archive
    ZAFAPI_BEHIND = 0x40,      // new archive behind the present contents of an existing file
};

// ZafApiPut flags (others are dropped; ZAF_FILE_EXISTS is added).
enum : uint32_t {
    ZAFAPI_REPLACE = 0x01,
    // Compress only when it makes the file smaller: a file that does not
    // shrink (sector table included) is stored as it is.
    ZAFAPI_SMALLEST = 0x02,
    ZAFAPI_IMPLODE = 0x100,
    ZAFAPI_PACK = 0x200,
    ZAFAPI_ENCIPHER = 0x10000,
    ZAFAPI_ADJUST_KEY = 0x20000,
    ZAFAPI_USER = 0x40000000,
};

struct ZAFAPICELL;
typedef ZAFAPICELL* HZAFAPI;
// ZafApiBegin's failure value (0 is returned for read-only access without
// ZAFAPI_EXISTING).
#define ZAFAPI_FAILED (reinterpret_cast<HZAFAPI>(static_cast<intptr_t>(-1)))

// hashTableSize is rounded up to a power of two and used for new archives.
HZAFAPI ZafApiBegin(const char* path, uint32_t flags, uint32_t hashTableSize);
// size 0 stores an empty file (data may then be null).
bool ZafApiPut(HZAFAPI handle, const char* archivedName, uint32_t flags, const void* data, uint32_t size);
// Stores an LZMA stream (the 13-byte header with fileSize as its size, as
// docs/zaf-format.md describes) made by the caller as the file's data, flag
// ZAF_FILE_LZMA; flags as for ZafApiPut, whose compression bits are dropped,
// and ZAF_FILE_LZMA_PRESET for a stream that starts from the archive's
// "(lzma dictionary)" (the caller puts that file too). The stream must be shorter than the file (else the call fails); its
// contents are not checked here.
bool ZafApiPutLzma(HZAFAPI handle, const char* archivedName, uint32_t flags, const void* stream,
                   uint32_t streamSize, uint32_t fileSize);
bool ZafApiRemove(HZAFAPI handle, const char* archivedName);
// Writes everything and frees the handle in every case. With a key path
// the archive is signed (Windows only; elsewhere finishing fails with
// ZAFERR_SIGN, and like every failed finish leaves the archive as it was).
bool ZafApiFinish(HZAFAPI handle, const char* signingKeyPath);

