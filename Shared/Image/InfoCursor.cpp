/*
 * Holds the cursor's checks and its little-endian access. A record is opened (Open, OpenFixed,
 * OpenFixed16, ExpectSize) to set its size, then its fields are read or written at mUsed plus
 * their offset, then Close adds that size to the caller's own used counter, which the cursor holds
 * by reference.
 */
#include "Shared/Image/InfoCursor.h"

#include <cstring>

#include "Base/LittleEndian.h"
#include "Base/QvtAssert.h"

namespace Qvt {

uint64_t CInfoCursor::BytesLeft() const
{
    // Example: used 96, record 40, buffer 128 gives end 136, so the result is 0 rather than a
    // wrapped huge value.
    const uint64_t end = uint64_t{mUsed} + mRecordSize;
    return end < mBufferLength ? mBufferLength - end : 0;
}

CErrorState CInfoCursor::CheckCount(uint32_t count, uint32_t minRecordSize) const
{
    // Both factors are below 2^32, so the product cannot wrap in 64 bits.
    if (uint64_t{count} * minRecordSize > BytesLeft())
        return CErrorState(eQvtError_ImageCorrupt);
    return {};
}

uint64_t CInfoCursor::FieldAt(uint32_t offset, uint64_t width) const
{
    QVT_ASSERT(offset + width <= mRecordSize);
    return uint64_t{mUsed} + offset;
}

void CInfoCursor::Advance()
{
    // With no record open, mRecordSize is 0 and used does not move.
    QVT_ASSERT(Fits(mRecordSize));
    mUsed += mRecordSize;
    mRecordSize = 0;
}

CErrorState CInfoReader::Open(uint32_t fixedSize)
{
    // Only the fixed part is checked here. A failed open leaves the record size unset.
    if (!Fits(fixedSize))
        return CErrorState(eQvtError_ImageCorrupt);
    SetRecordSize(fixedSize);
    return {};
}

CErrorState CInfoReader::OpenFixed(uint32_t size)
{
    CErrorState error = Open(size);
    // The size field is read only after Open, which makes it readable. OpenFixed(40) on a record
    // whose first u32 is 48 fails even though 40 bytes fit.
    if (error.IsntError() && U32(0) != size)
        error.SetError(eQvtError_ImageCorrupt);
    return error;
}

CErrorState CInfoReader::OpenFixed16(uint16_t size)
{
    CErrorState error = Open(size);
    if (error.IsntError() && U16(0) != size)
        error.SetError(eQvtError_ImageCorrupt);
    return error;
}

CErrorState CInfoReader::ExpectSize(uint64_t expected)
{
    // A 64-bit expected value of 2^32 or more can never equal the stored u32, so the cast below
    // runs only for values that fit.
    if (U32(0) != expected || !Fits(expected))
        return CErrorState(eQvtError_ImageCorrupt);
    SetRecordSize(static_cast<uint32_t>(expected));
    return {};
}

CErrorState CInfoReader::Text(uint32_t offset, uint32_t length, bool nulLast, CString& text) const
{
    CArray<char, 0> copy;
    if (CErrorState error = copy.SetSize(length); error.IsError())
        return error;
    if (length != 0)
        std::memcpy(copy.Data(), Bytes(offset, length), length);
    // memchr finds the first NUL. With nulLast, "abc" followed by five NULs in 8 bytes fails,
    // because that NUL is at index 3, not 7. A length of 0 holds no NUL and always fails.
    const void* nul = length != 0 ? std::memchr(copy.Data(), 0, length) : nullptr;
    if (nul == nullptr || (nulLast && nul != copy.Data() + length - 1))
        return CErrorState(eQvtError_ImageCorrupt);
    return text.SetText(copy.Data());
}

uint16_t CInfoReader::U16(uint32_t offset) const
{
    return LoadLE16(mBuffer + FieldAt(offset, 2));
}

uint32_t CInfoReader::U32(uint32_t offset) const
{
    return LoadLE32(mBuffer + FieldAt(offset, 4));
}

uint64_t CInfoReader::U64(uint32_t offset) const
{
    return LoadLE64(mBuffer + FieldAt(offset, 8));
}

CErrorState CInfoWriter::Open(uint64_t size, int32_t tooSmall)
{
    if (!Fits(size))
        return CErrorState(tooSmall);
    SetRecordSize(static_cast<uint32_t>(size));
    // The buffer is zero-filled only after the fit check succeeds.
    if (size != 0)
        std::memset(mBuffer + FieldAt(0, size), 0, size);
    return {};
}

void CInfoWriter::PutU16(uint32_t offset, uint16_t value)
{
    StoreLE16(mBuffer + FieldAt(offset, 2), value);
}

void CInfoWriter::PutU32(uint32_t offset, uint32_t value)
{
    StoreLE32(mBuffer + FieldAt(offset, 4), value);
}

void CInfoWriter::PutU64(uint32_t offset, uint64_t value)
{
    StoreLE64(mBuffer + FieldAt(offset, 8), value);
}

void CInfoWriter::PutBytes(uint32_t offset, const void* bytes, uint32_t length)
{
    // FieldAt still runs for a length of 0, so the offset assertion applies to empty byte fields
    // too.
    const uint64_t at = FieldAt(offset, length);
    if (length != 0)
        std::memcpy(mBuffer + at, bytes, length);
}

} // namespace Qvt
