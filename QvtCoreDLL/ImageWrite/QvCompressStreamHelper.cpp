/*
 * Write tops up the partly filled buffer, sends every completed block to the stream, and keeps the
 * remainder. Flush sends whatever remains as a final short block. mBufferDataLength is the state
 * the two calls share.
 */
#include "QvtCoreDLL/ImageWrite/QvCompressStreamHelper.h"

#include <cstring>

#include "Base/QvtAssert.h"
#include "Shared/Compress/CompressContext.h"
#include "Shared/Image/QvtStream.h"

namespace Qvt {

CQvCompressStreamHelper::CQvCompressStreamHelper(CQvtStream* stream) : mStream(stream)
{
    QVT_ASSERT(NULL != stream);
    // A buffer that cannot be allocated puts the error in this object's own pair, so callers check
    // IsntError before writing.
    SetErrorState(mBuffer.SetSize(COMPRESS_BLOCK_SIZE));
}

CErrorState CQvCompressStreamHelper::Write(uint32_t length, const void* data)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t waiting = mBufferDataLength;
    QVT_ASSERT(waiting < COMPRESS_BLOCK_SIZE);
    // Every block the waiting bytes and the new ones complete goes out now.
    while (uint64_t{waiting} + length >= COMPRESS_BLOCK_SIZE) {
        const uint8_t* block;
        // Example: 1000 bytes waiting plus 2C + 500 new bytes. The first pass copies C - 1000 into
        // the buffer and writes the buffer, the second writes C straight from the caller's memory,
        // and 1500 are kept.
        if (waiting != 0) {
            const uint32_t piece = COMPRESS_BLOCK_SIZE - waiting;
            std::memcpy(mBuffer.Data() + waiting, bytes, piece);
            bytes += piece;
            length -= piece;
            block = mBuffer.Data();
        } else {
            block = bytes;
            bytes += COMPRESS_BLOCK_SIZE;
            length -= COMPRESS_BLOCK_SIZE;
        }
        // On failure mBufferDataLength is not reset, so it still counts the bytes that were
        // waiting before this call, even though the buffer beyond them was overwritten.
        if (CErrorState error = mStream->Write(COMPRESS_BLOCK_SIZE, block); error.IsError())
            return error;
        waiting = 0;
        mBufferDataLength = 0;
    }
    QVT_ASSERT(COMPRESS_BLOCK_SIZE > waiting + length);
    if (length != 0)
        std::memcpy(mBuffer.Data() + waiting, bytes, length);
    mBufferDataLength = waiting + length;
    return {};
}

CErrorState CQvCompressStreamHelper::Flush()
{
    // With nothing waiting, Flush writes nothing, so the stream never receives a zero-length
    // write.
    if (mBufferDataLength == 0)
        return {};
    if (CErrorState error = mStream->Write(mBufferDataLength, mBuffer.Data()); error.IsError())
        return error;
    mBufferDataLength = 0;
    return {};
}

} // namespace Qvt
