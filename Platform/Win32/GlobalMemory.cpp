#include "Platform/Win32/GlobalMemory.h"

#include <cstdlib>
#include <cstring>

namespace Qvt::Win32 {
namespace {

// Each block starts with its size; the handle is the block, the bytes
// follow the header.
struct alignas(16) SBlockHeader {
    SIZE_T size;
};

SBlockHeader* Header(HGLOBAL memory)
{
    return static_cast<SBlockHeader*>(memory);
}

} // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    if (bytes > SIZE_T(-1) - sizeof(SBlockHeader))
        return nullptr;
    auto* header = static_cast<SBlockHeader*>(std::malloc(sizeof(SBlockHeader) + bytes));
    if (header == nullptr)
        return nullptr;
    header->size = bytes;
    if (flags & GMEM_ZEROINIT)
        std::memset(header + 1, 0, bytes);
    return header;
}

LPVOID GlobalLock(HGLOBAL memory)
{
    return memory == nullptr ? nullptr : Header(memory) + 1;
}

BOOL GlobalUnlock(HGLOBAL)
{
    return FALSE; // no lock count is kept: the block stays where it is
}

SIZE_T GlobalSize(HGLOBAL memory)
{
    return memory == nullptr ? 0 : Header(memory)->size;
}

HGLOBAL GlobalFree(HGLOBAL memory)
{
    std::free(memory);
    return nullptr;
}

} // namespace Qvt::Win32
