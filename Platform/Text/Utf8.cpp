/*
 * Copies each well-formed UTF-8 sequence as it is and puts U+FFFD for each byte that starts none,
 * then resumes at the next byte.
 */
#include "Platform/Text/Utf8.h"

namespace Qvt::Text {

std::string Utf8ForDisplay(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (size_t position = 0; position < text.size();) {
        const size_t length = DecodeUtf8(text, position).length;
        if (length == 0) {
            // A sequence cut after two of three bytes thus gives two U+FFFD.
            shown += "\xEF\xBF\xBD";
            ++position;
        } else {
            shown.append(text, position, length);
            position += length;
        }
    }
    return shown;
}

} // namespace Qvt::Text
