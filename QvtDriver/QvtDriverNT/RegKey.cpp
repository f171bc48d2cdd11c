/*
 * Wraps one kernel registry handle. Open joins a base name and a relative name in a paged-pool
 * buffer, then opens or creates the key and keeps the handle, status and disposition. The queries
 * read KEY_VALUE_PARTIAL_INFORMATION through a scratch block sized for the header plus the
 * caller's data. The Alloc variants first ask only for the size, then allocate and read. Close,
 * which the destructor and every Open also run, gives the handle back; the set and delete calls go
 * straight to the kernel on the handle held.
 */
#include "QvtDriver/QvtDriverNT/RegKey.h"

#include <cstring>

#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/RtlString.h"
#include "Platform/Kernel/ZwRegistry.h"
#include "QvtDriver/QvtDriverNT/KernelServices.h"

namespace Qvt {
namespace {

// A block of paged pool that goes back when it goes out of scope.
class CScratch {
public:
    explicit CScratch(size_t size) : mBlock(AllocatePool(size, Nt::PagedPool)) {}
    ~CScratch() { FreePool(mBlock); }
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;

    void* Get() const { return mBlock; }

private:
    void* mBlock;
};

} // namespace

CQvtRegKey::~CQvtRegKey()
{
    Close();
}

void CQvtRegKey::Close()
{
    if (mHandle != nullptr) {
        Nt::ZwClose(mHandle);
        mHandle = nullptr;
    }
}

Nt::NTSTATUS CQvtRegKey::Open(const Nt::UNICODE_STRING& base, const Nt::WCHAR* relative, bool create,
                              Nt::ULONG createOptions, Nt::ACCESS_MASK access, Nt::ULONG attributes)
{
    Nt::UNICODE_STRING name;
    Nt::RtlInitUnicodeString(&name, relative);
    // A null relative pointer stays null so the base name is opened alone; otherwise the counted
    // form of the C string is passed on.
    return Open(base, relative != nullptr ? &name : nullptr, create, createOptions, access, attributes);
}

Nt::NTSTATUS CQvtRegKey::Open(const Nt::UNICODE_STRING& base, const Nt::UNICODE_STRING* relative, bool create,
                              Nt::ULONG createOptions, Nt::ACCESS_MASK access, Nt::ULONG attributes)
{
    // Closing first means a failed Open leaves the object with no key, never with the previous
    // one.
    Close();
    mDisposition = 0;
    mStatus = Nt::STATUS_SUCCESS;

    // Example: a base of 18 characters (Length 36) not ending in a backslash and the relative name
    // "Y" (Length 2) give separate true and bytes 36 + 2 + 2 = 40, which is 20 characters.
    const bool joins = relative != nullptr && relative->Length != 0 && relative->MaximumLength != 0 &&
                       relative->Buffer != nullptr;
    // The Length >= 2 test keeps an empty base from reading before its buffer; Length counts
    // bytes, so Length / 2 - 1 indexes the last character.
    const bool separate = joins && !(base.Length >= 2 && base.Buffer[base.Length / 2 - 1] == u'\\') &&
                          relative->Buffer[0] != u'\\';
    const size_t bytes = size_t{base.Length} + (separate ? 2 : 0) + (joins ? relative->Length : 0);
    // Keeps the byte count within the USHORT Length and MaximumLength fields set below.
    if (bytes > Nt::MAXUSHORT - 1)
        return mStatus = Nt::STATUS_NAME_TOO_LONG;
    // The joined name has no terminating NUL; only its Length bounds it.
    CScratch joined(bytes);
    if (joined.Get() == nullptr)
        return mStatus = Nt::STATUS_INSUFFICIENT_RESOURCES;
    auto* text = static_cast<Nt::WCHAR*>(joined.Get());
    std::memcpy(text, base.Buffer, base.Length);
    if (separate)
        text[base.Length / 2] = u'\\';
    if (joins)
        std::memcpy(text + base.Length / 2 + (separate ? 1 : 0), relative->Buffer, relative->Length);
    // Length and MaximumLength both equal the block's size; the block lives until the kernel call
    // below has returned.
    Nt::UNICODE_STRING name{static_cast<Nt::USHORT>(bytes), static_cast<Nt::USHORT>(bytes), text};

    Nt::OBJECT_ATTRIBUTES objectAttributes;
    // There is no root directory, so the joined name must be a full path; `attributes` passes
    // through unchanged.
    Nt::InitializeObjectAttributes(&objectAttributes, &name, attributes, nullptr, nullptr);
    Nt::HANDLE handle = nullptr;
    // Only the create path writes mDisposition, which was reset to 0 above, so after an open-only
    // call Disposition() reads 0.
    mStatus = create ? Nt::ZwCreateKey(&handle, access, &objectAttributes, 0, nullptr, createOptions, &mDisposition)
                     : Nt::ZwOpenKey(&handle, access, &objectAttributes);
    // On failure mHandle stays null, so IsOpen answers false and Close does nothing.
    if (Nt::NT_SUCCESS(mStatus))
        mHandle = handle;
    return mStatus;
}

Nt::NTSTATUS CQvtRegKey::QueryValue(const Nt::UNICODE_STRING& name, Nt::ULONG* type, void* data, Nt::ULONG* size)
{
    // Refuses a *size whose sum with the header would wrap past 32 bits and so allocate a tiny
    // scratch block.
    if (*size > UINT32_MAX - Nt::kPartialInformationHeader)
        return Nt::STATUS_INVALID_PARAMETER;
    const Nt::ULONG length = *size + Nt::kPartialInformationHeader;
    CScratch scratch(length);
    if (scratch.Get() == nullptr)
        return Nt::STATUS_INSUFFICIENT_RESOURCES;
    auto* information = static_cast<Nt::PKEY_VALUE_PARTIAL_INFORMATION>(scratch.Get());
    Nt::ULONG result = 0;
    const Nt::NTSTATUS status = Nt::ZwQueryValueKey(mHandle, const_cast<Nt::PUNICODE_STRING>(&name),
                                                    Nt::KeyValuePartialInformation, information, length, &result);
    // Data is copied only on full success, so the caller's buffer is untouched when the value does
    // not fit.
    if (status == Nt::STATUS_SUCCESS) {
        *type = information->Type;
        if (information->DataLength != 0)
            std::memcpy(data, information->Data, information->DataLength);
    }
    // On overflow *size still becomes the value's full data length from the header, so the caller
    // can retry with that much room.
    if (status == Nt::STATUS_SUCCESS || status == Nt::STATUS_BUFFER_OVERFLOW)
        *size = information->DataLength;
    return status;
}

Nt::NTSTATUS CQvtRegKey::QuerySize(const Nt::UNICODE_STRING& name, Nt::ULONG* size)
{
    // The buffer is exactly the header's size, so for any value with data the kernel reports the
    // needed total in `result` with an overflow or too-small status.
    Nt::ULONG header[Nt::kPartialInformationHeader / sizeof(Nt::ULONG)];
    Nt::ULONG result = 0;
    *size = 0;
    const Nt::NTSTATUS status = Nt::ZwQueryValueKey(mHandle, const_cast<Nt::PUNICODE_STRING>(&name),
                                                    Nt::KeyValuePartialInformation, header, sizeof header, &result);
    // All three statuses carry the needed length. Any other status, such as for a missing value,
    // goes back unchanged with *size left at 0.
    if (status != Nt::STATUS_SUCCESS && status != Nt::STATUS_BUFFER_OVERFLOW && status != Nt::STATUS_BUFFER_TOO_SMALL)
        return status;
    // `result` counts header and data together: a value of 12 data bytes reports the header's size
    // + 12, which gives *size 12.
    if (result >= Nt::kPartialInformationHeader)
        *size = result - Nt::kPartialInformationHeader;
    return Nt::STATUS_SUCCESS;
}

Nt::ULONG CQvtRegKey::QueryValueSize(const Nt::UNICODE_STRING& name)
{
    Nt::ULONG size = 0;
    // The status is dropped; a failed query leaves `size` at the 0 that QuerySize stored first.
    QuerySize(name, &size);
    return size;
}

Nt::NTSTATUS CQvtRegKey::QueryAlloc(const Nt::UNICODE_STRING& name, void** buffer, Nt::ULONG* size,
                                    Nt::POOL_TYPE poolType, Nt::ULONG* type)
{
    // A nonzero *size means the caller supplies a *buffer of that many bytes, and nothing is
    // allocated.
    if (*size != 0)
        return QueryValue(name, type, *buffer, size);
    // A missing value fails here with the kernel's status; an empty one has
    // no block to give.
    if (const Nt::NTSTATUS status = QuerySize(name, size); !Nt::NT_SUCCESS(status))
        return status;
    if (*size == 0)
        return Nt::STATUS_INSUFFICIENT_RESOURCES;
    *buffer = AllocatePool(*size, poolType);
    if (*buffer == nullptr)
        return Nt::STATUS_INSUFFICIENT_RESOURCES;
    const Nt::NTSTATUS status = QueryValue(name, type, *buffer, size);
    // On failure the block is freed and *buffer nulled, so a failed call never leaves the caller
    // owning a block.
    if (!Nt::NT_SUCCESS(status)) {
        FreePool(*buffer);
        *buffer = nullptr;
    }
    return status;
}

Nt::NTSTATUS CQvtRegKey::QueryValueAlloc(const Nt::UNICODE_STRING& name, void** buffer, Nt::ULONG* size,
                                         Nt::POOL_TYPE poolType)
{
    Nt::ULONG type = 0;
    return QueryAlloc(name, buffer, size, poolType, &type);
}

Nt::NTSTATUS CQvtRegKey::QueryStringAlloc(const Nt::UNICODE_STRING& name, void** buffer, Nt::ULONG* size,
                                          Nt::POOL_TYPE poolType)
{
    // Kept so that a block this call allocated can be told apart from the caller's own buffer.
    void* const given = *buffer;
    Nt::ULONG type = 0;
    const Nt::NTSTATUS status = QueryAlloc(name, buffer, size, poolType, &type);
    // For a non-string value read into a fresh block, that block is freed and the caller's pointer
    // restored; a buffer the caller supplied has still been written with the data.
    if (!Nt::NT_SUCCESS(status) || type == Nt::REG_SZ)
        return status;
    if (*buffer != given) {
        FreePool(*buffer);
        *buffer = given;
    }
    return Nt::STATUS_OBJECT_TYPE_MISMATCH;
}

Nt::NTSTATUS CQvtRegKey::SetValue(const Nt::UNICODE_STRING& name, Nt::ULONG type, const void* data, Nt::ULONG size)
{
    // `name` and `data` are only read; the casts meet the kernel's non-const signature.
    return Nt::ZwSetValueKey(mHandle, const_cast<Nt::PUNICODE_STRING>(&name), 0, type, const_cast<void*>(data), size);
}

Nt::NTSTATUS CQvtRegKey::SetDword(const Nt::UNICODE_STRING& name, Nt::ULONG value)
{
    return SetValue(name, Nt::REG_DWORD, &value, sizeof value);
}

Nt::NTSTATUS CQvtRegKey::Delete()
{
    // The handle stays held after the delete, and Close still closes it.
    return Nt::ZwDeleteKey(mHandle);
}

} // namespace Qvt
