// The platform half of the signature check (sign_win.cpp, sign_posix.cpp):
// an MD5 hash fed piece by piece and verified against a public-key blob.
#pragma once
#include <cstdint>

struct SignVerifier;
// Null when the key cannot be used or the system has no means to check
// (*unsupported then true).
SignVerifier* SignVerifyBegin(const uint8_t* publicKey, uint32_t size, bool* unsupported);
bool SignVerifyData(SignVerifier* verifier, const uint8_t* data, uint32_t size);
// Verifies the signature (bytes least significant first) and frees the
// verifier.
bool SignVerifyEnd(SignVerifier* verifier, const uint8_t* signature, uint32_t size);
