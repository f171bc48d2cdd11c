/*
 * Encodes and decodes the little-endian frames of local-server calls. CWireWriter appends
 * arguments to a payload, and Frame puts the 16-byte header in front of it. DecodeWireFrame checks
 * a received header and hands its payload to CWireReader, which reads fields in the order the
 * writer appended them. Any short, oversized or malformed field latches the reader into a failed
 * state that Finish reports.
 */
#include "Platform/Com/ComWire.h"

#include <cstring>

#include "Platform/Com/Bstr.h"

namespace Qvt::Com {
namespace {

// Least significant byte first: 0x01020304 is stored as 04 03 02 01.
void PutU32(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetU32(const uint8_t* at)
{
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

uint16_t GetU16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

} // namespace

void CWireWriter::U32(uint32_t value)
{
    uint8_t bytes[4];
    PutU32(bytes, value);
    mPayload.insert(mPayload.end(), bytes, bytes + 4);
}

void CWireWriter::Guid(const GUID& guid)
{
    U32(guid.Data1);
    // Data2 goes in the low half and Data3 in the high half, so on the wire they are two
    // little-endian u16s at offsets 4 and 6, where Guid() reads them back.
    U32(uint32_t{guid.Data2} | uint32_t{guid.Data3} << 16);
    mPayload.insert(mPayload.end(), guid.Data4, guid.Data4 + 8);
}

void CWireWriter::String(std::u16string_view text)
{
    U32(static_cast<uint32_t>(text.size()));
    for (const char16_t unit : text) {
        mPayload.push_back(static_cast<uint8_t>(unit));
        mPayload.push_back(static_cast<uint8_t>(unit >> 8));
    }
}

std::vector<uint8_t> CWireWriter::Frame(const SWireHeader& header) const
{
    std::vector<uint8_t> frame(kWireHeaderSize + mPayload.size());
    PutU32(&frame[0], kWireMagic);
    frame[4] = static_cast<uint8_t>(kWireVersion);
    frame[5] = static_cast<uint8_t>(kWireVersion >> 8);
    frame[6] = static_cast<uint8_t>(header.method);
    frame[7] = static_cast<uint8_t>(header.method >> 8);
    PutU32(&frame[8], static_cast<uint32_t>(header.status));
    // The payload size goes at offset 12 so that DecodeWireFrame can match it against the received
    // length.
    PutU32(&frame[12], static_cast<uint32_t>(mPayload.size()));
    if (!mPayload.empty())
        std::memcpy(&frame[kWireHeaderSize], mPayload.data(), mPayload.size());
    return frame;
}

void CWireWriter::Wipe()
{
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing stores as
    // dead.
    volatile uint8_t* bytes = mPayload.data();
    for (size_t i = 0; i < mPayload.size(); ++i)
        bytes[i] = 0;
}

bool CWireReader::Take(size_t count, const uint8_t*& bytes)
{
    // Compares the remaining bytes with count instead of adding count to mAt, so nothing can
    // overflow; once failed, every later read fails too and yields zero.
    if (mFailed || mPayload.size() - mAt < count) {
        mFailed = true;
        return false;
    }
    bytes = mPayload.data() + mAt;
    mAt += count;
    return true;
}

uint8_t CWireReader::U8()
{
    const uint8_t* bytes;
    return Take(1, bytes) ? bytes[0] : 0;
}

uint32_t CWireReader::U32()
{
    const uint8_t* bytes;
    return Take(4, bytes) ? GetU32(bytes) : 0;
}

GUID CWireReader::Guid()
{
    GUID guid{};
    const uint8_t* bytes;
    if (!Take(16, bytes))
        return guid;
    guid.Data1 = GetU32(bytes);
    guid.Data2 = GetU16(bytes + 4);
    guid.Data3 = GetU16(bytes + 6);
    std::memcpy(guid.Data4, bytes + 8, 8);
    return guid;
}

std::u16string CWireReader::String()
{
    const uint32_t units = U32();
    const uint8_t* bytes;
    // The unit count is bounded before it is multiplied: at most 16384 units, or 32768 bytes; a
    // count of 3 takes 6 bytes.
    if (mFailed || units > kMaxWireStringBytes / 2 || !Take(size_t{units} * 2, bytes)) {
        mFailed = true;
        return {};
    }
    std::u16string text(units, u'\0');
    for (uint32_t i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>(GetU16(bytes + 2 * i));
    if (!IsValidUtf16(text)) {
        mFailed = true;
        return {};
    }
    return text;
}

std::optional<SWireHeader> DecodeWireFrame(std::span<const uint8_t> frame, std::span<const uint8_t>& payload)
{
    if (frame.size() < kWireHeaderSize || frame.size() > kMaxWireFrame)
        return std::nullopt;
    if (GetU32(&frame[0]) != kWireMagic || GetU16(&frame[4]) != kWireVersion)
        return std::nullopt;
    const uint32_t size = GetU32(&frame[12]);
    // The size field must equal the bytes after the header exactly, so a truncated frame or one
    // with trailing bytes is refused.
    if (size != frame.size() - kWireHeaderSize)
        return std::nullopt;
    payload = frame.subspan(kWireHeaderSize);
    return SWireHeader{GetU16(&frame[6]), static_cast<HRESULT>(GetU32(&frame[8]))};
}

} // namespace Qvt::Com
