// The image analyst's exports: an image's main header and kind, its mount
// info (which the caller frees with QvtFreeMountInfo), and the unlocking of
// one of its users into a key export. The work is QvtImageAnalyst's.
#include "QvtCoreDLL/Analyst/QvtImageAnalyst.h"
#include "QvtCoreDLL/Exports/ExportGuard.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "Shared/Image/HalvornKeyLibrary.h"

namespace Qvt::Core {

// The controlFilePath and mainHeader pointers are only asserted, not checked. The header is read
// into the caller's struct, and the resulting pair is answered through AnswerPair.
CErrorState* QvtReadImageMainHeader(CErrorState* error, const char* controlFilePath, CQvtMainHeader* mainHeader)
{
    QVT_ASSERT(controlFilePath && mainHeader);
    return AnswerPair(error, [&] { return ReadImageMainHeader(controlFilePath, *mainHeader); });
}

CErrorState* QvtGetImageType(CErrorState* error, const char* imagePath, uint32_t* imageType)
{
    QVT_ASSERT(imagePath && imageType);
    *imageType = 0;
    return AnswerPair(error, [&] { return GetImageType(imagePath, *imageType); });
}

CErrorState* QvtLoadImageMountInfo(CErrorState* error, const char* imagePath, CQvtDeviceMountInfo** mountInfo)
{
    QVT_ASSERT(NULL != imagePath);
    QVT_ASSERT(mountInfo);
    *mountInfo = nullptr;
    return AnswerPair(error, [&] {
        std::unique_ptr<CQvtDeviceMountInfo> loaded;
        const CErrorState loadError = LoadImageMountInfo(imagePath, loaded);
        *mountInfo = loaded.release();
        return loadError;
    });
}

CErrorState* QvtUnlockImage(CErrorState* error, const char* imagePath, const char* passphrase,
                            uint32_t passphraseLength, uint8_t* keyBuffer, uint32_t keyBufferSize,
                            uint32_t* keyLength, CDynHalvornHelper* publicKeyHelper, CQvtUser* user)
{
    QVT_ASSERT(NULL != imagePath);
    return AnswerPair(error, [&] {
        // Without a holder, unlocking goes on with no public-key library at all.
        if (publicKeyHelper == nullptr)
            return UnlockImage(imagePath, passphrase, passphraseLength, keyBuffer, keyBufferSize, keyLength, nullptr,
                               user);
        // The wrapper keeps a reference to *publicKeyHelper and lives only on this stack frame, so
        // the holder only has to outlive this call.
        CHalvornKeyLibrary publicKeys(*publicKeyHelper);
        return UnlockImage(imagePath, passphrase, passphraseLength, keyBuffer, keyBufferSize, keyLength,
                           &publicKeys, user);
    });
}

void QvtFreeMountInfo(CQvtDeviceMountInfo* mountInfo)
{
    QVT_ASSERT(mountInfo);
    // The pointer must come from QvtLoadImageMountInfo, whose object is allocated and released
    // here in the same library.
    delete mountInfo;
}

} // namespace Qvt::Core
