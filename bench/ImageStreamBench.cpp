// Image stream throughput over a lower stream in memory, each beside its
// bare baseline: the cipher stream's reads and writes of 64 KiB, block
// aligned and not, against CCipherContext's EncryptSectors/DecryptSectors of
// the same bytes (AES-CBC); and the compress stream's reads of a whole image
// against zlib inflating the same stored blocks.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Image/QvCipherStream.h"
#include "Shared/Image/QvCompressStream.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/tests/ProbeStream.h"

namespace {

using namespace Qvt;

// Each cipher transfer moves kTransfer bytes, and the bare sector runs cover the same count as
// kTransfer / CIPHER_BLOCK_SIZE sectors.
constexpr uint32_t kTransfer = 64 * 1024;
// The lower stream's length; the cipher loop wraps back to its start offset before a transfer
// would pass this end.
constexpr uint32_t kImageBytes = 4 << 20;
// CompressStack writes this many COMPRESS_BLOCK_SIZE blocks, and BareInflate looks up where the
// index stored each one.
constexpr uint32_t kCompressBlocks = 16;

// Byte i is seed + i * 131 + (i >> 9) cut to 8 bits, so the bytes change within and across each
// 512-byte span; e.g. seed 5 gives byte 0 = 5 and byte 1 = 136.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 9));
    return out;
}

// Deflates to about a third: a repeating walk with some noise.
std::vector<uint8_t> Compressible(size_t size)
{
    std::vector<uint8_t> out(size);
    // A fixed seed, so every run builds the same bytes; byte i is i % 64 plus bits 28 and 29 of
    // the linear congruential state, so values stay in 0..66.
    uint32_t state = 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245 + 12345;
        out[i] = static_cast<uint8_t>((i % 64) + ((state >> 28) & 3));
    }
    return out;
}

// Static, so the three factories are created at most once per process and every benchmark sees the
// same result; the && stops at the first factory that fails.
bool MakeFactories()
{
    static const bool made = CCommonImpFactoryWin32::CreateInstance().IsntError() &&
                             CCipherFactory::CreateInstance().IsntError() &&
                             CCompressFactory::CreateInstance().IsntError();
    return made;
}

// The key export that both stacks and the bare context import: a fixed key and IV are attached to
// a fresh AES-CBC context and exported into kCipherKeyExportSize bytes, with the results of
// AttachKey and ExportKey discarded.
std::vector<uint8_t> AesKeyExport()
{
    CCipherContext context(AES_ALGORITHM, CBC_MODE);
    const std::vector<uint8_t> key = Pattern(kCipherKeySize, 17);
    const std::vector<uint8_t> iv = Pattern(kCipherIVSize, 91);
    (void)context.AttachKey(key.data(), iv.data());
    std::vector<uint8_t> out(kCipherKeyExportSize);
    (void)context.ExportKey(out.data(), kCipherKeyExportSize);
    return out;
}

// A cipher stream whose lower stream holds kImageBytes in memory.
struct CipherStack {
    // Declared before stream, so it is destroyed after the stream that holds its address.
    CQvtFileDiskMountInfo mountInfo;
    std::unique_ptr<CQvCipherStream> stream;
    // Kept beside stream so the loop can reach the lower stream directly.
    test::CProbeStream* lower = nullptr;

    CipherStack()
    {
        mountInfo.SetCipherAlgorithm(AES_ALGORITHM);
        mountInfo.SetCipherMode(CBC_MODE);
        // Matches the kImageBytes of pattern the lower stream is given.
        mountInfo.SetDataStreamLength(kImageBytes);
        const std::vector<uint8_t> key = AesKeyExport();
        stream = std::make_unique<CQvCipherStream>(&mountInfo, key.data(), kCipherKeyExportSize);
        lower = new test::CProbeStream(&mountInfo, Pattern(kImageBytes, 5));
        stream->AttachLowerStream(lower);
    }
};

// Position starts at offset and steps by kTransfer; e.g. with offset 0 it runs 64 transfers before
// wrapping, while with offset 100 it runs 63 (100, 65636, ... 4063332), since the next start plus
// kTransfer would pass kImageBytes. One buffer serves both directions, so a read replaces its
// contents each iteration.
void CipherStreamTransfer(benchmark::State& state, bool write, uint32_t offset)
{
    if (!MakeFactories())
        return state.SkipWithError("no factories");
    CipherStack stack;
    if (stack.stream->IsError())
        return state.SkipWithError("no cipher stream");
    std::vector<uint8_t> buffer = Pattern(kTransfer, 7);
    uint64_t position = offset;
    for (auto _ : state) {
        stack.stream->SetPosition(position);
        const CErrorState error = write ? stack.stream->Write(kTransfer, buffer.data())
                                        : stack.stream->Read(kTransfer, buffer.data());
        if (error.IsError())
            return state.SkipWithError("transfer failed");
        // Called once per iteration after the transfer, so its cost falls inside the timed loop.
        stack.lower->ClearCalls();
        position += kTransfer;
        if (position + kTransfer > kImageBytes)
            position = offset;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kTransfer);
}

void BareSectors(benchmark::State& state, bool encrypt)
{
    if (!MakeFactories())
        return state.SkipWithError("no factories");
    // Default-constructed and then given Init and ImportKey with the same export as the stream, so
    // both sides use one key.
    CCipherContext context;
    const std::vector<uint8_t> key = AesKeyExport();
    if (context.Init(AES_ALGORITHM, CBC_MODE).IsError() ||
        context.ImportKey(key.data(), kCipherKeyExportSize).IsError())
        return state.SkipWithError("no cipher context");
    const std::vector<uint8_t> in = Pattern(kTransfer, 3);
    std::vector<uint8_t> out(kTransfer);
    constexpr uint32_t kSectors = kTransfer / CIPHER_BLOCK_SIZE;
    // Advances by kSectors each iteration and never wraps, so each call is given new sector
    // numbers.
    uint64_t sector = 0;
    for (auto _ : state) {
        if (encrypt)
            (void)context.EncryptSectors(sector, CIPHER_BLOCK_SIZE, out.data(), in.data(), kSectors);
        else
            (void)context.DecryptSectors(sector, CIPHER_BLOCK_SIZE, out.data(), in.data(), kSectors);
        sector += kSectors;
        benchmark::DoNotOptimize(out.data());
        // Together with DoNotOptimize, keeps the writes into out from being dropped as unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kTransfer);
}

// Each group of stream cases sits beside the bare sector run it is compared with.
BENCHMARK_CAPTURE(CipherStreamTransfer, ReadAligned, false, 0);
BENCHMARK_CAPTURE(CipherStreamTransfer, ReadUnaligned, false, 100);
BENCHMARK_CAPTURE(BareSectors, Decrypt, false);
BENCHMARK_CAPTURE(CipherStreamTransfer, WriteAligned, true, 0);
BENCHMARK_CAPTURE(CipherStreamTransfer, WriteUnaligned, true, 100);
BENCHMARK_CAPTURE(BareSectors, Encrypt, true);

// A compressed image of kCompressBlocks blocks in memory.
struct CompressStack {
    // Declared before stream, so it outlives the stream that takes its address.
    CQvtFileCdromMountInfo mountInfo;
    std::unique_ptr<CQvCompressStream> stream;
    test::CProbeStream* lower = nullptr;
    // Filled by CreateCompressIndexInfoSet; BareInflate asks it where each block was stored.
    CQvCompressIndexInfoSet* index = nullptr;

    bool Make()
    {
        mountInfo.SetCompressAlgorithm(1);
        mountInfo.SetCompressLevel(3);
        if (mountInfo.CreateCompressIndexInfoSet(&index).IsError())
            return false;
        stream = std::make_unique<CQvCompressStream>(&mountInfo);
        if (stream->IsError())
            return false;
        lower = new test::CProbeStream(&mountInfo);
        stream->AttachLowerStream(lower);
        const std::vector<uint8_t> data = Compressible(kCompressBlocks * COMPRESS_BLOCK_SIZE);
        // The whole Compressible image is written once through the stream, so the lower probe then
        // holds the stored blocks that both reads and BareInflate decode; Make returns false if
        // this write fails.
        return stream->Write(static_cast<uint32_t>(data.size()), data.data()).IsntError();
    }
};

void CompressStreamRead(benchmark::State& state)
{
    if (!MakeFactories())
        return state.SkipWithError("no factories");
    CompressStack stack;
    if (!stack.Make())
        return state.SkipWithError("no compressed image");
    std::vector<uint8_t> buffer(kTransfer);
    const uint64_t total = uint64_t{kCompressBlocks} * COMPRESS_BLOCK_SIZE;
    for (auto _ : state) {
        // Reads the image from its start in kTransfer pieces; the min keeps the last read inside
        // the image when total is not a multiple of kTransfer.
        for (uint64_t position = 0; position < total; position += kTransfer) {
            stack.stream->SetPosition(position);
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kTransfer, total - position));
            if (stack.stream->Read(n, buffer.data()).IsError())
                return state.SkipWithError("read failed");
        }
        stack.lower->ClearCalls();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

void BareInflate(benchmark::State& state)
{
    if (!MakeFactories())
        return state.SkipWithError("no factories");
    CompressStack stack;
    if (!stack.Make())
        return state.SkipWithError("no compressed image");
    struct Block {
        uint64_t position;
        uint32_t length;
    };
    std::vector<Block> blocks;
    // Each block's uncompressed start, k * COMPRESS_BLOCK_SIZE, is looked up once before timing,
    // so the loop times only zlib; the origin FindBlock returns is not used.
    for (uint32_t k = 0; k < kCompressBlocks; ++k) {
        uint64_t position, origin;
        uint32_t length;
        if (stack.index->FindBlock(uint64_t{k} * COMPRESS_BLOCK_SIZE, &position, &origin, &length).IsError())
            return state.SkipWithError("no index");
        blocks.push_back({position, length});
    }
    const std::vector<uint8_t>& stored = stack.lower->Bytes();
    std::vector<uint8_t> block(COMPRESS_BLOCK_SIZE);
    for (auto _ : state) {
        for (const Block& b : blocks) {
            uLongf length = COMPRESS_BLOCK_SIZE;
            // length is reset to a full block on each call because uncompress writes back the
            // decoded size; any result other than Z_OK ends the run with an error.
            if (uncompress(block.data(), &length, stored.data() + b.position, b.length) != Z_OK)
                return state.SkipWithError("inflate failed");
        }
        benchmark::DoNotOptimize(block.data());
    }
    // The same byte count as CompressStreamRead's total, so the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * kCompressBlocks * COMPRESS_BLOCK_SIZE);
}

BENCHMARK(CompressStreamRead);
BENCHMARK(BareInflate);

} // namespace
