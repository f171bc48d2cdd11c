// For the probe programs that load a shared library with dlopen and call it
// by its symbols, as another program would.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <iostream>

namespace Qvt::test {

// The export `symbol` of `library` as a pointer of type Function; a missing
// one prints "missing SYMBOL" and ends the probe with exit code 2.
template <typename Function>
Function ProbeSymbol(void* library, const char* symbol)
{
    void* address = ::dlsym(library, symbol);
    if (address == nullptr) {
        std::cout << "missing " << symbol << std::endl;
        std::exit(2);
    }
    return reinterpret_cast<Function>(address);
}

} // namespace Qvt::test
