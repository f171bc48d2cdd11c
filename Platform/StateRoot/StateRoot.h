// The state root: the one folder that stands for the whole machine's state
// (registry hives, named objects, configuration). It is $QVT_ROOT when set,
// else ~/.local/share/qvtarken; docs/state-root.md lists what lives inside.
#pragma once

#include <string>

namespace Qvt::Win32 {

// The state root's path, read anew at each call so that tests can give each
// test a root of its own. The folder is created (mode 0700) when missing.
std::string StateRoot();

// The same path without touching the file system: for telling roots apart
// cheaply (a value kept per root), not for opening anything inside.
std::string StateRootName();

} // namespace Qvt::Win32
