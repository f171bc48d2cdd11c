// SHA-1 throughput beside OpenSSL's and Crypto++'s, each fed the same way:
// one message of 1 MiB, and the key derivation's shape, a 16-byte salt
// followed by 1000 pieces of 21 bytes (20 digest bytes and a counter byte).
// Ours runs on the CPU's SHA instructions where it has them and on the
// portable rounds ("ours-portable").
#include <benchmark/benchmark.h>

// The plain SHA1_Init/Update/Final context is the peer of ours in shape;
// OpenSSL 3 keeps it, marked deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cryptopp/sha.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Shared/Cipher/NativeCryptoModule/CpuFeatures.h"
#include "Shared/Cipher/Sha1.h"

namespace {

constexpr size_t kLongMessage = 1 << 20;
constexpr size_t kSaltBytes = 16;
constexpr size_t kPieceBytes = 21;
constexpr size_t kPieces = 1000;

const std::vector<uint8_t>& Message()
{
    static const std::vector<uint8_t> message = [] {
        std::vector<uint8_t> bytes(kLongMessage);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 131 + 7);
        return bytes;
    }();
    return message;
}

// Each hasher as Init, Update and Final over its own context.
struct Ours {
    Qvt::CSHA sha;
    void Init() { sha.Init(); }
    void Update(const uint8_t* p, size_t n) { sha.Update(p, n); }
    void Final(uint8_t* digest)
    {
        Qvt::CSHA::Digest out;
        sha.Final(out);
        std::copy(out.bytes, out.bytes + sizeof out.bytes, digest);
    }
};

struct OpenSsl {
    SHA_CTX context;
    void Init() { SHA1_Init(&context); }
    void Update(const uint8_t* p, size_t n) { SHA1_Update(&context, p, n); }
    void Final(uint8_t* digest) { SHA1_Final(digest, &context); }
};

struct Cryptopp {
    CryptoPP::SHA1 sha;
    void Init() { sha.Restart(); }
    void Update(const uint8_t* p, size_t n) { sha.Update(p, n); }
    void Final(uint8_t* digest) { sha.Final(digest); }
};

template <class Hasher>
void LongMessage(benchmark::State& state)
{
    const std::vector<uint8_t>& message = Message();
    Hasher hasher;
    uint8_t digest[20];
    for (auto _ : state) {
        hasher.Init();
        hasher.Update(message.data(), message.size());
        hasher.Final(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

template <class Hasher>
void KeyDerivationPieces(benchmark::State& state)
{
    const uint8_t* bytes = Message().data();
    Hasher hasher;
    uint8_t digest[20];
    for (auto _ : state) {
        hasher.Init();
        hasher.Update(bytes, kSaltBytes);
        for (size_t i = 0; i < kPieces; ++i)
            hasher.Update(bytes + kSaltBytes + i, kPieceBytes);
        hasher.Final(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kSaltBytes + kPieces * kPieceBytes)));
}

// Ours with the SHA instructions taken away.
template <void (*kRun)(benchmark::State&)>
void Portable(benchmark::State& state)
{
    const Qvt::NativeCrypto::CCpuFeatureLimit limit(~Qvt::NativeCrypto::eCpuSha);
    kRun(state);
}

BENCHMARK(LongMessage<Ours>)->Name("SHA-1/1MiB/ours");
BENCHMARK(Portable<LongMessage<Ours>>)->Name("SHA-1/1MiB/ours-portable");
BENCHMARK(LongMessage<OpenSsl>)->Name("SHA-1/1MiB/OpenSSL");
BENCHMARK(LongMessage<Cryptopp>)->Name("SHA-1/1MiB/Crypto++");
BENCHMARK(KeyDerivationPieces<Ours>)->Name("SHA-1/21-byte-pieces/ours");
BENCHMARK(Portable<KeyDerivationPieces<Ours>>)->Name("SHA-1/21-byte-pieces/ours-portable");
BENCHMARK(KeyDerivationPieces<OpenSsl>)->Name("SHA-1/21-byte-pieces/OpenSSL");
BENCHMARK(KeyDerivationPieces<Cryptopp>)->Name("SHA-1/21-byte-pieces/Crypto++");

} // namespace
