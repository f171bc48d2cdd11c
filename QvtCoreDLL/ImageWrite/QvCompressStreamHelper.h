// Collects image data handed over in pieces of any size into blocks of
// COMPRESS_BLOCK_SIZE bytes for the top of an image's stream stack, so that
// every write that reaches a compress stream starts at a block boundary and
// only the last one, from Flush, is shorter. Blocks that lie wholly in the
// caller's data are written straight from it; only pieces that straddle a
// block boundary pass through the helper's buffer.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"
#include "Base/QvtMemory.h"

namespace Qvt {

class CQvtStream;

class CQvCompressStreamHelper : public CErrorState, public CHeapObject {
public:
    // `stream` is not owned. A buffer that cannot be had makes the pair
    // -99998.
    explicit CQvCompressStreamHelper(CQvtStream* stream);
    // Releases the buffer; neither flushes nor deletes the stream.
    ~CQvCompressStreamHelper() = default;
    CQvCompressStreamHelper(const CQvCompressStreamHelper&) = delete;
    CQvCompressStreamHelper& operator=(const CQvCompressStreamHelper&) = delete;

    // Appends `length` bytes and writes every block they complete. A failed
    // block write is returned; the bytes waiting are then those before the
    // failed block, and the image is to be abandoned.
    CErrorState Write(uint32_t length, const void* data);
    // Writes the bytes waiting, if any, as the stream's last, short block.
    CErrorState Flush();

    uint32_t BufferDataLength() const { return mBufferDataLength; }

private:
    CQvtStream* mStream;
    CArray<uint8_t> mBuffer;
    // Bytes waiting in the buffer, always below COMPRESS_BLOCK_SIZE. It
    // changes only once a block write has succeeded.
    uint32_t mBufferDataLength = 0;
};

} // namespace Qvt
