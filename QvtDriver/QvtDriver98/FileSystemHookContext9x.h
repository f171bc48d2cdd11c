// CQvtFileSystemHookContext9x: the Windows 9x build's hook on the file
// system's call chain. Reads and writes whose data buffer lies in one of the
// driver's registered buffers (its data files' bounce buffers and the
// caller's buffer of a transfer under way) go down with the memory
// manager's option bit, which lets the driver's own paging-path I/O through;
// the option word is put back afterwards. Ring-0 opens of write-only files
// become read-write opens, and an open's bit 0x0100 sets attribute bit 16.
// The hook reads the list in whatever thread makes a file-system call; the
// driver's threads change it around their transfers, all under the ring-0
// lock.
#pragma once

#include <cstdint>

#include "Platform/Win9x/Ifs.h"
#include "QvtDriver/QvtDriver98/FileSystemHookContext.h"
#include "QvtDriver/QvtDriverNT/DataFileBuffers.h"

namespace Qvt {

class CQvtFileSystemHookContext9x final : public CQvtFileSystemHookContext, public CQvtDataFileBuffers {
public:
    // The option bit of a request made by the memory manager.
    static constexpr uint16_t kMemoryManagerIo = 0x8000;

    // The data-file buffers in force from now on.
    CQvtFileSystemHookContext9x();
    // Takes the hook off and forgets every registered buffer.
    ~CQvtFileSystemHookContext9x() override;

    // -99990 when the chain takes no new hook.
    CErrorState InstallHook() override;
    void RemoveHook() override;
    bool HookInstalled() const { return mBelow != nullptr; }

    // In front of the list; the end of a buffer counts as inside it.
    CErrorState RegisterBuffer(const void* address, uint32_t length) override;
    CErrorState UnregisterBuffer(const void* address) override;
    uint32_t RegisteredCount() const { return mCount; }

    static int HookEntry(W9x::pIFSFunc fsdFunction, int function, int drive, int resourceType, int codePage,
                         W9x::pioreq request);

private:
    struct SNode;

    const SNode* FindBuffer(const void* data) const;
    int PassOn(W9x::pIFSFunc fsdFunction, int function, int drive, int resourceType, int codePage,
               W9x::pioreq request) const;

    SNode* mHead = nullptr;
    SNode* mTail = nullptr;
    uint32_t mCount = 0;
    W9x::ppIFSFileHookFunc mBelow = nullptr;
};

// The maker the build names as its file-system hook context.
CQvtFileSystemHookContext* NewFileSystemHookContext9x();

} // namespace Qvt
