// The ASPI manager of the NT family: the driver's own ASPI layer, reached
// by driver command 100 through a driver interface object of its own.
#pragma once

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "QvtCoreDLL/Aspi/IWnAspi32.h"

namespace Qvt {

class IQvtDriverAPI;

class WnAspi32WinNT final : public IWnAspi32, public CErrorState {
public:
    // Opens its driver interface and driver mutex; their pair is the
    // construction error.
    WnAspi32WinNT();
    ~WnAspi32WinNT() override;
    WnAspi32WinNT(const WnAspi32WinNT&) = delete;
    WnAspi32WinNT& operator=(const WnAspi32WinNT&) = delete;

    // An inquiry of adapter 0: SS_COMP with the adapter count, or
    // SS_NO_ADAPTERS when there is none, or the inquiry's failed status.
    uint32_t GetASPI32SupportInfo() override;

    // Hands the request to the driver, which always finishes it; a request
    // the driver does not take ends with SS_ERR. The callers hold the ASPI
    // mutex; the driver mutex is not taken.
    uint32_t SendASPI32Command(void* request) override;

private:
    IQvtDriverAPI* mDriverAPI = nullptr;
    Win32::HANDLE mDriverMutex = nullptr;
};

} // namespace Qvt
