// Memory for secrets: keys, their schedules and passphrases. Its pages are
// kept in RAM (mlock, as far as the process may lock memory) and left out
// of core dumps (MADV_DONTDUMP); a block is wiped when it is given back,
// before it can serve again. Small blocks share pages by size class; a block
// above the largest class has pages of its own, which go when it does.
// Both the user-mode allocation pair (QvtMemory.h) and the kernel's pool
// take their secret blocks from here.
#pragma once

#include <cstddef>

namespace Qvt::Posix {

// A block of `size` bytes aligned for any fundamental type, or null when
// memory has run out. A size of 0 gives a block of its own.
[[nodiscard]] void* AllocateSecretBlock(std::size_t size) noexcept;

// Wipes and gives back a block of AllocateSecretBlock; `size` is the size
// it was allocated with. Null does nothing.
void FreeSecretBlock(void* block, std::size_t size) noexcept;

// Wipes the stack below the caller's frame, as far as the deepest work on
// secrets reaches (64 KiB): what functions called before left there (a round
// key a compiler spilled, a key's copy in a local) goes. A thread that is
// given work on other users' secrets calls it when the work is done, before
// the thread, and its stack, serve again or end (ended threads' stacks are
// kept for the next thread, unwiped). The vector registers are cleared too:
// the dynamic linker saves them on the stack when a later call is the first
// of its function.
void WipeStackBelow() noexcept;

} // namespace Qvt::Posix
