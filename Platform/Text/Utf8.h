// UTF-8 for text that is only shown: names read from disk, texts an outside
// library filled. Whatever the bytes were, the result is well-formed UTF-8
// that can stand in a message or a control.
#pragma once

#include <string>
#include <string_view>

namespace Qvt::Text {

// `text` with each byte that is not part of a well-formed UTF-8 sequence
// (overlong forms, surrogates and code points above U+10FFFF included)
// shown as U+FFFD.
std::string Utf8ForDisplay(std::string_view text);

} // namespace Qvt::Text
