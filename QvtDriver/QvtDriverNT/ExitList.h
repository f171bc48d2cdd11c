// The driver's exit list: callbacks that undo what the driver's static
// initialisers made, run in reverse order of registration when the driver
// entry fails or the driver unloads.
#pragma once

namespace Qvt {

using ExitCallback = void (*)();

// 1 on success, 0 when no node could be allocated.
int RegisterExitCallback(ExitCallback callback);
// Calls each callback from the newest on and frees its node; the list ends
// empty.
void RunExitList();

} // namespace Qvt
