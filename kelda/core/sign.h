// SIGN: RSA signature of a finished archive, written into its
// "(signature)" file, and its check.
//
// The signature covers the archive (from its header to the end of the file)
// with the signature file's 72 bytes read as zeros, and with the package
// digest's 16 bytes read as zeros when the archive has one (the digest is
// filled in after signing). It is a CryptoAPI signature (CryptSignHash,
// MD5, PKCS #1 v1.5, bytes least significant first) by a private-key blob
// (PRIVATEKEYBLOB) read from a key file. Windows signs and checks with
// CryptoAPI, bound at run time; the build machine uses Nettle. A signed
// package carries the key's public half as the plain file "(publickey)"
// (a PUBLICKEYBLOB), with which the setup checks the signature at start-up.
#pragma once
#include <cstdint>

#include "kelda/core/kdigest.h"
#include "kelda/core/kfile.h"
#include "kelda/core/os.h"

enum : uint32_t { SIGN_FILE_SIZE = 72 };
// Signature versions: 0 covers the archive (from its header to the end of
// the file); 1 covers the whole file from its first byte (the setup program
// in front of the archive included) to the end of the archive's signed
// extent, with the checksum field and the security directory entry of a
// program file read as zeros and a certificate table left out
// (kelda/core/kpe.h). Signing writes 1.
enum : uint32_t { SIGN_VERSION_ARCHIVE = 0, SIGN_VERSION_FILE = 1 };
// The key a signed package must be signed with travels in its setup
// program, as the resource "KVOEKEY" (RCDATA): "KVOEKEY1", the key's
// length (32 bits) and its public-key blob; any other contents (the
// unstamped reserve the build leaves) mean "no key". The packer writes it
// (tools/kvoestamp), and the Authenticode signature of the package covers
// it.
extern const char SIGN_KEY_RESOURCE[];  // "KVOEKEY"
enum : uint32_t { SIGN_KEY_RESOURCE_SIZE = 1024, SIGN_MAX_PUBLIC_KEY = 20 + SIGN_FILE_SIZE - 8 };
extern const char SIGN_FILE_NAME[];        // "(signature)"
extern const char SIGN_PUBLIC_KEY_NAME[];  // "(publickey)"

// archiveFile: open for reading and writing. signatureOffset: archive-
// relative offset of the signature file's 72 bytes. *signatureSize: 72 on
// entry, 8 + the signature's length on success.
bool SignArchiveFile(KOSFILE archiveFile, uint32_t archiveOffset, uint32_t signatureOffset, uint32_t* signatureSize,
                     uint32_t signatureVersion, const char* keyFilePath);

// Makes a new RSA signing key of bits bits (384 to 512: the signature file
// holds 64 bytes) and writes it as a private-key blob to a new file at path
// (never over an existing one). The build machine only; on Windows false
// with last error 50 (make keys there with CryptoAPI's own tools).
bool SignNewKeyFile(const char* path, uint32_t bits);

// The public-key blob of a private-key blob (the header, "RSA1", the bit
// length, the exponent and the modulus) into out (outSize bytes): its
// length, or 0 when blob is no RSA private-key blob or out is too small.
uint32_t SignPublicKeyOf(const uint8_t* blob, uint32_t size, uint8_t* out, uint32_t outSize);

// Checks the signature of the archive with its "(publickey)": 1 it
// verifies, 0 it does not, the file cannot be read, only one of signature
// and public key is there, or the system cannot check signatures (runtime
// last error 13 for a mismatch), -1 the archive has neither signature nor
// public key. progress as for the digest check.
int SignCheckArchive(HKARCHIVE archive, KDIGESTPROGRESS progress, void* context);

// The same with the key the package must be signed with (null: the
// archive's own, as above). With a key, only a version 1 signature by that
// key, with that key as the "(publickey)" entry, passes (1); anything else
// is 0, a missing signature included.
int SignCheckPackage(HKARCHIVE archive, const uint8_t* expectedKey, uint32_t expectedSize, KDIGESTPROGRESS progress,
                     void* context);

// The expected key of the package file the archive was opened from (its
// "KVOEKEY" resource): 1 and the blob in key (*size bytes, at most
// SIGN_MAX_PUBLIC_KEY), 0 the setup program carries no key, -1 the resource
// is damaged or the file cannot be read.
int SignPackageKey(HKARCHIVE archive, uint8_t* key, uint32_t* size);
