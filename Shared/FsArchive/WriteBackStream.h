// A stream that gathers what is written to the stream under it in one run
// of memory and writes that run out whole: when a write or read falls
// outside it, when it is full, at Flush and when the inner stream is
// detached. The archive builder writes its encrypted region through one, so
// that a member's header, its data and the header written again once the
// sizes are known, and the sectors read back around them, cost no transfer
// of the file each; the file receives the same bytes in runs of up to
// kCapacity.
//
// Reads inside the run come from memory; a read that reaches past the run's
// end while the run ends the inner stream's bytes sees the end there, as the
// inner stream would once written. Any other read writes the run out first.
// A failure to write the run out is answered by the call that wrote it.
#pragma once

#include <cstdint>

#include "Base/QvtArray.h"
#include "Shared/FsArchive/Stream.h"

namespace Qvt {

class CWriteBackStream : public CStream {
public:
    static constexpr uint32_t kCapacity = 1u << 20;

    // Its buffer's allocation failure stays in the pair.
    CWriteBackStream();
    // Writes the run out (its failure has nobody to go to) before the inner
    // stream goes.
    ~CWriteBackStream() override;

    CErrorState Read(uint32_t count, void* buffer, uint32_t& moved) override;
    CErrorState Write(uint32_t count, const void* buffer) override;
    // Writes the run out, then flushes the inner stream.
    CErrorState Flush() override;
    // The inner stream's high-water position is taken as the start.
    void Attach(CStream* inner) override;
    // Writes the run out first, so a build that failed keeps what it wrote.
    CStream* Detach() override;

private:
    CErrorState WriteOut();
    uint64_t RunEnd() const { return mRunStart + mRunLength; }

    CArray<uint8_t> mRun;
    uint64_t mRunStart = 0;
    uint32_t mRunLength = 0;
};

} // namespace Qvt
