#include "Platform/Ui/CapsLock.h"

#include <QGuiApplication>

#include <atomic>

#ifdef QVT_UI_HAVE_X11
// After Qt: Xlib defines macros (None, Bool, Status) that Qt's headers use.
#include <X11/XKBlib.h>
#endif

namespace Qvt::Ui {
namespace {

// -1: ask the window system; 0 or 1: the state a test set.
std::atomic<int> gTestState{-1};

bool WindowSystemCapsLock()
{
#ifdef QVT_UI_HAVE_X11
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr)
        return false;
    XkbStateRec state;
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return false;
    return (state.locked_mods & LockMask) != 0;
#else
    return false;
#endif
}

} // namespace

bool IsCapsLockOn()
{
    const int test = gTestState.load(std::memory_order_relaxed);
    return test >= 0 ? test != 0 : WindowSystemCapsLock();
}

void SetCapsLockForTesting(std::optional<bool> state)
{
    gTestState.store(state ? (*state ? 1 : 0) : -1, std::memory_order_relaxed);
}

} // namespace Qvt::Ui
