// Sector encryption throughput, every side fed one 512-byte sector per call,
// 64 sectors an iteration: CCipherContext::EncryptSectors and DecryptSectors
// for every cipher and mode, each beside Crypto++'s same algorithm and mode
// resynchronised at every sector with the same sector IV (ECB has none). AES
// also runs beside OpenSSL's EVP, given each sector's IV the same way, and on
// its table path ("ours-tables"), which a CPU with the AES instructions
// otherwise never takes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/cast.h>
#include <cryptopp/des.h>
#include <cryptopp/gost.h>
#include <cryptopp/idea.h>
#include <cryptopp/modes.h>
#include <cryptopp/rc6.h>
#include <cryptopp/twofish.h>

#include <memory>
#include <string>
#include <vector>

#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/NativeCryptoModule/CpuFeatures.h"

namespace {

using namespace Qvt;

constexpr uint32_t kSectors = 64;
constexpr uint32_t kBytes = kSectors * CIPHER_BLOCK_SIZE;
constexpr uint64_t kFirstSector = 1000;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 131);
    return out;
}

const std::vector<uint8_t> kKey = Pattern(kCipherKeySize, 17);
const std::vector<uint8_t> kIV = Pattern(kCipherIVSize, 91);

void Ours(benchmark::State& state, int32_t cipherId, int32_t modeId, bool encrypt)
{
    (void)CCipherFactory::CreateInstance();
    CCipherContext context(cipherId, modeId);
    if (context.IsError() || context.AttachKey(kKey.data(), kIV.data()).IsError()) {
        state.SkipWithError("no cipher context");
        return;
    }
    const std::vector<uint8_t> in = Pattern(kBytes, 3);
    std::vector<uint8_t> out(kBytes);
    for (auto _ : state) {
        for (uint32_t k = 0; k < kSectors; ++k) {
            const size_t at = size_t{k} * CIPHER_BLOCK_SIZE;
            if (encrypt)
                (void)context.EncryptSectors(kFirstSector + k, CIPHER_BLOCK_SIZE, out.data() + at, in.data() + at, 1);
            else
                (void)context.DecryptSectors(kFirstSector + k, CIPHER_BLOCK_SIZE, out.data() + at, in.data() + at, 1);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// Ours with the AES instructions taken away before the context is made.
void OursTables(benchmark::State& state, int32_t cipherId, int32_t modeId, bool encrypt)
{
    const NativeCrypto::CCpuFeatureLimit limit(~NativeCrypto::eCpuAes);
    Ours(state, cipherId, modeId, encrypt);
}

// The same sector IVs as ours, made beforehand.
std::vector<uint8_t> SectorIVs(uint32_t block)
{
    std::vector<uint8_t> ivs(kSectors * block);
    for (uint32_t k = 0; k < kSectors; ++k)
        CCipherContext::MakeSectorIV(kFirstSector + k, kIV.data(), block, ivs.data() + k * block, block);
    return ivs;
}

void OpenSsl(benchmark::State& state, int32_t modeId, bool encrypt)
{
    const EVP_CIPHER* const kModes[] = {EVP_aes_256_ecb(), EVP_aes_256_cbc(), EVP_aes_256_cfb128(),
                                        EVP_aes_256_ofb()};
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (EVP_CipherInit_ex(context, kModes[modeId], nullptr, kKey.data(), kIV.data(), encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
        state.SkipWithError("no EVP context");
        EVP_CIPHER_CTX_free(context);
        return;
    }
    const std::vector<uint8_t> ivs = SectorIVs(16);
    const std::vector<uint8_t> in = Pattern(kBytes, 3);
    std::vector<uint8_t> out(kBytes);
    for (auto _ : state) {
        for (uint32_t k = 0; k < kSectors; ++k) {
            const size_t at = size_t{k} * CIPHER_BLOCK_SIZE;
            int length = 0;
            if (modeId != ECB_MODE)
                EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, ivs.data() + 16 * k, -1);
            EVP_CipherUpdate(context, out.data() + at, &length, in.data() + at, CIPHER_BLOCK_SIZE);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
    EVP_CIPHER_CTX_free(context);
}

template <class C>
std::unique_ptr<CryptoPP::SymmetricCipher> CryptoppMode(int32_t modeId, bool encrypt, size_t keyLength)
{
    using namespace CryptoPP;
    const uint8_t* key = kKey.data();
    const uint8_t* iv = kIV.data();
    switch (modeId) {
    case ECB_MODE:
        if (encrypt)
            return std::make_unique<typename ECB_Mode<C>::Encryption>(key, keyLength);
        return std::make_unique<typename ECB_Mode<C>::Decryption>(key, keyLength);
    case CBC_MODE:
        if (encrypt)
            return std::make_unique<typename CBC_Mode<C>::Encryption>(key, keyLength, iv);
        return std::make_unique<typename CBC_Mode<C>::Decryption>(key, keyLength, iv);
    case CFB_MODE:
        if (encrypt)
            return std::make_unique<typename CFB_Mode<C>::Encryption>(key, keyLength, iv);
        return std::make_unique<typename CFB_Mode<C>::Decryption>(key, keyLength, iv);
    default:
        if (encrypt)
            return std::make_unique<typename OFB_Mode<C>::Encryption>(key, keyLength, iv);
        return std::make_unique<typename OFB_Mode<C>::Decryption>(key, keyLength, iv);
    }
}

template <class C>
void Cryptopp(benchmark::State& state, size_t keyLength, int32_t modeId, bool encrypt)
{
    std::unique_ptr<CryptoPP::SymmetricCipher> mode = CryptoppMode<C>(modeId, encrypt, keyLength);
    const uint32_t block = C::BLOCKSIZE;
    const std::vector<uint8_t> ivs = SectorIVs(block);
    const bool resynchronise = mode->IsResynchronizable();

    const std::vector<uint8_t> in = Pattern(kBytes, 3);
    std::vector<uint8_t> out(kBytes);
    for (auto _ : state) {
        for (uint32_t k = 0; k < kSectors; ++k) {
            if (resynchronise)
                mode->Resynchronize(ivs.data() + k * block, static_cast<int>(block));
            mode->ProcessData(out.data() + k * CIPHER_BLOCK_SIZE, in.data() + k * CIPHER_BLOCK_SIZE,
                              CIPHER_BLOCK_SIZE);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

using CryptoppRun = void (*)(benchmark::State&, size_t, int32_t, bool);

struct Algorithm {
    int32_t id;
    const char* name;
    CryptoppRun cryptopp;
    size_t cryptoppKeyLength;
};

const Algorithm kAlgorithms[] = {
    {DES_ALGORITHM, "DES", Cryptopp<CryptoPP::DES>, 8},
    {IDEA_ALGORITHM, "IDEA", Cryptopp<CryptoPP::IDEA>, 16},
    {AES_ALGORITHM, "AES", Cryptopp<CryptoPP::AES>, 32},
    {GOST_ALGORITHM, "GOST", Cryptopp<CryptoPP::GOST>, 32},
    {CAST256_ALGORITHM, "CAST-256", Cryptopp<CryptoPP::CAST256>, 32},
    {TWOFISH_ALGORITHM, "Twofish", Cryptopp<CryptoPP::Twofish>, 32},
    {BLOWFISH_ALGORITHM, "Blowfish", Cryptopp<CryptoPP::Blowfish>, 32},
    {TRIPLE_DES_ALGORITHM, "3DES", Cryptopp<CryptoPP::DES_EDE3>, 24},
    // Ours is keyed by 4 bytes, which Crypto++ refuses; the key length does
    // not change the work per block.
    {RC6_ALGORITHM, "RC6", Cryptopp<CryptoPP::RC6>, 16},
};

const char* const kModeNames[] = {"ECB", "CBC", "CFB", "OFB"};

const bool kRegistered = [] {
    for (const Algorithm& a : kAlgorithms) {
        for (int32_t modeId : {ECB_MODE, CBC_MODE, CFB_MODE, OFB_MODE}) {
            for (bool encrypt : {true, false}) {
                const std::string name = std::string(a.name) + "/" + kModeNames[modeId] +
                                         (encrypt ? "/encrypt" : "/decrypt");
                benchmark::RegisterBenchmark((name + "/ours").c_str(), Ours, a.id, modeId, encrypt);
                benchmark::RegisterBenchmark((name + "/Crypto++").c_str(), a.cryptopp,
                                             a.cryptoppKeyLength, modeId, encrypt);
                if (a.id == AES_ALGORITHM) {
                    benchmark::RegisterBenchmark((name + "/ours-tables").c_str(), OursTables, a.id, modeId,
                                                 encrypt);
                    benchmark::RegisterBenchmark((name + "/OpenSSL").c_str(), OpenSsl, modeId, encrypt);
                }
            }
        }
    }
    return true;
}();

} // namespace
