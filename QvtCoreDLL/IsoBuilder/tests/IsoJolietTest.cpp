#include "QvtCoreDLL/IsoBuilder/IsoJoliet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QvtCoreDLL/IsoBuilder/tests/IsoTestSupport.h"

namespace Qvt {
namespace {

using test::Cp936;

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
    // Joliet names hold no ";": it becomes "_".
    EXPECT_EQ(Identifier(Cp936("报告;1")), (std::vector<uint8_t>{0x62, 0xA5, 0x54, 0x4A, 0, '_', 0, '1'}));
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

TEST(IsoJolietCompareNames, UnitsOfTheIdentifiers)
{
    struct Case {
        std::string a; // code page 936
        std::string b;
        int sign;
    };
    std::string long70(70, 'a');
    std::string long65 = long70.substr(0, 65);
    const Case cases[] = {
        // 埃 (B0 A3, U+57C3) before 阿 (B0 A2, U+963F): the characters
        // decide, not the bytes.
        {Cp936("埃"), Cp936("阿"), -1},
        // After 中 (D6 D0) comes x or 文: the units 0078 and 6587 decide,
        // never the pair D0 78 or D0 CE across the character boundary.
        {Cp936("中x"), Cp936("中文"), -1},
        {Cp936("文A|empt档案"), Cp936("文档"), -1},
        {"abc", "abd", -1},
        {"ab", "abc", -1}, // a name that ends first
        {"a;", "a!", 1},   // ";" is "_" (U+005F) in the identifier
        {"a;1", "a;2", -1},
        {"a;b", "a_b", 0}, // one identifier: the same name twice
        {"B", "a", -1},
        {"a", Cp936("中"), -1},
        {"\x80", "\x81\x40", -1},        // U+20AC before 丂 (U+4E02)
        {"\xFF", "@", -1},                 // no character: U+003F
        {"\x81\x20", "\x81" "A", -1},    // a lead byte forming nothing: U+003F
        {long70, long65, 0},               // both identifiers stop at 64 units
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
        EXPECT_EQ(Sign(IsoJolietCompareNames(c.a, c.b)), c.sign);
        EXPECT_EQ(Sign(IsoJolietCompareNames(c.b, c.a)), -c.sign);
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
