// The ASPI manager of Windows 9x: the system's manager library, loaded by
// path, and its two entry points.
#pragma once

#include "Base/ErrorState.h"
#include "Platform/Win32/ModuleApi.h"
#include "QvtCoreDLL/Aspi/IWnAspi32.h"

namespace Qvt {

class WnAspi32Win98 final : public IWnAspi32, public CErrorState {
public:
    // Loads the library at `libraryPath` (a stored path); a missing library
    // is {-99908, system error}, a missing entry point {0, system error}.
    explicit WnAspi32Win98(const char* libraryPath);
    ~WnAspi32Win98() override;
    WnAspi32Win98(const WnAspi32Win98&) = delete;
    WnAspi32Win98& operator=(const WnAspi32Win98&) = delete;

    uint32_t GetASPI32SupportInfo() override;
    uint32_t SendASPI32Command(void* request) override;

private:
    using GetSupportInfoFn = uint32_t (*)();
    using SendCommandFn = uint32_t (*)(void*);

    Win32::HMODULE mLibrary = nullptr;
    GetSupportInfoFn mpfnGetASPI32SupportInfo = nullptr;
    SendCommandFn mpfnSendASPI32Command = nullptr;
};

} // namespace Qvt
