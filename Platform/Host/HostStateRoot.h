// What a driver host takes of its state root before it serves: a host run
// by root trusts only folders that root owns and nobody else may write (the
// state root, registry/, config/, simcd/, drives/; run/, shared by every
// program, only with the sticky bit, as /tmp has it), and refuses to start otherwise,
// naming the folder; and its lock, one host per root, in a file inside the
// state root that only the host's user may open.
#pragma once

#include <string>

namespace Nt::Host {

// Empty when a host of this process's rights may serve `root`; otherwise
// why not, naming the folder.
std::string StateRootDistrust(const std::string& root);

// Makes run/ (1777) when missing, never through a link: false when it
// cannot be had.
[[nodiscard]] bool PrepareRunFolder(const std::string& root);

// Takes the root's host lock and writes this process's pid into it: the
// descriptor, or -1 with `failure` saying why.
[[nodiscard]] int TakeHostLock(const std::string& root, std::string& failure);

} // namespace Nt::Host
