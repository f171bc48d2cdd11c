/*
 * Checks and builds the control file's user header, which carries exactly one user record as its
 * payload, placed directly behind the 60-byte fixed part.
 */
#include "Shared/Image/QvtUserHeader.h"

#include "Base/QvtAssert.h"

namespace Qvt {

CErrorState CQvtUserHeader::Validate() const
{
    return ValidatePayloadHeader(QVT_USER_HEADER_TYPE, OnDiskUserHeader::kSize,
                                 OnDiskUserHeader::kPayloadOffset);
}

CErrorState CQvtUserHeader::Fill(const CQvtUser& user)
{
    QVT_ASSERT(user.IsAssigned());
    const uint32_t recordSize = user.GetSize();
    // The header spans the fixed part plus the whole record, so a 440-byte record gives a 500-byte
    // header, with payload offset 60 and payload length 440.
    if (CErrorState error = Begin(QVT_USER_HEADER_TYPE, OnDiskUserHeader::kSize + recordSize);
        error.IsError())
        return error;
    PutU32(OnDiskUserHeader::kPayloadOffset, OnDiskUserHeader::kSize);
    PutU32(OnDiskUserHeader::kPayloadLength, recordSize);
    return user.Export(Bytes() + OnDiskUserHeader::kSize, recordSize);
}

} // namespace Qvt
