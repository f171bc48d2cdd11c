// Throughput of the 8-byte-block primitives over a 64 KiB buffer, each beside
// Crypto++'s implementation of the same algorithm and key length (GOST beside
// Crypto++'s GOST, which does the same work per block with another table).
#include <benchmark/benchmark.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/gost.h>
#include <cryptopp/idea.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Shared/Cipher/NativeCryptoModule/Blowfish.h"
#include "Shared/Cipher/NativeCryptoModule/Des.h"
#include "Shared/Cipher/NativeCryptoModule/Gost.h"
#include "Shared/Cipher/NativeCryptoModule/Idea.h"
#include "Shared/Cipher/NativeCryptoModule/TripleDes.h"

namespace {

using namespace Qvt::NativeCrypto;

// 64 KiB per call, which is 8192 blocks of 8 bytes.
constexpr size_t kBufferBytes = 64 * 1024;

// A linear congruential generator (multiplier 1103515245, increment 12345) advances `seed` before
// each byte and takes bits 16 to 23 of the state as that byte.
std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> out(bytes);
    for (auto& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

// One 32-byte key is shared by all ciphers. Crypto++ reads the first kKeySize bytes of it, so that
// size must not exceed 32.
const std::vector<uint8_t> kKeyBuffer = Pattern(32, 1);

template <class Cipher>
void SetKey(Cipher& cipher)
{
    // The requires-expression picks a one-argument SetKey when the cipher has one; otherwise the
    // key length kKeySize is passed explicitly.
    if constexpr (requires { cipher.SetKey(kKeyBuffer.data()); })
        cipher.SetKey(kKeyBuffer.data());
    else
        cipher.SetKey(kKeyBuffer.data(), Cipher::kKeySize);
}

template <class Cipher, bool kDecrypt>
void Ours(benchmark::State& state)
{
    Cipher cipher;
    SetKey(cipher);
    std::vector<uint8_t> buffer = Pattern(kBufferBytes, 2);
    for (auto _ : state) {
        // `kDecrypt` is chosen at compile time; either branch processes the buffer in place as
        // 8192 blocks.
        if constexpr (kDecrypt)
            cipher.DecryptBlocks(buffer.data(), buffer.data(), kBufferBytes / 8);
        else
            cipher.EncryptBlocks(buffer.data(), buffer.data(), kBufferBytes / 8);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferBytes));
}

// `Direction` is Crypto++'s encryption or decryption class of the algorithm.
template <class Direction, size_t kKeyBytes>
void Cryptopp(benchmark::State& state)
{
    Direction cipher(kKeyBuffer.data(), kKeyBytes);
    std::vector<uint8_t> buffer = Pattern(kBufferBytes, 2);
    for (auto _ : state) {
        // With null xorBlocks and flags 0, Crypto++ processes all 65536 bytes as independent ECB
        // blocks in place.
        cipher.AdvancedProcessBlocks(buffer.data(), nullptr, buffer.data(), kBufferBytes, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferBytes));
}

template <class OursCipher, class TheirCipher>
void RegisterPair(const std::string& name)
{
    // Crypto++ is keyed with exactly our cipher's key length, so both sides do the same work per
    // block.
    constexpr size_t kKeyBytes = OursCipher::kKeySize;
    benchmark::RegisterBenchmark((name + "/encrypt/ours").c_str(), Ours<OursCipher, false>);
    benchmark::RegisterBenchmark((name + "/encrypt/cryptopp").c_str(),
                                 Cryptopp<typename TheirCipher::Encryption, kKeyBytes>);
    benchmark::RegisterBenchmark((name + "/decrypt/ours").c_str(), Ours<OursCipher, true>);
    benchmark::RegisterBenchmark((name + "/decrypt/cryptopp").c_str(),
                                 Cryptopp<typename TheirCipher::Decryption, kKeyBytes>);
}

// Registration runs during static initialisation, before the benchmark main function runs.
const bool kRegistered = [] {
    RegisterPair<CDes, CryptoPP::DES>("DES");
    RegisterPair<CTripleDes, CryptoPP::DES_EDE3>("3DES");
    RegisterPair<CIdea, CryptoPP::IDEA>("IDEA");
    RegisterPair<CGost, CryptoPP::GOST>("GOST");
    RegisterPair<CBlowfish, CryptoPP::Blowfish>("Blowfish");
    return true;
}();

} // namespace
