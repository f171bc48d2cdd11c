/*
 * Reads the suspend action from the machine options. If the option can't be read, the default is
 * to unmount encrypted units.
 */
#include "QvtServiceNT/SuspendOption.h"

#include "QvtCoreDLL/Settings/UserOptions.h"

namespace Qvt {

uint32_t ReadSuspendAction()
{
    uint32_t action = eQvtSuspend_UnmountEncrypted;
    ReadMachineOptionDword(kActionWhenSysSuspend, action);
    return action;
}

} // namespace Qvt
