#include "Platform/Text/Cp936.h"

#include <iconv.h>
#include <string.h>

#include <array>
#include <cstdint>
#include <exception>
#include <utility>

#include "Platform/Text/TextErrors.h"
#include "Platform/Text/Utf8.h"

namespace Qvt::Text {
namespace {

// Table entries for "no character" and "no byte sequence". U+FFFF is a
// noncharacter, and 0xFFFF cannot be a sequence because 0xFF is no lead byte.
constexpr char16_t kNoChar = 0xFFFF;
constexpr uint16_t kNoBytes = 0xFFFF;

constexpr CErrorState kNoTranslation{eQvtError_StringOperation, ERROR_NO_UNICODE_TRANSLATION};

constexpr bool IsPrivateUse(char32_t c)
{
    return c >= 0xE000 && c <= 0xF8FF;
}

// One step of decoding: the character at a position, and how many bytes it
// (or the undecodable unit there) spans.
struct SCp936Char {
    char16_t codePoint; // kNoChar when undecodable
    uint8_t length;
};

// The code page as lookup tables, read once from glibc's converter, so that a
// conversion is a table walk: no allocation, no lock, no copy of the text.
class CCp936Table {
public:
    static const CCp936Table& Instance()
    {
        static const CCp936Table table;
        return table;
    }

    SCp936Char Decode(std::string_view text, size_t pos) const
    {
        const uint8_t lead = static_cast<uint8_t>(text[pos]);
        if (!IsCp936LeadByte(lead))
            return {mSingle[lead], 1};
        if (pos + 1 == text.size())
            return {kNoChar, 1}; // a lead byte cut off at the end
        const uint8_t trail = static_cast<uint8_t>(text[pos + 1]);
        if (!IsCp936TrailByte(trail))
            return {kNoChar, 1}; // the next byte starts afresh
        return {mDouble[(lead - 0x81) * 256 + trail], 2};
    }

    uint16_t Encode(char32_t codePoint) const
    {
        return codePoint < mEncode.size() ? mEncode[codePoint] : kNoBytes;
    }

private:
    CCp936Table()
    {
        mSingle.fill(kNoChar);
        mDouble.fill(kNoChar);
        mEncode.fill(kNoBytes);
        for (uint8_t b = 0; b < 0x80; ++b) // ASCII is the same in every code page
            Record({b}, b);

        static_assert(sizeof(wchar_t) == 4, "glibc's WCHAR_T is UCS-4");
        const iconv_t cd = ::iconv_open("WCHAR_T", "CP936");
        if (cd == reinterpret_cast<iconv_t>(-1))
            return; // without the converter only ASCII converts; the rest is refused
        for (unsigned b = 0x80; b <= 0xFF; ++b)
            Learn(cd, {static_cast<uint8_t>(b)});
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                if (IsCp936TrailByte(static_cast<uint8_t>(trail)))
                    Learn(cd, {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)});
            }
        }
        ::iconv_close(cd);
    }

    struct SSequence {
        uint8_t bytes[2];
        size_t count;
        SSequence(uint8_t b) : bytes{b, 0}, count(1) {}
        SSequence(uint8_t lead, uint8_t trail) : bytes{lead, trail}, count(2) {}
    };

    // Asks the converter for one sequence and keeps the answer when it is one
    // character the tables may hold.
    void Learn(iconv_t cd, SSequence sequence)
    {
        char in[2] = {static_cast<char>(sequence.bytes[0]), static_cast<char>(sequence.bytes[1])};
        wchar_t out[2];
        char* inPtr = in;
        size_t inLeft = sequence.count;
        char* outPtr = reinterpret_cast<char*>(out);
        size_t outLeft = sizeof(out);
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 ||
            outLeft != sizeof(out) - sizeof(wchar_t))
            return;
        const char32_t c = static_cast<char32_t>(out[0]);
        // Windows puts the user-defined areas in the private-use area: refused
        // here, never stored as another character. A code point reached
        // twice keeps its first sequence, so that decoding always round-trips.
        if (c > 0xFFFF || c == kNoChar || IsPrivateUse(c) || (c >= 0xD800 && c <= 0xDFFF) ||
            mEncode[c] != kNoBytes)
            return;
        Record(sequence, static_cast<char16_t>(c));
    }

    void Record(SSequence sequence, char16_t c)
    {
        if (sequence.count == 1) {
            mSingle[sequence.bytes[0]] = c;
            mEncode[c] = sequence.bytes[0];
        } else {
            mDouble[(sequence.bytes[0] - 0x81) * 256 + sequence.bytes[1]] = c;
            mEncode[c] = static_cast<uint16_t>(sequence.bytes[0] << 8 | sequence.bytes[1]);
        }
    }

    std::array<char16_t, 256> mSingle;        // bytes that stand alone
    std::array<char16_t, 126 * 256> mDouble;  // lead byte 0x81..0xFE, trail byte
    std::array<uint16_t, 0x10000> mEncode;    // BMP code point -> one byte or lead << 8 | trail
};

// UTF-8 of a BMP code point; returns its length (1 to 3).
size_t EncodeUtf8(char16_t c, char* out)
{
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | c >> 6);
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | c >> 12);
    out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
}

// Ends a failed buffer conversion: what was written is wiped.
CErrorState Fail(CErrorState error, std::span<char> out, size_t written)
{
    ::explicit_bzero(out.data(), written);
    return error;
}

} // namespace

CErrorState Utf8FromCp936(std::string_view cp936, std::span<char> utf8, size_t& length)
{
    const CCp936Table& table = CCp936Table::Instance();
    length = 0;
    size_t written = 0;
    for (size_t pos = 0; pos < cp936.size();) {
        const SCp936Char c = table.Decode(cp936, pos);
        if (c.codePoint == kNoChar)
            return Fail(kNoTranslation, utf8, written);
        char bytes[3];
        const size_t count = EncodeUtf8(c.codePoint, bytes);
        if (utf8.size() - written < count)
            return Fail(kBufferTooSmall, utf8, written);
        for (size_t i = 0; i < count; ++i)
            utf8[written++] = bytes[i];
        pos += c.length;
    }
    length = written;
    return {};
}

CErrorState Cp936FromUtf8(std::string_view utf8, std::span<char> cp936, size_t& length)
{
    const CCp936Table& table = CCp936Table::Instance();
    length = 0;
    size_t written = 0;
    for (size_t pos = 0; pos < utf8.size();) {
        const SUtf8Char c = DecodeUtf8(utf8, pos);
        const uint16_t bytes = c.length != 0 ? table.Encode(c.codePoint) : kNoBytes;
        if (bytes == kNoBytes)
            return Fail(kNoTranslation, cp936, written);
        const size_t count = bytes < 0x100 ? 1 : 2;
        if (cp936.size() - written < count)
            return Fail(kBufferTooSmall, cp936, written);
        if (count == 2)
            cp936[written++] = static_cast<char>(bytes >> 8);
        cp936[written++] = static_cast<char>(bytes & 0xFF);
        pos += c.length;
    }
    length = written;
    return {};
}

CErrorState Utf8FromCp936(std::string_view cp936, std::string& utf8)
{
    utf8.clear();
    try {
        utf8.resize(cp936.size() * 3); // one byte gives at most three (0x80 is U+20AC)
    } catch (const std::exception&) {
        return CErrorState(eQvtError_OutOfMemory);
    }
    size_t length;
    const CErrorState result = Utf8FromCp936(cp936, std::span<char>(utf8), length);
    utf8.resize(length);
    return result;
}

CErrorState Cp936FromUtf8(std::string_view utf8, std::string& cp936)
{
    cp936.clear();
    try {
        cp936.resize(utf8.size()); // never longer than its UTF-8
    } catch (const std::exception&) {
        return CErrorState(eQvtError_OutOfMemory);
    }
    size_t length;
    const CErrorState result = Cp936FromUtf8(utf8, std::span<char>(cp936), length);
    cp936.resize(length);
    return result;
}

CErrorState Utf8FromCp936ForDisplay(std::string_view cp936, std::string& utf8)
{
    const CCp936Table& table = CCp936Table::Instance();
    utf8.clear();
    try {
        utf8.reserve(cp936.size());
        for (size_t pos = 0; pos < cp936.size();) {
            const SCp936Char c = table.Decode(cp936, pos);
            char bytes[3];
            utf8.append(bytes, EncodeUtf8(c.codePoint == kNoChar ? u'\uFFFD' : c.codePoint, bytes));
            pos += c.length;
        }
    } catch (const std::exception&) {
        utf8.clear();
        return CErrorState(eQvtError_OutOfMemory);
    }
    return {};
}

CErrorState ToUtf8(const CCp936Text& cp936, CUtf8Text& utf8)
{
    std::string bytes;
    const CErrorState converted = Utf8FromCp936(cp936.View(), bytes);
    utf8 = CUtf8Text(std::move(bytes));
    return converted;
}

CErrorState ToCp936(const CUtf8Text& utf8, CCp936Text& cp936)
{
    std::string bytes;
    const CErrorState converted = Cp936FromUtf8(utf8.View(), bytes);
    cp936 = CCp936Text(std::move(bytes));
    return converted;
}

} // namespace Qvt::Text
