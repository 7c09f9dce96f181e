// SHA-256 and HMAC-SHA-256 against the published test vectors, fed in one
// piece and in pieces of every awkward size around the block boundary.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "uninst/uninst_hmac.h"

namespace {
// Feeds data to the hash in steps of piece bytes and gives the digest as hex text. The loop
// advances by piece, so piece must not be zero. With no data the loop body is skipped and
// Sha256End follows Sha256Begin directly.
std::string Hash(const std::string& data, size_t piece) {
    Sha256 ctx;
    Sha256Begin(&ctx);
    for (size_t at = 0; at < data.size(); at += piece) {
        // The last step takes only what is left: 56 bytes with a piece of 55 go in as 55 and then
        // 1.
        Sha256Add(&ctx, data.data() + at, data.size() - at < piece ? data.size() - at : piece);
    }
    uint8_t digest[SHA256_SIZE];
    Sha256End(&ctx, digest);
    return MacToHex(digest, sizeof digest);
}

// Only the data is cut into pieces; the key goes in whole at HmacBegin.
std::string Mac(const std::string& key, const std::string& data, size_t piece) {
    HmacSha256 ctx;
    HmacBegin(&ctx, key.data(), key.size());
    for (size_t at = 0; at < data.size(); at += piece) {
        HmacAdd(&ctx, data.data() + at, data.size() - at < piece ? data.size() - at : piece);
    }
    uint8_t mac[SHA256_SIZE];
    HmacEnd(&ctx, mac);
    return MacToHex(mac, sizeof mac);
}

// Bytes(3) is 768 bytes, every byte value three times over, NUL and the values above 127 included.
std::string Bytes(int count) {
    std::string s;
    for (int r = 0; r < count; ++r) {
        for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    }
    return s;
}
}  // namespace

TEST_CASE("SHA-256 gives the published digests, in one piece and in pieces") {
    struct Case {
        std::string data, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {Bytes(3), "f3a25aa93aa2fbba28d79260535bbd6a5eb0fc1c24a8b0f04e12b484c1dfe363"},
    };
    for (const Case& c : cases) {
        // SHA-256 works on 64-byte blocks and pads with one marker byte and an 8-byte length, so
        // 55 is the longest tail that still fits one final block and 56 needs another. 63, 64 and
        // 65 straddle the block itself, and 1000000 takes each case in one piece.
        for (size_t piece : {size_t(1000000), size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65)}) {
            CAPTURE(c.data.size());
            CAPTURE(piece);
            CHECK(Hash(c.data, piece) == c.digest);
        }
    }
}

TEST_CASE("HMAC-SHA-256 gives the published checks: short, exact-block and long keys") {
    struct Case {
        std::string key, data, mac;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(64, 'k'), "", "83026a325aaee70e36cfe607536aa1054104ad1077c36134810d4ccded1ccd3b"},
    };
    for (const Case& c : cases) {
        // 1000 is more than any data here, so it means one piece.
        for (size_t piece : {size_t(1000), size_t(1), size_t(7)}) {
            CAPTURE(c.key.size());
            CAPTURE(piece);
            CHECK(Mac(c.key, c.data, piece) == c.mac);
        }
        uint8_t mac[SHA256_SIZE];
        // The one-call form must agree with the stepwise one.
        HmacOf(c.key.data(), c.key.size(), c.data.data(), c.data.size(), mac);
        CHECK(MacToHex(mac, sizeof mac) == c.mac);
    }
}

TEST_CASE("checks compare whole, and hex reads back only what it wrote") {
    uint8_t a[SHA256_SIZE], b[SHA256_SIZE];
    HmacOf("k", 1, "data", 4, a);
    HmacOf("k", 1, "data", 4, b);
    CHECK(MacEqual(a, b, sizeof a));
    // First, middle and last byte: a comparison that stops early or skips an end would miss one of
    // them. Each flip is undone, so only one bit differs at a time.
    for (size_t at : {size_t(0), size_t(17), size_t(SHA256_SIZE - 1)}) {
        b[at] ^= 1;
        CHECK_FALSE(MacEqual(a, b, sizeof a));
        b[at] ^= 1;
    }
    std::string back;
    REQUIRE(MacFromHex(MacToHex(a, sizeof a), &back));
    CHECK(back == std::string(reinterpret_cast<char*>(a), sizeof a));
    // Upper and lower case digits both count. The expected text needs its length of 3 because it
    // starts with a NUL.
    REQUIRE(MacFromHex("00fFa0", &back));
    CHECK(back == std::string("\x00\xff\xa0", 3));
    // "0" has an odd length; "12 3" has an even one, so it is the space that must be refused.
    for (const char* bad : {"0", "0g", "zz", "12 3"}) {
        CAPTURE(bad);
        CHECK_FALSE(MacFromHex(bad, &back));
    }
}
