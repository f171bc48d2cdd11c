/*
 * Serves one bitmap, of resource type 2, under id 30000 from a resource table compiled into this
 * library. GetResDLLHandle hands out that table as a module handle.
 */
#include "External/QvtResDLL/QvtResDLL.h"

#include "Platform/Win32/ResourceApi.h"

namespace {

using namespace Qvt::Win32;

const BYTE kAboutBitmap[] = {
#include "AboutBitmap.inc"
};

const SResourceEntry kResources[] = {
    {2, Qvt::kAboutBitmapId, kAboutBitmap, sizeof(kAboutBitmap)},
};

// The entry count comes from the array's size, so adding entries needs no other change.
const SResourceModule kModule{kResourceModuleMagic, kResources, sizeof(kResources) / sizeof(kResources[0])};

} // namespace

HMODULE GetResDLLHandle()
{
    return ResourceModuleHandle(kModule);
}
