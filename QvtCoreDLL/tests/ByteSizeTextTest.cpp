// QvtFormatByteSize: the documented examples and each rule's bound (one
// below, at, one above), whose texts come from a Python model of the rules
// (single-precision value, printf rounding); then the locale and the
// caller's buffer.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/tests/CoreTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace {

using Qvt::Core::QvtFormatByteSize;

struct SSizeCase {
    uint64_t bytes;
    const char* text;
};

const SSizeCase kSizeCases[] = {
    // The examples the texts were always known by.
    {1536, "2 KB"},
    {1048575, "1024 KB"},
    {1048576, "1.00 MB"},
    {1500000, "1.44 MB"},
    {10485761, "10.0 MB"},
    {300000000, "287 MB"},
    {1073741825, "1.00 GB"},
    {5000000000, "4.66 GB"},
    {20000000000, "18.7 GB"},
    // Each rule's bound: "above" bounds stay in the rule below at the bound.
    {0x18FFFFFFFF, "100.0 GB"},
    {0x1900000000, "100.0 GB"},
    {0x1900000001, "100 GB"},
    {0x27FFFFFFF, "10.00 GB"},
    {0x280000000, "10.00 GB"},
    {0x280000001, "10.0 GB"},
    {0x3FFFFFFF, "1024 MB"},
    {0x40000000, "1024 MB"},
    {0x40000001, "1.00 GB"},
    {0x63FFFFF, "100.0 MB"},
    {0x6400000, "100.0 MB"},
    {0x6400001, "100 MB"},
    {0x9FFFFF, "10.00 MB"},
    {0xA00000, "10.00 MB"},
    {0xA00001, "10.0 MB"},
    {0xFFFFF, "1024 KB"},
    {0x100000, "1.00 MB"},
    {0x100001, "1.00 MB"},
    // The ends: half a kilobyte rounds to even; the largest count does not
    // wrap around to a small one.
    {0, "0 KB"},
    {512, "1 KB"},
    {UINT64_MAX, "17179869184 GB"},
};

std::string Format(uint64_t bytes)
{
    char text[64];
    std::memset(text, 'x', sizeof text);
    QvtFormatByteSize(bytes, text, sizeof text);
    return text;
}

TEST(FormatByteSize, RulesExamplesAndBounds)
{
    for (const SSizeCase& c : kSizeCases)
        EXPECT_EQ(Format(c.bytes), c.text) << c.bytes;
}

// A German locale, whose decimal separator is a comma: the system's when it
// has one, else one built from the locale sources into the state root.
bool UseGermanLocale()
{
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr)
        return true;
    const std::string folder = Qvt::test::StateRootPath() + "/locale";
    std::filesystem::create_directories(folder);
    Qvt::test::RunProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", folder + "/de_DE.UTF-8"});
    ::setenv("LOCPATH", folder.c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST(FormatByteSize, TheDecimalPointIsAPointInEveryLocale)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_TRUE(UseGermanLocale());
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.2f", 1.5);
    EXPECT_STREQ(printed, "1,50"); // the locale is in force
    for (const SSizeCase& c : kSizeCases)
        EXPECT_EQ(Format(c.bytes), c.text) << c.bytes;
    std::setlocale(LC_ALL, previous.c_str());
    ::unsetenv("LOCPATH");
}

TEST(FormatByteSize, TheTextIsCutToTheCallersBuffer)
{
    char text[8];
    std::memset(text, 'x', sizeof text);
    QvtFormatByteSize(1536, text, 0);
    EXPECT_EQ(std::string(text, sizeof text), "xxxxxxxx"); // nothing written
    QvtFormatByteSize(1536, nullptr, 0);

    QvtFormatByteSize(1536, text, 1);
    EXPECT_STREQ(text, "");
    QvtFormatByteSize(1536, text, 3);
    EXPECT_STREQ(text, "2 ");
    QvtFormatByteSize(1536, text, 5);
    EXPECT_STREQ(text, "2 KB");
    QvtFormatByteSize(UINT64_MAX, text, sizeof text);
    EXPECT_STREQ(text, "1717986");
}

} // namespace
