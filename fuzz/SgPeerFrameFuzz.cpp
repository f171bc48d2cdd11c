// What a peer hands the storage stack's endpoint, and what the endpoint
// hands the sg shim: frame headers, commands, answers, unit lists, shares
// and the commands whose data lies in one.
// Nothing crashes, and whatever is accepted encodes back to the very bytes
// it was read from.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Kernel/sgshim/PeerFrame.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void CheckSame(const std::vector<uint8_t>& again, std::span<const uint8_t> bytes)
{
    Check(again.size() == bytes.size() && std::equal(again.begin(), again.end(), bytes.begin()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    switch (selector % 6) {
    case 0: {
        SgPeer::SHeader header;
        if (SgPeer::DecodeHeader(bytes, header)) {
            Check(header.length <= SgPeer::kMaximumPayload);
            std::vector<uint8_t> again(SgPeer::kHeaderSize);
            SgPeer::EncodeHeader(again.data(), header);
            CheckSame(again, bytes.first(SgPeer::kHeaderSize));
        }
        break;
    }
    case 1: {
        SgPeer::SCommand command;
        if (SgPeer::DecodeCommand(bytes, command)) {
            Check(command.cdbLength >= 1 && command.cdbLength <= 16);
            CheckSame(SgPeer::EncodeCommand(command), bytes);
        }
        break;
    }
    case 2: {
        SgPeer::SAnswer answer;
        if (SgPeer::DecodeAnswer(bytes, answer))
            CheckSame(SgPeer::EncodeAnswer(answer), bytes);
        break;
    }
    case 4: {
        SgPeer::SCommand command;
        SgPeer::SPlace place;
        if (SgPeer::DecodeSharedCommand(bytes, command, place)) {
            Check(command.data.empty() && command.dataLength <= SgPeer::kMaximumData);
            CheckSame(SgPeer::EncodeSharedCommand(command, place), bytes);
        }
        break;
    }
    case 5: {
        SgPeer::SShare share;
        if (SgPeer::DecodeShare(bytes, share)) {
            Check(share.id != 0 && share.size != 0);
            CheckSame(SgPeer::EncodeShare(share), bytes);
        }
        break;
    }
    default: {
        std::vector<SgPeer::SUnit> units;
        if (SgPeer::DecodeUnits(bytes, units))
            CheckSame(SgPeer::EncodeUnits(units), bytes);
        break;
    }
    }
    return 0;
}
