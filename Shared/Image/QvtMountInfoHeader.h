// The mount-info header, last in the control file: the image's serialised
// mount info (MountInfoBlob) as its payload. A compressed CD image's blob
// ends with its block index, which the driver reads straight from the
// control file; writing the header records where that index lies.
#pragma once

#include <cstdint>

#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/QvtHeader.h"
#include "Shared/Image/QvtMountInfo.h"

namespace Qvt {

// The mount-info header's layout, offsets from the header's start: the
// payload's offset and length, 8 reserved bytes, then the payload.
struct OnDiskMountInfoHeader {
    static constexpr uint32_t kPayloadOffset = 32;
    static constexpr uint32_t kPayloadLength = 36;
    static constexpr uint32_t kSize = 48;
};

// The most mount info a header can carry.
inline constexpr uint32_t kMaxMountInfoPayload = kMaxHeaderLength - OnDiskMountInfoHeader::kSize;
static_assert(kMaxMountInfoPayload == 65488);

class CQvtMountInfoHeader : public CQvtHeader {
public:
    // After the base checks, -99938 unless the type is the mount-info
    // header's, the header holds its 48-byte fixed part, and the payload
    // lies between that and the header's end.
    CErrorState Validate() const override;
    // Writes the header at `offset`. A compressed CD image's mount info is
    // first refilled with the file offset and size its index set will have
    // there; other payloads are written as they are. Errors of importing or
    // exporting the payload come as they are.
    CErrorState Write(CFile& file, uint32_t offset) override;

    // A new header carrying the exported mount info. A mount info above
    // 65488 bytes gives -99973 (it could never be read back); -99998 when
    // memory runs out.
    CErrorState Fill(const CQvtMountInfo& mountInfo);
    // Imports the payload into an empty holder; a payload longer than the
    // records it holds gives -99938.
    CErrorState ImportTo(CQvtMountInfo& mountInfo) const;

    const uint8_t* Payload() const { return Bytes() + U32(OnDiskMountInfoHeader::kPayloadOffset); }
    uint32_t PayloadLength() const { return U32(OnDiskMountInfoHeader::kPayloadLength); }

    // Before a compressed CD image is copied: whether its mount info, with
    // the block index that `plannedLength` bytes of CD data will need in
    // blocks of the image's compress block size, still fits the header.
    // -99973 when it would not.
    static CErrorState CheckCompressedImageFits(const CQvtFileCdromMountInfo& cdromMountInfo,
                                                uint64_t plannedLength);
};

} // namespace Qvt
