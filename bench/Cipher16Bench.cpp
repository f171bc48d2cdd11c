// Throughput of the 16-byte-block primitives, 32 KiB per call, each beside
// Crypto++'s same algorithm and key length (ECB, its bulk path). AES also
// runs beside OpenSSL's EVP, in ECB and in CBC decryption (whose blocks, like
// ECB's, do not wait for each other), and on its table path ("ours-tables").
#include <benchmark/benchmark.h>
#include <crypto++/aes.h>
#include <crypto++/cast.h>
#include <crypto++/modes.h>
#include <crypto++/rc6.h>
#include <crypto++/twofish.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Shared/Cipher/NativeCryptoModule/Aes256.h"
#include "Shared/Cipher/NativeCryptoModule/Cast256.h"
#include "Shared/Cipher/NativeCryptoModule/Rc6.h"
#include "Shared/Cipher/NativeCryptoModule/Twofish256.h"

namespace {

using namespace Qvt::NativeCrypto;

// Each call covers 32 KiB, which is 2048 blocks of 16 bytes; the bytes-per-second counters below
// count this many bytes per iteration.
constexpr size_t kBufferBytes = 32 * 1024;
constexpr size_t kKeyBytes = 32;

// Fills a buffer deterministically with byte i = seed + i * 131, mod 256. For seed 7 that gives 7,
// 138, 13, and so on, so every side sees identical key and data bytes.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 131);
    return out;
}

// `key` is a callable that keys the cipher, so one runner serves both the plain SetKey and the
// lambda that forces the table path first. Each iteration works in place on the previous
// iteration's output, and ClobberMemory keeps those writes from being optimised away.
template <class Cipher, class KeyFn>
void RunOurs(benchmark::State& state, KeyFn key, bool decrypt)
{
    const auto keyBuffer = Pattern(kKeyBytes, 7);
    auto buffer = Pattern(kBufferBytes, 1);
    Cipher cipher;
    key(cipher, keyBuffer.data());
    // The block count comes from the cipher's own block size: 32768 / 16 = 2048 blocks.
    const size_t blocks = kBufferBytes / Cipher::kBlockSize;
    for (auto _ : state) {
        if (decrypt)
            cipher.DecryptBlocks(buffer.data(), buffer.data(), blocks);
        else
            cipher.EncryptBlocks(buffer.data(), buffer.data(), blocks);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferBytes));
}

// Crypto++'s cipher keyed through its unchecked key setup, which takes any
// key length (its public keying refuses RC6 keys under 16 bytes), run in
// ECB mode over the buffer.
template <class CryptoppCipher>
void RunCryptopp(benchmark::State& state, size_t keyBytes, bool decrypt)
{
    const auto keyBuffer = Pattern(kKeyBytes, 7);
    auto buffer = Pattern(kBufferBytes, 1);
    // Both directions are keyed, but only the one chosen by `decrypt` runs in the loop.
    typename CryptoppCipher::Encryption encryptor;
    typename CryptoppCipher::Decryption decryptor;
    encryptor.UncheckedSetKey(keyBuffer.data(), static_cast<unsigned>(keyBytes), CryptoPP::g_nullNameValuePairs);
    decryptor.UncheckedSetKey(keyBuffer.data(), static_cast<unsigned>(keyBytes), CryptoPP::g_nullNameValuePairs);
    CryptoPP::ECB_Mode_ExternalCipher::Encryption encryption(encryptor);
    CryptoPP::ECB_Mode_ExternalCipher::Decryption decryption(decryptor);
    // ECB encryption and decryption are unrelated classes, so one arm is cast to their common
    // StreamTransformation base to give the conditional a single type.
    CryptoPP::StreamTransformation& mode = decrypt ? static_cast<CryptoPP::StreamTransformation&>(decryption)
                                                   : encryption;
    for (auto _ : state) {
        mode.ProcessData(buffer.data(), buffer.data(), buffer.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferBytes));
}

// `chain` holds the CBC starting vector from Pattern seed 3, the same bytes the Crypto++ and
// OpenSSL CBC runs use as their IV.
void AesCbcDecryptOurs(benchmark::State& state, bool tables)
{
    const auto keyBuffer = Pattern(kKeyBytes, 7);
    auto buffer = Pattern(kBufferBytes, 1);
    auto chain = Pattern(CAes256::kBlockSize, 3);
    CAes256 aes;
    // The table path is forced before SetKey, in the same order as the ours-tables key lambda in
    // the registration below.
    if (tables)
        aes.ForceTablePath();
    aes.SetKey(keyBuffer.data());
    for (auto _ : state) {
        // The whole 32 KiB is decrypted in place as 2048 chained blocks per iteration.
        aes.DecryptCbc(chain.data(), buffer.data(), buffer.data(), kBufferBytes / CAes256::kBlockSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferBytes));
}

void AesCbcDecryptCryptopp(benchmark::State& state)
{
    const auto keyBuffer = Pattern(kKeyBytes, 7);
    auto buffer = Pattern(kBufferBytes, 1);
    const auto iv = Pattern(CAes256::kBlockSize, 3);
    // Keyed with all 32 key bytes and the IV from Pattern seed 3, matching the `chain` used on our
    // side.
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption mode(keyBuffer.data(), kKeyBytes, iv.data());
    for (auto _ : state) {
        mode.ProcessData(buffer.data(), buffer.data(), buffer.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferBytes));
}

// OpenSSL's AES-256 through EVP, one update per 32 KiB, without padding.
void AesOpenSsl(benchmark::State& state, const EVP_CIPHER* cipher, bool decrypt)
{
    const auto keyBuffer = Pattern(kKeyBytes, 7);
    auto buffer = Pattern(kBufferBytes, 1);
    const auto iv = Pattern(CAes256::kBlockSize, 3);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // The last EVP_CipherInit_ex argument is 1 to encrypt and 0 to decrypt. Padding is switched
    // off because, with it on, a decrypting update holds back the final block, and the full 32768
    // bytes would not be written per call.
    if (EVP_CipherInit_ex(context, cipher, nullptr, keyBuffer.data(), iv.data(), decrypt ? 0 : 1) != 1 ||
        EVP_CIPHER_CTX_set_padding(context, 0) != 1)
        state.SkipWithError("no EVP context");
    for (auto _ : state) {
        int length = 0;
        // `length` receives the number of bytes written; the return value and `length` go
        // unchecked in the timed loop.
        EVP_CipherUpdate(context, buffer.data(), &length, buffer.data(), static_cast<int>(buffer.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBufferBytes));
    EVP_CIPHER_CTX_free(context);
}

// Registers four benchmarks per cipher, named like "AES-256/encrypt/ours" and
// "AES-256/decrypt/crypto++". The lambdas capture `key` and `decrypt` by value because they run
// long after this loop has ended.
template <class Cipher, class CryptoppCipher, class KeyFn>
void Register(const std::string& name, KeyFn key, size_t cryptoppKeyBytes)
{
    for (bool decrypt : {false, true}) {
        const std::string direction = decrypt ? "/decrypt" : "/encrypt";
        benchmark::RegisterBenchmark((name + direction + "/ours").c_str(),
                                     [=](benchmark::State& s) { RunOurs<Cipher>(s, key, decrypt); });
        benchmark::RegisterBenchmark((name + direction + "/crypto++").c_str(), [=](benchmark::State& s) {
            RunCryptopp<CryptoppCipher>(s, cryptoppKeyBytes, decrypt);
        });
    }
}

// Runs during static initialisation, so every benchmark is registered before the benchmark main
// function lists or runs them; the bool exists only to hold the lambda's result.
const bool kRegistered = [] {
    Register<CAes256, CryptoPP::AES>(
        "AES-256", [](CAes256& c, const uint8_t* k) { c.SetKey(k); }, 32);
    for (bool decrypt : {false, true}) {
        benchmark::RegisterBenchmark(decrypt ? "AES-256/decrypt/ours-tables" : "AES-256/encrypt/ours-tables",
                                     [=](benchmark::State& s) {
                                         // The key lambda forces the table path and then keys the
                                         // cipher, so RunOurs itself stays unchanged.
                                         RunOurs<CAes256>(
                                             s,
                                             [](CAes256& c, const uint8_t* k) {
                                                 c.ForceTablePath();
                                                 c.SetKey(k);
                                             },
                                             decrypt);
                                     });
    }
    for (bool decrypt : {false, true}) {
        // OpenSSL is compared in ECB here, matching the ECB bulk path the Crypto++ runs use.
        benchmark::RegisterBenchmark(decrypt ? "AES-256/decrypt/OpenSSL" : "AES-256/encrypt/OpenSSL",
                                     [=](benchmark::State& s) { AesOpenSsl(s, EVP_aes_256_ecb(), decrypt); });
    }
    // CBC decryption gets four sides of its own: ours, ours-tables, OpenSSL and Crypto++.
    benchmark::RegisterBenchmark("AES-256/CBC-decrypt/ours", [](benchmark::State& s) { AesCbcDecryptOurs(s, false); });
    benchmark::RegisterBenchmark("AES-256/CBC-decrypt/ours-tables",
                                 [](benchmark::State& s) { AesCbcDecryptOurs(s, true); });
    benchmark::RegisterBenchmark("AES-256/CBC-decrypt/OpenSSL",
                                 [](benchmark::State& s) { AesOpenSsl(s, EVP_aes_256_cbc(), true); });
    benchmark::RegisterBenchmark("AES-256/CBC-decrypt/crypto++", AesCbcDecryptCryptopp);
    Register<CCast256, CryptoPP::CAST256>(
        "CAST-256", [](CCast256& c, const uint8_t* k) { c.SetKey(k); }, 32);
    Register<CTwofish256, CryptoPP::Twofish>(
        "Twofish-256", [](CTwofish256& c, const uint8_t* k) { c.SetKey(k); }, 32);
    // The image format keys RC6 with 4 bytes; Crypto++ gets the same.
    Register<CRc6, CryptoPP::RC6>(
        "RC6-32/20", [](CRc6& c, const uint8_t* k) { c.SetKey(k, CRc6::kImageKeyBytes); },
        CRc6::kImageKeyBytes);
    return true;
}();

} // namespace
