#include <gtest/gtest.h>

#include <sstream>

#include "Platform/Com/Guid.h"
#include "TestSupport/ShellCommand.h"

namespace Qvt::Com {
namespace {

// Python's uuid module is the oracle: for random UUIDs it prints the
// registry form and the fields.
TEST(GuidTest, RegistryFormMatchesPythonUuidBothWays)
{
    const test::CommandResult run = test::RunCommand(
        "python3 -c 'import uuid\n"
        "for _ in range(50):\n"
        "    u = uuid.uuid4()\n"
        "    print(\"{\" + str(u).upper() + \"}\", u.time_low, u.time_mid, u.time_hi_version, u.bytes[8:].hex())'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::istringstream lines(run.output);
    std::string text, tail;
    uint32_t data1;
    uint32_t data2, data3;
    int count = 0;
    while (lines >> text >> data1 >> data2 >> data3 >> tail) {
        SCOPED_TRACE(text);
        GUID expected{data1, static_cast<uint16_t>(data2), static_cast<uint16_t>(data3), {}};
        for (int i = 0; i < 8; ++i)
            expected.Data4[i] = static_cast<uint8_t>(std::stoul(tail.substr(2 * i, 2), nullptr, 16));
        EXPECT_EQ(GuidToString(expected), text);
        const std::optional<GUID> read = GuidFromString(text);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, expected);
        // Lower-case digits read the same.
        std::string lower = text;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(GuidFromString(lower), expected);
        ++count;
    }
    EXPECT_EQ(count, 50);
}

TEST(GuidTest, MalformedTextIsRefused)
{
    const char* const cases[] = {
        "",
        "8E5D42BA-1D64-4BC3-9E00-A6B2EFB41A64",     // no braces
        "{8E5D42BA-1D64-4BC3-9E00-A6B2EFB41A6}",    // a digit short
        "{8E5D42BA-1D64-4BC3-9E00-A6B2EFB41A644}",  // a digit over
        "{8E5D42BA-1D64-4BC3-9E00A-6B2EFB41A64}",   // a dash moved
        "{8E5D42BA-1D64-4BC3-9E00-A6B2EFB41A6G}",   // not a hex digit
        "{8E5D42BA+1D64-4BC3-9E00-A6B2EFB41A64}",
        "(8E5D42BA-1D64-4BC3-9E00-A6B2EFB41A64)",
        "{ 8E5D42B-1D64-4BC3-9E00-A6B2EFB41A64}",
    };
    for (const char* text : cases)
        EXPECT_FALSE(GuidFromString(text)) << text;
}

} // namespace
} // namespace Qvt::Com
