// SHA-256 and HMAC-SHA-256 (FIPS 180-4, RFC 2104): the keyed checks that let
// the setup and the uninstaller prove that a journal or an uninstall data
// file is one they wrote. The key of such a check lives where only
// administrators can read it (a value under HKLM), so whoever can write the
// file beside it cannot forge a matching check.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum { SHA256_SIZE = 32, SHA256_BLOCK = 64 };

struct Sha256 {
    uint32_t state[8];
    uint64_t length;  // bytes hashed so far
    uint8_t block[SHA256_BLOCK];
    size_t used;
};

void Sha256Begin(Sha256* ctx);
void Sha256Add(Sha256* ctx, const void* data, size_t size);
void Sha256End(Sha256* ctx, uint8_t digest[SHA256_SIZE]);
void Sha256Of(const void* data, size_t size, uint8_t digest[SHA256_SIZE]);

// HMAC-SHA-256 in steps, for data that arrives in pieces.
struct HmacSha256 {
    Sha256 inner;
    uint8_t outerKey[SHA256_BLOCK];
};

void HmacBegin(HmacSha256* ctx, const void* key, size_t keySize);
void HmacAdd(HmacSha256* ctx, const void* data, size_t size);
void HmacEnd(HmacSha256* ctx, uint8_t mac[SHA256_SIZE]);
void HmacOf(const void* key, size_t keySize, const void* data, size_t size, uint8_t mac[SHA256_SIZE]);

// Compares two checks in time that does not depend on where they differ.
bool MacEqual(const uint8_t* a, const uint8_t* b, size_t size);

// Lower-case hex of size bytes, and back (false on any character that is not
// a hex digit or an odd length; out gets size/2 bytes).
std::string MacToHex(const uint8_t* data, size_t size);
bool MacFromHex(const std::string& hex, std::string* out);
