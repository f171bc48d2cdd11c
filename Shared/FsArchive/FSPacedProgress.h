// Progress reports passed on to the dialog at a pace a person can follow.
// The dialog's every report repaints its controls and pumps the application's
// messages, which costs more than packing a small member: an archive of many
// small files would spend its time on reports nobody sees. This adapter
// gathers the reports that come within kInterval of the last one passed on
// and passes their sum on as one (the last text, member and overall percent
// each named, with the flags of all), so the dialog shows what it would have
// shown at that moment.
//
// Passed on at once: the first report, a member percent strictly between 0
// and 100 (a piece of a large member, at most one per 64 KiB, so Cancel
// stops such a member within a piece), the overall bar reaching 100, and any
// report once kInterval has passed. A gathered report answers what the
// dialog answered last: once it said -99987, every later report does.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "Shared/FsArchive/FSProgress.h"

namespace Qvt {

class CFSPacedProgress final : public IFSProgress {
public:
    static constexpr std::chrono::milliseconds kInterval{20};

    explicit CFSPacedProgress(IFSProgress& dialog) : mDialog(dialog) {}

    CErrorState UpdateProgress(uint32_t flags, const char* text, uint32_t memberPercent,
                               uint32_t overallPercent) override;

private:
    using Clock = std::chrono::steady_clock;

    IFSProgress& mDialog;
    bool mPassedOnce = false;
    Clock::time_point mPassedAt;
    CErrorState mAnswer;
    // What is gathered since the last report passed on.
    uint32_t mFlags = 0;
    std::string mText;
    uint32_t mMemberPercent = 0;
    uint32_t mOverallPercent = 0;
};

} // namespace Qvt
