#include "QvtCoreDLL/ImageBuilder/CdFromFilesCreator.h"

#include <atomic>
#include <memory>

#include "QvtCoreDLL/CompressStreamAdapter.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilderApi.h"
#include "QvtCoreDLL/QvCompressStreamHelper.h"
#include "QvtCoreDLL/QvtImageAnalyst.h"
#include "QvtCoreDLL/Wizard/CreatorWorker.h"
#include "QvtCoreDLL/Wizard/WizardContext.h"
#include "Platform/Text/Cp936.h"
#include "Shared/Common/ErrorTable.h"
#include "Shared/Common/QvtAssert.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/QvtFileInfo.h"
#include "Shared/Image/QvtMountInfoHeader.h"
#include "Shared/Image/QvtStream.h"

namespace Qvt {
namespace {

constexpr const char* kSuccessLine = "创建光盘镜像控制文件成功";
constexpr const char* kFailureLine = "创建光盘镜像控制文件失败";
// What an exception that escaped the creation ends with.
constexpr const char* kThreadFailureLine = "创建光盘镜像失败";

// The creator of the one build that runs, set while it runs.
std::atomic<TFileCdromImageCreatorThread*> gRunningCreator{nullptr};

std::string CodeText(int32_t code)
{
    char text[256];
    (void)ErrorText(code, sizeof text, text);
    return text;
}

} // namespace

void RunFileCdromImageCreator(WizardContext& context, void* param)
{
    QVT_ASSERT(param != nullptr);
    const auto& helpers = *static_cast<const SImageFileHelpers*>(param);
    RunCreatorOnWorker(context, kThreadFailureLine, [&helpers](CCreatorWorker& worker) {
        TFileCdromImageCreatorThread(worker, helpers).Execute();
    });
}

char CdFromFilesProgress(char kind, int value, const std::string& text)
{
    TFileCdromImageCreatorThread* creator = gRunningCreator.load();
    QVT_ASSERT(creator != nullptr);
    return creator->Notify(static_cast<uint8_t>(kind), static_cast<uint32_t>(value), text) ? 1 : 0;
}

CErrorState FillFileCdromMountInfo(const WizardContext& context, const SStoredImageNames& names,
                                   uint32_t totalSectors, CQvtFileCdromMountInfo& mountInfo)
{
    if (mountInfo.IsError())
        return mountInfo.ErrorState();
    const uint32_t compressor = context.FileDevice.compressAlgorithm;
    mountInfo.SetTotalOrigionDataSize(context.totalImageSize);
    mountInfo.SetCipherAlgorithm(context.FileDevice.cipherAlgorithm);
    mountInfo.SetCipherMode(context.FileDevice.cipherMode);
    mountInfo.SetCompressAlgorithm(compressor);
    mountInfo.SetCompressLevel(context.FileDevice.compressLevel);
    if (CErrorState error = mountInfo.SetControlFilePath(names.controlFile.c_str()); error.IsError())
        return error;
    if (CErrorState error = AddSingleTrackDisc(mountInfo, totalSectors, kIsoSectorSize,
                                               CQvtEntity::kModeMode1UserData);
        error.IsError())
        return error;
    if (CErrorState error = AddDataFileInfos(mountInfo, context, names); error.IsError())
        return error;
    if (compressor == 0)
        return {};
    QVT_ASSERT(context.FileDevice.compressLevel != 0);
    CQvCompressIndexInfoSet* indexSet = nullptr;
    return mountInfo.CreateCompressIndexInfoSet(&indexSet);
}

TFileCdromImageCreatorThread::TFileCdromImageCreatorThread(CCreatorWorker& worker, const SImageFileHelpers& helpers)
    : mWorker(worker), mHelpers(helpers)
{
    TFileCdromImageCreatorThread* idle = nullptr;
    const bool alone = gRunningCreator.compare_exchange_strong(idle, this);
    QVT_ASSERT(alone); // one build at a time
}

TFileCdromImageCreatorThread::~TFileCdromImageCreatorThread()
{
    gRunningCreator.store(nullptr);
}

void TFileCdromImageCreatorThread::Execute()
{
    EndCreation(mWorker, Run(), kSuccessLine, kFailureLine);
}

bool TFileCdromImageCreatorThread::Notify(uint8_t kind, uint32_t value, std::string_view text)
{
    return mWorker.Notify(kind, value, text);
}

CErrorState TFileCdromImageCreatorThread::Run()
{
    WizardContext& context = mWorker.Context();
    QVT_ASSERT(gRunningCreator.load() == this);
    QVT_ASSERT(context.contextType == FILE_CDROM_IMAGE_CONTEXT);
    QVT_ASSERT(!context.controlFileName.empty());
    QVT_ASSERT(context.totalImageSize > 0);
    QVT_ASSERT(context.FileDevice.filePartCount > 0 && context.FileDevice.filePartCount <= kMaxFileParts);
    const uint32_t compressor = context.FileDevice.compressAlgorithm;
    const uint32_t totalSectors = IsoGetTotalSectors();

    SStoredImageNames names;
    CErrorState error = StoredImageNames(context, names);
    if (error.IsError())
        return error;

    // The image key and its users, and the mount info, before any file is
    // claimed.
    CQvControlFile control;
    CSecureArray<uint8_t> key;
    if (error = CreateControlFile(mWorker, FILE_CDROM_IMAGE_TYPE, compressor, names, control, key); error.IsError())
        return error;
    auto mountInfo = std::make_unique<CQvtFileCdromMountInfo>();
    if (error = FillFileCdromMountInfo(context, names, totalSectors, *mountInfo); error.IsError())
        return error;
    // A compressed image's block index lives in the control file's
    // mount-info header: an image whose index would not fit is refused
    // before anything is written.
    if (compressor != 0) {
        error = CQvtMountInfoHeader::CheckCompressedImageFits(*mountInfo, uint64_t{totalSectors} * kIsoSectorSize);
        if (error.IsError()) {
            (void)Notify(kNotifyError, 0, CodeText(error.ErrorCode()));
            return error;
        }
    }

    std::unique_ptr<CQvtStream> stream;
    if (error = OpenNewImageStream(context, key, *mountInfo, mHelpers, stream); error.IsError())
        return error;

    // The builder writes whole sectors; the helper gathers them into the
    // compress stream's blocks. A stop leaves through the silent abort.
    {
        CQvCompressStreamHelper helper(stream.get());
        if (helper.IsError())
            return helper.ErrorState();
        CCompressStreamAdapter adapter(&helper);
        (void)Notify(kNotifyInformation, 0, "开始写入光盘镜像数据......");
        try {
            IsoWriteImage(&adapter);
        } catch (const CComboError& carried) {
            return carried.ErrorState();
        }
        if (error = helper.Flush(); error.IsError())
            return error;
    }
    if (error = stream->Flush(); error.IsError())
        return error;
    if (error = mountInfo->FileInfoSet().TrimToStreamSize(); error.IsError())
        return error;
    stream.reset();
    if (error = mHelpers.makeDataFilePathsRelative(names.controlFile.c_str(), *mountInfo); error.IsError())
        return error;

    // The data files the image reached, and the image's name: the control
    // file's whole name.
    control.SetDataFileCount(mountInfo->FileInfoSet().FileInfoCount());
    const std::string_view path = context.controlFileName;
    std::string storedName;
    if (error = Text::Cp936FromUtf8(path.substr(path.find_last_of('\\') + 1), storedName); error.IsError())
        return error;
    control.SetImageName(storedName.c_str());
    return WriteControlFileWithMountInfo(control, *mountInfo);
}

} // namespace Qvt
