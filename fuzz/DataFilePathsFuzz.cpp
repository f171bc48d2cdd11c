// A control file's path and a data-file name, both arbitrary bytes (split at
// the first NUL), through the two conversions of the core: nothing crashes,
// and a name that becomes absolute also becomes relative, and that relative
// name leads back to the same file (folder names compare without case).
#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Registry/RegName.h"
#include "Platform/Text/Cp936.h"
#include "QvtCoreDLL/Analyst/DataFilePaths.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

std::string Folded(const std::string& cp936)
{
    std::string utf8;
    std::string folded;
    uint32_t length = 0;
    Check(Qvt::Text::Utf8FromCp936(cp936, utf8).IsntError());
    Check(Qvt::Registry::FoldName(utf8, folded, length));
    return folded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    if (split == std::string_view::npos)
        return 0;
    const std::string_view controlFile = input.substr(0, split);
    const std::string_view name = input.substr(split + 1);

    std::string absolute;
    if (Qvt::AbsoluteDataFilePath(controlFile, name, absolute).IsError())
        return 0;
    std::string relative;
    Check(Qvt::RelativeDataFilePath(controlFile, name, relative).IsntError());
    std::string again;
    Check(Qvt::AbsoluteDataFilePath(controlFile, relative, again).IsntError());
    Check(Folded(again) == Folded(absolute));
    return 0;
}
