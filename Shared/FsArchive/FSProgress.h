// Progress reports of archive building and extraction. The work reports
// (flags, text, member percent, overall percent) to the progress dialog,
// which sets the controls the flags name, lets the application handle its
// pending messages and answers -99987 once Cancel was clicked; the work stops
// at the first failure a report returns.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"

namespace Qvt {

// Flag bits of a report.
enum : uint32_t {
    FS_PROGRESS_TEXT = 0x2,    // show the text (the current member's name)
    FS_PROGRESS_MEMBER = 0x4,  // set the current member's bar to the member percent
    FS_PROGRESS_OVERALL = 0x8, // set the overall bar to the overall percent
};

class IFSProgress {
public:
    // `text` is UTF-8; the percentages run from 0 to 100.
    virtual CErrorState UpdateProgress(uint32_t flags, const char* text, uint32_t memberPercent,
                                       uint32_t overallPercent) = 0;

protected:
    ~IFSProgress() = default;
};

} // namespace Qvt
