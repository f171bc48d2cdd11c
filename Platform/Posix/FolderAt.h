// Names inside a folder held open, reached one name at a time and never
// through a symbolic link: what keeps a walk (an extraction's, say) inside
// the folder it started in, whatever links already lie there. A folder is
// held as a descriptor that only names it (it reads and writes nothing).
// Calls that fail answer the errno.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

#include "Platform/Posix/UniqueFd.h"

namespace Qvt::Posix {

enum class EEntryKind : uint8_t { Missing, Link, Regular, Folder, Other };

// The folder `path` (links on the way followed: the path is the caller's
// choice), held for the calls below.
CUniqueFd HoldFolder(const std::string& path, int& error);

// A second hold on the folder `folder` holds, for a walk of its own.
CUniqueFd HoldSameFolder(int folder, int& error);

// The folder `name` inside `folder`, held; never through a link.
CUniqueFd HoldFolderAt(int folder, const std::string& name, int& error);

// Makes the folder `name` inside `folder`: 0, or the errno (EEXIST when the
// name is taken, by whatever).
int MakeFolderAt(int folder, const std::string& name);

// What `name` inside `folder` is; a link is not followed. Missing also when
// the name cannot be looked at.
EEntryKind EntryKindAt(int folder, const std::string& name);

// The regular file `name` inside `folder`, created (mode 0666 before the
// umask) or cut to nothing, open for writing; never through a link, and a
// FIFO or device in its place neither blocks the call nor is taken
// (EACCES).
CUniqueFd CreateFileAt(int folder, const std::string& name, int& error);

// Sets the modification time of `name` inside `folder` (of the link, not
// its target), or of the open file or folder `folder` itself when `name`
// is null; the access time stays. False when it cannot be set.
bool SetModificationTime(int folder, const char* name, const timespec& time);

// Takes every write permission from the open file `fd`: 0, or the errno.
int RemoveWritePermissions(int fd);

} // namespace Qvt::Posix
