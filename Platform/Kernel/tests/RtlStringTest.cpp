// Counted strings and their conversions, checked against glibc's iconv for
// code page 936.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <string>

#include "Platform/Kernel/Pool.h"
#include "Platform/Kernel/RtlString.h"
#include "Platform/Kernel/tests/KernelTestSupport.h"

namespace Nt {
namespace {

// glibc's converter between two encodings; empty with ok = false when it fails.
std::string Iconv(const char* to, const char* from, const std::string& input, bool& ok)
{
    // Output room is four bytes per input byte plus four; iconv's -1 return sets ok false and
    // yields an empty string.
    iconv_t cd = ::iconv_open(to, from);
    std::string output(input.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    ok = ::iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1);
    ::iconv_close(cd);
    // Drops the unused tail: outLeft is what iconv did not fill.
    output.resize(output.size() - outLeft);
    return ok ? output : std::string();
}

std::u16string Utf16Of(const std::string& utf8)
{
    bool ok;
    const std::string bytes = Iconv("UTF-16LE", "UTF-8", utf8, ok);
    // The UTF-16LE bytes are read back as char16_t units, two bytes per unit.
    return std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
}

std::string Cp936Of(const std::string& utf8)
{
    bool ok;
    return Iconv("CP936", "UTF-8", utf8, ok);
}

// The empty string, plain ASCII, and texts with characters outside ASCII, one of them mixed with a
// backslash path.
const char* const kTexts[] = {"", "plain", "加密虚拟磁盘", "镜像文件 D:\\数据\\映像.qvt", "混合 mixed Ω"};

class RtlStringTest : public test::KernelTest {};

TEST_F(RtlStringTest, AnsiAndUnicodeConvertAsIconvDoes)
{
    for (const char* text : kTexts) {
        SCOPED_TRACE(text);
        const std::string ansiText = Cp936Of(text);
        const std::u16string wide = Utf16Of(text);
        ANSI_STRING ansi;
        RtlInitAnsiString(&ansi, ansiText.c_str());
        // Sizes count the terminator: "plain" gives 5 units, so (5 + 1) * 2 = 12 bytes, and its
        // ANSI size is 6.
        EXPECT_EQ(RtlxAnsiStringToUnicodeSize(&ansi), (wide.size() + 1) * 2);

        WCHAR buffer[64];
        // Length 0 and MaximumLength 128 bytes, room enough for each text plus its NUL.
        UNICODE_STRING unicode{0, sizeof buffer, buffer};
        ASSERT_EQ(RtlAnsiStringToUnicodeString(&unicode, &ansi, FALSE), STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(buffer, unicode.Length / 2), wide);
        EXPECT_EQ(buffer[unicode.Length / 2], 0);
        EXPECT_EQ(RtlxUnicodeStringToAnsiSize(&unicode), ansiText.size() + 1);

        char back[64];
        ANSI_STRING again{0, sizeof back, back};
        ASSERT_EQ(RtlUnicodeStringToAnsiString(&again, &unicode, FALSE), STATUS_SUCCESS);
        EXPECT_EQ(std::string(back, again.Length), ansiText);
        EXPECT_EQ(back[again.Length], '\0');
    }
}

TEST_F(RtlStringTest, ConversionsRefuseWhatTheOtherSideCannotHold)
{
    const std::u16string thai = u"\u0E01 not in the code page";
    UNICODE_STRING unicode = test::Counted(thai);
    char buffer[64];
    // A preset Length of 7 shows a refused conversion leaves the destination's length as it was.
    ANSI_STRING ansi{7, sizeof buffer, buffer};
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&ansi, &unicode, FALSE), STATUS_UNMAPPABLE_CHARACTER);
    EXPECT_EQ(ansi.Length, 7);

    // A lone high surrogate is refused with the same status as an unmappable character.
    const std::u16string lone = u"a\xD800";
    unicode = test::Counted(lone);
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&ansi, &unicode, FALSE), STATUS_UNMAPPABLE_CHARACTER);

    // An ANSI byte sequence the converter rejects gives a different status from the unmappable
    // case.
    const char bad[] = "\xFF\x41";
    RtlInitAnsiString(&ansi, bad);
    WCHAR wide[8];
    UNICODE_STRING out{0, sizeof wide, wide};
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&out, &ansi, FALSE), STATUS_ILLEGAL_CHARACTER);
}

TEST_F(RtlStringTest, ADestinationWithoutRoomForTheTerminatorOverflowsUnchanged)
{
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, "abc");
    WCHAR buffer[4] = {u'x', u'x', u'x', u'x'};
    // "abc" needs 6 bytes plus 2 for the NUL; with only 6 the call fails and neither Length nor
    // the buffer changes, while 8 bytes succeed.
    UNICODE_STRING unicode{2, 6, buffer};  // room for three characters, not the NUL
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&unicode, &ansi, FALSE), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(unicode.Length, 2);
    EXPECT_EQ(buffer[0], u'x');
    unicode.MaximumLength = 8;
    EXPECT_EQ(RtlAnsiStringToUnicodeString(&unicode, &ansi, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"abc\0", 4));
}

TEST_F(RtlStringTest, AllocatedDestinationsComeFromThePoolAndGoBack)
{
    const std::string ansiText = Cp936Of("加密");
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, ansiText.c_str());
    UNICODE_STRING unicode{};
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&unicode, &ansi, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(unicode.Buffer, unicode.Length / 2), u"加密");
    // Two characters plus a NUL: 6 bytes allocated, nothing more.
    EXPECT_EQ(unicode.MaximumLength, 6);
    ANSI_STRING back{};
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&back, &unicode, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::string(back.Buffer, back.Length), ansiText);
    // Both allocated buffers are paged blocks under the tag RtlS, so two are live until freed.
    EXPECT_EQ(Host::PoolUsage(PoolTag("RtlS"), PagedPool).blocks, 2u);
    RtlFreeUnicodeString(&unicode);
    RtlFreeAnsiString(&back);
    EXPECT_EQ(unicode.Buffer, nullptr);
}

TEST_F(RtlStringTest, CopyCutsToTheDestinationAndAppendRefusesWhatDoesNotFit)
{
    const std::u16string source = u"abcdef";
    UNICODE_STRING from = test::Counted(source);
    WCHAR buffer[8] = {};
    UNICODE_STRING to{0, 8, buffer};
    // MaximumLength 8 bytes holds four characters, so the copy is cut there with no NUL.
    RtlCopyUnicodeString(&to, &from);
    EXPECT_EQ(std::u16string(buffer, to.Length / 2), u"abcd");
    to.MaximumLength = sizeof buffer;
    // With 16 bytes all six characters fit and a NUL follows them.
    RtlCopyUnicodeString(&to, &from);
    EXPECT_EQ(std::u16string(buffer, to.Length / 2 + 1), std::u16string(u"abcdef\0", 7));
    // "ghi" would make 18 bytes, over the 16 available; "gh" makes exactly 16.
    EXPECT_EQ(RtlAppendUnicodeToString(&to, u"ghi"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(RtlAppendUnicodeToString(&to, u"gh"), STATUS_SUCCESS);  // fills it, without a NUL
    EXPECT_EQ(std::u16string(buffer, to.Length / 2), u"abcdefgh");
    // A null source empties the destination.
    RtlCopyUnicodeString(&to, nullptr);
    EXPECT_EQ(to.Length, 0);
}

TEST_F(RtlStringTest, IntegersInEachBase)
{
    const struct {
        ULONG value, base;
        std::u16string text;
    } cases[] = {{0, 10, u"0"}, {1, 0, u"1"}, {4294967295u, 10, u"4294967295"}, {255, 16, u"FF"}, {8, 8, u"10"},
                 {5, 2, u"101"}};
    for (const auto& c : cases) {
        WCHAR buffer[40];
        UNICODE_STRING text{0, sizeof buffer, buffer};
        ASSERT_EQ(RtlIntegerToUnicodeString(c.value, c.base, &text), STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(buffer, text.Length / 2), c.text);
    }
    WCHAR small[2];
    UNICODE_STRING text{0, sizeof small, small};
    // "10" needs 4 bytes plus its NUL, more than the 4 available; base 3 is refused as a
    // parameter.
    EXPECT_EQ(RtlIntegerToUnicodeString(10, 10, &text), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(RtlIntegerToUnicodeString(10, 3, &text), STATUS_INVALID_PARAMETER);
}

} // namespace
} // namespace Nt
