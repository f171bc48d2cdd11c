/*
 * Builds the module's resource table in memory and hands it out as a module handle through
 * ResourceModuleHandle. The table holds the type library text, the checked bitmap, two icons and
 * the icon group. LoadShellExtTypeLib reads the type library from this handle by kTypeLibId.
 */
#include "QvtShellExt/ShellExtResources.h"

#include "Platform/Com/TypeLib.h"
#include "Platform/Win32/ResourceApi.h"

namespace Qvt {
namespace {

using namespace Qvt::Win32;

#include "ShellExtPictures.inc"

constexpr char kTypeLib[] = "library QvtShellExt\n"
                            "uuid {9EE9E354-7121-46A1-AA51-E4AA1E61D1CF}\n"
                            "version 1.0\n"
                            "lcid 409\n"
                            "helpstring ShellExt Library\n"
                            "importlib stdole2.tlb\n"
                            "coclass CoQvtShellExt {6758C1F6-8AEB-4B5C-8B95-E892A107978F} CoShellExt\n";

constexpr WORD kRtIcon = 3;
constexpr WORD kRtGroupIcon = 14;

// The entry count in kModule comes from the array's size, so a new entry needs no other change.
// The type library's size leaves out the string's terminating NUL.
const SResourceEntry kResources[] = {
    {kRtTypeLib, kTypeLibId, reinterpret_cast<const BYTE*>(kTypeLib), sizeof kTypeLib - 1},
    {2, kCheckedBitmapId, kCheckedBitmap, sizeof kCheckedBitmap},
    {kRtIcon, 1, kIcon32, sizeof kIcon32},
    {kRtIcon, 2, kIcon16, sizeof kIcon16},
    {kRtGroupIcon, kImageIconGroupId, kImageIconGroup, sizeof kImageIconGroup},
};

const SResourceModule kModule{kResourceModuleMagic, kResources, sizeof kResources / sizeof kResources[0]};

} // namespace

HMODULE ShellExtResources()
{
    return ResourceModuleHandle(kModule);
}

} // namespace Qvt
