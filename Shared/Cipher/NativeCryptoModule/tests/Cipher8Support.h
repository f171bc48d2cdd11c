// Test helpers for the 8-byte-block primitives: random fixtures from a seeded
// generator, and one-call encryption and decryption of a byte vector through
// our classes and through a Crypto++ block cipher.
#pragma once

#include <cryptopp/cryptlib.h>

#include <cstddef>
#include <cstdint>
#include <random>

#include "Shared/Cipher/NativeCryptoModule/tests/CryptoppOracle.h"

namespace Qvt::test {

inline Bytes RandomBytes(std::mt19937& rng, size_t count)
{
    Bytes out(count);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// Keys a primitive from a key buffer; Blowfish is given its 32-byte length.
template <class Cipher>
void SetKey(Cipher& cipher, const Bytes& keyBuffer)
{
    if constexpr (requires { cipher.SetKey(keyBuffer.data()); })
        cipher.SetKey(keyBuffer.data());
    else
        cipher.SetKey(keyBuffer.data(), Cipher::kKeySize);
}

template <class Cipher>
Bytes Encrypt(const Cipher& cipher, const Bytes& data)
{
    Bytes out(data.size());
    cipher.EncryptBlocks(data.data(), out.data(), data.size() / Cipher::kBlockSize);
    return out;
}

template <class Cipher>
Bytes Decrypt(const Cipher& cipher, const Bytes& data)
{
    Bytes out(data.size());
    cipher.DecryptBlocks(data.data(), out.data(), data.size() / Cipher::kBlockSize);
    return out;
}

// A keyed Crypto++ cipher (encryption or decryption object) over every block
// of `data`.
inline Bytes Cryptopp(const CryptoPP::BlockTransformation& cipher, const Bytes& data)
{
    Bytes out(data.size());
    for (size_t i = 0; i < data.size(); i += cipher.BlockSize())
        cipher.ProcessBlock(data.data() + i, out.data() + i);
    return out;
}

} // namespace Qvt::test
