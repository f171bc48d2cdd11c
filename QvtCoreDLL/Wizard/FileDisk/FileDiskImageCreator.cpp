#include "QvtCoreDLL/Wizard/FileDisk/FileDiskImageCreator.h"

#include <algorithm>
#include <memory>

#include "Base/QvtArray.h"
#include "Base/QvtAssert.h"
#include "QvtCoreDLL/Wizard/Frame/CreatorWorker.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageSteps.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvCipherStream.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtDiskFormatter.h"
#include "Shared/Image/QvtStream.h"

namespace Qvt {
namespace {

constexpr const char* kFailureLine = "创建硬盘镜像控制文件失败";
constexpr const char* kSuccessLine = "创建硬盘镜像控制文件成功";
constexpr uint32_t kNoCompression = 0;

} // namespace

void RunFileDiskImageCreator(WizardContext& context, void* param)
{
    QVT_ASSERT(param != nullptr);
    const auto& helpers = *static_cast<const SImageFileHelpers*>(param);
    RunCreatorOnWorker(context, kFailureLine, [&helpers](CCreatorWorker& worker) {
        TFileDiskImageCreatorThread(worker, helpers).Execute();
    });
}

void TFileDiskImageCreatorThread::Execute()
{
    EndCreation(mWorker, Run(), kSuccessLine, kFailureLine);
}

bool TFileDiskImageCreatorThread::Notify(uint8_t kind, uint32_t value, std::string_view text)
{
    return mWorker.Notify(kind, value, text);
}

CErrorState TFileDiskImageCreatorThread::Run()
{
    WizardContext& context = mWorker.Context();

    // The image key and its users, before any file is claimed.
    SNewImageNames names;
    CQvControlFile control;
    CSecureArray<uint8_t> key;
    // A file disk stores no compression (0) in the header's compression or
    // file-system word; the FAT choice only decides the formatting below.
    CErrorState error = StartNewImage(mWorker, FILE_DISK_IMAGE_CONTEXT, FILE_DISK_IMAGE_TYPE, kNoCompression, names,
                                      control, key);
    if (error.IsError())
        return error;

    // The disk's mount info: its size, cipher and data files.
    auto mountInfo = std::make_unique<CQvtFileDiskMountInfo>();
    mountInfo->SetTotalOrigionDataSize(context.totalImageSize);
    mountInfo->SetCipherAlgorithm(context.FileDevice.cipherAlgorithm);
    mountInfo->SetCipherMode(context.FileDevice.cipherMode);
    mountInfo->SetDataStreamLength(context.totalImageSize);
    std::unique_ptr<CQvtStream> stream;
    if (error = AddImageFiles(context, names, *mountInfo); error.IsError())
        return error;
    if (error = ClaimAndOpenImage(context, key, mHelpers, *mountInfo, stream); error.IsError())
        return error;

    // The zero fill writes long stretches: the cipher stream encrypts the
    // next stretch while the one before is written.
    if (auto* cipher = dynamic_cast<CQvCipherStream*>(stream.get()))
        cipher->EncryptRunsAside();
    (void)Notify(kNotifyInformation, 0, "开始将硬盘镜像文件数据清零......");
    if (error = ZeroFill(stream.get()); error.IsError())
        return error;
    if (error = mountInfo->FileInfoSet().TrimToStreamSize(); error.IsError())
        return error;
    // The header counts the data files the disk kept, as the mount info
    // lists them: planned files beyond the disk's end were never written.
    control.SetDataFileCount(mountInfo->FileInfoSet().FileInfoCount());

    if (context.FileDisk.fileSystemType != 0) {
        (void)Notify(kNotifyInformation, 0, "开始格式化镜像文件，创建文件系统.....");
        error = CQvtDiskFormatter::FormatFileDisk(stream.get(), context.FileDisk.fileSystemType);
        (void)Notify(kNotifyInformation, 0,
                     error.IsntError() ? "格式化镜像文件结束，创建文件系统成功" : "格式化镜像文件结束，创建文件系统失败");
        if (error.IsError())
            return error;
    }
    // The image's data are on the disk before its control file names them,
    // and the control file before the creator reports success.
    if (error = stream->Flush(); error.IsError())
        return error;

    if (error = mHelpers.makeDataFilePathsRelative(names.controlFile.c_str(), *mountInfo); error.IsError())
        return error;
    return WriteControlFile(control, *mountInfo);
}

CErrorState TFileDiskImageCreatorThread::ZeroFill(CQvtStream* stream)
{
    QVT_ASSERT(stream != nullptr);
    const uint64_t total = mWorker.Context().totalImageSize;
    // Several chunks go down in one write, so that the cipher stream
    // encrypts the next part while the one before is written; the progress
    // is still reported chunk by chunk.
    constexpr uint32_t kChunksPerWrite = 8;
    CArray<uint8_t> zeros;
    CErrorState error = zeros.SetSize(kZeroChunk * kChunksPerWrite);
    if (error.IsError())
        return error;
    std::fill_n(zeros.Data(), kZeroChunk * kChunksPerWrite, uint8_t{0});
    uint64_t remaining = total;
    while (remaining > 0) {
        const auto bytes = static_cast<uint32_t>(std::min<uint64_t>(remaining, uint64_t{kZeroChunk} * kChunksPerWrite));
        if (error = stream->Write(bytes, zeros.Data()); error.IsError())
            return error;
        for (uint32_t reported = 0; reported < bytes;) {
            const uint32_t chunk = std::min(bytes - reported, kZeroChunk);
            reported += chunk;
            remaining -= chunk;
            const auto percent =
                static_cast<uint32_t>(100.0 - static_cast<double>(remaining) * 100.0 / static_cast<double>(total));
            if (Notify(kNotifyPercent, percent, {})) {
                (void)Notify(kNotifyInformation, 0, "用户取消进行文件硬盘创建");
                return CErrorState(eQvtError_Cancelled, 0);
            }
        }
    }
    return {};
}

} // namespace Qvt
