// CQvtCountedString: building paths in counted Unicode strings, and their
// code page 936 forms checked against glibc's iconv.
#include <gtest/gtest.h>

#include <string>

#include "QvtDriver/QvtDriverNT/CountedString.h"
#include "QvtDriver/QvtDriverNT/tests/DriverTestSupport.h"

namespace Qvt {
namespace {

// View().Length counts bytes, so dividing by 2 gives the number of UTF-16 characters.
std::u16string Text(const CQvtCountedString& s)
{
    return std::u16string(s.View().Buffer, s.View().Length / 2);
}

// The error ToAnsi answers for a character that code page 936 cannot hold.
constexpr CErrorState kNoSuchText{eQvtError_StringOperation, static_cast<uint32_t>(Nt::STATUS_UNMAPPABLE_CHARACTER)};

class CountedStringTest : public test::DriverTest {};

TEST_F(CountedStringTest, StartsEmptyWithRoomFor128Characters)
{
    CQvtCountedString s;
    EXPECT_TRUE(s.IsntError());
    EXPECT_EQ(s.View().Length, 0);
    // 256 bytes, room for 128 UTF-16 characters.
    EXPECT_EQ(s.View().MaximumLength, 256);
    EXPECT_EQ(s.LastCharacter(), 0);
}

TEST_F(CountedStringTest, AssignAppendAndPrependBuildPaths)
{
    CQvtCountedString s(u"\\Registry\\Machine");
    ASSERT_TRUE(s.IsntError());
    EXPECT_TRUE(s.AppendWide(u"\\System").IsntError());
    EXPECT_TRUE(s.AppendAnsi("\\Parameters").IsntError());
    EXPECT_EQ(Text(s), u"\\Registry\\Machine\\System\\Parameters");
    EXPECT_EQ(s.View().MaximumLength, s.View().Length);  // sized to fit exactly
    // The last character of "Parameters".
    EXPECT_EQ(s.LastCharacter(), u's');

    // The literal in the source is two backslashes, and they go in front of the first backslash.
    EXPECT_TRUE(s.PrependAnsi("\\\\").IsntError());
    EXPECT_EQ(Text(s), u"\\\\\\Registry\\Machine\\System\\Parameters");
    CQvtCountedString other(u"abc");
    EXPECT_TRUE(s.Prepend(other.View()).IsntError());
    // "abc" now comes before the two backslashes that were prepended above.
    EXPECT_EQ(Text(s).substr(0, 5), u"abc\\\\");
    EXPECT_TRUE(s.Assign(other.View()).IsntError());
    EXPECT_EQ(Text(s), u"abc");

    // The string's own characters: nothing happens.
    EXPECT_TRUE(s.Append(s.View()).IsntError());
    EXPECT_TRUE(s.Prepend(s.View()).IsntError());
    EXPECT_TRUE(s.Assign(s.View()).IsntError());
    EXPECT_EQ(Text(s), u"abc");
}

TEST_F(CountedStringTest, ReserveKeepsTheFirstCharactersThatFit)
{
    CQvtCountedString s(u"abcdefgh");
    // Reserve(3) cuts the text to its first 3 characters and sizes the buffer to 6 bytes.
    EXPECT_TRUE(s.Reserve(3).IsntError());
    EXPECT_EQ(Text(s), u"abc");
    EXPECT_EQ(s.View().MaximumLength, 6);
    // Reserving more room keeps the text as it is.
    EXPECT_TRUE(s.Reserve(1000).IsntError());
    EXPECT_EQ(Text(s), u"abc");
    EXPECT_EQ(s.Reserve(CQvtCountedString::kMaxCharacters + 1),
              CErrorState(eQvtError_StringOperation, static_cast<uint32_t>(Nt::STATUS_NAME_TOO_LONG)));
    // The allocation for 5000 characters fails; the string keeps its old text.
    Nt::Host::FailNthPoolAllocation(1);
    EXPECT_EQ(s.Reserve(5000), CErrorState(eQvtError_OutOfMemory));
    EXPECT_EQ(Text(s), u"abc");
}

TEST_F(CountedStringTest, AssignAnsiAndToAnsiRoundTripChineseText)
{
    const char* const texts[] = {"", "C:\\images\\disk.qvt", "加密虚拟磁盘", "D:\\数据\\映像文件.qvt",
                                 "\\\\服务器\\共享\\淺"};
    for (const char* utf8 : texts) {
        SCOPED_TRACE(utf8);
        // The same text in code page 936, produced by glibc's iconv, which the round trip is
        // checked against.
        const std::string ansi = test::Cp936(utf8);
        CQvtCountedString s;
        ASSERT_TRUE(s.AssignAnsi(ansi.c_str()).IsntError());
        EXPECT_EQ(s.View().Length == 0, ansi.empty());  // no terminator in the view
        if (!ansi.empty()) {
            EXPECT_NE(s.LastCharacter(), 0);
        }
        CString back;
        ASSERT_TRUE(s.ToAnsi(back).IsntError());
        EXPECT_EQ(std::string(back.Text()), ansi);
    }
    CQvtCountedString empty;
    EXPECT_TRUE(empty.AssignAnsi("").IsntError());
    EXPECT_EQ(empty.View().Length, 0);
}

TEST_F(CountedStringTest, TextOfTwoByteCharactersFitsItsAnsiForm)
{
    // Each character takes two bytes in code page 936: a buffer of half the
    // Unicode length would not hold it.
    const std::string ansi = test::Cp936(std::string(40, 'x') + "镜像镜像镜像镜像镜像镜像镜像镜像镜像镜像");
    // 40 ASCII characters and 20 Chinese ones make 60 characters, 120 bytes in UTF-16. In code
    // page 936 they take 40 + 40 = 80 bytes, more than the 60 bytes that half the Unicode length
    // would give.
    CQvtCountedString s(ansi.c_str());
    ASSERT_TRUE(s.IsntError());
    CString back;
    ASSERT_TRUE(s.ToAnsi(back).IsntError());
    EXPECT_EQ(std::string(back.Text()), ansi);
}

TEST_F(CountedStringTest, TextTheCodePageCannotHoldIsRefused)
{
    // A Thai character, which code page 936 has no form for.
    CQvtCountedString s(u"\u0E01 Thai");
    CString out("unchanged");
    EXPECT_EQ(s.ToAnsi(out), kNoSuchText);
    // A failed ToAnsi leaves the target string untouched.
    EXPECT_STREQ(out.Text(), "unchanged");
    // AssignAnsi answers these bytes with the illegal-character status, not with the status that
    // ToAnsi gives.
    EXPECT_EQ(s.AssignAnsi("\xFF\xFF"),
              CErrorState(eQvtError_StringOperation, static_cast<uint32_t>(Nt::STATUS_ILLEGAL_CHARACTER)));
}

} // namespace
} // namespace Qvt
