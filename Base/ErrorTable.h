// The code table: one Chinese message text per program error code, looked up
// by ErrorText for the core's error box and the unmount retry dialog. Texts are
// kept as UTF-8; every one of them also encodes in code page 936.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qvt {

struct SQvtErrorText {
    int32_t code;
    const char* text;
};

// Rows in the order of the codes, descending, with -99500 last. No code
// stands twice.
extern const SQvtErrorText qvtCommonErrors[];
extern const size_t qvtCommonErrorCount;

// Copies the text of `code` into `buffer` (always NUL-terminated). Returns 0,
// or -99980 when the text had to be cut at bufferSize - 1 bytes. A code not in
// the table gives "未知错误号: " followed by its 32 bits as eight upper-case
// hexadecimal digits. Code 0, a size of 0 and a null buffer are programming
// errors.
int32_t ErrorText(int32_t code, uint32_t bufferSize, char* buffer);

} // namespace Qvt
