// Arbitrary bytes as a compressed block and as a compressed stream fed in
// small pieces, into small and large output buffers. Every outcome is success,
// -99980 or -99978; nothing is written past an output buffer (the buffers have
// exactly their stated size, for ASan); and a block that inflates whole also
// inflates, to the same bytes, as a stream read in pieces (into the small
// buffer, as far as its first KiB).
//
// Input: one byte for the small output size, one for the piece size, then
// the compressed bytes.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Shared/Compress/CompressZlib114.h"

namespace {

constexpr uint32_t kLargeOutput = 1 << 18;
// A stream is followed as far as the block mode's large buffer reaches and a
// byte further: what a block inflates whole is compared, and the rest of a
// well-made run of zeros would only make the run slow.
constexpr size_t kStreamOutputLimit = kLargeOutput + 1;
// Into the small buffer a stream is followed for its first bytes only: each
// call gives at most that buffer's few bytes, and the whole of a long stream
// would take a call per few bytes, for every input.
constexpr size_t kSmallStreamOutputLimit = 1 << 10;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool IsExpected(const Qvt::CErrorState& error)
{
    return error.IsntError() || (error.SystemError() == 0 &&
                                 (error.ErrorCode() == Qvt::eQvtError_BufferTooSmall ||
                                  error.ErrorCode() == Qvt::eQvtError_CompressedData));
}

// Block mode into `out`, whose size is the capacity; the output on success,
// else empty.
std::vector<uint8_t> InflateBlock(Qvt::CCompressZlib114& zip, const uint8_t* data, uint32_t size,
                                  std::vector<uint8_t>& out, bool& ok)
{
    const auto capacity = static_cast<uint32_t>(out.size());
    uint32_t length = capacity;
    const Qvt::CErrorState error = zip.Uncompress(out.data(), length, data, size);
    Check(IsExpected(error));
    ok = error.IsntError();
    Check(!ok || length <= capacity);
    return ok ? std::vector<uint8_t>(out.begin(), out.begin() + length) : std::vector<uint8_t>();
}

// Stream mode: pieces of `piece` bytes, the finish flag with the last one,
// until the stream ends, fails or has given `limit` bytes.
std::vector<uint8_t> InflateStream(Qvt::CCompressZlib114& zip, const uint8_t* data, uint32_t size,
                                   uint32_t piece, std::vector<uint8_t>& out, size_t limit, bool& ok)
{
    Check(zip.ResetStream().IsntError());
    const auto capacity = static_cast<uint32_t>(out.size());
    std::vector<uint8_t> result;
    uint32_t fed = 0;
    const uint8_t* source = data;
    uint32_t left = 0;
    Qvt::CErrorState error;
    do {
        if (left == 0 && fed < size) {
            source = data + fed;
            left = std::min(piece, size - fed);
            fed += left;
        }
        const uint32_t before = left;
        uint32_t written = 0;
        error = zip.StreamUncompress(out.data(), capacity, written, source, left, fed == size);
        Check(IsExpected(error));
        Check(written <= capacity && left <= before);
        result.insert(result.end(), out.begin(), out.begin() + written);
    } while (error.IsntError() && !zip.IsStreamEnd() && result.size() < limit);
    ok = error.IsntError() && zip.IsStreamEnd();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > (1 << 20))
        return 0;
    const uint32_t small = 1 + data[0] % 64;
    const uint32_t piece = 1 + data[1] % 32;
    const uint8_t* compressed = data + 2;
    const uint32_t compressedSize = static_cast<uint32_t>(size - 2);

    // Each output buffer has exactly its capacity. The large one is made
    // once: a fresh quarter MiB for every input was most of a run's time.
    static std::vector<uint8_t> largeBuffer(kLargeOutput);
    std::vector<uint8_t> smallBuffer(small);

    Qvt::CCompressZlib114 block;
    Check(block.Init(3, false).IsntError());
    bool smallOk = false;
    bool largeOk = false;
    const auto smallOut = InflateBlock(block, compressed, compressedSize, smallBuffer, smallOk);
    const auto largeOut = InflateBlock(block, compressed, compressedSize, largeBuffer, largeOk);
    // What fits the small buffer fits the large one, as the same bytes.
    Check(!smallOk || (largeOk && smallOut == largeOut));

    Qvt::CCompressZlib114 stream;
    Check(stream.Init(3, true).IsntError());
    bool streamOk = false;
    const auto streamOut =
        InflateStream(stream, compressed, compressedSize, piece, largeBuffer, kStreamOutputLimit, streamOk);
    Check(!largeOk || (streamOk && streamOut == largeOut));
    // The small buffer's stream gives the same bytes as far as it was read.
    const auto smallStreamOut =
        InflateStream(stream, compressed, compressedSize, piece, smallBuffer, kSmallStreamOutputLimit, streamOk);
    const bool cut = smallStreamOut.size() >= kSmallStreamOutputLimit;
    Check(!largeOk || ((streamOk || cut) && smallStreamOut.size() <= largeOut.size() &&
                       std::equal(smallStreamOut.begin(), smallStreamOut.end(), largeOut.begin())));
    return 0;
}
