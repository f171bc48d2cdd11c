// Doubles for the Windows 9x pieces that come later (the control hook, the
// ASPI layer, the file-system hook context and the unload hook), a platform
// factory whose objects can be made to fail, and the build's parts naming
// them. The context's double puts a pass-through hook on the file system's
// chain, so that a hook left behind shows among the stand-in's leftovers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Base/ErrorState.h"

namespace Qvt::test {

// The objects the platform factory and the doubles make.
enum class EPiece98 : uint8_t {
    Adapter,
    MountService,
    ControlHook,
    AspiLayer,
    BufferMapper,
    HookContext,
    Count
};

struct SDoubles98 {
    // Each piece's construction error, and what its Initialize answers.
    CErrorState construction[static_cast<size_t>(EPiece98::Count)];
    CErrorState initialize[static_cast<size_t>(EPiece98::Count)];
    CErrorState imageFactory;      // what making the image factory answers
    bool platformFactory = true;   // false: no memory for it
    CErrorState controlInstall;    // the control hook's InstallHook
    CErrorState hookInstall;       // the context's InstallHook
    CErrorState unloadHookInstall; // the unload hook's installation
    bool throwInMapper = false;    // the mapper's construction throws

    // What they did.
    bool controlInstalled = false;
    bool unloadHookInstalled = false;
    uint32_t hooksRemoved = 0; // file-system hook removals while installed

    CErrorState& Construction(EPiece98 piece) { return construction[static_cast<size_t>(piece)]; }
    CErrorState& Initialization(EPiece98 piece) { return initialize[static_cast<size_t>(piece)]; }
};

// A clean plan, named as the driver's parts: the build's own pieces, with
// the doubles and the planting factory in place of those named above.
SDoubles98& InstallDoubles98();
SDoubles98& Doubles98();
void UninstallDoubles98();

// Whether the double's file-system hook is on the chain.
bool FileSystemHookInstalled();

} // namespace Qvt::test
