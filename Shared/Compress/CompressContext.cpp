/*
 * Owns one compressor made by the compressor factory and forwards each call to it after asserting
 * that it is initialised. The constructor runs Init and keeps its outcome as the context's error
 * state; the destructor deletes the compressor only if Init succeeded. Init may not run twice
 * without an Uninit in between, and the factory instance must exist before a context is made.
 */
#include "Shared/Compress/CompressContext.h"

#include <algorithm>

#include "Base/QvtAssert.h"
#include "Shared/Compress/CompressFactory.h"

namespace Qvt {

CCompressContext::CCompressContext(int32_t id, int32_t level, bool streamMode)
{
    // A failed Init leaves the context uninitialised, and its error is what the caller reads from
    // the context.
    SetErrorState(Init(id, level, streamMode));
}

CCompressContext::~CCompressContext()
{
    // Checked first, because Uninit asserts initialisation and a failed construction never reached
    // it.
    if (IsInitialized())
        static_cast<void>(Uninit());
}

CErrorState CCompressContext::Init(int32_t id, int32_t level, bool streamMode)
{
    QVT_ASSERT(!IsInitialized());
    CCompressFactory* factory = CCompressFactory::Instance();
    QVT_ASSERT(factory);
    // The factory fills mCompress; on error the id and the flag stay unset.
    const CErrorState error = factory->CreateCompress(id, level, streamMode, mCompress);
    if (error.IsError())
        return error;
    mCompressId = id;
    mInitialized = true;
    return {};
}

CErrorState CCompressContext::Uninit()
{
    QVT_ASSERT(IsInitialized());
    // The compressor's own destructor ends it, so no separate Uninit call is made here.
    delete mCompress;
    mCompress = nullptr;
    mCompressId = 0;
    mInitialized = false;
    return {};
}

uint32_t CCompressContext::GetCompressBound(uint32_t n) const
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(mCompress->IsInitialized());
    // Rounds n up to whole blocks and multiplies by one block's bound; for example, 2 *
    // COMPRESS_BLOCK_SIZE + 1 bytes count as 3 blocks, and 0 bytes give 0. The 64-bit product
    // cannot wrap and is then capped at UINT32_MAX.
    const uint64_t blocks = (uint64_t{n} + COMPRESS_BLOCK_SIZE - 1) / COMPRESS_BLOCK_SIZE;
    const uint64_t bound = blocks * mCompress->GetCompressBound(COMPRESS_BLOCK_SIZE);
    return static_cast<uint32_t>(std::min<uint64_t>(bound, UINT32_MAX));
}

CErrorState CCompressContext::Compress(uint8_t* dest, uint32_t& destLength, const uint8_t* source,
                                       uint32_t sourceLength)
{
    // Only Compress asserts a non-zero capacity; Uncompress passes any destLength on.
    QVT_ASSERT(destLength != 0);
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(mCompress);
    return mCompress->Compress(dest, destLength, source, sourceLength);
}

CErrorState CCompressContext::Uncompress(uint8_t* dest, uint32_t& destLength, const uint8_t* source,
                                         uint32_t sourceLength)
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(mCompress);
    return mCompress->Uncompress(dest, destLength, source, sourceLength);
}

CErrorState CCompressContext::ResetStream()
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(mCompress);
    return mCompress->ResetStream();
}

CErrorState CCompressContext::StreamCompress(uint8_t* dest, uint32_t destCapacity, uint32_t& bytesWritten,
                                             const uint8_t*& source, uint32_t& sourceLeft, bool finish)
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(mCompress);
    return mCompress->StreamCompress(dest, destCapacity, bytesWritten, source, sourceLeft, finish);
}

CErrorState CCompressContext::StreamUncompress(uint8_t* dest, uint32_t destCapacity, uint32_t& bytesWritten,
                                               const uint8_t*& source, uint32_t& sourceLeft, bool finish)
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(mCompress);
    return mCompress->StreamUncompress(dest, destCapacity, bytesWritten, source, sourceLeft, finish);
}

bool CCompressContext::IsStreamEnd() const
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(mCompress);
    return mCompress->IsStreamEnd();
}

} // namespace Qvt
