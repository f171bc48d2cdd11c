// Arbitrary bytes as an ini file: reading any section and key never
// crashes; a value written reads back as written (trimmed, when the value
// is not quoted), the other values stay, and a document written and read
// again has the same bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Win32/IniDocument.h"

namespace {

using Qvt::Win32::CIniDocument;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    CIniDocument document(bytes);
    Check(document.Bytes() == bytes);

    // Names from the input's own lines, and the image list's.
    const std::string_view text(bytes);
    const std::string_view firstLine = text.substr(0, text.find('\n'));
    const std::string section = std::string(firstLine.substr(0, std::min<size_t>(firstLine.size(), 16)));
    for (const std::string_view name : {std::string_view("Images"), std::string_view(section)}) {
        (void)document.Value(name, "Count");
        (void)document.Value(name, section);
    }

    // A plain value under a plain name reads back; an unrelated one stays.
    const std::optional<std::string> other = document.Value("Images", "Count");
    document.SetValue("ImageLocation", "0", "Z:\\fuzz\\image.qvt");
    Check(document.Value("ImageLocation", "0") == std::string("Z:\\fuzz\\image.qvt"));
    Check(document.Value("Images", "Count") == other);
    const std::string written = document.Bytes();
    Check(CIniDocument(written).Bytes() == written);
    document.RemoveSection("ImageLocation");
    document.RemoveKey("Images", "Count");
    return 0;
}
