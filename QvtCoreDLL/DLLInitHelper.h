// The core library's start and end: while the library is loaded, its global
// factories exist (platform layer, ciphers, compressors, image streams, made
// in that order and destroyed in the reverse order). The one helper object
// makes them when the library is loaded and destroys them when it is
// unloaded; exports that need a factory ask it first.
#pragma once

#include <cstdint>
#include <span>

#include "Base/ErrorState.h"

// One global factory: how it is made and destroyed. Destroying a factory
// that does not exist does nothing.
struct SCoreFactory {
    const char* name;
    Qvt::CErrorState (*create)();
    void (*destroy)();
};

// The library's factories in the order they are made.
std::span<const SCoreFactory> CoreFactories();

class CDLLInitHelper : public Qvt::CErrorState {
public:
    // Makes the factories in order. The pair keeps the result of the last
    // one tried; when one fails, the later ones are not made and the earlier
    // ones are destroyed again, last made first.
    explicit CDLLInitHelper(std::span<const SCoreFactory> factories);
    // Destroys every factory, last first.
    ~CDLLInitHelper();
    CDLLInitHelper(const CDLLInitHelper&) = delete;
    CDLLInitHelper& operator=(const CDLLInitHelper&) = delete;

    // What an export that needs a factory answers before it uses one: {0, 0}
    // while all exist, else the failure that stopped the start (they all
    // went with it).
    Qvt::CErrorState FactoriesState() const { return ErrorState(); }

private:
    std::span<const SCoreFactory> mFactories;
};

// The library's helper, made before any other object of the library and
// destroyed after all of them (DLLInit.cpp).
extern CDLLInitHelper gDLLInitHelper;
