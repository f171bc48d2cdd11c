// The process's shared libraries: one loaded by path and its symbols, and
// the library whose code holds a given address.
#pragma once

#include <string>

namespace Qvt::Posix {

// Loads the library at `path` (never looked up on a search path when it
// names a folder), its symbols resolved now and kept to itself; null when
// it does not load. CloseLibrary unloads it.
void* OpenLibrary(const std::string& path);
void CloseLibrary(void* library);

// The symbol `name` of a library OpenLibrary loaded; null when it lacks it.
void* LibrarySymbol(void* library, const char* name);

// The path of the library (or program) whose code holds `address`; empty
// when none does.
std::string LibraryPathOf(const void* address);

// Keeps the library whose code holds `address` loaded for the process's
// life, whoever unloads it later.
void KeepLibraryLoaded(const void* address);

} // namespace Qvt::Posix
