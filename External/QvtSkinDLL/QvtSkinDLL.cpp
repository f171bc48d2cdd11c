#include "External/QvtSkinDLL/QvtSkinDLL.h"

#include "Platform/Win32/ResourceApi.h"

namespace {

using namespace Qvt::Win32;

// kSkin20000 to kSkin20005 and kSkinResources, packed by pack_skins.py.
#include "Skins.inc"

const SResourceModule kModule{kResourceModuleMagic, kSkinResources, sizeof(kSkinResources) / sizeof(kSkinResources[0])};

} // namespace

HMODULE GetSkinDLLHandle()
{
    return ResourceModuleHandle(kModule);
}
