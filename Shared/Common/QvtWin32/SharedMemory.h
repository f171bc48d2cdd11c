// A named block of page-file-backed memory that every program of the system
// maps by name: the core's shared block opens it, and creates it when it
// does not exist yet. On the NT family a created block is open to every user,
// so that the service, which runs under another account, and the programs of
// any logged-on user share one block. The name (with any "Global\" prefix)
// and the size come from the caller.
//
// The object itself is not locked; its users serialise on the block's named
// mutex.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"
#include "Base/Win32Types.h"
#include "Shared/Common/QvtString.h"

namespace Qvt {

class SharedMemory : public CHeapObject {
public:
    // Empty name, nothing attached.
    SharedMemory();
    // Closes the block when it is attached; the close must succeed.
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Attaches to the existing block of that name: -99919 with the system's
    // reason when it cannot be opened or mapped.
    CErrorState Open(const char* memName);

    // Creates the block, zero-filled, and attaches to it. Never attaches to an
    // existing block: that is -99916 with ERROR_ALREADY_EXISTS (183). -99916
    // also for a failed security step or creation, -99915 for a failed map.
    CErrorState Create(const char* memName, uint32_t size);

    // The view of the whole block.
    void* GetMemory() const;

    // Unmaps (-99918 on failure) and closes (-99917 on failure, which wins);
    // detached either way. The name stays.
    CErrorState Close();

    bool IsMemAttached() const { return mMapping != nullptr; }
    // The name of the last block opened or created.
    const char* Name() const { return mName.Text(); }

private:
    // On success: keeps the name (-99998 and detached when it cannot).
    CErrorState Attach(const char* memName, Win32::HANDLE mapping, void* view);

    CString mName;
    Win32::HANDLE mMapping = nullptr;
    void* mView = nullptr;
};

} // namespace Qvt
