// The frames that carry window messages between threads and processes over
// an endpoint's socket: a fixed 32-byte little-endian header, followed, for
// WM_DEVICECHANGE only, by the record its lParam points to. Frames from
// other processes are outside input; the decoders accept only what the
// protocol allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Qvt::Messages {

enum class FrameKind : uint8_t {
    Send = 1,       // a message that waits for its answer
    Post = 2,       // a message for the receiver's queue; acknowledged at once
    Foreground = 3, // bring the window to the front; acknowledged at once
    Reply = 4,      // status (and for a send the answer) of one request
};

// Header layout, offsets in bytes:
//   0 u8 version (1)   1 u8 kind   2 u16 reserved (0)
//   4 u32 window       8 u32 message   12 u32 wParam   16 u32 lParam
//  20 u32 result      24 u32 status   28 u32 payload size
inline constexpr uint8_t kFrameVersion = 1;
inline constexpr size_t kFrameHeaderSize = 32;
// The largest device record carried; the volume record is 20 bytes.
inline constexpr size_t kMaxRecordSize = 2048;
inline constexpr size_t kMinRecordSize = 12;
inline constexpr size_t kMaxFrameSize = kFrameHeaderSize + kMaxRecordSize;

struct Frame {
    FrameKind kind = FrameKind::Send;
    uint32_t window = 0;
    uint32_t message = 0;
    uint32_t wParam = 0;
    uint32_t lParam = 0;
    uint32_t result = 0; // reply: the answer's low 32 bits
    uint32_t status = 0; // reply: 0, or the Win32 error of the request
    std::vector<uint8_t> record; // WM_DEVICECHANGE's record, else empty
};

// The frame's bytes: header then record.
std::vector<uint8_t> EncodeFrame(const Frame& frame);

// A request (send, post or foreground) as a receiver accepts it; nothing for
// anything else.
std::optional<Frame> DecodeRequest(const uint8_t* data, size_t size);

// A reply as a sender accepts it; nothing for anything else.
std::optional<Frame> DecodeReply(const uint8_t* data, size_t size);

} // namespace Qvt::Messages
