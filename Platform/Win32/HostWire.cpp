/*
 * Builds and parses the host socket's frames as byte vectors. Each encoder constructs a CWriter,
 * which writes the 20-byte header from a payload length the encoder has already summed, then
 * appends the payload fields in order. Each decoder runs a CReader over a payload whose header
 * DecodeHeader has already passed. A decode succeeds only if every field reads, every limit holds
 * and no byte is left over. IOCTL and REPLY payloads share one registration writer and one
 * registration reader, which is stricter for requests.
 */
#include "Platform/Win32/HostWire.h"

#include <string.h>

#include "Base/LittleEndian.h"

namespace Qvt::Win32::Wire {
namespace {

// Appends little-endian fields to a frame.
class CWriter {
public:
    // The header's length field is the payloadLength passed in, not the count of bytes appended
    // later, so each encoder must pass the exact sum of its fields. reserve makes the appends a
    // single allocation.
    CWriter(uint16_t type, uint32_t requestId, uint32_t fdCount, size_t payloadLength)
    {
        mBytes.reserve(SFrameHeader::kSize + payloadLength);
        U32(kMagic);
        U16(kVersion);
        U16(type);
        U32(requestId);
        U32(static_cast<uint32_t>(payloadLength));
        U32(fdCount);
    }

    void U16(uint16_t value)
    {
        const size_t at = Grow(2);
        StoreLE16(mBytes.data() + at, value);
    }
    void U32(uint32_t value)
    {
        const size_t at = Grow(4);
        StoreLE32(mBytes.data() + at, value);
    }
    void Bytes(const uint8_t* bytes, size_t length)
    {
        mBytes.insert(mBytes.end(), bytes, bytes + length);
    }
    void Bytes(const std::vector<uint8_t>& bytes) { Bytes(bytes.data(), bytes.size()); }

    // Moves the bytes out; the writer is spent after this call.
    std::vector<uint8_t> Take() { return std::move(mBytes); }

private:
    size_t Grow(size_t count)
    {
        const size_t at = mBytes.size();
        mBytes.resize(at + count);
        return at;
    }

    std::vector<uint8_t> mBytes;
};

// Reads little-endian fields from a payload; any read past its end fails
// the reader for good.
class CReader {
public:
    CReader(const uint8_t* bytes, size_t length) : mBytes(bytes), mLeft(length) {}

    bool U32(uint32_t& value)
    {
        if (!Have(4))
            return false;
        value = LoadLE32(mBytes);
        Skip(4);
        return true;
    }
    bool Bytes(size_t length, std::vector<uint8_t>& out)
    {
        if (!Have(length))
            return false;
        out.assign(mBytes, mBytes + length);
        Skip(length);
        return true;
    }
    bool Done() const { return mOk && mLeft == 0; }

private:
    // Failure sticks: once a read runs short, mOk stays false, later reads fail, and Done answers
    // false even with bytes left. With 6 bytes, one U32 reads and the next fails with 2 bytes
    // left.
    bool Have(size_t count)
    {
        mOk = mOk && count <= mLeft;
        return mOk;
    }
    void Skip(size_t count)
    {
        mBytes += count;
        mLeft -= count;
    }

    const uint8_t* mBytes;
    size_t mLeft;
    bool mOk = true;
};

// A shared buffer's registration carries its share and offset in place of
// content.
constexpr uint32_t kSharedPlaceSize = 8;

// Must match what WriteRegistrations emits: 12 fixed bytes per registration, plus 8 for share and
// offset or else the content's size. A 100-byte InOut buffer plus one shared buffer gives 112 + 20
// = 132.
size_t RegistrationsLength(const std::vector<SRegistration>& buffers)
{
    size_t length = 0;
    for (const SRegistration& buffer : buffers)
        length += kRegistrationFixedSize + (IsShared(buffer.access) ? kSharedPlaceSize : buffer.content.size());
    return length;
}

void WriteRegistrations(CWriter& writer, const std::vector<SRegistration>& buffers)
{
    for (const SRegistration& buffer : buffers) {
        writer.U32(buffer.token);
        writer.U32(static_cast<uint32_t>(buffer.access));
        if (IsShared(buffer.access)) {
            writer.U32(buffer.length);
            writer.U32(buffer.share);
            writer.U32(buffer.offset);
        } else {
            writer.U32(static_cast<uint32_t>(buffer.content.size()));
            writer.Bytes(buffer.content);
        }
    }
}

// `count` registrations; events and shared buffers only in a request
// (`inRequest`), the events' number that of the frame's descriptors.
bool ReadRegistrations(CReader& reader, uint32_t count, bool inRequest, uint32_t fdCount,
                       std::vector<SRegistration>& buffers)
{
    // The count is capped before resize, so a count from the wire allocates at most 64 entries.
    if (count > kMaximumRegistrations)
        return false;
    uint32_t events = 0;
    uint64_t total = 0;
    buffers.resize(count);
    for (SRegistration& buffer : buffers) {
        uint32_t access = 0;
        uint32_t length = 0;
        if (!reader.U32(buffer.token) || !reader.U32(access) || !reader.U32(length))
            return false;
        // Token 0 is refused, and so is any access value outside 1 to 5.
        if (buffer.token == 0 || access < static_cast<uint32_t>(EAccess::In) ||
            access > static_cast<uint32_t>(EAccess::SharedInOut))
            return false;
        buffer.access = static_cast<EAccess>(access);
        if (IsShared(buffer.access)) {
            // Bytes in the program's own memory take none of the host's:
            // their bounds are the share's, checked where it is known.
            buffer.length = length;
            // A reply cannot carry a shared buffer, and a zero length is refused. Share and offset
            // are read in place of content.
            if (!inRequest || length == 0 || !reader.U32(buffer.share) || !reader.U32(buffer.offset))
                return false;
            continue;
        }
        // Events also belong only to requests, carry no bytes, and are counted against the
        // header's descriptors.
        if (buffer.access == EAccess::Event) {
            if (!inRequest || length != 0)
                return false;
            ++events;
        }
        // The running total is 64-bit and is checked before the content is copied, so a declared
        // length past the limit fails without being read.
        total += length;
        if (total > kMaximumRequestBytes || !reader.Bytes(length, buffer.content))
            return false;
    }
    // Every descriptor must belong to an event. Two events with three descriptors fail, and a
    // reply, which passes 0, may hold none.
    return events == fdCount;
}

// CLOSE and FLUSH carry the handle alone.
std::vector<uint8_t> EncodeHandleFrame(uint16_t type, uint32_t requestId, uint32_t handle)
{
    // The payload is 4 bytes, so the whole frame is 24.
    CWriter writer(type, requestId, 0, 4);
    writer.U32(handle);
    return writer.Take();
}

bool DecodeHandleFrame(const uint8_t* payload, size_t length, uint32_t& handle)
{
    CReader reader(payload, length);
    return reader.U32(handle) && reader.Done();
}

} // namespace

std::vector<uint8_t> EncodeOpen(uint32_t requestId, const SOpen& open)
{
    // The payload is access, then name length, then the name's bytes with no terminator, in the
    // order DecodeOpen reads them.
    CWriter writer(eFrame_Open, requestId, 0, 8 + open.name.size());
    writer.U32(open.desiredAccess);
    writer.U32(static_cast<uint32_t>(open.name.size()));
    writer.Bytes(reinterpret_cast<const uint8_t*>(open.name.data()), open.name.size());
    return writer.Take();
}

std::vector<uint8_t> EncodeClose(uint32_t requestId, uint32_t handle)
{
    return EncodeHandleFrame(eFrame_Close, requestId, handle);
}

std::vector<uint8_t> EncodeFlush(uint32_t requestId, uint32_t handle)
{
    return EncodeHandleFrame(eFrame_Flush, requestId, handle);
}

std::vector<uint8_t> EncodeShare(uint32_t requestId, const SShare& share)
{
    // The header declares one descriptor; the memory file itself travels through SendFrame, not
    // inside these 8 bytes.
    CWriter writer(eFrame_Share, requestId, 1, 8);
    writer.U32(share.share);
    writer.U32(share.size);
    return writer.Take();
}

std::vector<uint8_t> EncodeIoctl(uint32_t requestId, const SIoctl& ioctl)
{
    // The header's descriptor count is the number of Event registrations, which the host compares
    // with the descriptors that arrived.
    uint32_t events = 0;
    for (const SRegistration& buffer : ioctl.buffers)
        events += buffer.access == EAccess::Event ? 1 : 0;
    CWriter writer(eFrame_Ioctl, requestId, events,
                   kIoctlFixedSize + ioctl.input.size() + RegistrationsLength(ioctl.buffers));
    writer.U32(ioctl.handle);
    writer.U32(ioctl.controlCode);
    writer.U32(static_cast<uint32_t>(ioctl.input.size()));
    writer.U32(ioctl.outputLength);
    // Count and flags are written as two little-endian u16 values, forming one u32 that
    // DecodeIoctl splits. Three buffers with eIoctl_Overlapped read back as 0x00010003.
    writer.U16(static_cast<uint16_t>(ioctl.buffers.size()));
    writer.U16(ioctl.flags);
    writer.Bytes(ioctl.input);
    WriteRegistrations(writer, ioctl.buffers);
    return writer.Take();
}

std::vector<uint8_t> EncodePending(uint32_t requestId)
{
    return CWriter(eFrame_Pending, requestId, 0, 0).Take();
}

std::vector<uint8_t> EncodeReply(uint32_t requestId, const SReply& reply)
{
    // The fixed part is status, information, output length and buffer count, 16 bytes in all. The
    // count follows the output bytes, as DecodeReply reads it.
    CWriter writer(eFrame_Reply, requestId, 0,
                   kReplyFixedSize + reply.output.size() + RegistrationsLength(reply.buffers));
    writer.U32(reply.status);
    writer.U32(reply.information);
    writer.U32(static_cast<uint32_t>(reply.output.size()));
    writer.Bytes(reply.output);
    writer.U32(static_cast<uint32_t>(reply.buffers.size()));
    WriteRegistrations(writer, reply.buffers);
    return writer.Take();
}

uint64_t RequestBytes(uint32_t inputLength, uint32_t outputLength, uint64_t registeredBytes)
{
    // Summed in 64 bits, so two lengths near 4 GiB cannot wrap to a small total that passes the
    // limit.
    return uint64_t{inputLength} + outputLength + registeredBytes;
}

bool DecodeHeader(const uint8_t* bytes, SFrameHeader& header)
{
    // Needs at least kSize readable bytes. Magic and version are checked before any field is
    // stored.
    if (LoadLE32(bytes + SFrameHeader::kMagicOffset) != kMagic ||
        LoadLE16(bytes + SFrameHeader::kVersionOffset) != kVersion)
        return false;
    header.type = LoadLE16(bytes + SFrameHeader::kTypeOffset);
    header.requestId = LoadLE32(bytes + SFrameHeader::kRequestIdOffset);
    header.length = LoadLE32(bytes + SFrameHeader::kLengthOffset);
    header.fdCount = LoadLE32(bytes + SFrameHeader::kFdCountOffset);
    switch (header.type) {
    case eFrame_Open:
    case eFrame_Close:
    case eFrame_Ioctl:
    case eFrame_Flush:
    case eFrame_Share:
    case eFrame_Pending:
    case eFrame_Reply:
        break;
    default:
        return false;
    }
    // Only IOCTL, for its events, and SHARE, for its memory file, may carry descriptors.
    if (header.fdCount != 0 && header.type != eFrame_Ioctl && header.type != eFrame_Share)
        return false;
    // kMaximumPayload is 64 MiB + 20 + 64 × 12 = 67,109,652 bytes. A header above that, or with
    // more than 8 descriptors, is refused before any payload is read.
    return header.length <= kMaximumPayload && header.fdCount <= kMaximumFds;
}

bool DecodeOpen(const uint8_t* payload, size_t length, SOpen& open)
{
    CReader reader(payload, length);
    uint32_t nameLength = 0;
    std::vector<uint8_t> name;
    // The 260-byte cap is checked before the name is copied.
    if (!reader.U32(open.desiredAccess) || !reader.U32(nameLength) || nameLength > kMaximumNameLength ||
        !reader.Bytes(nameLength, name) || !reader.Done())
        return false;
    open.name.assign(name.begin(), name.end());
    // A name with an embedded NUL is refused, since a C string made from it would end early.
    return open.name.find('\0') == std::string::npos;
}

bool DecodeClose(const uint8_t* payload, size_t length, uint32_t& handle)
{
    return DecodeHandleFrame(payload, length, handle);
}

bool DecodeFlush(const uint8_t* payload, size_t length, uint32_t& handle)
{
    return DecodeHandleFrame(payload, length, handle);
}

bool DecodeShare(const uint8_t* payload, size_t length, uint32_t fdCount, SShare& share)
{
    CReader reader(payload, length);
    // Requires exactly one descriptor, every byte consumed, a nonzero share number and a size from
    // 1 byte to 256 MiB.
    return fdCount == 1 && reader.U32(share.share) && reader.U32(share.size) && reader.Done() && share.share != 0 &&
           share.size != 0 && share.size <= kMaximumShareSize;
}

bool DecodeIoctl(const uint8_t* payload, size_t length, uint32_t fdCount, SIoctl& ioctl)
{
    CReader reader(payload, length);
    uint32_t inputLength = 0;
    uint32_t countAndFlags = 0;
    if (!reader.U32(ioctl.handle) || !reader.U32(ioctl.controlCode) || !reader.U32(inputLength) ||
        !reader.U32(ioctl.outputLength) || !reader.U32(countAndFlags))
        return false;
    // The registration count's word holds the caller's flags above the count.
    const uint32_t count = countAndFlags & 0xFFFF;
    ioctl.flags = static_cast<uint16_t>(countAndFlags >> 16);
    // Any flag bit other than Overlapped or OneBuffer fails the request.
    if ((ioctl.flags & ~kKnownIoctlFlags) != 0)
        return false;
    // Input plus output is checked before the input is copied, so an oversized inputLength costs
    // no allocation. Registered bytes are added once they have been read.
    if (RequestBytes(inputLength, ioctl.outputLength, 0) > kMaximumRequestBytes ||
        !reader.Bytes(inputLength, ioctl.input))
        return false;
    if (!ReadRegistrations(reader, count, true, fdCount, ioctl.buffers) || !reader.Done())
        return false;
    uint64_t registered = 0;
    for (const SRegistration& buffer : ioctl.buffers)
        registered += buffer.content.size();
    // Shared buffers add nothing here because their content is empty. 1 MiB of input, 2 MiB of
    // output and 3 MiB of InOut content total 6 MiB.
    return RequestBytes(inputLength, ioctl.outputLength, registered) <= kMaximumRequestBytes;
}

bool DecodeReply(const uint8_t* payload, size_t length, SReply& reply)
{
    CReader reader(payload, length);
    uint32_t outputLength = 0;
    uint32_t count = 0;
    if (!reader.U32(reply.status) || !reader.U32(reply.information) || !reader.U32(outputLength) ||
        outputLength > kMaximumRequestBytes || !reader.Bytes(outputLength, reply.output) || !reader.U32(count))
        return false;
    // Passing false refuses events and shared buffers; passing 0 allows no descriptors.
    if (!ReadRegistrations(reader, count, false, 0, reply.buffers) || !reader.Done())
        return false;
    // Only InOut buffers may come back in a reply.
    for (const SRegistration& buffer : reply.buffers) {
        if (buffer.access != EAccess::InOut)
            return false;
    }
    return true;
}

void Wipe(std::vector<uint8_t>& bytes)
{
    // Empty vectors are skipped. explicit_bzero is used so the compiler does not drop the
    // overwrite as a dead store.
    if (!bytes.empty())
        ::explicit_bzero(bytes.data(), bytes.size());
}

} // namespace Qvt::Win32::Wire
