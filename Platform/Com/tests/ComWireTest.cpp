/*
 * Checks the wire codec. Values written by CWireWriter decode to the same values through
 * DecodeWireFrame and CWireReader. Malformed strings, leftover bytes, a wrong version or a wrong
 * size field are refused.
 */
#include <gtest/gtest.h>

#include "Platform/Com/ComWire.h"

namespace Qvt::Com {
namespace {

TEST(ComWireTest, ArgumentsReadBackAsWritten)
{
    const GUID guid{0x8E5D42BA, 0x1D64, 0x4BC3, {0x9E, 0x00, 0xA6, 0xB2, 0xEF, 0xB4, 0x1A, 0x64}};
    CWireWriter writer;
    writer.U8(7);
    writer.I32(-99909);
    writer.Guid(guid);
    // Two CJK characters and a surrogate pair, so the round trip covers non-ASCII text and paired
    // UTF-16 units.
    writer.String(u"镜像\xD83D\xDD11");
    const std::vector<uint8_t> frame = writer.Frame({12, Win32::E_FAIL});
    // Little-endian header with its magic and sizes.
    EXPECT_EQ(frame[0], 'Q');
    EXPECT_EQ(frame[3], 'M');
    EXPECT_EQ(frame[6], 12);
    // Byte 12 is the low byte of the payload size, which fits in one byte here.
    EXPECT_EQ(frame[12], frame.size() - kWireHeaderSize);
    std::span<const uint8_t> payload;
    const std::optional<SWireHeader> header = DecodeWireFrame(frame, payload);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->method, 12);
    EXPECT_EQ(header->status, Win32::E_FAIL);
    CWireReader reader(payload);
    EXPECT_EQ(reader.U8(), 7);
    EXPECT_EQ(reader.I32(), -99909);
    EXPECT_EQ(reader.Guid(), guid);
    EXPECT_EQ(reader.String(), u"镜像\xD83D\xDD11");
    EXPECT_TRUE(reader.Finish());
}

TEST(ComWireTest, ReadersRefuseWhatBreaksTheProtocol)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
    };
    // Builds a string as the writer lays it out: a little-endian 32-bit count of UTF-16 units,
    // then the units. The count can be set to disagree with the body.
    const auto text = [](uint32_t units, std::vector<uint16_t> body) {
        std::vector<uint8_t> bytes{static_cast<uint8_t>(units), static_cast<uint8_t>(units >> 8),
                                   static_cast<uint8_t>(units >> 16), static_cast<uint8_t>(units >> 24)};
        for (uint16_t unit : body) {
            bytes.push_back(static_cast<uint8_t>(unit));
            bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
        return bytes;
    };
    const Case cases[] = {
        {"length past the end", text(3, {'a', 'b'})},
        {"lone high surrogate", text(1, {0xD800})},
        {"lone low surrogate", text(2, {'a', 0xDC00})},
        {"over 32 KiB", text(kMaxWireStringBytes / 2 + 1, std::vector<uint16_t>(kMaxWireStringBytes / 2 + 1, 'a'))},
        {"truncated length", {1, 0}},
    };
    for (const Case& c : cases) {
        CWireReader reader(c.payload);
        reader.String();
        EXPECT_FALSE(reader.Finish()) << c.name;
    }
    // Bytes left over fail too.
    const std::vector<uint8_t> extra = text(1, {'a', 'b'});
    CWireReader reader(extra);
    EXPECT_EQ(reader.String(), u"a");
    EXPECT_FALSE(reader.Finish());

    std::vector<uint8_t> frame = CWireWriter().Frame({1, 0});
    std::span<const uint8_t> payload;
    // Byte 4 holds the version. 1 is what the writer emits, so 2 is refused.
    frame[4] = 2; // version
    EXPECT_FALSE(DecodeWireFrame(frame, payload));
    frame[4] = 1;
    frame.push_back(0); // size field no longer matches
    EXPECT_FALSE(DecodeWireFrame(frame, payload));
}

} // namespace
} // namespace Qvt::Com
