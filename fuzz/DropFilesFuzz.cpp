// What a shell hands a context-menu handler as its selection: a CF_HDROP
// block of any bytes. Whatever they are, DragQueryFileA never reads past
// the block, answers lengths that fit it, and writes nothing past the
// caller's buffer, whose size the first byte picks.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/Com/DataObject.h"

using namespace Qvt::Win32;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const UINT bufferSize = data[0] % 64;
    ++data;
    --size;
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED, size);
    if (block == nullptr)
        return 0;
    std::memcpy(GlobalLock(block), data, size);
    const UINT count = DragQueryFileA(block, 0xFFFFFFFF, nullptr, 0);
    if (count > size)
        __builtin_trap();
    std::vector<char> buffer(bufferSize + 8, '\x7F');
    for (UINT i = 0; i <= count && i < 64; ++i) {
        const UINT length = DragQueryFileA(block, i, nullptr, 0);
        const UINT copied = DragQueryFileA(block, i, buffer.data(), bufferSize);
        if ((bufferSize == 0 && copied != 0) || (bufferSize != 0 && copied >= bufferSize) || copied > length ||
            buffer[bufferSize] != '\x7F')
            __builtin_trap();
    }
    GlobalFree(block);
    return 0;
}
