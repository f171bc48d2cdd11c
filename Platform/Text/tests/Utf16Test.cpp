#include "Platform/Text/Utf16.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <optional>
#include <string>

namespace Qvt::Text {
namespace {

// ICU's conversions, the independent oracle: nothing when the text does not
// convert, or, with `substitute`, U+FFFD for each unpaired surrogate.
std::optional<std::string> IcuUtf8(std::u16string_view utf16, bool substitute)
{
    std::string out(utf16.size() * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    const UChar* units = reinterpret_cast<const UChar*>(utf16.data());
    const auto size = static_cast<int32_t>(utf16.size());
    const auto room = static_cast<int32_t>(out.size());
    if (substitute)
        u_strToUTF8WithSub(out.data(), room, &length, units, size, 0xFFFD, nullptr, &status);
    else
        u_strToUTF8(out.data(), room, &length, units, size, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
}

std::optional<std::u16string> IcuUtf16(std::string_view utf8)
{
    std::u16string out(utf8.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
}

TEST(Utf16, ConvertsToUtf8AsIcuDoesStrictAndForDisplay)
{
    const std::u16string cases[] = {
        u"",
        u"plain ASCII",
        u"加密镜像 备份.QVT",
        u"\U00020000 outside the BMP \U0010FFFF",
        std::u16string(1, u'\xD800'),                 // a lone high half
        std::u16string(1, u'\xDC00'),                 // a lone low half
        std::u16string{u'\xDC00', u'\xD800'},         // the halves in the wrong order
        std::u16string{u'名', u'\xD83D', u'x'},       // a high half before an ordinary unit
        std::u16string{u'\xD83D', u'\xDE00', u'\xDE00'}, // a pair, then a stray low half
    };
    for (const std::u16string& text : cases) {
        const std::optional<std::string> strict = IcuUtf8(text, false);
        std::string utf8 = "left over";
        EXPECT_EQ(Utf8FromUtf16(text, utf8), strict.has_value()) << testing::PrintToString(text);
        if (strict) {
            EXPECT_EQ(utf8, *strict);
        }
        EXPECT_EQ(IsValidUtf16(text), strict.has_value());
        EXPECT_EQ(Utf8FromUtf16ForDisplay(text), IcuUtf8(text, true).value()) << testing::PrintToString(text);
    }
}

TEST(Utf16, ConvertsFromUtf8AsIcuDoesAndRefusesWhatIsNoUtf8)
{
    const std::string cases[] = {
        "",
        "文件夹/子目录",
        "\xF0\xA0\x80\x80",     // U+20000, a pair
        "\xC0\xAF",             // an overlong '/'
        "\xED\xA0\x80",         // an encoded surrogate
        "\xF4\x90\x80\x80",     // past U+10FFFF
        "\xE4\xB8",             // cut inside a character
        "\x80",                 // a lone continuation byte
    };
    for (const std::string& text : cases) {
        const std::optional<std::u16string> expected = IcuUtf16(text);
        std::u16string utf16 = u"left over";
        EXPECT_EQ(Utf16FromUtf8(text, utf16), expected.has_value()) << testing::PrintToString(text);
        if (expected) {
            EXPECT_EQ(utf16, *expected);
        }
    }
}

} // namespace
} // namespace Qvt::Text
