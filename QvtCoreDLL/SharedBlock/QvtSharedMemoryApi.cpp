/*
 * Opens, reads and closes the shared block behind its named mutex. QvtOpenSharedMemory creates or
 * opens the mutex and holds it while it opens or creates the mapping and checks the version; on
 * success it releases the mutex and hands out both handles. A later holder of the mutex calls
 * QvtGetSharedBlock, and QvtCloseSharedMemory ends the pair. Both open and get load SkinId only
 * while the block's own flag is clear.
 */
#include "QvtCoreDLL/SharedBlock/QvtSharedMemoryApi.h"

#include <cstddef>
#include <cstring>

#include "Base/QvtAssert.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"

namespace Qvt {

using namespace Qvt::Win32;

namespace {

constexpr char kOptionsKey[] = "Software\\Brennix\\Qvtarken\\Options";

// SkinId becomes the user's option "Skin", 20000 without one. The setting
// counts as loaded when the options key opened, also when the value is
// missing or not an integer (20000 stands then); without the key it is not,
// so that a later access tries again.
bool LoadSkinSetting(QvtSharedBlock& block)
{
    // Set first, so the default stands whenever the value cannot be read.
    block.SkinId = kQvtDefaultSkinId;
    HKEY options = nullptr;
    // Without the options key it returns false, leaving the flag clear so that a later access
    // tries again.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kOptionsKey, 0, KEY_READ, &options) != ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE;
    DWORD skin = 0;
    DWORD size = sizeof skin;
    if (RegQueryValueExA(options, "Skin", nullptr, &type, reinterpret_cast<BYTE*>(&skin), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof skin)
        block.SkinId = skin;
    RegCloseKey(options);
    return true;
}

void LoadSkinWhenNeeded(QvtSharedBlock& block)
{
    if ((block.Flags & QVT_SHARED_SKIN_LOADED) == 0 && LoadSkinSetting(block))
        block.Flags |= QVT_SHARED_SKIN_LOADED;
}

} // namespace

void QvtOpenSharedMemory(CErrorState* error, SharedMemory** object, HANDLE* mutex)
{
    *object = nullptr;
    *mutex = nullptr;
    // The names carry the session-wide prefix where the version calls for it, so every session
    // reaches one mapping and one mutex.
    const CQvtObjectName memoryName(kQvtSharedMemoryName);
    const CQvtObjectName mutexName(kQvtSharedMemoryMutexName);

    QvtCreateNamedMutex(error, mutexName.Text(), mutex);
    if (error->IsError())
        return;
    CErrorState waited;
    // The wait's own result is kept so that the release at the end happens only when the mutex was
    // acquired, whatever fails afterwards.
    QvtWaitNamedMutex(&waited, *mutex, kQvtMutexWaitMilliseconds);
    *error = waited;

    SharedMemory* sharedMem = new SharedMemory;
    if (sharedMem == nullptr)
        error->KeepFirstError(CErrorState(eQvtError_OutOfMemory));
    // An existing mapping is tried first; only when it cannot be opened is one created, zeroed and
    // stamped, still under the mutex.
    if (error->IsntError() && sharedMem->Open(memoryName.Text()).IsError()) {
        *error = sharedMem->Create(memoryName.Text(), kQvtSharedBlockSize);
        if (error->IsntError()) {
            auto* created = static_cast<QvtSharedBlock*>(sharedMem->GetMemory());
            std::memset(created, 0, sizeof *created);
            created->Version = kQvtSharedBlockVersion;
        }
    }
    if (error->IsntError()) {
        auto* block = static_cast<QvtSharedBlock*>(sharedMem->GetMemory());
        // The check also covers mappings that other programs made, so a block of another layout is
        // refused rather than read.
        if (block->Version != kQvtSharedBlockVersion)
            error->SetError(eQvtError_SharedVersion);
        else
            LoadSkinWhenNeeded(*block);
    }

    if (error->IsntError()) {
        QVT_ASSERT(sharedMem->IsMemAttached());
        *object = sharedMem;
    } else {
        delete sharedMem;
    }
    if (waited.IsntError()) {
        CErrorState released;
        QvtReleaseNamedMutex(&released, *mutex);
    }
    // On failure the mutex handle is closed and nulled, so the caller is left owning nothing.
    if (error->IsError()) {
        QvtCloseSyncHandle(*mutex);
        *mutex = nullptr;
    }
}

void QvtGetSharedBlock(CErrorState* error, SharedMemory* handle, QvtSharedBlock** block)
{
    QVT_ASSERT(NULL != handle);
    SharedMemory* sharedMem = handle;
    QVT_ASSERT(sharedMem->IsMemAttached());
    error->ClearError();
    *block = nullptr;
    auto* mapped = static_cast<QvtSharedBlock*>(sharedMem->GetMemory());
    // The version check repeats on every access, and the block stays null on a mismatch.
    if (mapped->Version != kQvtSharedBlockVersion) {
        error->SetError(eQvtError_SharedVersion);
        return;
    }
    *block = mapped;
    LoadSkinWhenNeeded(*mapped);
}

void QvtCloseSharedMemory(SharedMemory* handle, HANDLE mutex)
{
    QVT_ASSERT(handle);
    SharedMemory* sharedMem = handle;
    QVT_ASSERT(sharedMem->IsMemAttached());
    QvtCloseSyncHandle(mutex);
    delete sharedMem;
}

} // namespace Qvt
