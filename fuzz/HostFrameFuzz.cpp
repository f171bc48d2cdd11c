// Arbitrary bytes through the driver host's frame decoder, as a peer could
// send them: a header, then the payload of its type with the header's
// descriptor count. Nothing crashes, whatever decodes encodes back to the
// very same bytes, and an IOCTL carries no flag a host does not know.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Platform/Win32/HostWire.h"

namespace {

using namespace Qvt::Win32::Wire;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void CheckSame(const std::vector<uint8_t>& encoded, const uint8_t* frame, size_t length)
{
    Check(encoded.size() == length && std::equal(encoded.begin(), encoded.end(), frame));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < SFrameHeader::kSize)
        return 0;
    SFrameHeader header;
    if (!DecodeHeader(data, header))
        return 0;
    const uint8_t* payload = data + SFrameHeader::kSize;
    const size_t length = size - SFrameHeader::kSize;
    if (length != header.length)
        return 0; // a reader takes exactly the header's length
    switch (header.type) {
    case eFrame_Open: {
        SOpen open;
        if (DecodeOpen(payload, length, open) && header.fdCount == 0)
            CheckSame(EncodeOpen(header.requestId, open), data, size);
        break;
    }
    case eFrame_Close: {
        uint32_t handle = 0;
        if (DecodeClose(payload, length, handle) && header.fdCount == 0)
            CheckSame(EncodeClose(header.requestId, handle), data, size);
        break;
    }
    case eFrame_Flush: {
        uint32_t handle = 0;
        if (DecodeFlush(payload, length, handle) && header.fdCount == 0)
            CheckSame(EncodeFlush(header.requestId, handle), data, size);
        break;
    }
    case eFrame_Share: {
        SShare share;
        if (DecodeShare(payload, length, header.fdCount, share))
            CheckSame(EncodeShare(header.requestId, share), data, size);
        break;
    }
    case eFrame_Ioctl: {
        SIoctl ioctl;
        if (DecodeIoctl(payload, length, header.fdCount, ioctl)) {
            Check((ioctl.flags & ~kKnownIoctlFlags) == 0);
            CheckSame(EncodeIoctl(header.requestId, ioctl), data, size);
        }
        break;
    }
    case eFrame_Reply: {
        SReply reply;
        if (DecodeReply(payload, length, reply) && header.fdCount == 0)
            CheckSame(EncodeReply(header.requestId, reply), data, size);
        break;
    }
    default:
        break;
    }
    return 0;
}
