// Linux SCSI tools run by the peer tests with the sg shim preloaded on a
// state root, so that they reach the storage stack's lettered units. A
// target that includes this names the shim as QVT_SGSHIM_PATH.
#pragma once

#include <string>

#include "TestSupport/ShellCommand.h"

namespace Nt::test {

inline Qvt::test::CommandResult RunThroughShim(const std::string& command, const std::string& stateRoot)
{
    return Qvt::test::RunCommand("env LD_PRELOAD=" QVT_SGSHIM_PATH " QVT_ROOT=" + stateRoot + " " + command);
}

} // namespace Nt::test
