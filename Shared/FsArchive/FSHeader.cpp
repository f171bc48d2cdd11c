/*
 * Headers are read, validated, checksummed and written as raw bytes. Read fetches 512 bytes and
 * takes the length field from them. If that length is larger, it reads the whole header again,
 * checks the length against the bytes actually read, and then calls the virtual Validate. Each
 * subclass's Validate runs the base checks first and then its own length or version rule. Reset
 * zero-fills a new header; Write stamps the checksum into it just before writing.
 */
#include "Shared/FsArchive/FSHeader.h"

#include <cstring>

#include "Base/LittleEndian.h"
#include "Base/QvtAssert.h"
#include "Shared/Utility/CRCalcUtility.h"

namespace Qvt {

uint32_t CFSHeader::GetLength() const
{
    // Empty storage reads as length 0, which is what IsEmpty tests, so nothing is loaded from
    // absent bytes.
    return mBytes.Size() == 0 ? 0 : LoadLE32(mBytes.Data() + kLengthOffset);
}

uint16_t CFSHeader::GetChecksum() const
{
    QVT_ASSERT(!IsEmpty());
    return LoadLE16(mBytes.Data() + kChecksumOffset);
}

uint16_t CFSHeader::ComputeChecksum() const
{
    const uint32_t length = GetLength();
    QVT_ASSERT(length >= kPrefixSize && length <= mBytes.Size());
    // The CRC covers only the length field's bytes, so buffer bytes past it are ignored. For a
    // 44-byte header held in a 512-byte buffer, it covers bytes 0–7, then two zeros in place of
    // the stored checksum, then 34 bytes.
    static constexpr uint8_t kZeroChecksum[2] = {};
    CCRC16 crc;
    crc.Update(mBytes.Data(), kChecksumOffset);
    crc.Update(kZeroChecksum, sizeof kZeroChecksum);
    crc.Update(mBytes.Data() + kChecksumOffset + 2, length - kChecksumOffset - 2);
    return crc.Value();
}

uint32_t CFSHeader::Load32(uint32_t offset) const
{
    // Fields are bounded by the header's own length, not by the possibly larger buffer.
    QVT_ASSERT(offset + 4 <= GetLength());
    return LoadLE32(mBytes.Data() + offset);
}

uint64_t CFSHeader::Load64(uint32_t offset) const
{
    QVT_ASSERT(offset + 8 <= GetLength());
    return LoadLE64(mBytes.Data() + offset);
}

void CFSHeader::Store32(uint32_t offset, uint32_t value)
{
    QVT_ASSERT(offset + 4 <= GetLength());
    StoreLE32(mBytes.Data() + offset, value);
}

void CFSHeader::Store64(uint32_t offset, uint64_t value)
{
    QVT_ASSERT(offset + 8 <= GetLength());
    StoreLE64(mBytes.Data() + offset, value);
}

CErrorState CFSHeader::Reset(uint32_t length, uint32_t magic)
{
    QVT_ASSERT(length >= kPrefixSize && length <= kMaxLength);
    Clear();
    if (CErrorState error = mBytes.SetSize(length); error.IsError())
        return error;
    // The zero fill makes every field not set later read as 0: sizes, CRC, link and the member
    // name's NUL.
    std::memset(mBytes.Data(), 0, mBytes.Size());
    StoreLE32(mBytes.Data() + kLengthOffset, length);
    StoreLE32(mBytes.Data() + kMagicOffset, magic);
    return {};
}

CErrorState CFSHeader::CheckLength(uint32_t length, uint32_t available) const
{
    // `available` is the number of bytes actually present, so a header whose length runs past the
    // stream's end or the given data is refused.
    if (length < kPrefixSize || length > kMaxLength || length > available)
        return CErrorState(eQvtError_HeaderMalformed);
    return {};
}

CErrorState CFSHeader::ReadBytes(CStream& stream, uint64_t offset, uint32_t count, uint32_t& moved)
{
    if (CErrorState error = mBytes.SetSize(count); error.IsError())
        return error;
    // The position is set on each call, so the second read starts again at `offset` rather than
    // after the first 512 bytes.
    stream.SetPosition(offset);
    return stream.Read(count, mBytes.Data(), moved);
}

CErrorState CFSHeader::Read(CStream& stream, uint64_t offset)
{
    Clear();
    if (offset >= kOffsetLimit)
        return CErrorState(eQvtError_OutOfRange);
    uint32_t moved = 0;
    CErrorState error = ReadBytes(stream, offset, kReadAhead, moved);
    if (error.IsntError()) {
        // Fewer than 4 bytes read gives length 0, which CheckLength refuses.
        const uint32_t length = moved < 4 ? 0 : LoadLE32(mBytes.Data() + kLengthOffset);
        // A 700-byte member header is read again whole. A 44-byte header stays in the 512-byte
        // buffer. A length over 65536 skips the second read and then fails CheckLength.
        if (length > kReadAhead && length <= kMaxLength)
            error = ReadBytes(stream, offset, length, moved);
        if (error.IsntError())
            error = CheckLength(length, moved);
    }
    // Validate is virtual, so reading into a subclass applies that subclass's checks.
    if (error.IsntError())
        error = Validate();
    // Any failure leaves the object empty.
    if (error.IsError())
        Clear();
    return error;
}

CErrorState CFSHeader::Write(CStream& stream, uint64_t offset)
{
    if (offset >= kOffsetLimit)
        return CErrorState(eQvtError_OutOfRange);
    if (IsEmpty())
        return CErrorState(eQvtError_InvalidArgument);
    // Write changes the header itself: the fresh checksum stays in the bytes.
    StoreLE16(mBytes.Data() + kChecksumOffset, ComputeChecksum());
    stream.SetPosition(offset);
    return stream.Write(GetLength(), mBytes.Data());
}

CErrorState CFSHeader::Assign(const uint8_t* data, uint32_t size)
{
    QVT_ASSERT(data || size == 0);
    Clear();
    const uint32_t length = size < 4 ? 0 : LoadLE32(data + kLengthOffset);
    CErrorState error = CheckLength(length, size);
    if (error.IsntError())
        error = mBytes.SetSize(length);
    if (error.IsntError()) {
        std::memcpy(mBytes.Data(), data, length);
        error = Validate();
    }
    if (error.IsError())
        Clear();
    return error;
}

// After Read, the buffer can hold more than the header (512 bytes for a 44-byte one), so the
// length is checked against the buffer size.
CErrorState CFSHeader::Validate() const
{
    // The length first: the checksum runs over as many bytes as it says.
    const uint32_t length = GetLength();
    if (CheckLength(length, mBytes.Size()).IsError())
        return CErrorState(eQvtError_HeaderMalformed);
    const uint32_t magic = GetMagic();
    if (magic != FS_MAIN_HEADER_MAGIC && magic != FS_MAIN_HEADER_EX_MAGIC && magic != FS_MEMBER_HEADER_MAGIC)
        return CErrorState(eQvtError_HeaderMalformed);
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // The reader's fuzz build takes any checksum, so that its inputs reach
    // the checks behind it.
    if (GetChecksum() != ComputeChecksum())
        return CErrorState(eQvtError_HeaderMalformed);
#endif
    return {};
}

// The main header.

CErrorState CFSMainHeader::Validate() const
{
    if (CErrorState error = CFSHeader::Validate(); error.IsError())
        return error;
    // A main header must be exactly 212 bytes. A wrong version gets its own error, separate from a
    // malformed header.
    if (GetLength() != kLength)
        return CErrorState(eQvtError_HeaderMalformed);
    if (GetVersion() != kVersion)
        return CErrorState(eQvtError_UnknownFormat);
    return {};
}

CErrorState CFSMainHeader::Init()
{
    if (CErrorState error = Reset(kLength, FS_MAIN_HEADER_MAGIC); error.IsError())
        return error;
    Store32(kVersionOffset, kVersion);
    return {};
}

void CFSMainHeader::SetIV(const uint8_t* iv)
{
    QVT_ASSERT(GetLength() == kLength);
    std::memcpy(MutableData() + kIVOffset, iv, kIVSize);
}

void CFSMainHeader::SetKeyBlock(const uint8_t* block)
{
    QVT_ASSERT(GetLength() == kLength);
    std::memcpy(MutableData() + kKeyBlockOffset, block, kKeyBlockSize);
}

// The extended header.

CErrorState CFSMainHeaderEx::Validate() const
{
    if (CErrorState error = CFSHeader::Validate(); error.IsError())
        return error;
    // Longer extended headers are accepted; only the first 44 bytes are interpreted.
    if (GetLength() < kLength)
        return CErrorState(eQvtError_HeaderMalformed);
    return {};
}

CErrorState CFSMainHeaderEx::Init()
{
    return Reset(kLength, FS_MAIN_HEADER_EX_MAGIC);
}

// A member header.

CErrorState CFSMemberHeader::Validate() const
{
    if (CErrorState error = CFSHeader::Validate(); error.IsError())
        return error;
    const uint32_t length = GetLength();
    // The final NUL keeps GetName's string inside the header.
    if (length < kMinLength || Data()[length - 1] != 0)
        return CErrorState(eQvtError_HeaderMalformed);
    return {};
}

CErrorState CFSMemberHeader::Init(const char* name, uint32_t dosDateTime, uint32_t attributes)
{
    QVT_ASSERT(name);
    const size_t nameLength = std::strlen(name);
    // This limit keeps 65 plus the name length within 65536.
    if (nameLength > kMaxNameLength)
        return CErrorState(eQvtError_InvalidArgument);
    // kMinLength counts the NUL, which the zero fill supplies. A name "ab" gives 67 bytes: the
    // name at 64–65 and the NUL at 66.
    const uint32_t length = kMinLength + static_cast<uint32_t>(nameLength);
    if (CErrorState error = Reset(length, FS_MEMBER_HEADER_MAGIC); error.IsError())
        return error;
    Store32(kDateTimeOffset, dosDateTime);
    Store32(kAttributesOffset, attributes);
    std::memcpy(MutableData() + kNameOffset, name, nameLength);
    return {};
}

} // namespace Qvt
