// qvtmsg, the administrator's command for the message stand-in: it sends the
// system's notices, a registered message by name, or any message to a
// handle, to the windows of the state root ($QVT_ROOT). Run as root it
// reaches every user's windows, else the caller's own.
//
//   qvtmsg logoff | shutdown | suspend | resume
//   qvtmsg registered NAME [WPARAM [LPARAM]]
//   qvtmsg send HANDLE MESSAGE [WPARAM [LPARAM [TIMEOUT]]]
//   qvtmsg post HANDLE MESSAGE [WPARAM [LPARAM]]
//
// Numbers are decimal or 0x-prefixed hex; HANDLE may be "broadcast".
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace Qvt::Messages {

// Runs one command (the arguments after the program name). Exit status: 0
// done, 1 the message could not be sent (the Win32 error on `err`), 2 usage.
int RunMessageCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

} // namespace Qvt::Messages
