/*
 * Checks the common error table and ErrorText, which writes a code's text into a caller's buffer.
 * The table's rows must be unique, ascending through the program's range, no longer than 511
 * bytes, and convertible to code page 936 without loss. Unknown codes get a fixed prefix and the
 * code's 32 bits in hex. Texts that do not fit are cut at the buffer by bytes, with
 * BufferTooSmall.
 */
#include "Base/ErrorTable.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <set>
#include <string>

#include "Base/ErrorState.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

// True when the UTF-8 text converts to code page 936 without loss.
bool EncodesInCodePage936(const char* utf8)
{
    // If the converter cannot be opened, the text counts as not encodable, so the test fails and
    // does not pass quietly.
    iconv_t cd = iconv_open("CP936", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string in(utf8);
    char out[1024];
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out;
    size_t outLeft = sizeof(out);
    const size_t converted = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // iconv answers -1 on a character it cannot convert or when the 1024-byte output runs out;
    // inLeft of 0 means every input byte was used.
    return converted != static_cast<size_t>(-1) && inLeft == 0;
}

std::string TextOf(int32_t code)
{
    char buffer[512];
    // 512 bytes holds any row, because the table test below keeps each text under 512 bytes.
    EXPECT_EQ(ErrorText(code, sizeof(buffer), buffer), 0);
    return buffer;
}

TEST(ErrorTable, RowsAreUniqueOrderedAndEncodable)
{
    ASSERT_EQ(qvtCommonErrorCount, 63u);
    EXPECT_EQ(qvtCommonErrors[0].code, eQvtError_NoErr);
    EXPECT_EQ(qvtCommonErrors[qvtCommonErrorCount - 1].code, eQvtError_PublicKey);
    std::set<int32_t> seen;
    for (size_t i = 0; i < qvtCommonErrorCount; ++i) {
        const SQvtErrorText& row = qvtCommonErrors[i];
        SCOPED_TRACE(row.code);
        EXPECT_TRUE(seen.insert(row.code).second);
        // Compares rows 2 to 61 with the row before them, so rows 1 to 61 ascend. Row 0 (no error)
        // and the last row stand outside that run.
        if (i > 1 && i + 1 < qvtCommonErrorCount) { // -99999 up to -99908
            EXPECT_GT(row.code, qvtCommonErrors[i - 1].code);
        }
        EXPECT_TRUE(EncodesInCodePage936(row.text));
        EXPECT_LT(std::strlen(row.text), 512u);
        // Code 0 is left out because ErrorText treats it as a failed precondition, as the last
        // test shows.
        if (row.code != 0) {
            EXPECT_EQ(TextOf(row.code), row.text);
        }
    }
}

TEST(ErrorText, KnownAndUnknownCodes)
{
    EXPECT_EQ(TextOf(-99914), "镜像文件的数据文件定位失败，请使用镜像医生修复此镜像");
    EXPECT_EQ(TextOf(-99909), "COM对象操作失败.");
    // Two codes share one text.
    EXPECT_EQ(TextOf(-99968), TextOf(-99961));
    // -99907 is 0xFFFE79BD as 32 bits.
    EXPECT_EQ(TextOf(-99907), "未知错误号: FFFE79BD");
    EXPECT_EQ(TextOf(-1), "未知错误号: FFFFFFFF");
    // Eight uppercase hex digits, zero-padded.
    EXPECT_EQ(TextOf(0x12), "未知错误号: 00000012");
}

TEST(ErrorText, CutsAtTheBufferByBytes)
{
    const std::string full = TextOf(-99909); // "COM对象操作失败."
    char buffer[64];

    std::memset(buffer, 'x', sizeof(buffer));
    // A buffer of the text's length plus one holds the whole text and its NUL.
    EXPECT_EQ(ErrorText(-99909, static_cast<uint32_t>(full.size() + 1), buffer), 0);
    EXPECT_EQ(std::string(buffer), full);

    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(ErrorText(-99909, static_cast<uint32_t>(full.size()), buffer), eQvtError_BufferTooSmall);
    EXPECT_EQ(std::string(buffer), full.substr(0, full.size() - 1));
    // A buffer one byte short keeps all but the last byte, puts the NUL in the last slot, and
    // leaves the byte past it alone.
    EXPECT_EQ(buffer[full.size()], 'x'); // nothing written past the buffer

    // "COM" then the first byte of a three-byte character.
    EXPECT_EQ(ErrorText(-99909, 5, buffer), eQvtError_BufferTooSmall);
    // Cutting goes by bytes, not characters: five bytes leave four, "COM" and a partial character,
    // before the NUL.
    EXPECT_EQ(std::string(buffer), full.substr(0, 4));

    EXPECT_EQ(ErrorText(-99909, 1, buffer), eQvtError_BufferTooSmall);
    // A one-byte buffer receives just the NUL.
    EXPECT_EQ(buffer[0], 0);
}

TEST(ErrorText, PreconditionsAreAssertions)
{
    test::ScopedThrowingAsserts asserts;
    char buffer[8];
    EXPECT_THROW(ErrorText(0, sizeof(buffer), buffer), test::AssertionFailure);
    EXPECT_THROW(ErrorText(-99909, 0, buffer), test::AssertionFailure);
    EXPECT_THROW(ErrorText(-99909, 8, nullptr), test::AssertionFailure);
}

} // namespace
} // namespace Qvt
