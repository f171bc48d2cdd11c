/*
 * Creates the three process-wide factories in order; on any failure it destroys the ones already
 * made in reverse order, so an instance owns either all three factories or none.
 */
#include "Shared/FsArchive/InitHelper.h"

#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"

namespace Qvt {

CInitHelper::CInitHelper()
{
    if (CErrorState error = CCommonImpFactoryWin32::CreateInstance(); error.IsError()) {
        SetErrorState(error);
        return;
    }
    if (CErrorState error = CCipherFactory::CreateInstance(); error.IsError()) {
        SetErrorState(error);
        CCommonImpFactoryWin32::DestroyInstance();
        return;
    }
    if (CErrorState error = CCompressFactory::CreateInstance(); error.IsError()) {
        SetErrorState(error);
        CCipherFactory::DestroyInstance();
        CCommonImpFactoryWin32::DestroyInstance();
    }
}

CInitHelper::~CInitHelper()
{
    // A failed construction has already released whatever it made, so there is nothing left to
    // destroy.
    if (IsError())
        return;
    CCompressFactory::DestroyInstance();
    CCipherFactory::DestroyInstance();
    CCommonImpFactoryWin32::DestroyInstance();
}

} // namespace Qvt
