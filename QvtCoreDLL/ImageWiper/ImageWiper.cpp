#include "QvtCoreDLL/ImageWiper/ImageWiper.h"

#include <algorithm>
#include <array>
#include <vector>

#include "Base/QvtAssert.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/ImageBuilder/ImageListUpdate.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtCoreDLL/Wizard/Frame/CreatorWorker.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "Shared/Cipher/RandomPool.h"

namespace Qvt {

// A planned file, open for the wipe.
struct TWipeImageThread::STarget {
    const SWipeEntry* entry;
    std::unique_ptr<IWipeFile> file;
};

TWipeImageThread::TWipeImageThread(CCreatorWorker& worker, const WipePlan& plan, IWipeFileSystem& files)
    : mWorker(worker), mPlan(plan), mFiles(files), mPasses(worker.Context().overWriteTimes)
{
}

void TWipeImageThread::Execute()
{
    try {
        WipeImage();
    } catch (const Ui::EAbort&) {
        mWorker.Context().error.SetError(eQvtError_Cancelled, 0);
        // The page answers stop again; the wipe has ended anyway.
        (void)mWorker.Notify(kNotifyInformation, 0, "取消粉碎镜像");
    }
}

void TWipeImageThread::WipeImage()
{
    WizardContext& context = mWorker.Context();
    QVT_ASSERT(context.contextType == WIPE_IMAGE_CONTEXT);
    QVT_ASSERT(!context.controlFileName.empty());
    QVT_ASSERT(mPasses > 0);
    context.error.ClearError();
    Notify(kNotifyInformation, 0, "请稍候，程序正在粉碎镜像......");
    if (mPlan.damaged)
        Fail("文件" + mPlan.chosen.name + "格式损坏");

    // Every target is opened, and the total known, before the first byte
    // is written: a file that another open holds (a mounted image's) stops
    // the wipe here.
    STarget chosen{&mPlan.chosen, OpenWipeTarget(mPlan.chosen)};
    std::vector<STarget> dataFiles;
    for (const SWipeEntry& entry : mPlan.dataFiles) {
        switch (entry.fate) {
        case EWipeFate::Wipe:
            dataFiles.push_back({&entry, OpenWipeTarget(entry)});
            break;
        case EWipeFate::Missing:
            Notify(kNotifyWarning, 0, "文件" + entry.name + "不存在");
            break;
        case EWipeFate::Refused:
            Notify(kNotifyWarning, 0, "文件" + entry.name + FateReason(entry) + "，未粉碎");
            break;
        case EWipeFate::Blocked:
            Fail("打开文件" + entry.name + "失败");
        case EWipeFate::Merged:
            break;
        }
    }

    for (STarget& target : dataFiles) {
        if (DestroyTarget(target).IsError())
            Notify(kNotifyWarning, 0, "删除文件" + target.entry->name + "失败");
    }
    const CErrorState error = DestroyTarget(chosen);
    if (error.IsError())
        Notify(kNotifyWarning, 0, "删除文件" + mPlan.chosen.name + "失败");

    // The database's own failures stay silent: the files are gone anyway.
    if (error.IsntError() && RemoveImageFromImageDatabase(CUtf8Text(context.controlFileName))) {
        if (const Win32::UINT message = Win32::RegisterWindowMessageA(kQvtRegisteredMessageName); message != 0)
            BroadcastImageListChanged(message);
    }
    if (error.IsntError())
        Notify(kNotifyInformation, 0, "粉碎镜像" + mPlan.chosen.name + "完毕");
    context.error = error;
}

void TWipeImageThread::Notify(uint8_t kind, uint32_t value, std::string_view text)
{
    if (mWorker.Notify(kind, value, text))
        throw Ui::EAbort();
}

void TWipeImageThread::Fail(const std::string& text)
{
    (void)mWorker.Notify(kNotifyError, 0, text);
    throw Ui::EAbort();
}

std::unique_ptr<IWipeFile> TWipeImageThread::OpenWipeTarget(const SWipeEntry& entry)
{
    if (entry.fate != EWipeFate::Wipe)
        Fail("打开文件" + entry.name + "失败");
    std::unique_ptr<IWipeFile> file;
    SWipeFileFacts facts;
    const CErrorState opened = mFiles.OpenExclusive(entry.path, file, facts);
    if (opened.ErrorCode() == eQvtError_FileOperation)
        Fail("读取文件" + entry.name + "长度失败");
    // Only the file the user confirmed, as large as it was then.
    if (opened.IsError() || facts.kind != EWipeFileKind::Regular || facts.identity != entry.facts.identity ||
        facts.size != entry.facts.size)
        Fail("打开文件" + entry.name + "失败");
    mBytesToWrite += facts.size * mPasses;
    return file;
}

void TWipeImageThread::WipeFile(IWipeFile& file, const SWipeEntry& entry)
{
    CQvtGlobalRandomPool pool;
    if (pool.IsError())
        throw CComboError(pool.ErrorState());
    std::array<uint8_t, kWipeBlockSize> block;
    const uint64_t size = entry.facts.size;
    for (uint32_t pass = 0; pass < mPasses; ++pass) {
        // A fresh block each pass, repeated across the whole file.
        pool.Stir(pass);
        pool.Stir(static_cast<uint32_t>(size));
        pool.Stir(static_cast<uint32_t>(size * size));
        pool.Stir(static_cast<uint32_t>(size * size * size));
        if (const CErrorState drawn = pool.GetRandomBytes(block.data(), kWipeBlockSize); drawn.IsError())
            throw CComboError(drawn);
        for (uint64_t position = 0; position < size;) {
            const auto count = static_cast<uint32_t>(std::min<uint64_t>(kWipeBlockSize, size - position));
            if (file.Write(block.data(), position, count).IsError())
                Fail("写文件" + entry.hostPath + "失败");
            position += count;
            mBytesWritten += count;
            ReportProgress();
        }
        // The pass reaches the disk before the next one, and before the
        // file is deleted.
        if (file.Flush().IsError())
            Fail("写文件" + entry.hostPath + "失败");
    }
}

void TWipeImageThread::ReportProgress()
{
    // Each report is a round trip to the user-interface thread: it goes out
    // when the percentage changed, and at least every kWipeReportBlocks
    // blocks, so that a stop is seen soon even in a long run.
    const auto percent = static_cast<uint32_t>(mBytesWritten * 100 / mBytesToWrite);
    if (percent == mLastPercent && ++mBlocksUnreported < kWipeReportBlocks)
        return;
    mLastPercent = percent;
    mBlocksUnreported = 0;
    Notify(kNotifyPercent, percent, {});
}

CErrorState TWipeImageThread::DestroyTarget(STarget& target)
{
    WipeFile(*target.file, *target.entry);
    target.file->Close();
    target.file.reset();
    return mFiles.Delete(target.entry->path);
}

void RunWipeThread(WizardContext& context, const WipePlan& plan, IWipeFileSystem& files)
{
    RunCreatorOnWorker(context, "粉碎镜像" + plan.chosen.name + "失败",
                       [&plan, &files](CCreatorWorker& worker) { TWipeImageThread(worker, plan, files).Execute(); });
}

} // namespace Qvt
