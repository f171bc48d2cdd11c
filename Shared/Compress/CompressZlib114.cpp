#include "Shared/Compress/CompressZlib114.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Base/QvtAssert.h"
#include "Base/QvtMemory.h"

namespace Qvt {
namespace {

// zlib's results as error pairs: Z_BUF_ERROR means the output had no room
// (or no progress was possible), everything else is bad data or a failure
// inside zlib.
CErrorState FromZlibResult(int result)
{
    switch (result) {
    case Z_OK:
    case Z_STREAM_END:
        return {};
    case Z_BUF_ERROR:
        return eQvtError_BufferTooSmall;
    default:
        return eQvtError_CompressedData;
    }
}

// zlib's memory comes from the allocation pair. zlib frees a block without
// its size, so each block carries its size in a header of its own alignment.
constexpr size_t kBlockHeader = alignof(std::max_align_t);

voidpf ZlibAlloc(voidpf opaque, uInt items, uInt size)
{
    QVT_ASSERT(opaque == nullptr);
    size_t bytes;
    if (__builtin_mul_overflow(size_t{items}, size_t{size}, &bytes) ||
        __builtin_add_overflow(bytes, kBlockHeader, &bytes))
        return Z_NULL;
    auto* block = static_cast<uint8_t*>(AllocateMemory(bytes));
    if (block == nullptr)
        return Z_NULL;
    std::memcpy(block, &bytes, sizeof bytes);
    return block + kBlockHeader;
}

void ZlibFree(voidpf opaque, voidpf address)
{
    QVT_ASSERT(opaque == nullptr);
    if (address == Z_NULL)
        return;
    uint8_t* block = static_cast<uint8_t*>(address) - kBlockHeader;
    size_t bytes;
    std::memcpy(&bytes, block, sizeof bytes);
    FreeMemory(block, bytes);
}

z_streamp PrepareStream(z_stream& stream)
{
    stream = z_stream{};
    stream.zalloc = ZlibAlloc;
    stream.zfree = ZlibFree;
    stream.opaque = Z_NULL;
    return &stream;
}

} // namespace

CCompressZlib114::~CCompressZlib114()
{
    // Nothing can act on a failure here; Uninit frees both streams regardless.
    if (IsInitialized())
        static_cast<void>(Uninit());
}

int CCompressZlib114::ZlibLevel(int32_t level)
{
    switch (level) {
    case 1:
        return 1;
    case 2:
        return 4;
    case 4:
        return 8;
    case 5:
        return 9;
    default:
        return Z_DEFAULT_COMPRESSION;
    }
}

uint32_t CCompressZlib114::GetCompressBound(uint32_t n) const
{
    const uint64_t bound = uint64_t{n} + (uint64_t{n} + 999) / 1000 + 12;
    return static_cast<uint32_t>(std::min<uint64_t>(bound, UINT32_MAX));
}

CErrorState CCompressZlib114::Init(int32_t level, bool streamMode)
{
    const CErrorState error = CCompress::Init(level, streamMode);
    if (error.IsError())
        return error;
    int result = inflateInit(PrepareStream(mInflate));
    mInflateReady = result == Z_OK;
    if (mInflateReady) {
        result = deflateInit(PrepareStream(mDeflate), ZlibLevel(level));
        mDeflateReady = result == Z_OK;
    }
    return FromZlibResult(result);
}

CErrorState CCompressZlib114::Uninit()
{
    QVT_ASSERT(IsInitialized());
    static_cast<void>(CCompress::Uninit());
    int result = Z_OK;
    if (mInflateReady) {
        result = inflateEnd(&mInflate);
        mInflateReady = false;
    }
    if (mDeflateReady) {
        // deflateEnd answers Z_DATA_ERROR for a stream left unfinished: it
        // is freed all the same, and dropping it is what Uninit is for.
        const int deflateResult = deflateEnd(&mDeflate);
        mDeflateReady = false;
        if (deflateResult != Z_OK && deflateResult != Z_DATA_ERROR)
            result = deflateResult;
    }
    return FromZlibResult(result);
}

CErrorState CCompressZlib114::Compress(uint8_t* dest, uint32_t& destLength,
                                       const uint8_t* source, uint32_t sourceLength)
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(!IsStreamMode());
    QVT_ASSERT(dest);
    QVT_ASSERT(source);
    QVT_ASSERT(sourceLength != 0);
    const int result = deflateReset(&mDeflate);
    if (result != Z_OK)
        return FromZlibResult(result);
    return RunBlock(mDeflate, deflate, dest, destLength, source, sourceLength);
}

CErrorState CCompressZlib114::Uncompress(uint8_t* dest, uint32_t& destLength,
                                         const uint8_t* source, uint32_t sourceLength)
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(!IsStreamMode());
    QVT_ASSERT(dest);
    QVT_ASSERT(destLength != 0);
    // Block lengths come from a stored index: an empty block is bad data.
    if (sourceLength == 0)
        return eQvtError_CompressedData;
    QVT_ASSERT(source);
    const int result = inflateReset(&mInflate);
    if (result != Z_OK)
        return FromZlibResult(result);
    return RunBlock(mInflate, inflate, dest, destLength, source, sourceLength);
}

CErrorState CCompressZlib114::RunBlock(z_stream& stream, StreamStep step, uint8_t* dest,
                                       uint32_t& destLength, const uint8_t* source,
                                       uint32_t sourceLength)
{
    stream.next_in = source;
    stream.avail_in = sourceLength;
    stream.next_out = dest;
    stream.avail_out = destLength;
    const int result = step(&stream, Z_FINISH);
    // A whole block must end in this one call: anything short of the end
    // means the output did not fit or the input stopped early.
    if (result != Z_STREAM_END)
        return FromZlibResult(result == Z_OK ? Z_BUF_ERROR : result);
    destLength = static_cast<uint32_t>(stream.total_out);
    return {};
}

CErrorState CCompressZlib114::ResetStream()
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(IsStreamMode());
    const int inflateResult = inflateReset(&mInflate);
    const int deflateResult = deflateReset(&mDeflate);
    return FromZlibResult(deflateResult != Z_OK ? deflateResult : inflateResult);
}

CErrorState CCompressZlib114::StreamCompress(uint8_t* dest, uint32_t destCapacity,
                                             uint32_t& bytesWritten, const uint8_t*& source,
                                             uint32_t& sourceLeft, bool finish)
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(IsStreamMode());
    QVT_ASSERT(dest);
    QVT_ASSERT(source);
    return RunStream(mDeflate, deflate, dest, destCapacity, bytesWritten, source, sourceLeft, finish);
}

CErrorState CCompressZlib114::StreamUncompress(uint8_t* dest, uint32_t destCapacity,
                                               uint32_t& bytesWritten, const uint8_t*& source,
                                               uint32_t& sourceLeft, bool finish)
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(IsStreamMode());
    QVT_ASSERT(dest);
    QVT_ASSERT(source);
    return RunStream(mInflate, inflate, dest, destCapacity, bytesWritten, source, sourceLeft, finish);
}

CErrorState CCompressZlib114::RunStream(z_stream& stream, StreamStep step, uint8_t* dest,
                                        uint32_t destCapacity, uint32_t& bytesWritten,
                                        const uint8_t*& source, uint32_t& sourceLeft, bool finish)
{
    stream.next_in = source;
    stream.avail_in = sourceLeft;
    stream.next_out = dest;
    stream.avail_out = destCapacity;
    int result = step(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
    bytesWritten = destCapacity - stream.avail_out;
    const bool progressed = bytesWritten != 0 || stream.avail_in != sourceLeft;
    source = stream.next_in;
    sourceLeft = stream.avail_in;
    // Asked to finish, inflate answers Z_BUF_ERROR whenever the stream does
    // not end within this call, even after filling the output: zlib's "call
    // again". Only a call that moved nothing is short of buffer space.
    if (result == Z_BUF_ERROR && progressed)
        result = Z_OK;
    SetStreamEnd(result == Z_STREAM_END);
    return FromZlibResult(result);
}

} // namespace Qvt
