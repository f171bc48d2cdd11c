/*
 * Implements the file-system hook context as a hook on the file system's call chain plus a doubly
 * linked list of registered buffer ranges. The constructor publishes the object in gContext and
 * the singleton slot, and HookEntry reads it from gContext on every request. Reads and writes
 * whose data pointer falls in a registered range carry kMemoryManagerIo only for the call below;
 * opens may have their attributes or access mode adjusted. Every request ends in PassOn, which
 * calls the hook held in mBelow.
 */
#include "QvtDriver/QvtDriver98/FileSystemHookContext9x.h"

namespace Qvt {
namespace {

// The open option that asks for attribute bit 16, and the open option of a
// ring-0 open made by the memory manager.
constexpr uint16_t kOpenAttributeOption = 0x0100;
constexpr uint32_t kOpenAttributeBit = 0x00010000;
constexpr uint16_t kOpenCommitOption = 0x0800;

// Guarded by the ring-0 lock.
CQvtFileSystemHookContext9x* gContext = nullptr;

} // namespace

// One registered range. Links run both ways so UnregisterBuffer can unlink a node in place, with
// mHead and mTail at the two ends.
struct CQvtFileSystemHookContext9x::SNode : CHeapObject {
    SNode* previous;
    SNode* next;
    const uint8_t* address;
    uint32_t length;
};

CQvtFileSystemHookContext9x::CQvtFileSystemHookContext9x()
{
    // Set before any hook install, since HookEntry dereferences gContext without checking it.
    gContext = this;
    SetInstance(this);
}

CQvtFileSystemHookContext9x::~CQvtFileSystemHookContext9x()
{
    // The hook comes off first, so HookEntry is off the chain before the list and gContext go
    // away.
    RemoveHook();
    while (mHead != nullptr) {
        SNode* next = mHead->next;
        delete mHead;
        mHead = next;
    }
    SetInstance(nullptr);
    gContext = nullptr;
}

CErrorState CQvtFileSystemHookContext9x::InstallHook()
{
    // Installing again while a hook below is held does nothing.
    if (mBelow != nullptr)
        return {};
    // The install service answers the hook below ours, and every request is handed on to it; null
    // means the install failed.
    mBelow = W9x::IFSMgr_InstallFileSystemApiHook(&HookEntry);
    return mBelow != nullptr ? CErrorState() : CErrorState(eQvtError_DriverIop);
}

void CQvtFileSystemHookContext9x::RemoveHook()
{
    if (mBelow == nullptr)
        return;
    W9x::IFSMgr_RemoveFileSystemApiHook(&HookEntry);
    mBelow = nullptr;
}

CErrorState CQvtFileSystemHookContext9x::RegisterBuffer(const void* address, uint32_t length)
{
    // New ranges go at the head, and duplicates are not checked. The same address can be
    // registered twice, and each UnregisterBuffer removes one of them.
    auto* node = new SNode;
    if (node == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    node->previous = nullptr;
    node->next = mHead;
    node->address = static_cast<const uint8_t*>(address);
    node->length = length;
    if (mHead != nullptr)
        mHead->previous = node;
    else
        mTail = node;
    mHead = node;
    ++mCount;
    return {};
}

CErrorState CQvtFileSystemHookContext9x::UnregisterBuffer(const void* address)
{
    SNode* node = mHead;
    // Matches on the start address only; the first match from the head is the one removed.
    while (node != nullptr && node->address != address)
        node = node->next;
    if (node == nullptr)
        return CErrorState(eQvtError_InvalidArgument);
    (node->previous != nullptr ? node->previous->next : mHead) = node->next;
    (node->next != nullptr ? node->next->previous : mTail) = node->previous;
    --mCount;
    delete node;
    return {};
}

const CQvtFileSystemHookContext9x::SNode* CQvtFileSystemHookContext9x::FindBuffer(const void* data) const
{
    const auto* at = static_cast<const uint8_t*>(data);
    // For example, a range at 0x1000 with length 0x200 matches pointers 0x1000 through 0x1200.
    for (const SNode* node = mHead; node != nullptr; node = node->next) {
        // The end is inclusive, as the file system has always been told.
        if (node->address <= at && at <= node->address + node->length)
            return node;
    }
    return nullptr;
}

int CQvtFileSystemHookContext9x::PassOn(W9x::pIFSFunc fsdFunction, int function, int drive, int resourceType,
                                        int codePage, W9x::pioreq request) const
{
    return (*mBelow)(fsdFunction, function, drive, resourceType, codePage, request);
}

int CQvtFileSystemHookContext9x::HookEntry(W9x::pIFSFunc fsdFunction, int function, int drive, int resourceType,
                                           int codePage, W9x::pioreq request)
{
    const CQvtFileSystemHookContext9x& context = *gContext;
    switch (function) {
    case W9x::IFSFN_READ:
    case W9x::IFSFN_WRITE: {
        // Only reads and writes whose data lies in a registered buffer are marked; all others fall
        // through to the plain pass-on below.
        if (request->ir_data == nullptr || context.FindBuffer(request->ir_data) == nullptr)
            break;
        const uint16_t options = request->ir_options;
        // The caller's options are put back after the call, so the request leaves the hook as it
        // came in.
        request->ir_options = options | kMemoryManagerIo;
        const int result = context.PassOn(fsdFunction, function, drive, resourceType, codePage, request);
        request->ir_options = options;
        return result;
    }
    case W9x::IFSFN_OPEN:
        if (request->ir_options & kOpenAttributeOption)
            request->ir_attr |= kOpenAttributeBit;
        // A ring-0 open with the commit option that asks for write-only access is widened to
        // read-write, and its other flag bits are kept.
        if ((request->ir_options & kOpenCommitOption) != 0 && request->ir_pid == W9x::kRing0ProcessId &&
            (request->ir_flags & W9x::ACCESS_MODE_MASK) == W9x::ACCESS_WRITEONLY)
            request->ir_flags = static_cast<uint8_t>((request->ir_flags & ~W9x::ACCESS_MODE_MASK) |
                                                     W9x::ACCESS_READWRITE);
        break;
    default:
        break;
    }
    return context.PassOn(fsdFunction, function, drive, resourceType, codePage, request);
}

CQvtFileSystemHookContext* NewFileSystemHookContext9x()
{
    // This is the maker DriverParts98.cpp names for the build's file-system hook context.
    return new CQvtFileSystemHookContext9x;
}

} // namespace Qvt
