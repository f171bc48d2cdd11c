// Arbitrary bytes as a version-check reply, as a version text and as news:
// parsing, the version comparison, the address check and the rich-text
// stripper answer without a fault, and the parse keeps its own rules.
#include <cstdint>
#include <string>
#include <string_view>

#include "QvtCoreDLL/Update/VersionReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Qvt::SVersionReply fields = Qvt::ParseVersionReply(bytes);
    // No field is longer than the reply, and the single-line fields hold no
    // line break.
    if (fields.address.size() > size || fields.news.size() > size || fields.message.size() > size ||
        fields.address.find_first_of("\r\n") != std::string::npos ||
        fields.version.find_first_of("\r\n") != std::string::npos)
        __builtin_trap();
    (void)Qvt::IsNewerVersion(fields.version);
    (void)Qvt::IsNewerVersion(bytes);
    (void)Qvt::IsDownloadAddress(fields.address);
    (void)Qvt::DisplayTextFromReply(Qvt::PlainTextFromRtf(bytes));
    (void)Qvt::PlainTextFromRtf("{\\rtf1 " + std::string(bytes));
    return 0;
}
