// The files of the message stand-in under the state root's run/msg: the
// endpoints' sockets, the window entries and their handle counter, and the
// table of registered names. The folders are shared by every user of the
// root, sticky and writable by all, like /tmp. Every function reports a
// failure through the calling thread's last error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Messages/MessageTables.h"

namespace Qvt::Messages {

// "<state root>/run/msg" with its folders "win" and "names", made when
// missing. Empty on failure.
std::string MessageFolder();

// Where the endpoint with this id listens.
std::string EndpointPath(const std::string& folder, uint64_t endpoint);

// The next handle from the counter; 0 on failure, with
// ERROR_NO_MORE_USER_HANDLES once 0xFFFFFFFF has been given. A counter that
// does not read as one goes on after the highest entry that exists.
uint32_t TakeWindowHandle(const std::string& folder);

// Makes the entry of a new window; ERROR_ALREADY_EXISTS when the handle has
// one. Readable by all.
bool WriteWindowEntry(const std::string& folder, uint32_t handle, const WindowEntry& entry);

// The entry of a handle; nothing when it is missing, does not parse, or
// names another owner than the file's.
std::optional<WindowEntry> ReadWindowEntry(const std::string& folder, uint32_t handle);

// Removes an entry (of the caller's, or any when root); a failure is ignored.
void RemoveWindowEntry(const std::string& folder, uint32_t handle);

// Every handle with an entry, in ascending order.
std::vector<uint32_t> ListWindowHandles(const std::string& folder);

// The id of a name, added to the table when it is new; 0 on failure, with
// ERROR_NOT_ENOUGH_MEMORY when all 16384 ids are taken.
UINT FindOrAddMessageName(const std::string& folder, std::string_view name);

} // namespace Qvt::Messages
