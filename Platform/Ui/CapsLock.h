// Whether Caps Lock is on, as GetKeyState(VK_CAPITAL)'s toggle bit told the
// forms: read from the X server's keyboard extension on X11, off on other
// window systems (the offscreen one included). Tests set the state.
#pragma once

#include <optional>

namespace Qvt::Ui {

// Caps Lock's toggle state. On the user-interface thread.
bool IsCapsLockOn();

// Makes IsCapsLockOn answer `state`; nullopt asks the window system again.
void SetCapsLockForTesting(std::optional<bool> state);

} // namespace Qvt::Ui
