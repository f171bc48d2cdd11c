// The binding to the public-key library: one pointer per entry point the
// system resolves, by ordinal, in a fixed order. A pointer is null when the
// library or its entry point is missing; callers then take
// kHalvornMissingEntry as the library's answer and make no call.
#pragma once

#include <cstdint>

#include "Shared/include/Halvorn/DynLoadDllBase.h"
#include "Shared/include/Halvorn/HalvornTypes.h"

class CDynHalvorn : public CDynLoadDllBase {
public:
    explicit CDynHalvorn(const char* libraryPath) : CDynLoadDllBase(libraryPath) {}

    // Calls `entry` with `arguments`, or answers kHalvornMissingEntry without
    // calling when it is null.
    template <typename Entry, typename... Arguments>
    static int32_t Call(Entry entry, Arguments... arguments)
    {
        return entry != nullptr ? entry(arguments...) : kHalvornMissingEntry;
    }

    PFN_HalvornUnused Ordinal1 = Resolve<PFN_HalvornUnused>(1);
    PFN_HalvornUnused Ordinal30 = Resolve<PFN_HalvornUnused>(30);
    PFN_HalvornUnused Ordinal45 = Resolve<PFN_HalvornUnused>(45);
    PFN_HalvornUnused Ordinal20 = Resolve<PFN_HalvornUnused>(20);
    PFN_HalvornUnused Ordinal42 = Resolve<PFN_HalvornUnused>(42);
    PFN_HalvornUnused Ordinal27 = Resolve<PFN_HalvornUnused>(27);
    PFN_HalvornUnused Ordinal7 = Resolve<PFN_HalvornUnused>(7);
    PFN_HalvornUnused Ordinal36 = Resolve<PFN_HalvornUnused>(36);
    PFN_HalvornUnused Ordinal39 = Resolve<PFN_HalvornUnused>(39);
    PFN_HalvornUnused Ordinal40 = Resolve<PFN_HalvornUnused>(40);
    PFN_HalvornUnused Ordinal25 = Resolve<PFN_HalvornUnused>(25);
    PFN_HalvornOpenSession HalvornOpenSession = Resolve<PFN_HalvornOpenSession>(3);
    PFN_HalvornCloseSession HalvornCloseSession = Resolve<PFN_HalvornCloseSession>(6);
    PFN_HalvornRefreshSession HalvornRefreshSession = Resolve<PFN_HalvornRefreshSession>(48);
    PFN_HalvornUnused Ordinal34 = Resolve<PFN_HalvornUnused>(34);
    PFN_HalvornEnumKeys HalvornEnumKeys = Resolve<PFN_HalvornEnumKeys>(15);
    PFN_HalvornUnused Ordinal22 = Resolve<PFN_HalvornUnused>(22);
    PFN_HalvornGetKeyInfo HalvornGetKeyInfo = Resolve<PFN_HalvornGetKeyInfo>(37);
    PFN_HalvornQuerySession HalvornQuerySession = Resolve<PFN_HalvornQuerySession>(33);
    PFN_HalvornGetSizes HalvornGetKeySizes = Resolve<PFN_HalvornGetSizes>(44);
    PFN_HalvornGetSizes HalvornGetDecryptSize = Resolve<PFN_HalvornGetSizes>(10);
    PFN_HalvornLogin HalvornLogin = Resolve<PFN_HalvornLogin>(12);
    PFN_HalvornMakeKeyCheck HalvornMakeKeyCheck = Resolve<PFN_HalvornMakeKeyCheck>(28);
    PFN_HalvornUnused Ordinal43 = Resolve<PFN_HalvornUnused>(43);
    PFN_HalvornCrypt HalvornPublicEncrypt = Resolve<PFN_HalvornCrypt>(17);
    PFN_HalvornCrypt HalvornPrivateDecrypt = Resolve<PFN_HalvornCrypt>(16);
    PFN_HalvornUnused Ordinal4 = Resolve<PFN_HalvornUnused>(4);
    PFN_HalvornUnused Ordinal47 = Resolve<PFN_HalvornUnused>(47);
    PFN_HalvornGetErrorText HalvornGetErrorText = Resolve<PFN_HalvornGetErrorText>(26);
};
