/*
 * Merges each report into the gathered state and forwards that state to the dialog when the pace
 * rule allows; the dialog's last answer is kept and returned for reports that are held back.
 */
#include "Shared/FsArchive/FSPacedProgress.h"

namespace Qvt {

CErrorState CFSPacedProgress::UpdateProgress(uint32_t flags, const char* text, uint32_t memberPercent,
                                             uint32_t overallPercent)
{
    // Once the dialog has answered with a failure, such as Cancel, that failure is returned
    // without gathering or forwarding anything.
    if (mAnswer.IsError())
        return mAnswer;
    mFlags |= flags;
    if (flags & FS_PROGRESS_TEXT)
        mText.assign(text != nullptr ? text : "");
    if (flags & FS_PROGRESS_MEMBER)
        mMemberPercent = memberPercent;
    if (flags & FS_PROGRESS_OVERALL)
        mOverallPercent = overallPercent;

    const Clock::time_point now = Clock::now();
    const bool piece = (flags & FS_PROGRESS_MEMBER) && memberPercent > 0 && memberPercent < 100;
    const bool last = (flags & FS_PROGRESS_OVERALL) && overallPercent >= 100;
    if (mPassedOnce && !piece && !last && now - mPassedAt < kInterval)
        return mAnswer;

    mPassedOnce = true;
    mPassedAt = now;
    // Only the flags are cleared after forwarding; text and percentages stay, so a later report
    // that names only the overall bar still carries the last member percent.
    const uint32_t gathered = mFlags;
    mFlags = 0;
    mAnswer = mDialog.UpdateProgress(gathered, mText.c_str(), mMemberPercent, mOverallPercent);
    return mAnswer;
}

} // namespace Qvt
