// The compress stream's read path over a crafted image: a CD mount info
// whose compress index set is imported from fuzzed bytes, over a lower
// stream of fuzzed bytes, read at fuzzed ranges. Every read either succeeds
// and moves the position to its end, or fails with an image, compression or
// end-of-stream code and leaves the position alone.
//
// Input: u16 index-set length, the index-set bytes, u8 range count (at most
// 4), each range as u64 position and u32 length, then the lower stream.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Image/QvCompressStream.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/tests/ProbeStream.h"

namespace {

using namespace Qvt;

// Reads stay short enough for a run to be quick (each block a read enters
// is inflated whole): a range of two blocks and a byte already begins
// inside one block, spans another and ends inside a third.
constexpr uint32_t kMaxReadLength = 2 * COMPRESS_BLOCK_SIZE + 1;
constexpr uint32_t kMaxRanges = 4;

class CInput {
public:
    CInput(const uint8_t* data, size_t size) : mData(data), mLeft(size) {}

    bool Take(void* out, size_t n)
    {
        if (n > mLeft)
            return false;
        std::memcpy(out, mData, n);
        Skip(n);
        return true;
    }
    template <typename T>
    bool Take(T& value)
    {
        uint8_t bytes[sizeof(T)];
        if (!Take(bytes, sizeof bytes))
            return false;
        value = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            value |= static_cast<T>(bytes[i]) << (8 * i);
        return true;
    }
    const uint8_t* Data() const { return mData; }
    size_t Left() const { return mLeft; }
    void Skip(size_t n)
    {
        mData += n;
        mLeft -= n;
    }

private:
    const uint8_t* mData;
    size_t mLeft;
};

bool ExpectedFailure(const CErrorState& error)
{
    switch (error.ErrorCode()) {
    case eQvtError_ImageCorrupt:
    case eQvtError_CompressedData:
    case eQvtError_BufferTooSmall:
    case eQvtError_EndOfStream:
        return error.SystemError() == 0;
    default:
        return false;
    }
}

struct Range {
    uint64_t position;
    uint32_t length;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool factoriesMade = CCommonImpFactoryWin32::CreateInstance().IsntError() &&
                                      CCompressFactory::CreateInstance().IsntError();
    if (!factoriesMade)
        return 0;

    CInput input(data, size);
    uint16_t indexLength;
    if (!input.Take(indexLength) || indexLength > input.Left())
        return 0;
    const std::vector<uint8_t> indexBytes(input.Data(), input.Data() + indexLength);
    input.Skip(indexLength);
    uint8_t rangeCount;
    if (!input.Take(rangeCount) || rangeCount > kMaxRanges)
        return 0;
    Range ranges[kMaxRanges];
    for (uint8_t i = 0; i < rangeCount; ++i) {
        if (!input.Take(ranges[i].position) || !input.Take(ranges[i].length))
            return 0;
        ranges[i].length %= kMaxReadLength + 1;
    }

    CQvtFileCdromMountInfo mountInfo;
    mountInfo.SetCompressAlgorithm(1);
    mountInfo.SetCompressLevel(3);
    CQvCompressIndexInfoSet* index;
    if (mountInfo.CreateCompressIndexInfoSet(&index).IsError() || indexBytes.empty())
        return 0;
    uint32_t used = 0;
    if (index->Import(indexBytes.data(), indexLength, used).IsError())
        return 0;

    CQvCompressStream stream(&mountInfo);
    if (stream.IsError())
        __builtin_trap();
    stream.AttachLowerStream(
        new test::CProbeStream(&mountInfo, std::vector<uint8_t>(input.Data(), input.Data() + input.Left())));

    // Made once: a fresh buffer of this size for every input was much of a
    // run's time.
    static std::vector<uint8_t> buffer(kMaxReadLength);
    for (uint8_t i = 0; i < rangeCount; ++i) {
        const Range& range = ranges[i];
        stream.SetPosition(range.position);
        const CErrorState error = stream.Read(range.length, buffer.data());
        if (error.IsError() ? !ExpectedFailure(error) || stream.Position() != range.position
                            : stream.Position() != range.position + range.length)
            __builtin_trap();
    }
    return 0;
}
