// The stream of a memory disk: the disk's sectors live in one pool block of
// the driver, paged or non-paged as the image's mount info says. A new disk
// reads as zeros, and is formatted at once when its mount info asks for it.
// Paged memory is touched only below dispatch level: a transfer asked for
// above APC level answers -99950, so that the unit moves it to its worker.
#pragma once

#include <cstdint>

#include "Shared/Image/QvtStream.h"

namespace Qvt {

class CQvtMemDiskMountInfo;

class CQvtMemDiskStream final : public CQvtStream {
public:
    // The disk memory is held in 32 bits: a disk of 4 GiB or more fails
    // with -99998 without allocating, as does a pool that cannot give the
    // block. A failed format is the construction error too.
    explicit CQvtMemDiskStream(CQvtMemDiskMountInfo* mountInfo);
    ~CQvtMemDiskStream() override;

    // Beyond Length(): -99949, nothing moved and the position unchanged.
    CErrorState Read(uint32_t length, void* buffer) override;
    CErrorState Write(uint32_t length, const void* buffer) override;

    bool IsPaged() const { return mPaged; }

private:
    // -99950 for paged memory above APC level, -99949 beyond the end.
    CErrorState CheckTransfer(uint32_t length) const;

    const bool mPaged;
    uint8_t* mMemory = nullptr;
};

// Formats the memory disk that `stream` serves with the file-system choice
// (1 FAT12, 2 FAT16, 3 FAT32), over its whole sector count, with the OEM
// name and label "Qvtarken". A stream of another image kind, or another
// choice: -99975.
CErrorState FormatMemDisk(CQvtStream* stream, uint32_t fileSystemChoice);

} // namespace Qvt
