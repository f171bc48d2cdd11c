/*
 * Builds the one registry of compressor kinds and makes compressors from it. CreateInstance
 * constructs the factory, whose constructor sizes the row table and adds the single "ZIP" row. If
 * construction fails, the factory is deleted and no singleton is left. Rows are read by index or
 * by id. CreateCompress finds a row by id, calls its maker and initialises the result before
 * handing it out.
 */
#include "Shared/Compress/CompressFactory.h"

#include "Base/QvtAssert.h"

namespace Qvt {

CCompressFactory* CCompressFactory::sInstance = nullptr;

CErrorState CCompressFactory::CreateInstance()
{
    // A second call succeeds without building anything, so the existing rows stay as they are.
    if (sInstance != nullptr)
        return {};
    CCompressFactory* factory = new CCompressFactory;
    if (factory == nullptr)
        return eQvtError_OutOfMemory;
    // The constructor reports failure through the object's error pair, not by throwing, so it is
    // checked before the pointer is published.
    if (factory->IsError()) {
        const CErrorState error = factory->ErrorState();
        delete factory;
        return error;
    }
    sInstance = factory;
    return {};
}

void CCompressFactory::DestroyInstance()
{
    delete sInstance;
    sInstance = nullptr;
}

CCompressFactory::CCompressFactory()
{
    SetErrorState(mCompressInfos.SetSize(1));
    if (IsError())
        return;
    QVT_ASSERT(!IsInitialized());
    AddCompress({1, "ZIP", NewZipCompressor});
    // Set only when both the sizing and the row succeeded; AddCompress keeps the first failure.
    mInitialized = IsntError();
}

// The count follows the rows: a row whose storage cannot grow is not added.
void CCompressFactory::AddCompress(const CompressInfo& info)
{
    const CErrorState error = mCompressInfos.SetSize(mCompressCount + 1);
    if (error.IsError()) {
        KeepFirstError(error);
        return;
    }
    mCompressInfos[mCompressCount++] = info;
}

bool CCompressFactory::GetCompressInfo(uint32_t index, CompressInfo& info) const
{
    QVT_ASSERT(IsInitialized());
    QVT_ASSERT(index < GetCompressCount());
    info = mCompressInfos[index];
    return true;
}

bool CCompressFactory::FindCompressInfo(int32_t id, CompressInfo& info) const
{
    QVT_ASSERT(IsInitialized());
    for (uint32_t i = 0; i < mCompressCount; ++i) {
        if (mCompressInfos[i].id == id) {
            info = mCompressInfos[i];
            return true;
        }
    }
    return false;
}

CErrorState CCompressFactory::CreateCompress(int32_t id, int32_t level, bool streamMode,
                                             CCompress*& compress) const
{
    QVT_ASSERT(IsInitialized());
    // Cleared first, so every failing return leaves the caller a null pointer.
    compress = nullptr;
    CompressInfo compressInfo;
    if (!FindCompressInfo(id, compressInfo))
        return eQvtError_CompressUnsupported;
    QVT_ASSERT(compressInfo.newInstanceFunc);
    CCompress* made = compressInfo.newInstanceFunc();
    if (made == nullptr)
        return eQvtError_OutOfMemory;
    // A construction error is taken before Init is tried. On either failure the object is deleted,
    // so nothing half made is handed out.
    CErrorState error = made->ErrorState();
    if (error.IsntError())
        error = made->Init(level, streamMode);
    if (error.IsError()) {
        delete made;
        return error;
    }
    compress = made;
    return {};
}

} // namespace Qvt
