/*
 * Thin wrappers over dlopen, dlclose, dlsym and dladdr.
 */
#include "Platform/Posix/SharedLibrary.h"

#include <dlfcn.h>

namespace Qvt::Posix {

void* OpenLibrary(const std::string& path)
{
    // RTLD_NOW makes a missing symbol fail the load here; RTLD_LOCAL keeps its symbols from
    // resolving those of libraries loaded later.
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void CloseLibrary(void* library)
{
    if (library != nullptr)
        ::dlclose(library);
}

void* LibrarySymbol(void* library, const char* name)
{
    return ::dlsym(library, name);
}

std::string LibraryPathOf(const void* address)
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

void KeepLibraryLoaded(const void* address)
{
    const std::string path = LibraryPathOf(address);
    // RTLD_NOLOAD only finds an already loaded library and RTLD_NODELETE pins it; the handle
    // returned is neither kept nor closed.
    if (!path.empty())
        static_cast<void>(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE));
}

} // namespace Qvt::Posix
