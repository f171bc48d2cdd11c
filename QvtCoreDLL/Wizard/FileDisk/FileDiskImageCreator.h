// The file-disk wizard's creator: from the choices in the wizard's context
// it makes the image key and its users, claims the control file and the
// data files, fills the data files at their full size with (encrypted)
// zeros, formats the disk with the chosen FAT kind and writes the control
// file with the disk's mount info. It runs on a worker thread and reports
// to the progress page through the notify protocol.
#pragma once

#include <cstdint>
#include <string_view>

#include "Base/ErrorState.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageSteps.h"

namespace Qvt {

class CCreatorWorker;
class CQvtStream;
struct WizardContext;

// The progress page's process callback: `param` is an SImageFileHelpers.
// The work runs through RunCreatorOnWorker; its result is `context.error`.
void RunFileDiskImageCreator(WizardContext& context, void* param);

class TFileDiskImageCreatorThread {
public:
    // Bytes written at a time, and between two looks for a stop.
    static constexpr uint32_t kZeroChunk = 0x20000;

    TFileDiskImageCreatorThread(CCreatorWorker& worker, const SImageFileHelpers& helpers)
        : mWorker(worker), mHelpers(helpers)
    {
    }

    // The whole creation; the result goes to the context's `error`, with
    // the closing line (success, or failure unless the user stopped).
    void Execute();
    // The creation's steps; the first error is the result.
    CErrorState Run();
    // Writes `totalImageSize` zero bytes at the stream's position in
    // chunks, one percent report after each; a stop the user confirms
    // there ends it with -99987. Flushes the stream after the last chunk.
    CErrorState ZeroFill(CQvtStream* stream);

private:
    bool Notify(uint8_t kind, uint32_t value, std::string_view text);

    CCreatorWorker& mWorker;
    const SImageFileHelpers& mHelpers;
};

} // namespace Qvt
