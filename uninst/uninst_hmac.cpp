// SHA-256 (FIPS 180-4) over 64-byte blocks, HMAC on top of it (RFC 2104).
#include "uninst/uninst_hmac.h"

#include <cstring>

namespace {
// Computes SHA-256 digests and the HMACs built on them, in one call or piece by piece, and
// converts and compares the results. Sha256Begin sets the starting state, Sha256Add compresses
// full blocks and keeps the remainder in the context, and Sha256End pads that remainder and writes
// the digest. An HMAC feeds its data to an inner hash, and HmacEnd hashes that digest again behind
// the outer key. A context must be begun before it is fed, and begun anew after its end, because
// ending it changes the state.
const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be from 1 to 31; with 0 the left shift would be by 32, which is undefined.
uint32_t Rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }

void Compress(uint32_t state[8], const uint8_t* p) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        // Words are read high byte first, whatever the machine's own order. The casts keep a byte
        // of 0x80 or more from being shifted into the sign bit of an int.
        w[i] = static_cast<uint32_t>(p[4 * i]) << 24 | static_cast<uint32_t>(p[4 * i + 1]) << 16 |
               static_cast<uint32_t>(p[4 * i + 2]) << 8 | p[4 * i + 3];
    }
    // Stretches the 16 words to 64; each needs words up to 16 places back, so they must be filled
    // in ascending order.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the old state, not replacing it, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}
}  // namespace

void Sha256Begin(Sha256* ctx) {
    static const uint32_t kStart[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(ctx->state, kStart, sizeof kStart);
    ctx->length = 0;
    ctx->used = 0;
}

void Sha256Add(Sha256* ctx, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx->length += size;
    // A partly filled block is completed first. With 60 bytes held and 10 added, 4 fill the block,
    // it is compressed, and the other 6 are stored below.
    if (ctx->used) {
        size_t take = SHA256_BLOCK - ctx->used < size ? SHA256_BLOCK - ctx->used : size;
        memcpy(ctx->block + ctx->used, p, take);
        ctx->used += take;
        p += take;
        size -= take;
        if (ctx->used < SHA256_BLOCK) return;
        Compress(ctx->state, ctx->block);
        ctx->used = 0;
    }
    for (; size >= SHA256_BLOCK; p += SHA256_BLOCK, size -= SHA256_BLOCK) Compress(ctx->state, p);
    // Fewer than SHA256_BLOCK bytes are left here, so the block never stays full between calls.
    memcpy(ctx->block, p, size);
    ctx->used = size;
}

void Sha256End(Sha256* ctx, uint8_t digest[SHA256_SIZE]) {
    // Taken before the padding is added, since Sha256Add counts the padding into length too.
    uint64_t bits = ctx->length * 8;
    uint8_t pad[SHA256_BLOCK + 8] = {0x80};
    // Padding must leave 8 bytes for the bit count at the end of a block. With 3 bytes held it is
    // 53 long (3 + 53 + 8 = 64); with 60 held there is no room, so it is 60 long and fills a
    // second block (128).
    size_t padSize = (ctx->used < 56 ? 56 : 120) - ctx->used;
    for (int i = 0; i < 8; ++i) pad[padSize + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Sha256Add(ctx, pad, padSize + 8);
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(ctx->state[i] >> (24 - 8 * k));
    }
}

void Sha256Of(const void* data, size_t size, uint8_t digest[SHA256_SIZE]) {
    Sha256 ctx;
    Sha256Begin(&ctx);
    Sha256Add(&ctx, data, size);
    Sha256End(&ctx, digest);
}

void HmacBegin(HmacSha256* ctx, const void* key, size_t keySize) {
    uint8_t block[SHA256_BLOCK] = {0};
    // A key longer than a block is replaced by its digest; a shorter one is used as it is. The
    // zeros set above fill the rest of the block.
    if (keySize > SHA256_BLOCK) {
        Sha256Of(key, keySize, block);
    } else if (keySize) {
        memcpy(block, key, keySize);
    }
    uint8_t innerKey[SHA256_BLOCK];
    for (int i = 0; i < SHA256_BLOCK; ++i) {
        innerKey[i] = block[i] ^ 0x36;
        // Kept in the context because HmacEnd needs it and is not given the key again.
        ctx->outerKey[i] = block[i] ^ 0x5c;
    }
    Sha256Begin(&ctx->inner);
    Sha256Add(&ctx->inner, innerKey, sizeof innerKey);
}

void HmacAdd(HmacSha256* ctx, const void* data, size_t size) { Sha256Add(&ctx->inner, data, size); }

void HmacEnd(HmacSha256* ctx, uint8_t mac[SHA256_SIZE]) {
    uint8_t innerDigest[SHA256_SIZE];
    Sha256End(&ctx->inner, innerDigest);
    Sha256 outer;
    Sha256Begin(&outer);
    Sha256Add(&outer, ctx->outerKey, sizeof ctx->outerKey);
    Sha256Add(&outer, innerDigest, sizeof innerDigest);
    Sha256End(&outer, mac);
}

void HmacOf(const void* key, size_t keySize, const void* data, size_t size, uint8_t mac[SHA256_SIZE]) {
    HmacSha256 ctx;
    HmacBegin(&ctx, key, keySize);
    HmacAdd(&ctx, data, size);
    HmacEnd(&ctx, mac);
}

// Goes through all bytes without stopping at the first difference, so the time taken does not tell
// where that is.
bool MacEqual(const uint8_t* a, const uint8_t* b, size_t size) {
    uint8_t diff = 0;
    for (size_t i = 0; i < size; ++i) diff |= a[i] ^ b[i];
    return diff == 0;
}

std::string MacToHex(const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 15];
    }
    return hex;
}

// Takes digits of either case and leaves *out alone on failure. An empty text succeeds with no
// bytes, so a caller that needs a fixed length must test the size, as UninstCheckCompare does.
bool MacFromHex(const std::string& hex, std::string* out) {
    if (hex.size() % 2) return false;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int v = 0;
        for (size_t k = i; k < i + 2; ++k) {
            char c = hex[k];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        bytes += static_cast<char>(v);
    }
    *out = bytes;
    return true;
}
