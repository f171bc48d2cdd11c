// The image builder window's creator: writes the ISO 9660 image that the
// builder laid out before the wizard, sector by sector, through the
// compress helper and the image's stream stack into the data files of a
// new CD image, whose control file describes a one-session, one-track data
// disc. It runs on a worker thread inside the wizard's progress page; the
// builder's progress reports reach the page through the running creator.
//
// One build runs at a time: from the builder's reset in the save action to
// its free after the wizard, and one creator within it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Base/ErrorState.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageSteps.h"

namespace Qvt {

class CCreatorWorker;
class CQvtFileCdromMountInfo;
struct WizardContext;

// The ISO image's sectors and what a compressed image's blocks hold.
inline constexpr uint32_t kIsoSectorSize = 2048;

// The progress page's process callback: `param` is an SImageFileHelpers.
// The work runs through RunCreatorOnWorker; its result is `context.error`.
void RunFileCdromImageCreator(WizardContext& context, void* param);

// The ISO builder's progress callback for the save action: hands each
// report to the running creator and answers 1 when the user stopped.
char CdFromFilesProgress(char kind, int value, const std::string& text);

// The new image's mount info for an ISO image of `totalSectors` sectors:
// what every new CD image holds (FillCdMountInfo) and the disc, a DVD above
// 358400 sectors.
CErrorState FillFileCdromMountInfo(const WizardContext& context, const SNewImageNames& names,
                                   uint32_t totalSectors, CQvtFileCdromMountInfo& mountInfo);

class TFileCdromImageCreatorThread {
public:
    // Becomes the running creator, which the builder's progress reaches.
    TFileCdromImageCreatorThread(CCreatorWorker& worker, const SImageFileHelpers& helpers);
    ~TFileCdromImageCreatorThread();
    TFileCdromImageCreatorThread(const TFileCdromImageCreatorThread&) = delete;
    TFileCdromImageCreatorThread& operator=(const TFileCdromImageCreatorThread&) = delete;

    // The whole creation; the result goes to the context's `error`, with
    // the closing line (success, or failure unless the user stopped). The
    // silent abort of a stop leaves it for the worker to map.
    void Execute();
    // The creation's steps; the first error is the result.
    CErrorState Run();

    bool Notify(uint8_t kind, uint32_t value, std::string_view text);

private:
    CCreatorWorker& mWorker;
    const SImageFileHelpers& mHelpers;
};

} // namespace Qvt
