// Sector encryption throughput, every side fed one 512-byte sector per call,
// 64 sectors an iteration: CCipherContext::EncryptSectors and DecryptSectors
// for every cipher and mode, each beside Crypto++'s same algorithm and mode
// resynchronised at every sector with the same sector IV (ECB has none).
// The ciphers OpenSSL has (AES, 3DES; Blowfish and DES from its legacy
// provider) also run beside its EVP, given each sector's IV the same way.
// AES runs on its table path too ("ours-tables"), which a CPU with the AES
// instructions otherwise never takes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/cast.h>
#include <cryptopp/des.h>
#include <cryptopp/gost.h>
#include <cryptopp/idea.h>
#include <cryptopp/modes.h>
#include <cryptopp/rc6.h>
#include <cryptopp/twofish.h>

#include <array>
#include <memory>
#include <optional>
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

// One algorithm's four modes in the order of ours (ECB, CBC, CFB, OFB), CFB
// over whole blocks.
using OpenSslModes = std::array<const EVP_CIPHER* (*)(), 4>;

// The older ciphers live in the legacy provider; loading it keeps the
// default one only when that is loaded explicitly too. Both are unloaded at
// exit, so that the leak checker sees OpenSSL give back all it took.
struct Providers {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");

    Providers() = default;
    Providers(const Providers&) = delete;
    Providers& operator=(const Providers&) = delete;
    ~Providers()
    {
        if (standard)
            OSSL_PROVIDER_unload(standard);
        if (legacy)
            OSSL_PROVIDER_unload(legacy);
    }
    explicit operator bool() const { return legacy && standard; }
};

void OpenSsl(benchmark::State& state, OpenSslModes modes, int keyLength, int32_t modeId, bool encrypt)
{
    static const Providers kProviders;
    const EVP_CIPHER* cipher = modes[modeId]();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (!kProviders ||
        EVP_CipherInit_ex(context, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_key_length(context, keyLength) != 1 ||
        EVP_CipherInit_ex(context, nullptr, nullptr, kKey.data(), kIV.data(), -1) != 1 ||
        EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
        state.SkipWithError("no EVP context");
        EVP_CIPHER_CTX_free(context);
        return;
    }
    const auto block = static_cast<uint32_t>(EVP_CIPHER_get_iv_length(cipher));
    const std::vector<uint8_t> ivs = SectorIVs(block);
    const std::vector<uint8_t> in = Pattern(kBytes, 3);
    std::vector<uint8_t> out(kBytes);
    for (auto _ : state) {
        for (uint32_t k = 0; k < kSectors; ++k) {
            const size_t at = size_t{k} * CIPHER_BLOCK_SIZE;
            int length = 0;
            if (modeId != ECB_MODE)
                EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, ivs.data() + block * k, -1);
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
    // Both peers take this key length.
    int keyLength;
    std::optional<OpenSslModes> openssl;
};

const Algorithm kAlgorithms[] = {
    {DES_ALGORITHM, "DES", Cryptopp<CryptoPP::DES>, 8,
     OpenSslModes{EVP_des_ecb, EVP_des_cbc, EVP_des_cfb64, EVP_des_ofb}},
    // The system's OpenSSL is built without IDEA.
    {IDEA_ALGORITHM, "IDEA", Cryptopp<CryptoPP::IDEA>, 16, std::nullopt},
    {AES_ALGORITHM, "AES", Cryptopp<CryptoPP::AES>, 32,
     OpenSslModes{EVP_aes_256_ecb, EVP_aes_256_cbc, EVP_aes_256_cfb128, EVP_aes_256_ofb}},
    {GOST_ALGORITHM, "GOST", Cryptopp<CryptoPP::GOST>, 32, std::nullopt},
    {CAST256_ALGORITHM, "CAST-256", Cryptopp<CryptoPP::CAST256>, 32, std::nullopt},
    {TWOFISH_ALGORITHM, "Twofish", Cryptopp<CryptoPP::Twofish>, 32, std::nullopt},
    {BLOWFISH_ALGORITHM, "Blowfish", Cryptopp<CryptoPP::Blowfish>, 32,
     OpenSslModes{EVP_bf_ecb, EVP_bf_cbc, EVP_bf_cfb64, EVP_bf_ofb}},
    {TRIPLE_DES_ALGORITHM, "3DES", Cryptopp<CryptoPP::DES_EDE3>, 24,
     OpenSslModes{EVP_des_ede3_ecb, EVP_des_ede3_cbc, EVP_des_ede3_cfb64, EVP_des_ede3_ofb}},
    // Ours is keyed by 4 bytes, which Crypto++ refuses; the key length does
    // not change the work per block.
    {RC6_ALGORITHM, "RC6", Cryptopp<CryptoPP::RC6>, 16, std::nullopt},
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
                                             static_cast<size_t>(a.keyLength), modeId, encrypt);
                if (a.openssl)
                    benchmark::RegisterBenchmark((name + "/OpenSSL").c_str(), OpenSsl, *a.openssl, a.keyLength,
                                                 modeId, encrypt);
                if (a.id == AES_ALGORITHM)
                    benchmark::RegisterBenchmark((name + "/ours-tables").c_str(), OursTables, a.id, modeId,
                                                 encrypt);
            }
        }
    }
    return true;
}();

} // namespace
