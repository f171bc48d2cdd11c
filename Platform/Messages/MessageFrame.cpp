/*
 * Turns a Frame into its fixed 32-byte little-endian header followed by any record, and checks
 * incoming bytes in two stages. DecodeHeader checks what every frame shares and copies the fields.
 * DecodeRequest or DecodeReply then rejects any mix of kind and fields its side does not expect.
 * Fields are packed and unpacked byte by byte, so the layout does not depend on the host's byte
 * order or alignment.
 */
#include "Platform/Messages/MessageFrame.h"

#include <algorithm>

#include "Base/Win32Error.h"
#include "Platform/Messages/MessageTypes.h"

namespace Qvt::Messages {
namespace {

uint32_t LoadLE32(const uint8_t* p)
{
    // Example: the bytes 01 02 00 00 give 0x201, which is 513.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreLE32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// The header's fields, checked for what every frame shares: the version,
// the reserved word and a payload size that matches the bytes received.
std::optional<Frame> DecodeHeader(const uint8_t* data, size_t size)
{
    // The size bounds are checked first, so the fixed-offset reads below stay inside the buffer;
    // kMaxFrameSize also caps the record copy.
    if (data == nullptr || size < kFrameHeaderSize || size > kMaxFrameSize)
        return std::nullopt;
    // Bytes 2 and 3 are the reserved u16.
    if (data[0] != kFrameVersion || data[2] != 0 || data[3] != 0)
        return std::nullopt;
    // For example, a 52-byte frame must declare 20 payload bytes.
    if (LoadLE32(data + 28) != size - kFrameHeaderSize)
        return std::nullopt;
    Frame frame;
    // The kind is cast without a range check; DecodeRequest's default case and DecodeReply's kind
    // test reject unknown values.
    frame.kind = static_cast<FrameKind>(data[1]);
    frame.window = LoadLE32(data + 4);
    frame.message = LoadLE32(data + 8);
    frame.wParam = LoadLE32(data + 12);
    frame.lParam = LoadLE32(data + 16);
    frame.result = LoadLE32(data + 20);
    frame.status = LoadLE32(data + 24);
    frame.record.assign(data + kFrameHeaderSize, data + size);
    return frame;
}

// A device record: at least its header, at most kMaxRecordSize, and its own
// size field equal to the bytes that came.
bool ValidRecord(const std::vector<uint8_t>& record)
{
    // kMinRecordSize guarantees that the 4-byte size field exists. For example, a 20-byte record
    // must begin with 20.
    return record.size() >= kMinRecordSize && record.size() <= kMaxRecordSize &&
           LoadLE32(record.data()) == record.size();
}

} // namespace

std::vector<uint8_t> EncodeFrame(const Frame& frame)
{
    // The vector starts zero-filled, which supplies the reserved bytes 2 and 3. The record's size
    // is not checked here; the receiver's DecodeHeader bounds it.
    std::vector<uint8_t> bytes(kFrameHeaderSize + frame.record.size());
    uint8_t* p = bytes.data();
    p[0] = kFrameVersion;
    p[1] = static_cast<uint8_t>(frame.kind);
    StoreLE32(p + 4, frame.window);
    StoreLE32(p + 8, frame.message);
    StoreLE32(p + 12, frame.wParam);
    StoreLE32(p + 16, frame.lParam);
    StoreLE32(p + 20, frame.result);
    StoreLE32(p + 24, frame.status);
    StoreLE32(p + 28, static_cast<uint32_t>(frame.record.size()));
    std::copy(frame.record.begin(), frame.record.end(), p + kFrameHeaderSize);
    return bytes;
}

std::optional<Frame> DecodeRequest(const uint8_t* data, size_t size)
{
    std::optional<Frame> frame = DecodeHeader(data, size);
    // A request must name a window other than 0 and must not carry a result or status.
    if (!frame || frame->window == 0 || frame->result != 0 || frame->status != 0)
        return std::nullopt;
    switch (frame->kind) {
    case FrameKind::Send:
    case FrameKind::Post:
        // A request without a record is accepted for any message.
        if (frame->record.empty())
            return frame;
        // Only a device notice carries a record, and its lParam is then the
        // receiver's copy, never a value of the sender's.
        if (frame->message != Win32::WM_DEVICECHANGE || frame->lParam != 0 || !ValidRecord(frame->record))
            return std::nullopt;
        return frame;
    case FrameKind::Foreground:
        // Foreground carries nothing but the window.
        if (frame->message != 0 || frame->wParam != 0 || frame->lParam != 0 || !frame->record.empty())
            return std::nullopt;
        return frame;
    default:
        return std::nullopt;
    }
}

std::optional<Frame> DecodeReply(const uint8_t* data, size_t size)
{
    std::optional<Frame> frame = DecodeHeader(data, size);
    if (!frame || frame->kind != FrameKind::Reply || frame->window != 0 || frame->message != 0 ||
        frame->wParam != 0 || frame->lParam != 0 || !frame->record.empty())
        return std::nullopt;
    // Only these four statuses pass. An error reply must carry result 0, which is the shape
    // CIncomingConnection::Reply produces.
    switch (frame->status) {
    case Win32::ERROR_SUCCESS:
        return frame;
    case Win32::ERROR_ACCESS_DENIED:
    case Win32::ERROR_INVALID_WINDOW_HANDLE:
    case Win32::ERROR_NOT_ENOUGH_QUOTA:
        if (frame->result != 0)
            return std::nullopt;
        return frame;
    default:
        return std::nullopt;
    }
}

} // namespace Qvt::Messages
