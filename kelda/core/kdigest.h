// KDIGEST: the package digest, a check that a setup package arrived whole.
//
// A package (the setup program with its archive behind it, or any file
// holding an archive) may carry the archived file "(digest)", 16 bytes
// stored plain (no compression, no enciphering):
//
//   0  8  "KVOEDGST"
//   8  4  CRC-32 (IEEE 802.3, as zlib's crc32) of the whole package file,
//         with these 16 bytes read as zeros
//  12  4  the package file's size (low 32 bits)
//
// In a program file (PE) the checksum field and the security directory
// entry are read as zeros too, and the file ends where a certificate table
// starts (kelda/core/kpe.h), so that an Authenticode signature added to the
// finished package leaves its digest intact.
//
// The digest guards against damage in transfer, not against tampering
// (that is what the archive signature is for); a CRC-32 finds every damage
// of up to 32 bits in a row and any single changed byte, and is fast enough
// to check a large package at start-up.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kelda/core/kfile.h"

extern const char KDIGEST_NAME[];  // "(digest)"
enum { KDIGEST_SIZE = 16 };

// CRC-32 of size bytes continuing from crc (0 to start).
uint32_t KDigestCrc(uint32_t crc, const void* data, size_t size);

// Progress of a check or a computation: bytes done of total.
typedef void (*KDIGESTPROGRESS)(uint64_t done, uint64_t total, void* context);

// Checks the digest of the file archive was opened from: 1 it matches, 0
// it does not or the file cannot be read (runtime last error 13 for a
// mismatch), -1 the archive has no digest.
int KDigestCheck(HKARCHIVE archive, KDIGESTPROGRESS progress, void* context);

// Fills in the digest of the package file path, whose archive already holds
// a "(digest)" entry of KDIGEST_SIZE bytes (any contents). False with the
// last error set when the file or the entry cannot be read or written.
bool KDigestWrite(const char* path);
