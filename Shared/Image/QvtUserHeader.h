// A user header of the control file: one user record (CQvtUser) as its
// payload. A ciphered image has at least one; the image analyst unlocks the
// first user that is not marked to be skipped.
#pragma once

#include <cstdint>

#include "Shared/Image/QvtHeader.h"
#include "Shared/Image/QvtUser.h"

namespace Qvt {

// The user header's layout, offsets from the header's start: flags, the
// payload's offset and length, 16 reserved bytes, then the payload.
struct OnDiskUserHeader {
    static constexpr uint32_t kFlags = 32;
    static constexpr uint32_t kPayloadOffset = 36;
    static constexpr uint32_t kPayloadLength = 40;
    static constexpr uint32_t kSize = 60;
};

// Header flag: the user is left out when the users are gathered. No writer
// of this system sets it.
inline constexpr uint32_t QVT_USER_HEADER_SKIP = 0x1;

class CQvtUserHeader : public CQvtHeader {
public:
    // After the base checks, -99938 unless the type is the user header's,
    // the header holds its 60-byte fixed part, and the payload lies between
    // that and the header's end.
    CErrorState Validate() const override;

    // A new user header carrying the (assigned) user's record. -99998 when
    // memory runs out.
    CErrorState Fill(const CQvtUser& user);

    uint32_t Flags() const { return U32(OnDiskUserHeader::kFlags); }
    bool IsSkipped() const { return (Flags() & QVT_USER_HEADER_SKIP) != 0; }
    // The payload of a validated header.
    const uint8_t* Payload() const { return Bytes() + U32(OnDiskUserHeader::kPayloadOffset); }
    uint32_t PayloadLength() const { return U32(OnDiskUserHeader::kPayloadLength); }
};

} // namespace Qvt
