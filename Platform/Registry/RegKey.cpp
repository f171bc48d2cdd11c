/*
 * Opens, creates, reads, writes and deletes registry keys and values in a store chosen by hive
 * root, with HKEY_CLASSES_ROOT walked from the machine root below SOFTWARE\Classes. A CRegKey
 * holds its store, its key's row id, its depth below the hive root, and whether it may write and
 * is volatile. Paths are split and checked against kMaxKeyDepth before any transaction. Most
 * operations then run one store transaction that first finds the key's row again, so a key deleted
 * through another handle answers KeyDeleted. A path that starts with a backslash is taken from the
 * hive root instead of the open key.
 */
#include "Platform/Registry/RegKey.h"

#include <optional>

#include "Base/QvtAssert.h"
#include "Platform/Registry/RegName.h"
#include "Platform/Registry/RegStore.h"

namespace Qvt::Registry {
namespace {

using SKeyRow = CRegTransaction::SKeyRow;

// HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE's "SOFTWARE\Classes": its paths
// are walked from the machine hive's root with these keys in front.
const SRegPathPart kClassesBase[] = {{"SOFTWARE", "SOFTWARE"}, {"Classes", "CLASSES"}};

// Only CurrentUser has a store of its own; every other root, ClassesRoot included, uses the
// machine store.
std::shared_ptr<CRegStore> StoreOf(ERegRoot root)
{
    return root == ERegRoot::CurrentUser ? UserStore() : MachineStore();
}

std::string_view WithoutLeadingBackslash(std::string_view path)
{
    if (!path.empty() && path.front() == '\\')
        path.remove_prefix(1);
    return path;
}

// The path of a key below a hive root, with HKEY_CLASSES_ROOT's own keys in
// front; BadName when it is malformed or would lead too deep.
ERegStatus HivePath(ERegRoot root, std::string_view path, std::vector<SRegPathPart>& parts, size_t& baseCount)
{
    // The depth limit counts the two Classes keys, so a ClassesRoot path may hold two fewer parts
    // than a machine path; given exactly kMaxKeyDepth parts, it answers BadName.
    std::vector<SRegPathPart> given;
    if (const ERegStatus status = SplitKeyPath(WithoutLeadingBackslash(path), given); status != ERegStatus::Success)
        return status;
    parts.clear();
    baseCount = 0;
    // baseCount tells WalkCreating which leading parts belong to the hive itself.
    if (root == ERegRoot::ClassesRoot) {
        parts.assign(std::begin(kClassesBase), std::end(kClassesBase));
        baseCount = parts.size();
    }
    parts.insert(parts.end(), given.begin(), given.end());
    return parts.size() > kMaxKeyDepth ? ERegStatus::BadName : ERegStatus::Success;
}

// Follows `parts` down from `at`; KeyNotFound at the first missing key.
ERegStatus WalkExisting(CRegTransaction& txn, SKeyRow& at, const std::vector<SRegPathPart>& parts)
{
    for (const SRegPathPart& part : parts) {
        if (!txn.FindChild(at.id, part.folded, at))
            return ERegStatus::KeyNotFound;
    }
    return ERegStatus::Success;
}

// Follows `parts` down from `at`, making the keys that are missing. The
// first `baseCount` parts are a hive's own keys, always stable.
ERegStatus WalkCreating(CRegTransaction& txn, SKeyRow& at, const std::vector<SRegPathPart>& parts, size_t baseCount,
                        const SRegCreateOptions& options, bool& created)
{
    created = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        const SRegPathPart& part = parts[i];
        // An existing key is entered as it is, volatile or not, whatever the options say; only
        // keys made here take the options.
        if (txn.FindChild(at.id, part.folded, at))
            continue;
        // Without createParents, only the last part may be missing; a missing middle key answers
        // ParentMissing before anything is inserted.
        if (!options.createParents && i + 1 != parts.size())
            return ERegStatus::ParentMissing;
        // A hive's own keys, such as SOFTWARE and Classes for ClassesRoot, are never made
        // volatile, even when the new key is.
        const bool isVolatile = options.isVolatile && i >= baseCount;
        // A stable key may not sit under a volatile one: creating A\B stable where A is volatile
        // answers ChildMustBeVolatile.
        if (at.isVolatile && !isVolatile)
            return ERegStatus::ChildMustBeVolatile;
        // `at` moves to the new row, so the next part is made inside it.
        at = {txn.InsertKey(at.id, part.name, part.folded, isVolatile), isVolatile};
        created = true;
    }
    return ERegStatus::Success;
}

} // namespace

// Opens and creates keys below a starting key: a hive's root or an open key.
class CRegKeyWalker {
public:
    static ERegStatus Open(const std::shared_ptr<CRegStore>& store, ERegRoot root, std::optional<SKeyRow> from,
                           uint32_t fromDepth, const std::vector<SRegPathPart>& parts, ERegAccess access,
                           CRegKey& key)
    {
        // Prepare runs before any transaction and reports whether the store may be written; a
        // ReadWrite request on a store that may not be written is refused before any lookup.
        bool writable = false;
        if (const ERegStatus status = store->Prepare(writable); status != ERegStatus::Success)
            return status;
        if (access == ERegAccess::ReadWrite && !writable)
            return ERegStatus::AccessDenied;
        SKeyRow at;
        // The walk runs inside a Recall run. When starting from an open key, its row is found
        // again first, so a key deleted since then answers KeyDeleted rather than walking from a
        // dead id.
        const ERegStatus status = store->Run(ERegRun::Recall, [&](CRegTransaction& txn) {
            at = {CRegTransaction::kRootKey, false};
            if (from && !txn.FindKey(from->id, at))
                return ERegStatus::KeyDeleted;
            return WalkExisting(txn, at, parts);
        });
        // The new handle's depth is the starting depth plus the parts walked, which OpenSubKey and
        // CreateSubKey later check against kMaxKeyDepth.
        if (status == ERegStatus::Success)
            Fill(key, store, root, at, fromDepth + static_cast<uint32_t>(parts.size()), access);
        return status;
    }

    static ERegStatus Create(const std::shared_ptr<CRegStore>& store, ERegRoot root, std::optional<SKeyRow> from,
                             uint32_t fromDepth, const std::vector<SRegPathPart>& parts, size_t baseCount,
                             const SRegCreateOptions& options, CRegKey& key, ERegDisposition* disposition)
    {
        bool writable = false;
        if (const ERegStatus status = store->Prepare(writable); status != ERegStatus::Success)
            return status;
        if (!writable) {
            // Without the write right only an existing key can be had, and
            // only for reading.
            if (options.access == ERegAccess::ReadWrite)
                return ERegStatus::AccessDenied;
            const ERegStatus status = Open(store, root, from, fromDepth, parts, ERegAccess::Read, key);
            if (status == ERegStatus::Success && disposition)
                *disposition = ERegDisposition::OpenedExisting;
            // A key that would have to be made answers AccessDenied, not KeyNotFound, since making
            // it needs the write right.
            return status == ERegStatus::KeyNotFound ? ERegStatus::AccessDenied : status;
        }
        SKeyRow at{CRegTransaction::kRootKey, false};
        bool created = false;
        const ERegStatus status = store->Run(ERegRun::Write, [&](CRegTransaction& txn) {
            if (from && !txn.FindKey(from->id, at))
                return ERegStatus::KeyDeleted;
            return WalkCreating(txn, at, parts, baseCount, options, created);
        });
        if (status != ERegStatus::Success)
            return status;
        Fill(key, store, root, at, fromDepth + static_cast<uint32_t>(parts.size()), options.access);
        // `created` is set when any part was made, not only the last, so CreatedNew also covers
        // parents that had to be made.
        if (disposition)
            *disposition = created ? ERegDisposition::CreatedNew : ERegDisposition::OpenedExisting;
        return status;
    }

private:
    // Sets every field of the handle. mWritable follows the access asked for, which Open and
    // Create have already checked against the store, and mVolatile comes from the row.
    static void Fill(CRegKey& key, const std::shared_ptr<CRegStore>& store, ERegRoot root, const SKeyRow& row,
                     uint32_t depth, ERegAccess access)
    {
        key.mStore = store;
        key.mId = row.id;
        key.mDepth = depth;
        key.mRoot = root;
        key.mWritable = access == ERegAccess::ReadWrite;
        key.mVolatile = row.isVolatile;
    }
};

ERegStatus CRegKey::Open(ERegRoot root, std::string_view path, ERegAccess access, CRegKey& key)
{
    std::vector<SRegPathPart> parts;
    size_t baseCount = 0;
    if (const ERegStatus status = HivePath(root, path, parts, baseCount); status != ERegStatus::Success)
        return status;
    return CRegKeyWalker::Open(StoreOf(root), root, std::nullopt, 0, parts, access, key);
}

ERegStatus CRegKey::OpenSubKey(std::string_view path, ERegAccess access, CRegKey& key) const
{
    QVT_ASSERT(IsOpen());
    // A leading backslash makes the path absolute within this key's hive, so it goes through Open
    // from the hive root.
    if (path.starts_with('\\'))
        return Open(mRoot, path, access, key);
    std::vector<SRegPathPart> parts;
    if (const ERegStatus status = SplitKeyPath(path, parts); status != ERegStatus::Success)
        return status;
    // The limit counts the open key's depth: with mDepth 3, a path of kMaxKeyDepth - 2 parts
    // answers BadName.
    if (mDepth + parts.size() > kMaxKeyDepth)
        return ERegStatus::BadName;
    // The walk starts from the open key's row id and volatility; its volatility matters only when
    // creating.
    return CRegKeyWalker::Open(mStore, mRoot, SKeyRow{mId, mVolatile}, mDepth, parts, access, key);
}

ERegStatus CRegKey::Create(ERegRoot root, std::string_view path, const SRegCreateOptions& options, CRegKey& key,
                           ERegDisposition* disposition)
{
    std::vector<SRegPathPart> parts;
    size_t baseCount = 0;
    if (const ERegStatus status = HivePath(root, path, parts, baseCount); status != ERegStatus::Success)
        return status;
    return CRegKeyWalker::Create(StoreOf(root), root, std::nullopt, 0, parts, baseCount, options, key, disposition);
}

ERegStatus CRegKey::CreateSubKey(std::string_view path, const SRegCreateOptions& options, CRegKey& key,
                                 ERegDisposition* disposition) const
{
    QVT_ASSERT(IsOpen());
    if (path.starts_with('\\'))
        return Create(mRoot, path, options, key, disposition);
    std::vector<SRegPathPart> parts;
    if (const ERegStatus status = SplitKeyPath(path, parts); status != ERegStatus::Success)
        return status;
    if (mDepth + parts.size() > kMaxKeyDepth)
        return ERegStatus::BadName;
    // baseCount is 0 here because no part below an open key is a hive's own key, so any of them
    // may be made volatile.
    return CRegKeyWalker::Create(mStore, mRoot, SKeyRow{mId, mVolatile}, mDepth, parts, 0, options, key,
                                 disposition);
}

// ---------------------------------------------------------------------------
// Values

namespace {

// One read or write transaction on an open key's row; KeyDeleted when the
// row is gone.
template <class F>
ERegStatus OnKey(CRegStore& store, ERegRun run, int64_t id, F&& body)
{
    return store.Run(run, [&](CRegTransaction& txn) {
        SKeyRow row;
        if (!txn.FindKey(id, row))
            return ERegStatus::KeyDeleted;
        return body(txn);
    });
}

} // namespace

ERegStatus CRegKey::QueryValue(std::string_view name, SRegValue& value) const
{
    QVT_ASSERT(IsOpen());
    std::string folded;
    if (const ERegStatus status = FoldValueName(name, folded); status != ERegStatus::Success)
        return status;
    return mStore->Run(ERegRun::Recall, [&](CRegTransaction& txn) {
        // A value the memo knows was read while the key stood, in the hive
        // as it still is: no need to look the key up again.
        if (const std::optional<bool> known = txn.RecallValueOfFoundKey(mId, folded, value))
            return *known ? ERegStatus::Success : ERegStatus::ValueNotFound;
        SKeyRow row;
        // Otherwise the key's row is looked up first, so a deleted key answers KeyDeleted rather
        // than ValueNotFound.
        if (!txn.FindKey(mId, row))
            return ERegStatus::KeyDeleted;
        return txn.QueryValue(mId, folded, value) ? ERegStatus::Success : ERegStatus::ValueNotFound;
    });
}

ERegStatus CRegKey::QueryString(std::string_view name, std::string& text) const
{
    SRegValue value;
    std::string_view stored;
    ERegStatus status = QueryValue(name, value);
    // A value of another type answers WrongType; `text` is assigned only on success and is
    // otherwise left as it was.
    if (status == ERegStatus::Success && !DecodeText(value, stored))
        status = ERegStatus::WrongType;
    if (status == ERegStatus::Success)
        text = stored;
    return status;
}

ERegStatus CRegKey::QueryDword(std::string_view name, uint32_t& number) const
{
    SRegValue value;
    ERegStatus status = QueryValue(name, value);
    if (status == ERegStatus::Success && !DecodeDword(value, number))
        status = ERegStatus::WrongType;
    return status;
}

ERegStatus CRegKey::QueryBinary(std::string_view name, std::vector<uint8_t>& bytes) const
{
    SRegValue value;
    ERegStatus status = QueryValue(name, value);
    // Only REG_BINARY is accepted, and the data is moved out of the local value rather than
    // copied.
    if (status == ERegStatus::Success && value.type != REG_BINARY)
        status = ERegStatus::WrongType;
    if (status == ERegStatus::Success)
        bytes = std::move(value.data);
    return status;
}

ERegStatus CRegKey::QueryMultiString(std::string_view name, std::vector<std::string>& texts) const
{
    SRegValue value;
    ERegStatus status = QueryValue(name, value);
    if (status == ERegStatus::Success && !DecodeMultiString(value, texts))
        status = ERegStatus::WrongType;
    return status;
}

ERegStatus CRegKey::SetValue(std::string_view name, const SRegValue& value) const
{
    QVT_ASSERT(IsOpen());
    // Writing needs the handle's own write right, fixed when it was opened; the name and the value
    // are both checked before any transaction.
    if (!mWritable)
        return ERegStatus::AccessDenied;
    std::string folded;
    ERegStatus status = FoldValueName(name, folded);
    if (status == ERegStatus::Success)
        status = CheckStoredValue(value);
    if (status != ERegStatus::Success)
        return status;
    return OnKey(*mStore, ERegRun::Write, mId, [&](CRegTransaction& txn) {
        // The value is found by its folded name, and `name` is passed along as given.
        txn.SetValue(mId, folded, name, value);
        return ERegStatus::Success;
    });
}

ERegStatus CRegKey::SetString(std::string_view name, std::string_view text, uint32_t type) const
{
    QVT_ASSERT(type == REG_SZ || type == REG_EXPAND_SZ);
    SRegValue value;
    const ERegStatus status = MakeTextValue(text, type, value);
    return status == ERegStatus::Success ? SetValue(name, value) : status;
}

ERegStatus CRegKey::SetDword(std::string_view name, uint32_t number) const
{
    return SetValue(name, MakeDwordValue(number));
}

ERegStatus CRegKey::SetBinary(std::string_view name, std::span<const uint8_t> bytes) const
{
    // The size is checked before the bytes are copied into a value.
    if (bytes.size() > kMaxValueSize)
        return ERegStatus::DataTooLarge;
    return SetValue(name, SRegValue{REG_BINARY, {bytes.begin(), bytes.end()}});
}

ERegStatus CRegKey::SetMultiString(std::string_view name, std::span<const std::string> texts) const
{
    SRegValue value;
    const ERegStatus status = MakeMultiStringValue(texts, value);
    return status == ERegStatus::Success ? SetValue(name, value) : status;
}

ERegStatus CRegKey::DeleteValue(std::string_view name) const
{
    QVT_ASSERT(IsOpen());
    if (!mWritable)
        return ERegStatus::AccessDenied;
    std::string folded;
    if (const ERegStatus status = FoldValueName(name, folded); status != ERegStatus::Success)
        return status;
    return OnKey(*mStore, ERegRun::Write, mId, [&](CRegTransaction& txn) {
        return txn.DeleteValue(mId, folded) ? ERegStatus::Success : ERegStatus::ValueNotFound;
    });
}

// ---------------------------------------------------------------------------
// Sub-keys

ERegStatus CRegKey::ListSubKeys(std::vector<std::string>& names) const
{
    QVT_ASSERT(IsOpen());
    return OnKey(*mStore, ERegRun::Read, mId, [&](CRegTransaction& txn) {
        txn.ListSubKeys(mId, names);
        return ERegStatus::Success;
    });
}

ERegStatus CRegKey::SubKeyAt(uint32_t index, std::string& name) const
{
    QVT_ASSERT(IsOpen());
    return OnKey(*mStore, ERegRun::Read, mId, [&](CRegTransaction& txn) {
        // SubKeyAt answers NoMoreItems once `index` runs past the last sub-key, which ends an
        // enumeration by index.
        return txn.SubKeyAt(mId, index, name) ? ERegStatus::Success : ERegStatus::NoMoreItems;
    });
}

ERegStatus CRegKey::ListValues(std::vector<SRegNamedValue>& values) const
{
    QVT_ASSERT(IsOpen());
    return OnKey(*mStore, ERegRun::Read, mId, [&](CRegTransaction& txn) {
        txn.ListValues(mId, values);
        return ERegStatus::Success;
    });
}

// Both lists come from one transaction, so the sub-keys and the values describe the key at the
// same moment.
ERegStatus CRegKey::ListContents(std::vector<std::string>& subKeys, std::vector<SRegNamedValue>& values) const
{
    QVT_ASSERT(IsOpen());
    return OnKey(*mStore, ERegRun::Read, mId, [&](CRegTransaction& txn) {
        txn.ListSubKeys(mId, subKeys);
        txn.ListValues(mId, values);
        return ERegStatus::Success;
    });
}

namespace {

enum class EDeleteMode : uint8_t { Alone, Tree };

// Walks from the open key's row to the named key inside a Write run. Alone refuses a key that has
// sub-keys, while Tree deletes the key with everything below it. It checks the store's write right
// but not the handle's.
ERegStatus DeleteBelow(CRegStore& store, int64_t id, std::string_view path, EDeleteMode mode)
{
    std::vector<SRegPathPart> parts;
    if (const ERegStatus status = SplitKeyPath(path, parts); status != ERegStatus::Success)
        return status;
    bool writable = false;
    if (const ERegStatus status = store.Prepare(writable); status != ERegStatus::Success)
        return status;
    if (!writable)
        return ERegStatus::AccessDenied;
    return store.Run(ERegRun::Write, [&](CRegTransaction& txn) {
        SKeyRow at;
        if (!txn.FindKey(id, at))
            return ERegStatus::KeyDeleted;
        if (const ERegStatus status = WalkExisting(txn, at, parts); status != ERegStatus::Success)
            return status;
        if (mode == EDeleteMode::Alone && txn.HasSubKeys(at.id))
            return ERegStatus::HasSubKeys;
        // With Alone, the check above has already ensured that nothing lies below the key.
        txn.DeleteTree(at.id);
        return ERegStatus::Success;
    });
}

} // namespace

ERegStatus CRegKey::DeleteSubKey(std::string_view path) const
{
    QVT_ASSERT(IsOpen());
    // An absolute path is handled by opening the hive root for reading and deleting below it. A
    // lone backslash leaves an empty path, which on that read-only root handle answers
    // AccessDenied.
    if (path.starts_with('\\')) {
        CRegKey root;
        const ERegStatus status = Open(mRoot, "", ERegAccess::Read, root);
        return status == ERegStatus::Success ? root.DeleteSubKey(path.substr(1)) : status;
    }
    if (!path.empty())
        return DeleteBelow(*mStore, mId, path, EDeleteMode::Alone);
    // The key itself: the handle must carry the right, and a hive's root
    // stays.
    if (!mWritable || mDepth == (mRoot == ERegRoot::ClassesRoot ? std::size(kClassesBase) : 0))
        return ERegStatus::AccessDenied;
    // A ClassesRoot handle at depth 2 is SOFTWARE\Classes itself and counts as the root. A key
    // with no sub-keys deletes its own row, after which calls on this handle that look the row up
    // answer KeyDeleted.
    return OnKey(*mStore, ERegRun::Write, mId, [&](CRegTransaction& txn) {
        if (txn.HasSubKeys(mId))
            return ERegStatus::HasSubKeys;
        txn.DeleteTree(mId);
        return ERegStatus::Success;
    });
}

ERegStatus CRegKey::DeleteTree(std::string_view path) const
{
    QVT_ASSERT(IsOpen());
    if (path.starts_with('\\')) {
        CRegKey root;
        const ERegStatus status = Open(mRoot, "", ERegAccess::Read, root);
        return status == ERegStatus::Success ? root.DeleteTree(path.substr(1)) : status;
    }
    if (!path.empty())
        return DeleteBelow(*mStore, mId, path, EDeleteMode::Tree);
    if (!mWritable)
        return ERegStatus::AccessDenied;
    // With an empty path, the key's own row is kept (DeleteContents, not DeleteTree), so unlike
    // DeleteSubKey no root check is made; it still needs the handle's write right.
    return OnKey(*mStore, ERegRun::Write, mId, [&](CRegTransaction& txn) {
        txn.DeleteContents(mId);
        return ERegStatus::Success;
    });
}

// ---------------------------------------------------------------------------

ERegStatus ClearVolatileKeys()
{
    // Clears volatile keys in the machine store only; the user store is left alone.
    return MachineStore()->Run(ERegRun::Write, [](CRegTransaction& txn) {
        txn.ClearVolatile();
        return ERegStatus::Success;
    });
}

// Maps a kernel path such as \REGISTRY\MACHINE\SOFTWARE\X to LocalMachine and SOFTWARE\X, matching
// the prefix without regard to ASCII letter case.
ERegStatus SplitKernelPath(std::string_view kernelPath, ERegRoot& root, std::string_view& path)
{
    constexpr std::string_view kMachine = "\\REGISTRY\\MACHINE";
    // A path that does not start with a backslash is malformed and answers BadName; any other
    // root, such as \REGISTRY\USER, answers KeyNotFound.
    if (!kernelPath.starts_with('\\'))
        return ERegStatus::BadName;
    if (kernelPath.size() < kMachine.size())
        return ERegStatus::KeyNotFound;
    for (size_t i = 0; i < kMachine.size(); ++i) {
        char c = kernelPath[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != kMachine[i])
            return ERegStatus::KeyNotFound;
    }
    std::string_view rest = kernelPath.substr(kMachine.size());
    // The prefix must end at a separator: \REGISTRY\MACHINEX answers KeyNotFound, while
    // \REGISTRY\MACHINE alone gives an empty path, the hive root.
    if (!rest.empty() && rest.front() != '\\')
        return ERegStatus::KeyNotFound;
    root = ERegRoot::LocalMachine;
    path = WithoutLeadingBackslash(rest);
    return ERegStatus::Success;
}

} // namespace Qvt::Registry
