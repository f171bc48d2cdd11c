// CQvtRegKey: one registry key of the driver, open for one operation, over
// the kernel's key calls. Its calls answer NT statuses. Queries read a
// value's partial information through a scratch buffer of paged pool.
#pragma once

#include "Base/ErrorState.h"
#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"
#include "Platform/Kernel/Pool.h"

namespace Qvt {

// The error pair of a key call that failed: its status as the system word.
inline CErrorState RegistryError(Nt::NTSTATUS status)
{
    return CErrorState(eQvtError_RegistryOperation, static_cast<uint32_t>(status));
}

// For an Open of the base name alone.
inline constexpr const Nt::UNICODE_STRING* kNoRelativeName = nullptr;

class CQvtRegKey {
public:
    CQvtRegKey() = default;
    // Closes the key.
    ~CQvtRegKey();
    CQvtRegKey(const CQvtRegKey&) = delete;
    CQvtRegKey& operator=(const CQvtRegKey&) = delete;

    // Opens (or, with `create`, creates) the key `base`\`relative`: one
    // backslash joins them unless `base` ends with one or `relative` starts
    // with one; a relative name with no length, no room or no characters is
    // left out. An open key is closed first. Answers and keeps the status.
    Nt::NTSTATUS Open(const Nt::UNICODE_STRING& base, const Nt::UNICODE_STRING* relative, bool create,
                      Nt::ULONG createOptions, Nt::ACCESS_MASK access, Nt::ULONG attributes);
    Nt::NTSTATUS Open(const Nt::UNICODE_STRING& base, const Nt::WCHAR* relative, bool create,
                      Nt::ULONG createOptions, Nt::ACCESS_MASK access, Nt::ULONG attributes);
    void Close();

    // Copies at most *size bytes of the value's data to `data` and its type
    // to *type; *size becomes the value's data length.
    Nt::NTSTATUS QueryValue(const Nt::UNICODE_STRING& name, Nt::ULONG* type, void* data, Nt::ULONG* size);
    // With *size 0: *buffer becomes a block of the value's size from
    // `poolType` (the caller frees it with FreePool) holding the data; a
    // missing value fails with the kernel's status, an empty one with
    // STATUS_INSUFFICIENT_RESOURCES. Otherwise as QueryValue into the
    // caller's *buffer.
    Nt::NTSTATUS QueryValueAlloc(const Nt::UNICODE_STRING& name, void** buffer, Nt::ULONG* size,
                                 Nt::POOL_TYPE poolType);
    // As QueryValueAlloc, for a REG_SZ value only (else
    // STATUS_OBJECT_TYPE_MISMATCH).
    Nt::NTSTATUS QueryStringAlloc(const Nt::UNICODE_STRING& name, void** buffer, Nt::ULONG* size,
                                  Nt::POOL_TYPE poolType);
    // The value's data length, 0 when it cannot be read.
    Nt::ULONG QueryValueSize(const Nt::UNICODE_STRING& name);

    Nt::NTSTATUS SetValue(const Nt::UNICODE_STRING& name, Nt::ULONG type, const void* data, Nt::ULONG size);
    Nt::NTSTATUS SetDword(const Nt::UNICODE_STRING& name, Nt::ULONG value);
    // Deletes the open key.
    Nt::NTSTATUS Delete();

    bool IsOpen() const { return mHandle != nullptr; }
    Nt::ULONG Disposition() const { return mDisposition; }
    Nt::NTSTATUS Status() const { return mStatus; }

private:
    // The value's data length from its partial information's header.
    Nt::NTSTATUS QuerySize(const Nt::UNICODE_STRING& name, Nt::ULONG* size);
    Nt::NTSTATUS QueryAlloc(const Nt::UNICODE_STRING& name, void** buffer, Nt::ULONG* size,
                            Nt::POOL_TYPE poolType, Nt::ULONG* type);

    Nt::ULONG mDisposition = 0;
    Nt::HANDLE mHandle = nullptr;
    Nt::NTSTATUS mStatus = Nt::STATUS_SUCCESS;
};

} // namespace Qvt
