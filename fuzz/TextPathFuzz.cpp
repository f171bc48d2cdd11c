// Arbitrary bytes through the code page 936 converter and the path
// conversions: nothing crashes, every input that decodes encodes back to the
// same bytes, and every Linux path that gets a Windows form converts back to
// its normal form.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/DriveMap.h"
#include "Platform/Text/PathSyntax.h"
#include "Platform/Text/WindowsPath.h"

namespace {

// The map points into an empty folder of our own, which is also the current
// folder, so that the case search reads only that folder.
std::string gFolder;

void RemoveFolder()
{
    ::chdir("/");
    ::rmdir(gFolder.c_str());
}

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/qvt-fuzz-text-XXXXXX";
    Check(::mkdtemp(pattern) != nullptr);
    gFolder = pattern;
    Check(::chdir(gFolder.c_str()) == 0);
    std::atexit(RemoveFolder);
    const Qvt::Text::SDriveMapping map[] = {{"C:", gFolder}, {"\\\\srv\\share", gFolder + "/share"}};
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
    std::string shown;
    Check(Utf8FromCp936ForDisplay(input, shown).IsntError());
    std::string bytes;
    if (Cp936FromUtf8(input, bytes).IsntError()) {
        Check(Utf8FromCp936(bytes, text).IsntError() && text == input);
    }
    char small[7];
    size_t length;
    Check(Utf8FromCp936(input, small, length).IsError() || length <= sizeof(small));

    std::string path;
    (void)HostPathFromWindows(input, path);
    (void)FullWindowsPath(input, path);
    std::string windows;
    if (WindowsPathFromHost(input, windows).IsntError()) {
        // Nothing under the folder exists, so no name changes case.
        std::string host;
        Check(HostPathFromWindows(windows, host).IsntError());
        std::string absolute = input.starts_with('/') ? "" : gFolder + "/";
        absolute += input;
        Check(host == Qvt::Text::detail::NormalHostPath(absolute));
    }
    return 0;
}
