#include "QvtCoreDLL/IsoBuilder/IsoJoliet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QvtCoreDLL/IsoBuilder/tests/IsoTestSupport.h"

namespace Qvt {
namespace {

using test::Cp936;

TEST(IsoPairUnit, CharactersPairsAndLoneLeadBytes)
{
    struct Case {
        std::string bytes;
        size_t position;
        char16_t unit;
    };
    // Expected units from Python's gbk codec, and the euro sign of 0x80.
    const Case cases[] = {
        {"a", 0, u'a'},
        {"\x81\x5C", 0, 0x4E57},          // 乗
        {"\x81\x5C", 1, u'\\'},           // its second byte alone
        {"\xD6\xD0", 1, u'?'},            // a lead byte ends the name
        {"\xD6\xD0\xCE\xC4", 1, 0x5F62},  // 中文: D0 CE forms 形
        {"\xD6\xD0\xCE\xC4", 2, 0x6587},  // 文
        {"\x80", 0, 0x20AC},
        {"\xFF", 0, u'?'},
        {"\x81\x20", 0, u'?'},            // a lead byte that forms nothing
        {"\x81\x7F", 0, u'?'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " in " << testing::PrintToString(c.bytes));
        EXPECT_EQ(static_cast<unsigned>(IsoPairUnit(c.bytes, c.position)), static_cast<unsigned>(c.unit));
    }
}

std::vector<uint8_t> Identifier(const std::string& name)
{
    uint8_t out[2 * kIsoJolietNameMax];
    const size_t bytes = IsoJolietIdentifier(name, out);
    EXPECT_EQ(bytes, IsoJolietNameBytes(name));
    return {out, out + bytes};
}

TEST(IsoJolietIdentifier, BigEndianUnitsCutAtSixtyFour)
{
    EXPECT_EQ(Identifier(Cp936("中文a")), (std::vector<uint8_t>{0x4E, 0x2D, 0x65, 0x87, 0x00, 'a'}));
    EXPECT_EQ(Identifier(Cp936("乗.txt")),
              (std::vector<uint8_t>{0x4E, 0x57, 0, '.', 0, 't', 0, 'x', 0, 't'}));
    // 70 characters keep 64, counted in characters whatever their bytes.
    EXPECT_EQ(Identifier(std::string(70, 'a')).size(), 128u);
    std::string chinese;
    for (int i = 0; i < 70; ++i)
        chinese += "字";
    const std::vector<uint8_t> cut = Identifier(Cp936(chinese));
    ASSERT_EQ(cut.size(), 128u);
    EXPECT_EQ(cut[126], 0x5B);
    EXPECT_EQ(cut[127], 0x57);
}

int Sign(int value)
{
    return (value > 0) - (value < 0);
}

TEST(IsoJolietCompareNames, PairUnitsAtEveryBytePosition)
{
    struct Case {
        const char* a; // UTF-8
        const char* b;
        int sign;
    };
    const Case cases[] = {
        // 埃 (B0 A3, U+57C3) before 阿 (B0 A2, U+963F): the trail bytes
        // differ, and the characters decide, not the bytes.
        {"埃", "阿", -1},
        // At the second byte, D0 CE (形, U+5F62) meets D0 78 (U+8873): the
        // pair across the character boundary decides, so 中文 comes first,
        // where bytes or characters would put 中x first.
        {"中文", "中x", -1},
        {"abc", "abd", -1},
        {"ab", "abc", -1},             // a name that ends first
        {"a;", "a!", -1},              // ";" before every other byte
        {"a;1", "a;2", 0},             // two ";" end the comparison
        {"B", "a", -1},
        {"a", "中", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Sign(IsoJolietCompareNames(Cp936(c.a), Cp936(c.b))), c.sign);
        EXPECT_EQ(Sign(IsoJolietCompareNames(Cp936(c.b), Cp936(c.a))), -c.sign);
    }
}

TEST(IsoToUcs2, FixedFieldsHoldHalfTheirBytesInCharacters)
{
    // A 32-byte field: at most 16 characters.
    uint8_t field[32];
    IsoToUcs2(field, sizeof(field), Cp936("光盘CDROM0123456789abc").c_str());
    std::vector<uint8_t> expected = {0x51, 0x49, 0x76, 0xD8}; // 光 盘
    for (char c : std::string("CDROM0123456789"))
        expected.insert(expected.end(), {0, static_cast<uint8_t>(c)});
    EXPECT_EQ(std::vector<uint8_t>(field, field + 32), std::vector<uint8_t>(expected.begin(), expected.begin() + 32));

    // In place: the field's own text up to its first NUL, then zeros.
    uint8_t small[8] = {'a', 'b', 0, 'x', 'x', 'x', 'x', 'x'};
    IsoToUcs2(small, sizeof(small), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(small, small + 8), (std::vector<uint8_t>{0, 'a', 0, 'b', 0, 0, 0, 0}));

    // A 37-byte field of spaces ends with half a space.
    uint8_t odd[37];
    std::fill(std::begin(odd), std::end(odd), ' ');
    IsoToUcs2(odd, sizeof(odd), nullptr);
    for (size_t i = 0; i < 36; i += 2) {
        EXPECT_EQ(odd[i], 0);
        EXPECT_EQ(odd[i + 1], ' ');
    }
    EXPECT_EQ(odd[36], 0);

    // A text cut inside a character ends in U+003F.
    uint8_t cut[4] = {'a', 0xD6, 0, 0};
    IsoToUcs2(cut, sizeof(cut), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(cut, cut + 4), (std::vector<uint8_t>{0, 'a', 0, '?'}));
}

} // namespace
} // namespace Qvt
