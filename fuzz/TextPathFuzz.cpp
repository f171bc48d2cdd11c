// Arbitrary bytes through the code page 936 converter and the path
// conversions: nothing crashes, every input that decodes encodes back to the
// same bytes, and every Linux path that gets a Windows form converts back to
// its normal form.
#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/DriveMap.h"
#include "Platform/Text/PathSyntax.h"
#include "Platform/Text/WindowsPath.h"

namespace {

// The only mapped folders, which do not exist: the case search then finds
// nothing, so a path converts the same way on every run, and a relative path
// (the current folder being unmapped) is refused after its parsing.
constexpr const char* kDriveFolder = "/nonexistent/qvt-fuzz";
constexpr const char* kShareFolder = "/nonexistent/qvt-fuzz-share";

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const Qvt::Text::SDriveMapping map[] = {{"C:", kDriveFolder}, {"\\\\srv\\share", kShareFolder}};
    Check(Qvt::Text::SetDriveMap(map).IsntError());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Qvt::Text;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::string text;
    if (Utf8FromCp936(input, text).IsntError()) {
        std::string again;
        Check(Cp936FromUtf8(text, again).IsntError() && again == input);
    }
    std::string bytes;
    if (Cp936FromUtf8(input, bytes).IsntError()) {
        Check(Utf8FromCp936(bytes, text).IsntError() && text == input);
    }
    std::string shown;
    Check(Utf8FromCp936ForDisplay(input, shown).IsntError());
    char small[7];
    size_t length;
    Check(Utf8FromCp936(input, small, length).IsError() || length <= sizeof(small));

    std::string path;
    (void)HostPathFromWindows(input, path);
    (void)FullWindowsPath(input, path);
    std::string windows;
    if (WindowsPathFromHost(input, windows).IsntError()) {
        std::string host;
        Check(HostPathFromWindows(windows, host).IsntError());
        Check(host == detail::NormalHostPath(input));
    }
    return 0;
}
