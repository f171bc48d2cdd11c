// Helpers for the tests of the 16-byte-block primitives: repeatable random
// data, whole-buffer runs through our primitives, and the same through
// Crypto++ in ECB mode.
#pragma once

#include <crypto++/modes.h>

#include <cstdint>
#include <random>

#include "Shared/Cipher/NativeCryptoModule/tests/CryptoppOracle.h"

namespace Qvt::test {

inline Bytes RandomBytes(std::mt19937& rng, size_t size)
{
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// `data` (whole blocks) through a keyed primitive of ours.
template <class Cipher>
Bytes EncryptAll(const Cipher& cipher, const Bytes& data)
{
    Bytes out(data.size());
    cipher.EncryptBlocks(data.data(), out.data(), data.size() / Cipher::kBlockSize);
    return out;
}

template <class Cipher>
Bytes DecryptAll(const Cipher& cipher, const Bytes& data)
{
    Bytes out(data.size());
    cipher.DecryptBlocks(data.data(), out.data(), data.size() / Cipher::kBlockSize);
    return out;
}

// `data` through Crypto++'s `CryptoppCipher` keyed with all of `key`.
template <class CryptoppCipher>
Bytes CryptoppEncrypt(const Bytes& key, const Bytes& data)
{
    typename CryptoPP::ECB_Mode<CryptoppCipher>::Encryption cipher(key.data(), key.size());
    Bytes out(data.size());
    cipher.ProcessData(out.data(), data.data(), data.size());
    return out;
}

} // namespace Qvt::test
