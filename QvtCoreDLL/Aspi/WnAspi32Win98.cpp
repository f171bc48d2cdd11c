/*
 * Wraps the 9x manager library. The constructor loads it and looks up its two entry points,
 * recording any failure in the CErrorState base. The two calls then forward straight to those
 * entry points.
 */
#include "QvtCoreDLL/Aspi/WnAspi32Win98.h"

#include "Base/LastError.h"
#include "Base/QvtAssert.h"

namespace Qvt {

WnAspi32Win98::WnAspi32Win98(const char* libraryPath)
{
    mLibrary = Win32::LoadLibraryA(libraryPath);
    if (mLibrary == nullptr) {
        SetError(eQvtError_LibraryMissing, Win32::GetLastError());
        return;
    }
    mpfnGetASPI32SupportInfo =
        reinterpret_cast<GetSupportInfoFn>(Win32::GetProcAddress(mLibrary, "GetASPI32SupportInfo"));
    // The second lookup runs only after the first succeeded, so a null SendASPI32Command pointer
    // below covers either entry point missing; both pointers are then cleared and the library
    // freed.
    if (mpfnGetASPI32SupportInfo != nullptr)
        mpfnSendASPI32Command = reinterpret_cast<SendCommandFn>(Win32::GetProcAddress(mLibrary, "SendASPI32Command"));
    if (mpfnSendASPI32Command == nullptr) {
        SetError(0, Win32::GetLastError());
        mpfnGetASPI32SupportInfo = nullptr;
        Win32::FreeLibrary(mLibrary);
        mLibrary = nullptr;
    }
}

WnAspi32Win98::~WnAspi32Win98()
{
    if (mLibrary != nullptr)
        Win32::FreeLibrary(mLibrary);
}

uint32_t WnAspi32Win98::GetASPI32SupportInfo()
{
    QVT_ASSERT(NULL != mpfnGetASPI32SupportInfo);
    return mpfnGetASPI32SupportInfo();
}

uint32_t WnAspi32Win98::SendASPI32Command(void* srbCmd)
{
    QVT_ASSERT(NULL != mpfnSendASPI32Command);
    QVT_ASSERT(NULL != srbCmd);
    return mpfnSendASPI32Command(srbCmd);
}

} // namespace Qvt
