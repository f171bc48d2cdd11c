// The suspend option as the service reads it: "ActionWhenSysSuspend" in the
// machine's copy of the options, which the options dialog writes.
#pragma once

#include <cstdint>

namespace Qvt {

inline constexpr char kActionWhenSysSuspend[] = "ActionWhenSysSuspend";

// What the option selects; any other value selects nothing.
enum EQvtSuspendAction : uint32_t {
    eQvtSuspend_UnmountEncrypted = 1, // the units whose image has a cipher
    eQvtSuspend_UnmountAll = 2,       // every unit that holds a medium
};

// The option, from HKEY_LOCAL_MACHINE opened for reading (never created):
// eQvtSuspend_UnmountEncrypted unless a REG_DWORD of four bytes can be read.
uint32_t ReadSuspendAction();

} // namespace Qvt
