// KPE: what the package checks need to know of a Windows program file (PE):
// where Authenticode signing changes it, its resources, its checksum.
//
// Signing a finished package (osslsigncode, signtool, a signing service)
// appends a certificate table behind the archive, names it in the security
// directory entry of the optional header and recomputes the checksum field.
// The archive reader, the package digest and the package signature treat
// those three as not part of the package: the archive ends where the
// certificate table starts (or up to 7 bytes before it: the table starts at
// a multiple of 8, and signing pads the file with zeros to get there), and
// the checksum field and the security directory entry are read as zeros.
//
// Every value comes from the file and is checked before it is used; a file
// that is no PE (a plain archive) has no such areas.
#pragma once
#include <cstdint>

#include "kelda/core/os.h"

enum : uint64_t { KPE_NONE = UINT64_MAX };

struct KPELAYOUT {
    bool pe = false;                  // an MZ/PE file with a PE32 or PE32+ optional header
    uint64_t fileSize = 0;
    uint64_t end = 0;                 // the certificate table's start, or fileSize
    uint64_t checksumAt = KPE_NONE;   // the 4-byte checksum field
    uint64_t securityAt = KPE_NONE;   // the 8-byte security directory entry
    uint64_t timeStampAt = KPE_NONE;  // the 4-byte TimeDateStamp of the file header
    uint32_t certificateSize = 0;     // 0: not signed
    // The resource section, for KPeFindResource: its virtual address and
    // where its raw bytes lie in the file.
    uint32_t resourceRva = 0, resourceSize = 0;
    uint64_t resourceRaw = 0;
    uint32_t sectionCount = 0;
    uint64_t sectionsAt = 0;          // the section table
};

// Reads the layout of the open file (any position; the position afterwards
// is unspecified). False only when the file cannot be read; a file that is
// no PE gives pe false, end fileSize.
bool KPeLayout(KOSFILE file, KPELAYOUT* layout);

// The same over bytes in memory (size bytes; the file's size is size).
bool KPeLayoutOf(const uint8_t* data, uint64_t size, KPELAYOUT* layout);

// The first language's data of the resource of type typeId named name (an
// upper-case string name, as the resource script gives it) or, when name is
// null, of id nameId. *at: its position in the file, *size its length,
// *entryAt the position of its 16-byte data entry (RVA, size, code page,
// reserved). 1 found; 0 the file has no such resource (or its resource
// directory does not lead to one); -1 the file could not be read.
int KPeFindResource(KOSFILE file, const KPELAYOUT& layout, uint32_t typeId, const char* name, uint32_t nameId,
                     uint64_t* at, uint32_t* size, uint64_t* entryAt);

// The file position of a virtual address inside a section; KPE_NONE when
// none holds it.
uint64_t KPeRvaToFile(KOSFILE file, const KPELAYOUT& layout, uint32_t rva, uint32_t length);

// The PE checksum of the file (the checksum field read as zeros): the
// 16-bit one's-complement sum of the file's 16-bit words plus its size,
// as the image help library computes it. False when the file cannot be read.
bool KPeChecksum(KOSFILE file, const KPELAYOUT& layout, uint32_t* checksum);

// True when position lies in the checksum field or the security directory
// entry of layout.
inline bool KPeSigningField(const KPELAYOUT& layout, uint64_t position) {
    return (layout.checksumAt != KPE_NONE && position >= layout.checksumAt && position < layout.checksumAt + 4) ||
           (layout.securityAt != KPE_NONE && position >= layout.securityAt && position < layout.securityAt + 8);
}

// Zeroes the signing fields inside buffer, which holds the file's bytes
// from position done on (got bytes).
void KPeZeroSigningFields(const KPELAYOUT& layout, uint8_t* buffer, uint64_t done, uint32_t got);
