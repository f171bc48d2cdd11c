/*
 * Drives the creation of a CD image from the files the ISO builder laid out.
 * RunFileCdromImageCreator takes the helpers from the progress page's parameter and builds a
 * creator on the worker. The creator registers itself in gRunningCreator, so CdFromFilesProgress
 * can pass the builder's reports on to the worker. Run starts the new image, fills and checks the
 * mount info, opens the image stream, lets IsoWriteImage write through the compress helper,
 * flushes and trims, and then writes the control file. Execute hands Run's result to EndCreation.
 * The creator must exist whenever the builder reports, and its destructor clears the slot again.
 */
#include "QvtCoreDLL/ImageBuilder/CdFromFilesCreator.h"

#include <atomic>
#include <memory>

#include "Base/QvtAssert.h"
#include "QvtCoreDLL/Analyst/QvtImageAnalyst.h"
#include "QvtCoreDLL/ImageWrite/CompressStreamAdapter.h"
#include "QvtCoreDLL/ImageWrite/QvCompressStreamHelper.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilderApi.h"
#include "QvtCoreDLL/Wizard/Frame/CreatorWorker.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/QvtStream.h"

namespace Qvt {
namespace {

// Execute passes this to EndCreation as the closing line on success, and kFailureLine on failure.
constexpr const char* kSuccessLine = "创建光盘镜像控制文件成功";
constexpr const char* kFailureLine = "创建光盘镜像控制文件失败";
// What an exception that escaped the creation ends with.
constexpr const char* kThreadFailureLine = "创建光盘镜像失败";

// The creator of the one build that runs, set while it runs.
std::atomic<TFileCdromImageCreatorThread*> gRunningCreator{nullptr};

} // namespace

void RunFileCdromImageCreator(WizardContext& context, void* param)
{
    // param must be the page's SImageFileHelpers; the creator keeps the reference taken here for
    // the whole run.
    QVT_ASSERT(param != nullptr);
    const auto& helpers = *static_cast<const SImageFileHelpers*>(param);
    RunCreatorOnWorker(context, kThreadFailureLine, [&helpers](CCreatorWorker& worker) {
        TFileCdromImageCreatorThread(worker, helpers).Execute();
    });
}

char CdFromFilesProgress(char kind, int value, const std::string& text)
{
    // The assertion requires a creator that has been constructed and not yet destroyed whenever
    // the builder reports progress.
    TFileCdromImageCreatorThread* creator = gRunningCreator.load();
    QVT_ASSERT(creator != nullptr);
    // A true answer from the worker becomes 1, which tells the builder to stop.
    return creator->Notify(static_cast<uint8_t>(kind), static_cast<uint32_t>(value), text) ? 1 : 0;
}

CErrorState FillFileCdromMountInfo(const WizardContext& context, const SNewImageNames& names,
                                   uint32_t totalSectors, CQvtFileCdromMountInfo& mountInfo)
{
    // Each step returns the first error, so the DVD marker and the track are added only to info
    // that the common fill accepted.
    if (CErrorState error = FillCdMountInfo(context, names, mountInfo); error.IsError())
        return error;
    if (CErrorState error = AddDvdMarkerBeyondCd(mountInfo, totalSectors); error.IsError())
        return error;
    // One session with one track of 2048-byte Mode 1 user-data sectors covering all totalSectors.
    return AddSingleTrackSession(mountInfo.SessionSet(), kIsoSectorSize, CQvtEntity::kModeMode1UserData,
                                 totalSectors);
}

TFileCdromImageCreatorThread::TFileCdromImageCreatorThread(CCreatorWorker& worker, const SImageFileHelpers& helpers)
    : mWorker(worker), mHelpers(helpers)
{
    TFileCdromImageCreatorThread* idle = nullptr;
    // This succeeds only when the slot is null; a second creator leaves the first one in the slot
    // and fails the assertion.
    const bool alone = gRunningCreator.compare_exchange_strong(idle, this);
    QVT_ASSERT(alone); // one build at a time
}

TFileCdromImageCreatorThread::~TFileCdromImageCreatorThread()
{
    // Cleared unconditionally; after this, a progress report finds no creator and fails its
    // assertion.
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
    const uint32_t compressor = context.FileDevice.compressAlgorithm;
    const uint32_t totalSectors = IsoGetTotalSectors();

    // The image key and its users, and the mount info, before any file is
    // claimed.
    SNewImageNames names;
    CQvControlFile control;
    CSecureArray<uint8_t> key;
    CErrorState error =
        StartNewImage(mWorker, FILE_CDROM_IMAGE_CONTEXT, FILE_CDROM_IMAGE_TYPE, compressor, names, control, key);
    if (error.IsError())
        return error;
    auto mountInfo = std::make_unique<CQvtFileCdromMountInfo>();
    if (error = FillFileCdromMountInfo(context, names, totalSectors, *mountInfo); error.IsError())
        return error;
    if (error = CheckCompressedCdFits(mWorker, *mountInfo); error.IsError())
        return error;

    std::unique_ptr<CQvtStream> stream;
    if (error = ClaimAndOpenImage(context, key, mHelpers, *mountInfo, stream); error.IsError())
        return error;

    // The builder writes whole sectors; the helper gathers them into the
    // compress stream's blocks. A stop leaves through the silent abort.
    {
        // The helper's scope closes before stream->Flush, so its own Flush pushes its last blocks
        // into the stream first.
        CQvCompressStreamHelper helper(stream.get());
        if (helper.IsError())
            return helper.ErrorState();
        CCompressStreamAdapter adapter(&helper);
        (void)Notify(kNotifyInformation, 0, "开始写入光盘镜像数据......");
        try {
            // A CComboError thrown by the builder's writes becomes the result here; any other
            // exception leaves for RunCreatorOnWorker and its thread failure line.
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
    // The stream is closed before the data file paths are rewritten and the control file is
    // written.
    stream.reset();
    if (error = mHelpers.makeDataFilePathsRelative(names.controlFile.c_str(), *mountInfo); error.IsError())
        return error;

    return WriteCdControlFile(control, names, *mountInfo);
}

} // namespace Qvt
