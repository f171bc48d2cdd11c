#include "Platform/Text/Cp936.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Text/TextErrors.h"
#include "Platform/Text/tests/TextTestSupport.h"

namespace Qvt::Text {
namespace {

using test::Cp936;
using test::Utf8;

const CErrorState kNoTranslation(eQvtError_StringOperation, ERROR_NO_UNICODE_TRANSLATION);
const CErrorState kTooSmall(eQvtError_BufferTooSmall, ERROR_FILENAME_EXCED_RANGE);

// ICU's Windows code page 936 converter, made to stop at anything it cannot
// convert instead of substituting.
class CIcuWindows936 {
public:
    CIcuWindows936()
    {
        UErrorCode status = U_ZERO_ERROR;
        mConverter = ucnv_open("windows-936", &status);
        EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
        ucnv_setToUCallBack(mConverter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setFromUCallBack(mConverter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    }
    ~CIcuWindows936() { ucnv_close(mConverter); }

    // The UTF-16 units of a byte sequence, or nothing where ICU stops.
    std::optional<std::u16string> Decode(const std::string& bytes)
    {
        ucnv_reset(mConverter);
        UErrorCode status = U_ZERO_ERROR;
        UChar units[8];
        UChar* target = units;
        const char* source = bytes.data();
        ucnv_toUnicode(mConverter, &target, units + 8, &source, bytes.data() + bytes.size(), nullptr, true,
                       &status);
        if (U_FAILURE(status))
            return std::nullopt;
        return std::u16string(units, target);
    }

    // The bytes of one BMP code point (lone surrogates included), or nothing
    // where ICU stops.
    std::optional<std::string> Encode(char16_t unit)
    {
        ucnv_reset(mConverter);
        UErrorCode status = U_ZERO_ERROR;
        char bytes[8];
        char* target = bytes;
        const UChar* source = &unit;
        ucnv_fromUnicode(mConverter, &target, bytes + 8, &source, &unit + 1, nullptr, true, &status);
        if (U_FAILURE(status))
            return std::nullopt;
        return std::string(bytes, target);
    }

private:
    UConverter* mConverter = nullptr;
};

bool HoldsPrivateUse(const std::u16string& units)
{
    for (char16_t unit : units) {
        if (u_charType(unit) == U_PRIVATE_USE_CHAR)
            return true;
    }
    return false;
}

std::string Utf8Of(const std::u16string& units)
{
    std::string utf8(units.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &length, units.data(),
                static_cast<int32_t>(units.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status));
    utf8.resize(static_cast<size_t>(length));
    return utf8;
}

// The three-byte form of a BMP code point, well-formed or not (surrogates).
std::string Utf8OfUnit(char16_t unit)
{
    if (unit < 0x80)
        return std::string(1, static_cast<char>(unit));
    if (unit < 0x800)
        return {static_cast<char>(0xC0 | unit >> 6), static_cast<char>(0x80 | (unit & 0x3F))};
    return {static_cast<char>(0xE0 | unit >> 12), static_cast<char>(0x80 | (unit >> 6 & 0x3F)),
            static_cast<char>(0x80 | (unit & 0x3F))};
}

std::string Hex(const std::string& bytes)
{
    std::string hex;
    for (unsigned char b : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof(digits), "%02X ", b);
        hex += digits;
    }
    return hex;
}

// Collects disagreements so that a broken table reports a few examples and a
// count instead of thousands of failures.
struct SMismatches {
    size_t count = 0;
    std::string examples;
    void Add(const std::string& what)
    {
        if (count++ < 20)
            examples += what + "\n";
    }
};

// Every one- and two-byte sequence: decoded as ICU decodes it, or refused
// exactly where ICU stops or gives a private-use character; every decodable
// sequence encodes back to itself. Every BMP code point: encoded as ICU
// encodes it, or refused exactly where ICU stops, maps a private-use code
// point, or drops a default-ignorable one. The decodable sequences and the
// encodable code points are then one-to-one.
TEST(Cp936, AgreesWithIcuOnEverySequenceAndEveryBmpCodePoint)
{
    CIcuWindows936 icu;
    SMismatches mismatches;
    size_t decodableCharacters = 0;

    const auto checkSequence = [&](const std::string& bytes) {
        const std::optional<std::u16string> expected = icu.Decode(bytes);
        std::string text;
        const CErrorState result = Utf8FromCp936(bytes, text);
        if (!expected || HoldsPrivateUse(*expected)) {
            if (result != kNoTranslation)
                mismatches.Add("decoded, ICU refuses or gives private use: " + Hex(bytes));
            return;
        }
        if (result.IsError() || text != Utf8Of(*expected)) {
            mismatches.Add("decodes otherwise than ICU: " + Hex(bytes));
            return;
        }
        std::string again;
        if (Cp936FromUtf8(text, again).IsError() || again != bytes)
            mismatches.Add("does not encode back to itself: " + Hex(bytes));
        if (expected->size() == 1)
            ++decodableCharacters; // one character spelled by the whole sequence
    };
    for (unsigned first = 0; first < 0x100; ++first) {
        checkSequence(std::string(1, static_cast<char>(first)));
        for (unsigned second = 0; second < 0x100; ++second)
            checkSequence({static_cast<char>(first), static_cast<char>(second)});
    }

    size_t encodableCodePoints = 0;
    for (unsigned codePoint = 0; codePoint < 0x10000; ++codePoint) {
        const char16_t unit = static_cast<char16_t>(codePoint);
        const std::optional<std::string> expected = icu.Encode(unit);
        std::string bytes;
        const CErrorState result = Cp936FromUtf8(Utf8OfUnit(unit), bytes);
        char name[16];
        std::snprintf(name, sizeof(name), "U+%04X", codePoint);
        if (expected && expected->empty() && !u_hasBinaryProperty(codePoint, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
            mismatches.Add(std::string("ICU drops a code point that is not default-ignorable: ") + name);
        if (!expected || expected->empty() || u_charType(codePoint) == U_PRIVATE_USE_CHAR) {
            if (result != kNoTranslation)
                mismatches.Add(std::string("encoded, ICU refuses, drops it or it is private use: ") + name);
            continue;
        }
        if (result.IsError() || bytes != *expected)
            mismatches.Add(std::string("encodes otherwise than ICU: ") + name);
        else
            ++encodableCodePoints;
    }

    EXPECT_EQ(mismatches.count, 0u) << mismatches.examples;
    EXPECT_EQ(decodableCharacters, encodableCodePoints);
    EXPECT_GT(encodableCodePoints, 21000u); // 128 ASCII, the euro sign and the double-byte set
}

TEST(Cp936, KnownCharacters)
{
    struct SRow {
        std::string utf8;
        std::string cp936;
    };
    const SRow rows[] = {
        {"", ""},
        {"A\t~", "A\t~"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"€", "\x80"},
        {"中文", "\xD6\xD0\xCE\xC4"},
        {"乗", "\x81\x5C"}, // a trail byte that is a backslash
        {"镜像文件格式未知", "\xBE\xB5\xCF\xF1\xCE\xC4\xBC\xFE\xB8\xF1\xCA\xBD\xCE\xB4\xD6\xAA"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.utf8);
        EXPECT_EQ(Cp936(row.utf8), row.cp936);
        EXPECT_EQ(Utf8(row.cp936), row.utf8);
    }
}

TEST(Cp936, RefusesWhatTheOtherSideCannotHold)
{
    const std::string cp936Inputs[] = {
        "ab\x81",              // a lead byte cut off at the end
        "\x81\x30",            // a lead byte without its trail byte
        "\xFF",                // Windows' private-use byte
        "\xAA\xA1",            // a user-defined area
        "\xA1\x40",            // another one
        "x\x80\xFEY\xFE\xFE", // ends in the user-defined area
    };
    for (const std::string& input : cp936Inputs) {
        SCOPED_TRACE(Hex(input));
        std::string text = "old";
        EXPECT_EQ(Utf8FromCp936(input, text), kNoTranslation);
        EXPECT_EQ(text, "");
    }

    const std::string utf8Inputs[] = {
        "\xF0\x9F\x98\x80",      // outside the BMP
        "\xF0\xA0\x80\x80",      // a CJK ideograph outside the BMP
        "\xEE\x80\x80",          // U+E000, private use
        "\xE2\x80\x8B",          // U+200B, default-ignorable
        "\xC0\x80",              // overlong NUL
        "\xE0\x80\xAF",          // overlong '/'
        "\xED\xA0\x80",          // a surrogate
        "\xF4\x90\x80\x80",      // above U+10FFFF
        "\xE4\xB8",              // cut off
        "\x80",                  // a lone continuation byte
        "\xFE",                  // never in UTF-8
        "ok\xE4\xB8\xADok\xFF", // good text, then a bad byte
    };
    for (const std::string& input : utf8Inputs) {
        SCOPED_TRACE(Hex(input));
        std::string bytes = "old";
        EXPECT_EQ(Cp936FromUtf8(input, bytes), kNoTranslation);
        EXPECT_EQ(bytes, "");
    }
}

// A buffer conversion fills an exact-size buffer, refuses one a byte short,
// and on any failure wipes what it had written and touches nothing beyond.
TEST(Cp936, BufferConversionsNeverCutAndLeaveNothingBehind)
{
    const std::string utf8 = "密码€";
    const std::string cp936 = Cp936(utf8);
    ASSERT_EQ(cp936.size(), 5u);

    struct SCase {
        bool toUtf8;
        std::string input;
        size_t bufferSize;
        CErrorState result;
        std::string output;
        size_t wipedBytes; // written before the failure, zero afterwards
    };
    const SCase cases[] = {
        {true, cp936, utf8.size(), {}, utf8, 0},
        {true, cp936, utf8.size() - 1, kTooSmall, "", 6},
        {true, cp936 + "\xFF", 16, kNoTranslation, "", utf8.size()},
        {false, utf8, cp936.size(), {}, cp936, 0},
        {false, utf8, cp936.size() - 1, kTooSmall, "", 4},
        {false, utf8 + "\xC0", 16, kNoTranslation, "", cp936.size()},
        {false, "", 0, {}, "", 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(Hex(c.input) + "into " + std::to_string(c.bufferSize));
        std::vector<char> buffer(c.bufferSize + 4, 'x');
        const std::span<char> out(buffer.data(), c.bufferSize);
        size_t length = 99;
        const CErrorState result =
            c.toUtf8 ? Utf8FromCp936(c.input, out, length) : Cp936FromUtf8(c.input, out, length);
        EXPECT_EQ(result, c.result);
        if (result.IsntError()) {
            EXPECT_EQ(std::string(buffer.data(), length), c.output);
        } else {
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(std::string(buffer.data(), c.wipedBytes), std::string(c.wipedBytes, '\0'));
            EXPECT_EQ(std::string(buffer.data() + c.wipedBytes, buffer.size() - c.wipedBytes),
                      std::string(buffer.size() - c.wipedBytes, 'x'));
        }
        EXPECT_EQ(std::string(buffer.end() - 4, buffer.end()), "xxxx");
    }
}

TEST(Cp936, DisplayFormMarksWhatItCannotDecode)
{
    struct SRow {
        std::string cp936;
        const char* shown;
    };
    const SRow rows[] = {
        {"\xD6\xD0\xCE\xC4", "中文"},
        {"\xD6\xD0\xCE", "中\uFFFD"},         // cut inside the last character
        {"\xD6\xD0\xCE" "0", "中\uFFFD0"},    // a lead byte before a byte that cannot follow it
        {"\xAA\xA1" "b", "\uFFFDb"},          // a well-formed pair with no mapping: one mark
        {"\xFF\xFF", "\uFFFD\uFFFD"},
        {"\x81\x5C\x80", "乗€"},
        {"", ""},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(Hex(row.cp936));
        std::string shown = "old";
        EXPECT_EQ(Utf8FromCp936ForDisplay(row.cp936, shown), CErrorState());
        EXPECT_EQ(shown, row.shown);
    }
}

} // namespace
} // namespace Qvt::Text
