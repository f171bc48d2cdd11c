// The archive builder's exports: the archive object's life, its members and
// its build under the progress dialog. No exception leaves the library.
#include <cstring>

#include "QvtCoreDLL/Exports/ExportGuard.h"
#include "QvtFsDLL/FsArchiveBuild.h"
#include "QvtFsDLL/QvtFsExports.h"
#include "Shared/FsArchive/FSArchiveKey.h"
#include "Shared/FsArchive/FSImage.h"

namespace Qvt::Fs {

using Core::AnswerPair;

CErrorState* CreateFsImage(CErrorState* error, CFSImage** image, const char* passphrase)
{
    return AnswerPair(error, [&]() -> CErrorState {
        if (image == nullptr)
            return CErrorState(eQvtError_InvalidArgument);
        *image = nullptr;
        // The passphrase an archive can be made with, refused now rather
        // than when the build makes the key.
        const size_t length = passphrase != nullptr ? std::strlen(passphrase) : 0;
        if (length == 0 || length > FS_MAX_PASSPHRASE_LENGTH)
            return CErrorState(eQvtError_InvalidArgument);
        auto* made = new CFSImage(passphrase);
        if (made == nullptr)
            return CErrorState(eQvtError_OutOfMemory);
        if (made->IsError()) {
            const CErrorState failure = made->ErrorState();
            delete made;
            return failure;
        }
        *image = made;
        return {};
    });
}

CErrorState* AddFsMember(CErrorState* error, CFSImage* image, const char* name, const char* sourcePath,
                         uint32_t dosDateTime, uint32_t attributes)
{
    return AnswerPair(error, [&] {
        if (image == nullptr || name == nullptr)
            return CErrorState(eQvtError_InvalidArgument);
        return image->AddMember(name, sourcePath, dosDateTime, attributes);
    });
}

CErrorState* BuildFsArchive(CErrorState* error, CFSImage* image, const char* targetPath, uint8_t append,
                            uint32_t optionFlag)
{
    return AnswerPair(error, [&] { return BuildArchive(image, targetPath, append != 0, optionFlag); });
}

CErrorState* FreeFsImage(CErrorState* error, CFSImage* image)
{
    return AnswerPair(error, [&] {
        delete image;
        return CErrorState();
    });
}

} // namespace Qvt::Fs
