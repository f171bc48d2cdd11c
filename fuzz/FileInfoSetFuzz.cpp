// Data-file set import from arbitrary bytes: it either fails or gives a set
// whose export, imported again, exports to the very same bytes; the bytes it
// consumed are the size of that export.
#include <cstdint>
#include <vector>

#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Image/QvtFileInfo.h"

namespace {

std::vector<uint8_t> Export(const Qvt::CQvtFileInfoSet& set)
{
    std::vector<uint8_t> bytes(set.GetSizeForExport());
    uint32_t used = 0;
    if (set.Export(bytes.data(), static_cast<uint32_t>(bytes.size()), used).IsError() ||
        used != bytes.size())
        __builtin_trap();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool factoryMade = Qvt::CCommonImpFactoryWin32::CreateInstance().IsntError();
    if (!factoryMade || size > UINT32_MAX)
        return 0;
    static const uint8_t kNoBytes[1] = {};
    const uint8_t* buffer = size == 0 ? kNoBytes : data;

    Qvt::CQvtFileInfoSet set;
    uint32_t used = 0;
    if (set.Import(buffer, static_cast<uint32_t>(size), used).IsError())
        return 0;
    const std::vector<uint8_t> exported = Export(set);
    if (used != exported.size())
        __builtin_trap();

    Qvt::CQvtFileInfoSet again;
    uint32_t usedAgain = 0;
    if (again.Import(exported.data(), static_cast<uint32_t>(exported.size()), usedAgain).IsError() ||
        usedAgain != exported.size() || Export(again) != exported)
        __builtin_trap();
    return 0;
}
