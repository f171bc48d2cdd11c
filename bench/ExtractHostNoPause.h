// The self-extracting program's progress dialog as the benchmarks run its
// work: every report as the program makes it, and the closing pause cut
// to nothing (it only waits).
#pragma once

#include "QvtFsStub/ExtractDialogs.h"

namespace Qvt::bench {

class CExtractHostNoPause final : public IExtractHost {
public:
    CErrorState RunWithProgress(const std::string& caption, ExtractWork work, void* data) override
    {
        return mDialog.RunWithProgress(caption, work, data);
    }
    CErrorState UpdateProgress(uint32_t flags, const char* text, uint32_t member, uint32_t overall) override
    {
        return mDialog.UpdateProgress(flags, text, member, overall);
    }
    void Pause(uint32_t) override { mDialog.Pause(0); }

private:
    CDialogExtractHost mDialog;
};

} // namespace Qvt::bench
