// What other processes hand the message stand-in: frames off an endpoint's
// socket and the lines of the shared tables. Nothing crashes, and whatever
// is accepted writes back to the very bytes it was read from.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Messages/MessageFrame.h"
#include "Platform/Messages/MessageTables.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void CheckFrame(const std::optional<Qvt::Messages::Frame>& frame, const uint8_t* data, size_t size)
{
    if (!frame)
        return;
    const std::vector<uint8_t> again = Qvt::Messages::EncodeFrame(*frame);
    Check(again.size() == size && std::equal(again.begin(), again.end(), data));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Qvt::Messages;
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    ++data;
    --size;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    switch (selector % 5) {
    case 0:
        CheckFrame(DecodeRequest(data, size), data, size);
        break;
    case 1:
        CheckFrame(DecodeReply(data, size), data, size);
        break;
    case 2:
        if (const std::optional<WindowEntry> entry = ParseWindowEntry(text))
            Check(FormatWindowEntry(*entry) == text);
        break;
    case 3:
        if (const std::optional<uint32_t> handle = ParseHandleName(text))
            Check(FormatHandleName(*handle) == text);
        if (const std::optional<uint32_t> last = ParseLastHandle(text); last && *last != 0)
            Check(FormatLastHandle(*last) == text);
        break;
    default:
        if (const std::optional<UINT> id = ParseMessageIdName(text))
            Check(FormatMessageIdName(*id) == text);
        if (ValidMessageName(text))
            Check(SameMessageName(text, text));
        break;
    }
    return 0;
}
