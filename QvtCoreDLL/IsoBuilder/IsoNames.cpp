#include "QvtCoreDLL/IsoBuilder/IsoNames.h"

#include <cstring>

#include "Base/QvtAssert.h"

namespace Qvt {
namespace {

// A written byte as the identifier holds it: bytes of double-byte characters
// become "_", letters upper case, and anything outside the identifier's
// character set a space.
char IdentifierCharacter(unsigned char c)
{
    if (c >= 0x80)
        return '_';
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '#' ||
                         c == '-' || c == '~' || c == 0x7F;
    return allowed ? static_cast<char>(c) : ' ';
}

// The dot that starts the extension: the last one, unless it ends the name or
// is followed by "~" and an earlier one exists.
size_t ExtensionDot(std::string_view name)
{
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && (dot + 1 == name.size() || name[dot + 1] == '~')) {
        const size_t earlier = name.rfind('.', dot - 1);
        if (earlier != std::string_view::npos)
            dot = earlier;
    }
    return dot;
}

// Position in the ISO 9660 collation: ";" first, then ".", then the bytes.
unsigned CollationRank(unsigned char c)
{
    if (c == ';')
        return 0;
    if (c == '.')
        return 1;
    return c + 2u;
}

constexpr char kSuffixDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr size_t kReplacementRoom = 28; // base + extension, beside the 3 suffix characters

} // namespace

size_t IsoTranslateName(std::string_view name, bool isDirectory, IsoIdentifierText& identifier)
{
    if (name == ".") {
        identifier[0] = 0;
        return 1;
    }
    if (name == "..") {
        identifier[0] = 1;
        identifier[1] = 0;
        return 1;
    }

    const size_t dot = ExtensionDot(name);
    const size_t extensionLength = dot == std::string_view::npos ? 0 : name.size() - dot;
    size_t roomBefore = kIsoNameMax;
    size_t roomAfter = kIsoNameMax - 1;
    if (!isDirectory) {
        roomBefore = extensionLength > 16 ? 15 : kIsoNameMax - extensionLength;
        roomAfter = extensionLength;
    }

    size_t length = 0;   // bytes written
    size_t counted = 0;  // characters counted against the 31
    size_t before = 0;   // characters before the dot
    size_t after = 0;    // characters after it
    bool dotWritten = false;
    for (size_t i = 0; i < name.size() && counted < kIsoNameMax; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '.') {
            if (before == 0) {
                identifier[length++] = '_';
                ++before;
            } else if (i == dot) {
                identifier[length++] = '.';
                dotWritten = true;
            } else if (before < roomBefore) {
                identifier[length++] = '_';
                ++before;
            }
            ++counted; // a dot dropped for want of room still counts
            continue;
        }
        size_t& side = dotWritten ? after : before;
        if (side < (dotWritten ? roomAfter : roomBefore)) {
            identifier[length++] = IdentifierCharacter(c);
            ++side;
            ++counted;
        }
    }

    if (!isDirectory) {
        if (!dotWritten) {
            if (before >= kIsoNameMax - 1)
                --length; // the last character gives way to the dot
            identifier[length++] = '.';
        }
        identifier[length++] = ';';
        identifier[length++] = '1';
    }
    QVT_ASSERT(length <= kIsoIdentifierMax);
    identifier[length] = 0;
    return length;
}

int IsoCompareIdentifiers(const char* a, const char* b)
{
    for (size_t i = 0;; ++i) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca == 0 || cb == 0)
            return (ca != 0) - (cb != 0);
        if (ca == ';' && cb == ';')
            return 0;
        const unsigned ra = CollationRank(ca);
        const unsigned rb = CollationRank(cb);
        if (ra != rb)
            return ra < rb ? -1 : 1;
    }
}

std::string_view IsoIdentifierKey(const char* identifier)
{
    return {identifier, std::strcspn(identifier, ";")};
}

IsoClashParts IsoSplitForSuffix(const char* identifier)
{
    const std::string_view key = IsoIdentifierKey(identifier);
    size_t dot = key.find('.');
    if (dot == 0 && key.find('.', 1) != std::string_view::npos)
        dot = key.rfind('.');
    IsoClashParts parts{key, {}};
    if (dot != std::string_view::npos) {
        parts.base = key.substr(0, dot);
        parts.extension = key.substr(dot);
    }
    if (parts.base.size() + parts.extension.size() > kReplacementRoom) {
        if (parts.extension.size() <= kReplacementRoom) {
            parts.base = parts.base.substr(0, kReplacementRoom - parts.extension.size());
        } else {
            // An extension too long for any base: the base goes and the
            // extension is cut, so the name stays within 31 characters.
            parts.base = {};
            parts.extension = parts.extension.substr(0, kReplacementRoom);
        }
    }
    return parts;
}

void IsoMakeReplacement(const IsoClashParts& parts, unsigned index, bool isFile, IsoIdentifierText& out)
{
    QVT_ASSERT(index < kIsoSuffixCount);
    QVT_ASSERT(parts.base.size() + parts.extension.size() <= kReplacementRoom);
    size_t length = 0;
    parts.base.copy(out, parts.base.size());
    length += parts.base.size();
    out[length++] = kSuffixDigits[index / (36 * 36)];
    out[length++] = kSuffixDigits[index / 36 % 36];
    out[length++] = kSuffixDigits[index % 36];
    parts.extension.copy(out + length, parts.extension.size());
    length += parts.extension.size();
    if (isFile) {
        out[length++] = ';';
        out[length++] = '1';
    }
    out[length] = 0;
}

} // namespace Qvt
