/*
 * Base behaviour shared by every stacked stream: the destructor deletes any attached lower stream,
 * attach and detach pass its ownership, and Flush goes down the stack or succeeds at once when
 * nothing lies below.
 */
#include "Shared/Image/QvtStream.h"

#include "Base/QvtAssert.h"

namespace Qvt {

CQvtStream::CQvtStream(CQvtDeviceMountInfo* mountInfo, uint64_t length)
    : mDeviceMountInfo(mountInfo), mLength(length)
{
    QVT_ASSERT(mountInfo);
}

CQvtStream::~CQvtStream()
{
    if (IsLowerStreamAttached())
        delete DetachLowerStream();
}

void CQvtStream::AttachLowerStream(CQvtStream* stream)
{
    QVT_ASSERT(!IsLowerStreamAttached());
    QVT_ASSERT(NULL != stream);
    mLowerStream = stream;
}

CQvtStream* CQvtStream::DetachLowerStream()
{
    QVT_ASSERT(IsLowerStreamAttached());
    CQvtStream* stream = mLowerStream;
    mLowerStream = nullptr;
    return stream;
}

CErrorState CQvtStream::Flush()
{
    return mLowerStream != nullptr ? mLowerStream->Flush() : CErrorState();
}

} // namespace Qvt
