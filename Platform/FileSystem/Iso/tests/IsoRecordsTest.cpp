// The names and times a directory record turns into: tables of the cases the
// images of the oracle tests do not reach (versions in Joliet names, pairs of
// UTF-16 surrogates, names no path can hold, dates out of range).
#include <gtest/gtest.h>

#include <string>

#include "Platform/FileSystem/Iso/IsoRecords.h"
#include "Platform/FileSystem/Iso/tests/IsoForge.h"

namespace Qvt {
namespace {

std::span<const uint8_t> Bytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(IsoRecordsTest, JolietNames)
{
    struct Case {
        std::string identifier;
        std::string name;
    };
    const Case cases[] = {
        {test::ForgeUcs2("报告.txt"), "报告.txt"},
        {test::ForgeUcs2("表;1"), "表"},                // a version is dropped
        {test::ForgeUcs2("a;b"), "a;b"},                // what follows is no version
        {test::ForgeUcs2("no.ext."), "no.ext."},        // Joliet keeps its dots
        {std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80"}, // a surrogate pair
        {std::string("\xD8\x3D\x00\x41", 4), "\xEF\xBF\xBD" "A"}, // an unpaired one
        {test::ForgeUcs2("a/b"), ""},
        {std::string("\x00\x61\x00\x00", 4), ""},
        {test::ForgeUcs2(".."), ""},
        {std::string("\x00\x61\x00", 3), ""}, // odd length
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fs::Iso::JolietName(Bytes(c.identifier)), c.name) << c.name;
}

TEST(IsoRecordsTest, PrimaryNames)
{
    struct Case {
        std::string identifier;
        bool folder;
        std::string name;
    };
    const Case cases[] = {
        {"README.TXT;1", false, "README.TXT"},
        {"MAKEFILE.;1", false, "MAKEFILE"}, // no extension: the dot goes too
        {"MAKEFILE.", false, "MAKEFILE"},
        {"A.B.C;12", false, "A.B.C"},
        {"DIR.X", true, "DIR.X"},
        {"\xB1\xED.TXT;1", false, "表.TXT"}, // code page 936 beyond d-characters
        {".", false, ""},
        {"A/B;1", false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fs::Iso::PrimaryName(Bytes(c.identifier), c.folder), c.name) << c.identifier;
}

TEST(IsoRecordsTest, RecordingTimesTakeTheirOffsetFromGmt)
{
    struct Case {
        std::array<uint8_t, 7> bytes;
        int64_t seconds;
    };
    const Case cases[] = {
        {test::kForgeDate, test::kForgeTime},                     // 20:00 at +08:00
        {{124, 3, 1, 7, 0, 0, uint8_t(-20)}, test::kForgeTime},   // 07:00 at -05:00
        {{70, 1, 1, 0, 0, 0, 0}, 0},
        {{0, 1, 1, 0, 0, 0, 0}, -2208988800},                     // 1900
        {{255, 12, 31, 23, 59, 59, 0}, 5869583999},               // 2155, the last year
        {{124, 0, 1, 0, 0, 0, 0}, 0},                             // no month: no time
        {{124, 13, 1, 0, 0, 0, 0}, 0},
        {{124, 3, 0, 0, 0, 0, 0}, 0},
        {{124, 3, 1, 24, 0, 0, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fs::Iso::RecordingTime(c.bytes.data()).seconds, c.seconds) << int(c.bytes[0]);
}

} // namespace
} // namespace Qvt
