/*
 * Keeps the driver's persistent blobs in one registry key opened at construction. SaveBlob
 * scrambles a payload and writes it as REG_BINARY, LoadBlob reads the whole value into a pool
 * block and unscrambles it, and DeleteKey removes the key. The two free functions turn code page
 * 936 paths into counted strings and open a key for that one call. ReadRegistryString reads a
 * REG_SZ back as ANSI text and DeleteRegistryKey deletes the key. Each kernel failure becomes a
 * registry error pair that carries the NT status.
 */
#include "QvtDriver/QvtDriverNT/RegistryStore.h"

#include "Base/QvtAssert.h"
#include "Platform/Kernel/RtlString.h"
#include "Platform/Kernel/ZwRegistry.h"
#include "QvtDriver/QvtDriverNT/CountedString.h"
#include "QvtDriver/QvtDriverNT/KernelServices.h"
#include "QvtDriver/QvtDriverNT/ScrambledBlob.h"

namespace Qvt {
namespace {

// Query, set, create sub-key, enumerate, notify, delete and read control.
constexpr Nt::ACCESS_MASK kStoreAccess = 0x3001F;
static_assert(kStoreAccess == (Nt::KEY_QUERY_VALUE | Nt::KEY_SET_VALUE | Nt::KEY_CREATE_SUB_KEY |
                               Nt::KEY_ENUMERATE_SUB_KEYS | Nt::KEY_NOTIFY | Nt::DELETE | Nt::READ_CONTROL));

// The result points into `text`, which must outlive it; each use here lasts only one call.
Nt::UNICODE_STRING Counted(const Nt::WCHAR* text)
{
    Nt::UNICODE_STRING counted;
    Nt::RtlInitUnicodeString(&counted, text);
    return counted;
}

// A block of the pool that goes back when it goes out of scope.
class CPoolBlock {
public:
    CPoolBlock() = default;
    // A block left by a successful query goes back here on every return path.
    ~CPoolBlock() { FreePool(mBlock); }
    CPoolBlock(const CPoolBlock&) = delete;
    CPoolBlock& operator=(const CPoolBlock&) = delete;

    // Handed to QueryValueAlloc, which writes the allocated block's address here.
    void** Address() { return &mBlock; }
    void* Get() const { return mBlock; }

private:
    void* mBlock = nullptr;
};

} // namespace

CQvtRegistryStore::CQvtRegistryStore(const Nt::UNICODE_STRING& path)
{
    // The key is created if missing and is non-volatile, so it survives restarts; only
    // STATUS_SUCCESS counts as opened.
    const Nt::NTSTATUS status =
        mKey.Open(path, kNoRelativeName, true, Nt::REG_OPTION_NON_VOLATILE,
                  kStoreAccess, Nt::OBJ_CASE_INSENSITIVE);
    if (status != Nt::STATUS_SUCCESS)
        SetErrorState(RegistryError(status));
    else
        mOpened = true;
}

CErrorState CQvtRegistryStore::SaveBlob(const Nt::WCHAR* name, const void* data, uint32_t length)
{
    QVT_ASSERT(IsOpened());
    CArray<uint8_t, 1> record;
    uint32_t total = 0;
    // `total` is the record's size, which may be smaller than the array's, so only that many bytes
    // are written.
    if (CErrorState error = SaveScrambledBlob(data, length, record, total); error.IsError())
        return error;
    const Nt::NTSTATUS status = mKey.SetValue(Counted(name), Nt::REG_BINARY, record.Data(), total);
    return Nt::NT_SUCCESS(status) ? CErrorState() : RegistryError(status);
}

CErrorState CQvtRegistryStore::LoadBlob(const Nt::WCHAR* name, CArray<uint8_t, 1>& payload, uint32_t& length)
{
    QVT_ASSERT(IsOpened());
    CPoolBlock scratch;
    // With size 0, QueryValueAlloc allocates a block of the value's length; an empty value fails
    // here with STATUS_INSUFFICIENT_RESOURCES.
    Nt::ULONG size = 0;
    const Nt::NTSTATUS status = mKey.QueryValueAlloc(Counted(name), scratch.Address(), &size, Nt::PagedPool);
    if (!Nt::NT_SUCCESS(status))
        return RegistryError(status);
    // Checking for a damaged record is left to LoadScrambledBlob, which reads only `size` bytes of
    // the block.
    return LoadScrambledBlob(scratch.Get(), size, payload, length);
}

CErrorState CQvtRegistryStore::DeleteKey()
{
    QVT_ASSERT(IsOpened());
    const Nt::NTSTATUS status = mKey.Delete();
    return Nt::NT_SUCCESS(status) ? CErrorState() : RegistryError(status);
}

CErrorState ReadRegistryString(const char* keyPath, const char* valueName, CString& text)
{
    CQvtCountedString path(keyPath);
    if (path.IsError())
        return path.ErrorState();
    CQvtCountedString name(valueName);
    if (name.IsError())
        return name.ErrorState();

    CQvtRegKey key;
    // The key is opened for reading and not created, so a missing key answers its kernel status.
    Nt::NTSTATUS status = key.Open(path.View(), kNoRelativeName, false, 0,
                                   Nt::KEY_READ, Nt::OBJ_CASE_INSENSITIVE);
    if (!Nt::NT_SUCCESS(status))
        return RegistryError(status);
    CPoolBlock scratch;
    Nt::ULONG size = 0;
    status = key.QueryStringAlloc(name.View(), scratch.Address(), &size, Nt::PagedPool);
    if (!Nt::NT_SUCCESS(status))
        return RegistryError(status);

    // The data as stored: bounded by its size, whether or not a NUL ends it.
    const Nt::ULONG bytes = (size < Nt::MAXUSHORT ? size : Nt::MAXUSHORT) & ~1u;
    // Example: a 7-byte value becomes 6 bytes (three characters), and a size above MAXUSHORT is
    // capped and rounded down to 65534.
    const Nt::UNICODE_STRING data{static_cast<Nt::USHORT>(bytes), static_cast<Nt::USHORT>(bytes),
                                  static_cast<Nt::WCHAR*>(scratch.Get())};
    CQvtCountedString value;
    if (CErrorState error = value.IsError() ? value.ErrorState() : value.Assign(data); error.IsError())
        return error;
    value.DropTerminator();
    return value.ToAnsi(text);
}

CErrorState DeleteRegistryKey(const char* keyPath)
{
    CQvtCountedString path(keyPath);
    if (path.IsError())
        return path.ErrorState();
    CQvtRegKey key;
    // The DELETE right is what the delete below needs.
    Nt::NTSTATUS status = key.Open(path.View(), kNoRelativeName, false, 0,
                                   Nt::KEY_READ | Nt::DELETE, Nt::OBJ_CASE_INSENSITIVE);
    if (Nt::NT_SUCCESS(status))
        status = key.Delete();
    // The key closes in its destructor on every path, after the delete.
    return Nt::NT_SUCCESS(status) ? CErrorState() : RegistryError(status);
}

} // namespace Qvt
