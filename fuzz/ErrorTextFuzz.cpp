// Random codes and buffer sizes through ErrorText: the text is always
// terminated inside the buffer and nothing is written past it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Base/ErrorTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    int32_t code;
    uint16_t bufferSize;
    std::memcpy(&code, data, 4);
    std::memcpy(&bufferSize, data + 4, 2);
    if (code == 0 || bufferSize == 0)
        return 0;
    std::vector<char> buffer(bufferSize, 'x');
    Qvt::ErrorText(code, bufferSize, buffer.data());
    if (std::memchr(buffer.data(), 0, buffer.size()) == nullptr)
        __builtin_trap();
    return 0;
}
