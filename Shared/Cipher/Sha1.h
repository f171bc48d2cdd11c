// SHA-1 (FIPS 180-1). Passphrase key derivation is its only user: it hashes
// passphrases and salts with it and keeps the context and the digest in
// zero-on-release holders, which is why the context is a plain record that
// wipes itself once the digest is out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qvt {

class CSHA {
public:
    // The five chaining words, big-endian.
    struct Digest {
        uint8_t bytes[20];
    };

    CSHA() { Init(); }
    ~CSHA();
    CSHA(const CSHA&) = delete;
    CSHA& operator=(const CSHA&) = delete;

    // Starts a new message. A context needs it again after Final.
    void Init();
    // Adds `length` bytes of the message.
    void Update(const void* data, size_t length);
    // Pads, writes the digest and leaves the context all zeros.
    void Final(Digest& digest);

private:
    // Runs whole 64-byte blocks through the compression function, with the
    // CPU's SHA instructions where it has them.
    void Compress(const uint8_t* blocks, size_t blockCount);

    uint32_t mState[5];
    // Bytes hashed so far, as a 64-bit count in two words.
    uint32_t mCountHigh;
    uint32_t mCountLow;
    uint8_t mBlock[64];
};
static_assert(sizeof(CSHA::Digest) == 20);
static_assert(sizeof(CSHA) == 92, "the context is its fields and nothing else");

} // namespace Qvt
