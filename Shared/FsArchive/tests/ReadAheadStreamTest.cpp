// The archive read ahead: any read answers what the file itself would
// (bytes, count, zeros past the end, the position after), small reads in a
// row cost one read of the file per piece, and a failed read of the file is
// the stream's.
#include <gtest/gtest.h>

#include <vector>

#include "Shared/FsArchive/ReadAheadStream.h"
#include "Shared/FsArchive/tests/ArchiveTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::CMemoryStream;
// The file built below is two pieces plus 1000 bytes long, so the listed reads cross a piece
// boundary, run into the short last piece and pass the end.
constexpr uint32_t kPiece = CReadAheadStream::kPieceSize;

std::vector<uint8_t> FileBytes()
{
    // The pattern i * 7 + i / 251 does not simply repeat every 256 bytes, so a byte served from
    // the wrong offset shows up as a mismatch.
    std::vector<uint8_t> bytes(2 * kPiece + 1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

TEST(ReadAheadStream, AnswersEveryReadAsTheFileDoes)
{
    const struct {
        const char* name;
        uint64_t position;
        uint32_t count;
    } reads[] = {
        {"the start", 0, 512},
        {"on from there", 512, 1000},
        {"back inside the piece", 100, 50},
        {"across the piece's end", kPiece - 10, 30},
        {"a piece's size, straight through", 5, kPiece},
        {"into the end", 2 * kPiece + 900, 300},
        {"past the end", 2 * kPiece + 2000, 16},
        {"back before the piece held", 1000, 64},
        {"nothing", 77, 0},
    };
    CMemoryStream file(FileBytes());
    CMemoryStream direct(FileBytes());
    CReadAheadStream ahead(file);
    EXPECT_EQ(ahead.GetHighWater(), file.GetHighWater());
    for (const auto& r : reads) {
        SCOPED_TRACE(r.name);
        // Each buffer is one byte longer than the read and filled with 0xAA, so a stream that
        // writes past `count` differs from the other.
        std::vector<uint8_t> got(r.count + 1, 0xAA);
        std::vector<uint8_t> expected(r.count + 1, 0xAA);
        // Both counts start at 99, so a stream that never sets its count disagrees with one that
        // does.
        uint32_t movedGot = 99;
        uint32_t movedExpected = 99;
        // Both streams are positioned before every read because the entries jump back and forth,
        // including back before the piece the read ahead holds.
        ahead.SetPosition(r.position);
        direct.SetPosition(r.position);
        ASSERT_TRUE(ahead.Read(r.count, got.data(), movedGot).IsntError());
        ASSERT_TRUE(direct.Read(r.count, expected.data(), movedExpected).IsntError());
        EXPECT_EQ(movedGot, movedExpected);
        EXPECT_EQ(got, expected);
        // The position advances by the whole count, even where `moved` is shorter. For example,
        // "past the end" ends at 2 * kPiece + 2016.
        EXPECT_EQ(ahead.GetPosition(), r.position + r.count);
    }
}

TEST(ReadAheadStream, SmallReadsInARowReadTheFileOncePerPiece)
{
    CMemoryStream file(FileBytes());
    CReadAheadStream ahead(file);
    std::vector<uint8_t> buffer(1500);
    uint32_t moved = 0;
    // `at` only counts the reads; each one continues from where the previous read left the stream.
    // The reads cover the two full pieces and the 1000-byte tail.
    for (uint64_t at = 0; at + buffer.size() <= file.bytes.size(); at += buffer.size())
        ASSERT_TRUE(ahead.Read(static_cast<uint32_t>(buffer.size()), buffer.data(), moved).IsntError());
    // Three transfers, one for each of the three pieces the reads touch.
    EXPECT_EQ(file.transfers.size(), 3u);
}

TEST(ReadAheadStream, AFailedReadOfTheFileIsTheStreams)
{
    CMemoryStream file(FileBytes());
    // The memory file fails the read at this offset. The stream must pass on that exact error
    // pair, report 0 bytes moved and keep its position at 4096.
    file.failReadAt = 4096;
    CReadAheadStream ahead(file);
    ahead.SetPosition(4096);
    std::vector<uint8_t> buffer(100);
    uint32_t moved = 0;
    EXPECT_EQ(ahead.Read(100, buffer.data(), moved), CErrorState(eQvtError_FileRead, 23));
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(ahead.GetPosition(), 4096u);
}

} // namespace
} // namespace Qvt
