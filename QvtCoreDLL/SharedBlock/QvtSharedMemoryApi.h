// The core's exports for the shared block: open the block (creating it, as
// the first program to open it, with Version 2 and the user's skin), get its
// address while holding its mutex, and close it again. Every access to the
// block opens, locks, unlocks and closes this way (CQvtShareMemoryHelper).
#pragma once

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "QvtCoreDLL/SharedBlock/QvtSharedBlock.h"
#include "Shared/Common/QvtWin32/SharedMemory.h"

namespace Qvt {

// Creates the block's mutex and hands it out at once, then under it opens
// the mapping, or creates it (4096 bytes, zero, Version 2) when it does not
// exist. A block of another version: -99925. When SkinId is not loaded yet
// it is read from the user's options. On success the caller owns the
// object and the mutex (QvtCloseSharedMemory); on failure both out values
// are null, the object destroyed and the mutex closed.
void QvtOpenSharedMemory(CErrorState* error, SharedMemory** object, Win32::HANDLE* mutex);

// The block's address, for a caller that holds its mutex: -99925 (and null)
// for a block of another version. Loads SkinId when it is not loaded yet. A
// null or detached object is a programming error.
void QvtGetSharedBlock(CErrorState* error, SharedMemory* handle, QvtSharedBlock** block);

// Closes the mutex and destroys the object, which unmaps and closes the
// mapping.
void QvtCloseSharedMemory(SharedMemory* handle, Win32::HANDLE mutex);

} // namespace Qvt
