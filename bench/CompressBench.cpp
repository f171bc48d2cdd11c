// What the compression framework costs over zlib itself: MB/s of the
// context's block calls on 102400-byte blocks, beside zlib's own compress2
// and uncompress on the same data at the same zlib level. Levels 1, 3 and 5
// (zlib 1, 6 and 9).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <vector>

#include "Shared/Compress/CompressContext.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Compress/CompressZlib114.h"
#include "Shared/Compress/tests/CompressTestData.h"

namespace {

using Qvt::COMPRESS_BLOCK_SIZE;

// Built once on the first call and shared by every row, so each compressor and level works on the
// same 102400 bytes and the building stays outside the timed loops.
const std::vector<uint8_t>& Block()
{
    static const std::vector<uint8_t> block = Qvt::test::TextBytes(COMPRESS_BLOCK_SIZE, 1);
    return block;
}

// A context of compressor 1 in block mode, with the factory it needs.
struct Context {
    // The factory instance is created before Init, which asks for compressor 1 in block mode at
    // the row's level; any failure aborts the whole run, since a row without a context has nothing
    // to time.
    explicit Context(int32_t level)
    {
        if (Qvt::CCompressFactory::CreateInstance().IsError())
            std::abort();
        if (context.Init(1, level, false).IsError())
            std::abort();
    }
    ~Context()
    {
        // Teardown runs in the reverse order of the constructor, and Uninit's error state is
        // discarded.
        static_cast<void>(context.Uninit());
        Qvt::CCompressFactory::DestroyInstance();
    }
    Qvt::CCompressContext context;
};

// Compresses the block once with compress2 at the zlib level that ZlibLevel maps the row's level
// to, into a buffer of compressBound's size, then trims it to the stream's real length so both
// uncompress rows are given only the stream's bytes.
std::vector<uint8_t> Deflated(int32_t level)
{
    std::vector<uint8_t> out(compressBound(COMPRESS_BLOCK_SIZE));
    uLongf length = out.size();
    if (compress2(out.data(), &length, Block().data(), COMPRESS_BLOCK_SIZE,
                  Qvt::CCompressZlib114::ZlibLevel(level)) != Z_OK)
        std::abort();
    out.resize(length);
    return out;
}

void SetThroughput(benchmark::State& state)
{
    // Counts the uncompressed block for every pass, for compression and decompression alike: 1000
    // passes give 102,400,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * COMPRESS_BLOCK_SIZE);
}

void BM_ContextCompress(benchmark::State& state)
{
    Context holder(static_cast<int32_t>(state.range(0)));
    std::vector<uint8_t> out(holder.context.GetCompressBound(COMPRESS_BLOCK_SIZE));
    for (auto _ : state) {
        uint32_t length = static_cast<uint32_t>(out.size());
        if (holder.context.Compress(out.data(), length, Block().data(), COMPRESS_BLOCK_SIZE).IsError())
            state.SkipWithError("Compress failed");
        benchmark::DoNotOptimize(out.data());
    }
    SetThroughput(state);
}
BENCHMARK(BM_ContextCompress)->Arg(1)->Arg(3)->Arg(5);

void BM_ZlibCompress2(benchmark::State& state)
{
    const int zlibLevel = Qvt::CCompressZlib114::ZlibLevel(static_cast<int32_t>(state.range(0)));
    std::vector<uint8_t> out(compressBound(COMPRESS_BLOCK_SIZE));
    for (auto _ : state) {
        // compress2 overwrites length with the stream's size, so it goes back to the buffer's
        // capacity before each call; a call that found the last stream's length there could fail
        // with Z_BUF_ERROR.
        uLongf length = out.size();
        if (compress2(out.data(), &length, Block().data(), COMPRESS_BLOCK_SIZE, zlibLevel) != Z_OK)
            state.SkipWithError("compress2 failed");
        benchmark::DoNotOptimize(out.data());
    }
    SetThroughput(state);
}
BENCHMARK(BM_ZlibCompress2)->Arg(1)->Arg(3)->Arg(5);

void BM_ContextUncompress(benchmark::State& state)
{
    const int32_t level = static_cast<int32_t>(state.range(0));
    Context holder(level);
    // Made before the loop so that only decoding is timed.
    const std::vector<uint8_t> compressed = Deflated(level);
    std::vector<uint8_t> out(COMPRESS_BLOCK_SIZE);
    for (auto _ : state) {
        uint32_t length = COMPRESS_BLOCK_SIZE;
        if (holder.context.Uncompress(out.data(), length, compressed.data(),
                                      static_cast<uint32_t>(compressed.size())).IsError())
            state.SkipWithError("Uncompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    SetThroughput(state);
}
BENCHMARK(BM_ContextUncompress)->Arg(1)->Arg(3)->Arg(5);

void BM_ZlibUncompress(benchmark::State& state)
{
    const std::vector<uint8_t> compressed = Deflated(static_cast<int32_t>(state.range(0)));
    std::vector<uint8_t> out(COMPRESS_BLOCK_SIZE);
    for (auto _ : state) {
        // uncompress reads the capacity from length and leaves the decoded size there, so it is
        // set to a whole block on each pass.
        uLongf length = COMPRESS_BLOCK_SIZE;
        if (uncompress(out.data(), &length, compressed.data(), compressed.size()) != Z_OK)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    SetThroughput(state);
}
BENCHMARK(BM_ZlibUncompress)->Arg(1)->Arg(3)->Arg(5);

} // namespace
