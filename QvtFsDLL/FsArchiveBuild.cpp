/*
 * Runs an archive build on the user-interface thread. BuildArchive checks its arguments, opens the
 * target and makes a new progress dialog current for its own scope, then lets that dialog run
 * PackWorkProc. The work's paced reports pass through a forwarder to ProgressCallback, which sends
 * them to whichever dialog is current. A nested build replaces the current dialog only until it
 * returns.
 */
#include "QvtFsDLL/FsArchiveBuild.h"

#include <string>

#include "Base/QvtAssert.h"
#include "Platform/Ui/UiApplication.h"
#include "QvtFsDLL/FsProgressForm.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/FsArchive/FSDisplayName.h"
#include "Shared/FsArchive/FSPacedProgress.h"

namespace Qvt {
namespace {

// The archive's compression and cipher, and the value stored beside the
// cipher in the main header.
constexpr int32_t kAlgorithm = 1;
constexpr int32_t kLevel = 3;
constexpr uint32_t kModeField = 2;

// The dialog the reports go to while a build runs.
TfrmFsProgress* gCurrentProgress = nullptr;

// Makes `dialog` the current progress dialog for its scope and then brings
// back the one before it.
class CCurrentProgress {
public:
    // The constructor saves the outer dialog and the destructor puts it back, so every return from
    // BuildArchive after this point restores it.
    explicit CCurrentProgress(TfrmFsProgress& dialog) : mOuter(gCurrentProgress) { gCurrentProgress = &dialog; }
    ~CCurrentProgress() { gCurrentProgress = mOuter; }
    CCurrentProgress(const CCurrentProgress&) = delete;
    CCurrentProgress& operator=(const CCurrentProgress&) = delete;

private:
    TfrmFsProgress* mOuter;
};

class CProgressForwarder final : public IFSProgress {
public:
    CErrorState UpdateProgress(uint32_t flags, const char* text, uint32_t memberPercent,
                               uint32_t overallPercent) override
    {
        return ProgressCallback(flags, text, memberPercent, overallPercent);
    }
};

} // namespace

CErrorState ProgressCallback(uint32_t flags, const char* text, uint32_t memberPercent, uint32_t overallPercent)
{
    // A report is valid only while a CCurrentProgress is alive, which means during a build.
    QVT_ASSERT(gCurrentProgress != nullptr);
    return gCurrentProgress->UpdateProgress(flags, text, memberPercent, overallPercent);
}

CErrorState PackWorkProc(void* data)
{
    const auto& context = *static_cast<const CallbackContext*>(data);
    // Each build gets its own random pool. A pool that fails makes its error the build's answer,
    // and nothing is packed.
    const CQvtGlobalRandomPool pool;
    if (pool.IsError())
        return pool.ErrorState();
    CProgressForwarder forwarder;
    CFSPacedProgress progress(forwarder);
    // Any nonzero option flag counts as set.
    return context.image->PackArchive(*context.output, static_cast<EFSLayout>(context.layout),
                                      context.optionFlag != 0, kAlgorithm, kLevel, AES_ALGORITHM, kModeField, pool,
                                      progress);
}

CErrorState BuildArchive(CFSImage* image, const char* target, bool append, uint32_t optionFlag)
{
    if (image == nullptr || target == nullptr)
        return CErrorState(eQvtError_InvalidArgument);
    if (!Ui::IsUiThread())
        return CErrorState(eQvtError_FeatureUnavailable);

    // Declaration order matters: the stream is destroyed after the guard and the dialog.
    CFileStream output;
    TfrmFsProgress dialog;
    const CCurrentProgress current(dialog);
    const EFSLayout layout = append ? FS_LAYOUT_APPENDED : FS_LAYOUT_STANDALONE;
    // An append opens with no flags, so a missing file to append to fails instead of being made.
    if (CErrorState error = output.Open(target, append ? 0u : uint32_t{CFILE_CREATE_ALWAYS}); error.IsError())
        return error;
    // Writing starts at the high-water mark, so the existing bytes stay ahead of the archive.
    if (layout == FS_LAYOUT_APPENDED)
        output.SetPosition(output.GetHighWater());

    dialog.SetCaption("打包自解密文件 - " + FSFileNamePart(target));
    CallbackContext context{image, &output, static_cast<uint8_t>(layout), static_cast<uint8_t>(optionFlag != 0)};
    CErrorState error = dialog.RunWithProgress(&PackWorkProc, &context);
    // The file is closed only when the build succeeded.
    if (error.IsntError())
        error = output.Close();
    return error;
}

} // namespace Qvt
