/*
 * Implements the kernel's registry calls on top of the CRegKey store. OpenOrCreate turns the
 * UTF-16 object name into a root and a path, then opens or creates the store key as the host. It
 * wraps that key, its full name and its expanded rights in a CKeyObject behind a new handle. Later
 * calls resolve the handle through KeyOf, which checks the object's type and the one right each
 * call needs, and convert value data between kernel and store forms. Every call asks
 * TakeCallFault, keyed by the key's name, before touching the store. Store statuses become
 * NTSTATUS through StatusOf, and std::bad_alloc becomes STATUS_INSUFFICIENT_RESOURCES.
 */
#include "Platform/Kernel/ZwRegistry.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "Platform/Kernel/CallFaults.h"
#include "Platform/Kernel/HostIdentity.h"
#include "Platform/Kernel/KernelObject.h"
#include "Platform/Kernel/KernelText.h"
#include "Platform/Kernel/KernelThread.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Registry/RegValue.h"

namespace Nt {
namespace {

using Qvt::Registry::CRegKey;
using Qvt::Registry::ERegStatus;

// The object behind a key handle: the opened store key, the full kernel name used for fault
// lookups, and the rights granted at open after generic expansion.
class CKeyObject final : public CKernelObject {
public:
    CKeyObject(CRegKey key, std::string name, ACCESS_MASK access)
        : mKey(std::move(key)), mName(std::move(name)), mAccess(access)
    {
    }

    const CRegKey& Key() const { return mKey; }
    const std::string& Name() const { return mName; }
    // Every bit of `right` must be held; e.g. rights of KEY_READ grant KEY_QUERY_VALUE but not
    // KEY_SET_VALUE.
    bool Grants(ACCESS_MASK right) const { return (mAccess & right) == right; }

private:
    CRegKey mKey;
    std::string mName;
    ACCESS_MASK mAccess;
};

// Several store statuses share one NTSTATUS; a value not listed in the switch falls through to
// STATUS_UNSUCCESSFUL.
NTSTATUS StatusOf(ERegStatus status)
{
    switch (status) {
    case ERegStatus::Success:
        return STATUS_SUCCESS;
    case ERegStatus::KeyNotFound:
    case ERegStatus::ValueNotFound:
    case ERegStatus::ParentMissing:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERegStatus::AccessDenied:
        return STATUS_ACCESS_DENIED;
    case ERegStatus::HasSubKeys:
        return STATUS_CANNOT_DELETE;
    case ERegStatus::ChildMustBeVolatile:
        return STATUS_CHILD_MUST_BE_VOLATILE;
    case ERegStatus::KeyDeleted:
        return STATUS_KEY_DELETED;
    case ERegStatus::BadName:
        return STATUS_OBJECT_NAME_INVALID;
    case ERegStatus::BadData:
        return STATUS_INVALID_PARAMETER;
    case ERegStatus::NoMoreItems:
        return STATUS_NO_MORE_ENTRIES;
    case ERegStatus::WrongType:
    case ERegStatus::BadStore:
        return STATUS_REGISTRY_CORRUPT;
    case ERegStatus::IoFailure:
        return STATUS_REGISTRY_IO_FAILED;
    case ERegStatus::DataTooLarge:
    case ERegStatus::OutOfMemory:
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_UNSUCCESSFUL;
}

// Generic rights in the terms of a key.
ACCESS_MASK KeyRights(ACCESS_MASK access)
{
    // Generic bits are kept and the matching key rights are ORed in; e.g. GENERIC_READ yields
    // GENERIC_READ | KEY_READ, so Grants(KEY_QUERY_VALUE) later holds.
    if (access & GENERIC_ALL)
        access |= KEY_ALL_ACCESS;
    if (access & GENERIC_READ)
        access |= KEY_READ;
    if (access & GENERIC_WRITE)
        access |= KEY_WRITE;
    return access;
}

Qvt::Registry::ERegAccess StoreAccess(ACCESS_MASK rights)
{
    // Any right that can change the key asks the store for ReadWrite; KEY_READ alone opens Read.
    // KEY_WRITE (through KEY_SET_VALUE) and DELETE open ReadWrite.
    return rights & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE)
               ? Qvt::Registry::ERegAccess::ReadWrite
               : Qvt::Registry::ERegAccess::Read;
}

bool IsTextType(ULONG type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// A value as the kernel hands it out: text in UTF-16, a single text with its
// terminating NUL.
bool KernelForm(const Qvt::Registry::SRegValue& value, std::string& bytes)
{
    if (!IsTextType(value.type)) {
        bytes.assign(value.data.begin(), value.data.end());
        return true;
    }
    std::u16string text;
    if (!detail::Utf16FromUtf8(std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size()),
                               text))
        return false;
    // Only a single text gets a terminator; REG_MULTI_SZ bytes go out exactly as converted. E.g.
    // REG_SZ "ab" becomes three UTF-16 units, six bytes.
    if (value.type != REG_MULTI_SZ)
        text += u'\0';
    bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    return true;
}

// A value as the store keeps it: text in UTF-8, a single text without its
// terminating NUL.
NTSTATUS StoredForm(ULONG type, const void* data, ULONG size, Qvt::Registry::SRegValue& value)
{
    value.type = type;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!IsTextType(type)) {
        value.data.assign(bytes, bytes + size);
        return STATUS_SUCCESS;
    }
    // An odd byte count cannot be whole UTF-16 units.
    if (size % 2 != 0)
        return STATUS_INVALID_PARAMETER;
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, size);
    // At most one trailing NUL is dropped, so "ab" sent with or without its terminator is stored
    // as the same two UTF-8 bytes and reads back as six bytes.
    if (type != REG_MULTI_SZ && !text.empty() && text.back() == u'\0')
        text.pop_back();
    std::string utf8;
    if (!detail::Utf8FromUtf16(text, utf8))
        return STATUS_INVALID_PARAMETER;
    value.data.assign(utf8.begin(), utf8.end());
    return STATUS_SUCCESS;
}

// A null name is the empty name, not an error.
NTSTATUS NameOf(const UNICODE_STRING* name, std::string& utf8)
{
    if (name == nullptr) {
        utf8.clear();
        return STATUS_SUCCESS;
    }
    return detail::Utf8FromUtf16(detail::View(*name), utf8) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_INVALID;
}

NTSTATUS OpenOrCreate(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      bool create, ULONG createOptions, PULONG disposition)
{
    *keyHandle = nullptr;
    // Only absolute names are accepted: a RootDirectory-relative open is rejected. *keyHandle is
    // already null, so no failure leaves an old value there.
    if (objectAttributes == nullptr || objectAttributes->ObjectName == nullptr ||
        objectAttributes->RootDirectory != nullptr)
        return STATUS_INVALID_PARAMETER;
    try {
        std::string name;
        if (const NTSTATUS status = NameOf(objectAttributes->ObjectName, name); !NT_SUCCESS(status))
            return status;
        // An injected fault is matched against the full name before the path is even parsed.
        if (const auto fault = detail::TakeCallFault(Host::ECall::OpenKey, name))
            return fault->status;
        Qvt::Registry::ERegRoot root;
        std::string_view path;
        if (const ERegStatus split = Qvt::Registry::SplitKernelPath(name, root, path); split != ERegStatus::Success)
            return StatusOf(split);

        const ACCESS_MASK rights = KeyRights(desiredAccess);
        // Store calls run under the host's identity for the rest of this block, whatever thread
        // identity the caller has.
        const detail::CHostIdentityScope host;
        CRegKey key;
        ERegStatus opened;
        // Starts as OpenedExisting because CRegKey::Open does not report a disposition; the open
        // path reports it unchanged.
        Qvt::Registry::ERegDisposition made = Qvt::Registry::ERegDisposition::OpenedExisting;
        if (create) {
            Qvt::Registry::SRegCreateOptions options;
            options.access = StoreAccess(rights);
            options.isVolatile = createOptions & REG_OPTION_VOLATILE;
            // Only the last key of the path is made; a missing parent comes back as ParentMissing,
            // then STATUS_OBJECT_NAME_NOT_FOUND.
            options.createParents = false;
            opened = CRegKey::Create(root, path, options, key, &made);
        } else {
            opened = CRegKey::Open(root, path, StoreAccess(rights), key);
        }
        if (opened != ERegStatus::Success)
            return StatusOf(opened);
        // The object owns the store key. If no handle is inserted, the shared_ptr is dropped here
        // and the key goes with it.
        const HANDLE handle = InsertHandle(std::make_shared<CKeyObject>(std::move(key), std::move(name), rights));
        if (handle == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        *keyHandle = handle;
        // Written only on success, after the handle is stored.
        if (disposition != nullptr)
            *disposition = made == Qvt::Registry::ERegDisposition::CreatedNew ? REG_CREATED_NEW_KEY
                                                                               : REG_OPENED_EXISTING_KEY;
        return STATUS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
}

// The key behind a handle, when it grants `right`.
NTSTATUS KeyOf(HANDLE keyHandle, ACCESS_MASK right, std::shared_ptr<CKeyObject>& key)
{
    // The returned shared_ptr keeps the object alive for the rest of the caller's work.
    std::shared_ptr<CKernelObject> object = ReferenceHandle(keyHandle);
    if (!object)
        return STATUS_INVALID_HANDLE;
    // A handle to any other kind of kernel object gives STATUS_OBJECT_TYPE_MISMATCH rather than
    // STATUS_INVALID_HANDLE.
    key = std::dynamic_pointer_cast<CKeyObject>(object);
    if (!key)
        return STATUS_OBJECT_TYPE_MISMATCH;
    return key->Grants(right) ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
}

// memcpy because the caller's buffer need not be aligned for ULONG.
void StoreUlong(void* at, ULONG value)
{
    std::memcpy(at, &value, sizeof value);
}

} // namespace

// The title index and class name are accepted and ignored.
NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes, ULONG,
                     PUNICODE_STRING, ULONG createOptions, PULONG disposition)
{
    RequireBelowDispatch("ZwCreateKey");
    return OpenOrCreate(keyHandle, desiredAccess, objectAttributes, true, createOptions, disposition);
}

NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes)
{
    RequireBelowDispatch("ZwOpenKey");
    return OpenOrCreate(keyHandle, desiredAccess, objectAttributes, false, 0, nullptr);
}

NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                         ULONG length, PULONG resultLength)
{
    RequireBelowDispatch("ZwQueryValueKey");
    std::shared_ptr<CKeyObject> key;
    if (const NTSTATUS status = KeyOf(keyHandle, KEY_QUERY_VALUE, key); !NT_SUCCESS(status))
        return status;
    // The class is checked after the handle, so a bad handle is reported first.
    if (keyValueInformationClass != KeyValuePartialInformation)
        return STATUS_INVALID_PARAMETER;
    try {
        std::string name;
        if (const NTSTATUS status = NameOf(valueName, name); !NT_SUCCESS(status))
            return status;
        if (const auto fault = detail::TakeCallFault(Host::ECall::QueryValueKey, key->Name()))
            return fault->status;
        Qvt::Registry::SRegValue value;
        {
            // The host identity covers only the store read; conversion and copying run outside
            // this scope.
            const detail::CHostIdentityScope host;
            if (const ERegStatus queried = key->Key().QueryValue(name, value); queried != ERegStatus::Success)
                return StatusOf(queried);
        }
        std::string data;
        if (!KernelForm(value, data))
            return STATUS_REGISTRY_CORRUPT;

        // E.g. REG_SZ "ab": 6 data bytes, so needed = 12 + 6 = 18.
        const ULONG needed = kPartialInformationHeader + static_cast<ULONG>(data.size());
        *resultLength = needed;
        // *resultLength is set even when the buffer cannot take the header.
        if (length < kPartialInformationHeader)
            return STATUS_BUFFER_TOO_SMALL;
        auto* information = static_cast<uint8_t*>(keyValueInformation);
        StoreUlong(information + offsetof(KEY_VALUE_PARTIAL_INFORMATION, TitleIndex), 0);
        StoreUlong(information + offsetof(KEY_VALUE_PARTIAL_INFORMATION, Type), value.type);
        StoreUlong(information + offsetof(KEY_VALUE_PARTIAL_INFORMATION, DataLength), static_cast<ULONG>(data.size()));
        // The header, including the full DataLength, is already written, so a 12-byte buffer
        // learns the size while the data is left uncopied.
        if (length < needed)
            return STATUS_BUFFER_OVERFLOW;
        std::memcpy(information + kPartialInformationHeader, data.data(), data.size());
        return STATUS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
}

NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data, ULONG dataSize)
{
    RequireBelowDispatch("ZwSetValueKey");
    std::shared_ptr<CKeyObject> key;
    if (const NTSTATUS status = KeyOf(keyHandle, KEY_SET_VALUE, key); !NT_SUCCESS(status))
        return status;
    // Null data with a size of zero is an empty value.
    if (data == nullptr && dataSize != 0)
        return STATUS_INVALID_PARAMETER;
    try {
        std::string name;
        if (const NTSTATUS status = NameOf(valueName, name); !NT_SUCCESS(status))
            return status;
        if (const auto fault = detail::TakeCallFault(Host::ECall::SetValueKey, key->Name()))
            return fault->status;
        Qvt::Registry::SRegValue value;
        if (const NTSTATUS status = StoredForm(type, data, dataSize, value); !NT_SUCCESS(status))
            return status;
        const detail::CHostIdentityScope host;
        return StatusOf(key->Key().SetValue(name, value));
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
}

NTSTATUS ZwDeleteKey(HANDLE keyHandle)
{
    RequireBelowDispatch("ZwDeleteKey");
    std::shared_ptr<CKeyObject> key;
    if (const NTSTATUS status = KeyOf(keyHandle, DELETE, key); !NT_SUCCESS(status))
        return status;
    if (const auto fault = detail::TakeCallFault(Host::ECall::DeleteKey, key->Name()))
        return fault->status;
    const detail::CHostIdentityScope host;
    // The empty sub-key name stands for the handle's own key; a key with sub-keys maps from
    // HasSubKeys to STATUS_CANNOT_DELETE.
    return StatusOf(key->Key().DeleteSubKey(""));
}

} // namespace Nt
