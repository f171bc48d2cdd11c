// Whole images against bytes put together here, field by field, from the
// tables of the image format: the empty image whole, and the descriptors of a
// small tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QvtCoreDLL/IsoBuilder/tests/IsoImageSupport.h"

namespace Qvt {
namespace {

using Bytes = std::vector<uint8_t>;

// An image being put together by hand.
class Golden {
public:
    explicit Golden(uint32_t sectors) : mBytes(size_t{sectors} * 2048) {}

    void Put(uint32_t sector, uint32_t offset, const Bytes& bytes)
    {
        std::memcpy(&mBytes[size_t{sector} * 2048 + offset], bytes.data(), bytes.size());
    }
    void Text(uint32_t sector, uint32_t offset, const std::string& text, uint32_t width)
    {
        Bytes field(width, ' ');
        std::memcpy(field.data(), text.data(), text.size());
        Put(sector, offset, field);
    }
    const Bytes& Image() const { return mBytes; }

private:
    Bytes mBytes;
};

Bytes Both16(uint16_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 8), uint8_t(v)};
}
Bytes Both32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24),
            uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
Bytes Le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
Bytes Be32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// UCS-2 big-endian of an ASCII text.
Bytes Ucs2(const std::string& text)
{
    Bytes bytes;
    for (char c : text) {
        bytes.push_back(0);
        bytes.push_back(static_cast<uint8_t>(c));
    }
    return bytes;
}

// 2024-03-01 12:00:00 UTC seen at UTC+08:00.
const Bytes kRecordDate = {124, 3, 1, 20, 0, 0, 32};
const std::string kDescriptorDate = "2024030120000000";

// A directory record with a one-byte identifier ("." 0x00, ".." 0x01).
Bytes DotRecord(uint32_t extent, uint8_t identifier)
{
    return Cat({{34, 0}, Both32(extent), Both32(2048), kRecordDate, {2, 0, 0}, Both16(1), {1, identifier}});
}

struct Hierarchy {
    uint32_t pathTableSize;
    uint32_t lTable;
    uint32_t mTable;
    uint32_t root;
};

// The primary descriptor of the tables, or the Joliet one with its fields
// in UCS-2.
void PutDescriptor(Golden& golden, uint32_t sector, bool joliet, uint32_t volumeSpace, const std::string& volume,
                   const Hierarchy& h)
{
    golden.Put(sector, 0, Cat({{uint8_t(joliet ? 2 : 1)}, {'C', 'D', '0', '0', '1'}, {1}}));
    const auto text = [&](uint32_t offset, const std::string& value, uint32_t width) {
        if (!joliet) {
            golden.Text(sector, offset, value, width);
            return;
        }
        std::string padded = value;
        padded.resize(width, ' ');
        Bytes units = Ucs2(padded);
        units.resize(width);
        golden.Put(sector, offset, units);
    };
    text(8, "Win32", 32);
    text(40, volume, 32);
    golden.Put(sector, 80, Both32(volumeSpace));
    if (joliet)
        golden.Put(sector, 88, {'%', '/', 'E'});
    golden.Put(sector, 120, Both16(1));
    golden.Put(sector, 124, Both16(1));
    golden.Put(sector, 128, Both16(2048));
    golden.Put(sector, 132, Both32(h.pathTableSize));
    golden.Put(sector, 140, Le32(h.lTable));
    golden.Put(sector, 148, Be32(h.mTable));
    golden.Put(sector, 156, DotRecord(h.root, 0));
    for (uint32_t offset : {190u, 318u, 446u, 574u})
        text(offset, "", 128);
    for (uint32_t offset : {702u, 739u, 776u})
        text(offset, "", 37);
    const Bytes date = Cat({Bytes(kDescriptorDate.begin(), kDescriptorDate.end()), {32}});
    golden.Put(sector, 813, date);
    golden.Put(sector, 830, date);
    golden.Text(sector, 847, "0000000000000000", 16);
    golden.Put(sector, 864, date);
    golden.Put(sector, 881, {1});
    golden.Text(sector, 883, "", 512);
}

class IsoImageGoldenTest : public test::IsoImageTest {
protected:
    IsoImageGoldenTest() { UseZone(8); }
};

// Thirty sectors of tables, then 150 of padding: no file data follows the
// last directory.
TEST_F(IsoImageGoldenTest, TheEmptyImageIsThirtySectorsOfTheTablesAndThePadding)
{
    Build([] {});
    ASSERT_EQ(IsoGetTotalSectors(), 180u);

    Golden golden(180);
    PutDescriptor(golden, 16, false, 180, "CDROM", {10, 20, 22, 28});
    PutDescriptor(golden, 17, true, 180, "CDROM", {10, 24, 26, 29});
    golden.Put(18, 0, {255, 'C', 'D', '0', '0', '1', 1});
    // Each path table: the root alone (number 1, its own parent).
    golden.Put(20, 0, Cat({{1, 0}, Le32(28), {1, 0}, {0, 0}}));
    golden.Put(22, 0, Cat({{1, 0}, Be32(28), {0, 1}, {0, 0}}));
    golden.Put(24, 0, Cat({{1, 0}, Le32(29), {1, 0}, {0, 0}}));
    golden.Put(26, 0, Cat({{1, 0}, Be32(29), {0, 1}, {0, 0}}));
    golden.Put(28, 0, Cat({DotRecord(28, 0), DotRecord(28, 1)}));
    golden.Put(29, 0, Cat({DotRecord(29, 0), DotRecord(29, 1)}));
    EXPECT_EQ(sink.image, golden.Image());

    // Part by part: 16 single sectors, the descriptors, the version block, a
    // write per table, per directory, and the padding a sector at a time.
    std::vector<uint32_t> writes(20, 2048);
    writes.insert(writes.end(), {4096, 4096, 4096, 4096, 2048, 2048});
    writes.insert(writes.end(), 150, 2048);
    EXPECT_EQ(sink.writes, writes);
}

TEST_F(IsoImageGoldenTest, DescriptorsOfASmallTree)
{
    files.AddFile("/src/readme.txt", 100);
    files.AddFile("/src/docs/a.doc", 5000);
    // 17 Chinese characters: 34 bytes, cut to 16 whole characters.
    const std::string volumeName = "我的光盘数据备份二〇二四年三月一日档";
    Build(
        [] {
            IsoAddPath("\\readme.txt", "/src/readme.txt");
            IsoAddPath("\\docs\\a.doc", "/src/docs/a.doc");
        },
        volumeName);
    EXPECT_EQ(IsoGetTotalSectors(), 36u);

    const uint8_t* primary = &sink.image[16 * 2048];
    const uint8_t* joliet = &sink.image[17 * 2048];
    const auto field = [](const uint8_t* d, size_t offset, size_t width) {
        return Bytes(d + offset, d + offset + width);
    };

    // The layout: root and DOCS in each hierarchy, one file sector each of
    // them before the data: 20 descriptors, 2 + 2 + 2 + 2 table sectors.
    EXPECT_EQ(field(primary, 80, 8), Both32(IsoGetTotalSectors()));
    EXPECT_EQ(field(primary, 132, 8), Both32(10 + 8 + 4));
    EXPECT_EQ(field(primary, 140, 4), Le32(20));
    EXPECT_EQ(field(primary, 144, 4), Le32(0));
    EXPECT_EQ(field(primary, 148, 4), Be32(22));
    EXPECT_EQ(field(primary, 152, 4), Be32(0));
    EXPECT_EQ(field(joliet, 132, 8), Both32(10 + 8 + 8));
    EXPECT_EQ(field(joliet, 140, 4), Le32(24));
    EXPECT_EQ(field(joliet, 148, 4), Be32(26));
    EXPECT_EQ(field(primary, 156, 34), DotRecord(28, 0));
    EXPECT_EQ(field(joliet, 156, 34), DotRecord(30, 0));

    // The volume identifier: 32 bytes of code page 936 in the primary, its
    // first 16 characters in UCS-2 in the Joliet descriptor.
    const std::string cp936 = test::Cp936(volumeName);
    EXPECT_EQ(field(primary, 40, 32), Bytes(cp936.begin(), cp936.begin() + 32));
    EXPECT_EQ(volume.jolietVolumeIdentifier, "我的光盘数据备份二〇二四年三月一");
    EXPECT_EQ(field(joliet, 8, 32), Cat({Ucs2("Win32"), Ucs2(std::string(11, ' '))}));
    EXPECT_EQ(field(joliet, 88, 32), Cat({{'%', '/', 'E'}, Bytes(29, 0)}));
    // A 37-byte field of spaces: 18 units and half of the 19th.
    EXPECT_EQ(field(joliet, 702, 37), Cat({Ucs2(std::string(18, ' ')), {0}}));
    EXPECT_EQ(field(joliet, 574, 128), Ucs2(std::string(64, ' ')));
    // Dates: the same in both, the expiration field all zeros.
    const Bytes date = Cat({Bytes(kDescriptorDate.begin(), kDescriptorDate.end()), {32}});
    for (const uint8_t* d : {primary, joliet}) {
        EXPECT_EQ(field(d, 813, 17), date);
        EXPECT_EQ(field(d, 830, 17), date);
        EXPECT_EQ(field(d, 847, 17), Cat({Bytes(16, '0'), {0}}));
        EXPECT_EQ(field(d, 864, 17), date);
        EXPECT_EQ(d[881], 1);
        EXPECT_EQ(field(d, 883, 512), Bytes(512, ' '));
        EXPECT_EQ(field(d, 1395, 2048 - 1395), Bytes(2048 - 1395, 0));
    }
    // Only the fields the Joliet descriptor changes differ.
    Bytes converted(joliet, joliet + 2048);
    Bytes expected(primary, primary + 2048);
    expected[0] = 2;
    for (const auto& [offset, width] : std::vector<std::pair<size_t, size_t>>{
             {8, 32}, {40, 32}, {88, 32}, {132, 24}, {156, 34}, {190, 128}, {318, 128}, {446, 128},
             {574, 128}, {702, 37}, {739, 37}, {776, 37}})
        std::memcpy(&expected[offset], &converted[offset], width);
    EXPECT_EQ(converted, expected);
}

TEST_F(IsoImageGoldenTest, TheVolumeIdentifierCutKeepsWholeCharacters)
{
    struct Case {
        std::string identifier;
        size_t keptBytes;   // of the code page 936 text
        std::string joliet; // what the Joliet field shows
    };
    const Case cases[] = {
        {"CDROM", 5, "CDROM"},
        {"", 0, ""},
        {std::string(40, 'x'), 32, std::string(16, 'x')},
        {"我的光盘", 8, "我的光盘"},
        // One ASCII byte, then 20 characters: the 16th would straddle byte 32.
        {"a二〇二四年三月一日档案我的光盘数据备份", 31, "a二〇二四年三月一日档案我的光盘"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        IsoBuilderFree();
        sink = {};
        Build([] {}, c.identifier);
        const std::string cp936 = test::Cp936(c.identifier);
        Bytes expected(cp936.begin(), cp936.begin() + c.keptBytes);
        expected.resize(32, ' ');
        EXPECT_EQ(Bytes(&sink.image[16 * 2048 + 40], &sink.image[16 * 2048 + 72]), expected);
        EXPECT_EQ(volume.jolietVolumeIdentifier, c.joliet);
    }
}

TEST_F(IsoImageGoldenTest, DatesCarryTheZoneOffset)
{
    // 1 January 05:00 at UTC+08:00 is 31 December 21:00 UTC the year before.
    const int64_t newYear = 1704056400; // 2024-01-01 05:00 +08:00
    seams = test::IsoTestSeams(files, newYear);
    seams.localTime = test::IsoFixedZone(8);
    files.AddFile("/f.txt", 1, newYear);
    Build([] { IsoAddPath("\\f.txt", "/f.txt"); });
    EXPECT_EQ(volume.creationDate, "2024010105000000");
    EXPECT_EQ(volume.creationOffset, 32);
    const test::IsoReadRecord& file = test::IsoFind(volume.iso, "/F.TXT;1");
    EXPECT_EQ(Bytes(file.date, file.date + 7), (Bytes{124, 1, 1, 5, 0, 0, 32}));
}

} // namespace
} // namespace Qvt
