/*
 * Reads, checks and writes one control-file header held in a byte array. Read takes a 512-byte
 * block, learns the total length from the prefix and reads again whole when the header is longer,
 * then Validate checks the length range, the magic and the CRC. Write stores a fresh CRC just
 * before writing. mHeld counts the bytes that belong to the header, and every field accessor
 * asserts against it.
 */
#include "Shared/Image/QvtHeader.h"

#include <cstring>

#include "Base/LittleEndian.h"
#include "Base/QvtAssert.h"
#include "Shared/Utility/CRCalcUtility.h"

namespace Qvt {

CErrorState CQvtHeader::Read(CFile& file, uint32_t offset)
{
    QVT_ASSERT(file.IsOpened());
    uint32_t moved = 0;
    if (CErrorState error = ReadBytes(file, offset, VELAR_QUINT_BLOCK_SIZE, &moved); error.IsError())
        return error;
    // The length has to be in range before it sizes the second read.
    if (!CheckLength())
        return kHeaderMalformed;
    const uint32_t length = TotalLength();
    if (length > VELAR_QUINT_BLOCK_SIZE) {
        // The second read starts again from `offset`, because Resize zeroes the buffer.
        if (CErrorState error = ReadBytes(file, offset, length, &moved); error.IsError())
            return error;
        // The file may also have changed between the two reads.
        if (TotalLength() != length)
            return kHeaderMalformed;
    }
    // A header that the file's end cuts short.
    if (moved < length)
        return kHeaderMalformed;
    return Validate();
}

CErrorState CQvtHeader::Write(CFile& file, uint32_t offset)
{
    QVT_ASSERT(file.IsOpened());
    QVT_ASSERT(CheckLength() && TotalLength() <= mHeld);
    // Computing the CRC at write time covers every field change made since Begin or Assign.
    PutU32(OnDiskHeaderInfo::kCRC, CalcCRC());
    return file.Write(Bytes(), offset, TotalLength());
}

CErrorState CQvtHeader::Assign(const CQvtHeader& header)
{
    QVT_ASSERT(&header != this);
    QVT_ASSERT(header.CheckLength() && header.TotalLength() <= header.mHeld);
    const uint32_t length = header.TotalLength();
    if (CErrorState error = Resize(length); error.IsError())
        return error;
    std::memcpy(Bytes(), header.Bytes(), length);
    return Validate();
}

CErrorState CQvtHeader::Validate() const
{
    if (!CheckLength() || TotalLength() > mHeld)
        return kHeaderMalformed;
    if (Magic() != QVT_HEADER_MAGIC || CalcCRC() != StoredCRC())
        return kHeaderMalformed;
    return {};
}

uint32_t CQvtHeader::CalcCRC() const
{
    QVT_ASSERT(CheckLength() && TotalLength() <= mHeld);
    static const uint8_t kZeroField[4] = {};
    CCRC32 crc;
    // Hashes the 12 bytes before the CRC field, 4 zero bytes in its place, then the rest: for a
    // 32-byte header, 12 + 4 + 16 bytes.
    crc.Update(Bytes(), OnDiskHeaderInfo::kCRC);
    crc.Update(kZeroField, sizeof kZeroField);
    const uint32_t rest = OnDiskHeaderInfo::kCRC + sizeof kZeroField;
    crc.Update(Bytes() + rest, TotalLength() - rest);
    return crc.Value();
}

bool CQvtHeader::CheckLength() const
{
    return TotalLength() >= kMinHeaderLength && TotalLength() <= kMaxHeaderLength;
}

void CQvtHeader::SetNextHeader(uint32_t offset)
{
    PutU32(OnDiskHeaderInfo::kNextHeader, offset);
}

CErrorState CQvtHeader::Resize(uint32_t length)
{
    // mHeld is zeroed first, so after a failed resize the prefix fields read as 0.
    mHeld = 0;
    if (CErrorState error = mBytes.SetSize(length); error.IsError())
        return error;
    // The array may be larger than `length`, so all of it is zeroed.
    std::memset(mBytes.Data(), 0, mBytes.Size());
    mHeld = length;
    return {};
}

CErrorState CQvtHeader::Begin(uint32_t headerType, uint32_t totalLength)
{
    if (CErrorState error = Resize(totalLength); error.IsError())
        return error;
    PutU32(OnDiskHeaderInfo::kMagic, QVT_HEADER_MAGIC);
    PutU32(OnDiskHeaderInfo::kType, headerType);
    PutU32(OnDiskHeaderInfo::kTotalLength, totalLength);
    return {};
}

CErrorState CQvtHeader::ValidatePayloadHeader(uint32_t headerType, uint32_t fixedSize,
                                              uint32_t payloadField) const
{
    if (CErrorState error = CQvtHeader::Validate(); error.IsError())
        return error;
    if (HeaderType() != headerType || TotalLength() < fixedSize)
        return kHeaderMalformed;
    const uint32_t payloadOffset = U32(payloadField);
    const uint32_t payloadLength = U32(payloadField + 4);
    // The 64-bit sum cannot wrap: a payload at offset 40 with length 30 needs a total length of at
    // least 70.
    if (payloadOffset < fixedSize || uint64_t{payloadOffset} + payloadLength > TotalLength())
        return kHeaderMalformed;
    return {};
}

uint32_t CQvtHeader::U32(uint32_t offset) const
{
    QVT_ASSERT(uint64_t{offset} + 4 <= mHeld);
    return LoadLE32(Bytes() + offset);
}

uint64_t CQvtHeader::U64(uint32_t offset) const
{
    QVT_ASSERT(uint64_t{offset} + 8 <= mHeld);
    return LoadLE64(Bytes() + offset);
}

void CQvtHeader::PutU32(uint32_t offset, uint32_t value)
{
    QVT_ASSERT(uint64_t{offset} + 4 <= mHeld);
    StoreLE32(Bytes() + offset, value);
}

void CQvtHeader::PutU64(uint32_t offset, uint64_t value)
{
    QVT_ASSERT(uint64_t{offset} + 8 <= mHeld);
    StoreLE64(Bytes() + offset, value);
}

CErrorState CQvtHeader::ReadBytes(CFile& file, uint32_t offset, uint32_t count, uint32_t* moved)
{
    if (CErrorState error = Resize(count); error.IsError())
        return error;
    return file.Read(Bytes(), offset, count, moved);
}

} // namespace Qvt
