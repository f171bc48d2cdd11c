/*
 * Holds the inner stream's ownership: Attach takes one over, Detach hands it back, and destruction
 * deletes whatever is still attached.
 */
#include "Shared/FsArchive/Stream.h"

#include "Base/QvtAssert.h"

namespace Qvt {

CStream::~CStream()
{
    delete Detach();
}

void CStream::Attach(CStream* inner)
{
    QVT_ASSERT(inner && inner != this);
    QVT_ASSERT(mInner == nullptr);
    mInner = inner;
}

CStream* CStream::Detach()
{
    CStream* inner = mInner;
    mInner = nullptr;
    return inner;
}

} // namespace Qvt
