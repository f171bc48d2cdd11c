// A folder of this process's own inside a folder others may write (the
// state root's run/, 1777 like /tmp): reached one name at a time, never
// through a link, and taken only when this process's user owns it and
// neither its group nor others may write it, so that nothing another user
// placed there can steer what this process writes. A process run by root
// writes nowhere else in such a folder.
#pragma once

#include <sys/types.h>

#include <string>

#include "Platform/Posix/UniqueFd.h"

namespace Qvt::Posix {

// The folder `name` inside the folder `parent` holds (any descriptor of a
// folder), open for reading its entries and for the *at calls; made with
// `mode` when missing. Anything else found there (a link, a file, a folder
// of another user or one others may write) is refused with EPERM, or, with
// `reclaim`, moved aside as "<name>.foreign-<pid>" and a fresh folder made
// in its place. Calls that fail answer the errno.
CUniqueFd HoldOwnFolderAt(int parent, const std::string& name, mode_t mode, bool reclaim, int& error);

// The folder `path` (a whole path, links on the way followed), open as
// HoldOwnFolderAt opens its folders, without any check of its owner.
CUniqueFd OpenFolder(const std::string& path, int& error);

// The folder `name` inside `parent`, never through a link, made with
// `mode` when missing (the mode set exactly, whatever the umask): a shared
// folder such as run/, which need not be this process's own.
CUniqueFd HoldSharedFolderAt(int parent, const std::string& name, mode_t mode, int& error);

} // namespace Qvt::Posix
