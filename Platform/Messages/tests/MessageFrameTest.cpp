// The frame codec: what a receiver and a sender accept from the other side.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Base/Win32Error.h"
#include "Platform/Messages/MessageFrame.h"
#include "Platform/Messages/MessageTypes.h"

namespace Qvt::Messages {
namespace {

// Builds a valid Post request for the receiver cases: a 20-byte DEV_BROADCAST_VOLUME for a media
// arrival on the unit at bit 4 of the mask, carried as the frame's record on WM_DEVICECHANGE with
// lParam left 0.
Frame VolumeNotice()
{
    Win32::DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = Win32::DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 1u << 4;
    volume.dbcv_flags = Win32::DBTF_MEDIA;
    Frame frame;
    frame.kind = FrameKind::Post;
    frame.window = 0x10002;
    frame.message = Win32::WM_DEVICECHANGE;
    frame.wParam = static_cast<uint32_t>(Win32::DBT_DEVICEARRIVAL);
    frame.record.resize(sizeof volume);
    std::memcpy(frame.record.data(), &volume, sizeof volume);
    return frame;
}

TEST(MessageFrame, HeaderLayoutIsLittleEndianAtFixedOffsets)
{
    Frame frame;
    frame.kind = FrameKind::Send;
    frame.window = 0x00010203;
    frame.message = 0xC004;
    frame.wParam = 0x10001;
    frame.lParam = 0xFFFFFFFF;
    const std::vector<uint8_t> bytes = EncodeFrame(frame);
    // Multi-byte fields are written low byte first, so window 0x00010203 lands as 03 02 01 00 at
    // offsets 4 to 7 and message 0xC004 as 04 C0 at offset 8; the header is 32 bytes, and result,
    // status and payload size stay zero without a record.
    const std::vector<uint8_t> expected = {
        1,    1,    0,    0,    0x03, 0x02, 0x01, 0x00, 0x04, 0xC0, 0, 0, 0x01, 0x00, 0x01, 0x00,
        0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,    0, 0, 0,    0,    0,    0};
    EXPECT_EQ(bytes, expected);
}

TEST(MessageFrame, RequestsAndRepliesRoundTrip)
{
    // The three requests cover a record, a Foreground frame that carries only a window, and a Send
    // whose lParam has its top bit set, so the high bit survives the round trip; the braces list
    // kind, window, message, wParam, lParam, result, status, record.
    for (const Frame& frame : {VolumeNotice(), Frame{FrameKind::Foreground, 0x10000, 0, 0, 0, 0, 0, {}},
                               Frame{FrameKind::Send, 0xFFFFFFFF, 0x8100, 0, 0x80000000u, 0, 0, {}}}) {
        const std::vector<uint8_t> bytes = EncodeFrame(frame);
        const std::optional<Frame> decoded = DecodeRequest(bytes.data(), bytes.size());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->kind, frame.kind);
        EXPECT_EQ(decoded->window, frame.window);
        EXPECT_EQ(decoded->message, frame.message);
        EXPECT_EQ(decoded->wParam, frame.wParam);
        EXPECT_EQ(decoded->lParam, frame.lParam);
        EXPECT_EQ(decoded->record, frame.record);
        // Requests and replies are told apart by kind, so each decoder refuses the other's frames.
        EXPECT_FALSE(DecodeReply(bytes.data(), bytes.size()));
    }
    const Frame reply{FrameKind::Reply, 0, 0, 0, 0, 0x424D5144, 0, {}};
    const std::vector<uint8_t> bytes = EncodeFrame(reply);
    const std::optional<Frame> decoded = DecodeReply(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->result, 0x424D5144u);
    EXPECT_FALSE(DecodeRequest(bytes.data(), bytes.size()));
}

// Each case spoils one thing of a good frame; none may pass.
TEST(MessageFrame, ReceiverRefusesWhatTheProtocolDoesNotAllow)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    // The offsets follow the header: version at 0, kind at 1, window at 4, message at 8, lParam at
    // 16, result at 20, status at 24, payload size at 28, and the record's own size field at 32;
    // 19 and 21 bracket the 20-byte record, and 0x18 changes WM_DEVICECHANGE's low byte into
    // another message.
    const Case cases[] = {
        {"another version", [](auto& b) { b[0] = 2; }},
        {"unknown kind", [](auto& b) { b[1] = 9; }},
        {"a reply", [](auto& b) { b[1] = 4; }},
        {"reserved bytes set", [](auto& b) { b[3] = 1; }},
        {"window 0", [](auto& b) { std::memset(&b[4], 0, 4); }},
        {"a result in a request", [](auto& b) { b[20] = 1; }},
        {"a status in a request", [](auto& b) { b[24] = 5; }},
        {"record on another message", [](auto& b) { b[8] = 0x18; }},
        {"lParam beside a record", [](auto& b) { b[16] = 1; }},
        {"payload size too large", [](auto& b) { b[28] = 21; }},
        {"payload size too small", [](auto& b) { b[28] = 19; }},
        {"record size field too small", [](auto& b) { b[32] = 19; }},
        {"truncated header", [](auto& b) { b.resize(31); }},
        {"record shorter than a header",
         [](auto& b) {
             b.resize(32 + 8);
             b[28] = 8;
             b[32] = 8;
         }},
        {"oversize record",
         [](auto& b) {
             b.resize(32 + kMaxRecordSize + 4);
             const uint32_t size = kMaxRecordSize + 4;
             std::memcpy(&b[28], &size, 4);
             std::memcpy(&b[32], &size, 4);
         }},
        {"foreground with a message",
         [](auto& b) {
             b[1] = 3;
             b.resize(32);
             std::memset(&b[28], 0, 4);
         }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = EncodeFrame(VolumeNotice());
        // Checking the unspoiled frame first shows that each refusal comes from the one spoiled
        // field.
        ASSERT_TRUE(DecodeRequest(bytes.data(), bytes.size()));
        c.spoil(bytes);
        EXPECT_FALSE(DecodeRequest(bytes.data(), bytes.size())) << c.what;
    }
}

TEST(MessageFrame, SenderAcceptsOnlyTheReplyStatusesOfTheProtocol)
{
    // A reply is accepted with status 0 and any result, or with one of three error statuses and
    // result 0; any other error, or an error beside a result, is refused.
    const struct {
        uint32_t status;
        uint32_t result;
        bool accepted;
    } cases[] = {
        {0, 7, true},
        {Win32::ERROR_ACCESS_DENIED, 0, true},
        {Win32::ERROR_INVALID_WINDOW_HANDLE, 0, true},
        {Win32::ERROR_NOT_ENOUGH_QUOTA, 0, true},
        {Win32::ERROR_INVALID_PARAMETER, 0, false},
        {Win32::ERROR_ACCESS_DENIED, 1, false},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = EncodeFrame(Frame{FrameKind::Reply, 0, 0, 0, 0, c.result, c.status, {}});
        EXPECT_EQ(DecodeReply(bytes.data(), bytes.size()).has_value(), c.accepted) << c.status;
    }
    // A reply addresses no window, so a nonzero window field is refused as well.
    std::vector<uint8_t> withWindow = EncodeFrame(Frame{FrameKind::Reply, 0x10000, 0, 0, 0, 0, 0, {}});
    EXPECT_FALSE(DecodeReply(withWindow.data(), withWindow.size()));
}

} // namespace
} // namespace Qvt::Messages
