// The image wipe, the creator of the wiper wizard: on its worker thread it
// runs a confirmed plan (WipePlan.h). It opens every target for itself
// alone, each as the plan saw it, before it writes a byte; then it
// overwrites each data file and at last the chosen file with random blocks
// a chosen number of times, each pass brought to the disk before the next
// begins and before the file is deleted; then the image leaves the user's
// image database and every program hears that the image list changed.
//
// What it reports, by the notify protocol of the progress page (name: the
// file's name, path: its whole path):
//   0 "请稍候，程序正在粉碎镜像......"       at the start
//   3 "文件" name "格式损坏"                 the control file's mount info cannot be read
//   3 "打开文件" name "失败"                 a target cannot be opened as planned
//   2 "文件" name "不存在"                   a data file is missing (skipped)
//   2 "文件" name reason "，未粉碎"          an entry that is not the image's data file
//   3 "读取文件" name "长度失败"             an opened file cannot be asked its size
//   3 "写文件" path "失败"                   a write or a pass's flush fails
//   1 percent                                as the blocks are written, when it
//                                            changed or every 100 blocks
//   2 "删除文件" name "失败"                 a wiped file cannot be deleted
//   0 "粉碎镜像" name "完毕"                 the end of a wipe without error
//   0 "取消粉碎镜像"                         the wipe was stopped
//   3 "粉碎镜像" name "失败"                 any other failure (the worker's line)
// Every kind-3 report ends the wipe, the stop included (-99987); files not
// yet reached stay untouched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "QvtCoreDLL/ImageWiper/WipePlan.h"

namespace Qvt {

class CCreatorWorker;
struct WizardContext;

// Bytes of the random block each pass writes over a file, again and again.
inline constexpr uint32_t kWipeBlockSize = 10240;
// Blocks written at most between two percent reports of the same value.
inline constexpr uint32_t kWipeReportBlocks = 100;

class TWipeImageThread {
public:
    // The wipe of `plan` with `context.overWriteTimes` passes.
    TWipeImageThread(CCreatorWorker& worker, const WipePlan& plan, IWipeFileSystem& files);
    TWipeImageThread(const TWipeImageThread&) = delete;
    TWipeImageThread& operator=(const TWipeImageThread&) = delete;

    // The thread's body: WipeImage, and a stop ends as described above.
    void Execute();
    void WipeImage();

    uint64_t BytesToWrite() const { return mBytesToWrite; }
    uint64_t BytesWritten() const { return mBytesWritten; }

private:
    struct STarget;

    // A report; a stop answer ends the wipe (the silent abort).
    void Notify(uint8_t kind, uint32_t value, std::string_view text);
    // A kind-3 report, which ends the wipe whatever the answer.
    [[noreturn]] void Fail(const std::string& text);

    // Opens a planned target and checks that it is still the planned file;
    // adds its bytes of every pass to the total.
    std::unique_ptr<IWipeFile> OpenWipeTarget(const SWipeEntry& entry);
    void WipeFile(IWipeFile& file, const SWipeEntry& entry);
    // The percent report after a block.
    void ReportProgress();
    // Wipes, closes and deletes a target: the delete's pair.
    CErrorState DestroyTarget(STarget& target);

    CCreatorWorker& mWorker;
    const WipePlan& mPlan;
    IWipeFileSystem& mFiles;
    uint32_t mPasses;
    uint64_t mBytesToWrite = 0;
    uint64_t mBytesWritten = 0;
    uint32_t mLastPercent = UINT32_MAX;
    uint32_t mBlocksUnreported = 0;
};

// The wipe on its worker thread (the context's process callback pattern),
// returning when it ended; the result is in `context.error`.
void RunWipeThread(WizardContext& context, const WipePlan& plan, IWipeFileSystem& files);

} // namespace Qvt
