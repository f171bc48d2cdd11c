/*
 * Keeps the user's image list in memory and mirrors it to per-user registry sub-keys. Load lists
 * the sub-keys, restores their numeric order and reads each one's path into mImageList; Save
 * deletes every old sub-key and writes the list back, numbered from 0. Each entry stores its path
 * and a case-folded copy. Contains, Add and Remove compare only the folded copies, so two paths
 * that differ in letter case count as one entry. Add and Remove change only memory until Save
 * runs.
 */
#include "QvtCoreDLL/ImageDatabase/QvtImageDatabase.h"

#include <algorithm>
#include <cstring>

#include "Platform/Registry/RegKey.h"
#include "Platform/Registry/RegName.h"
#include "Platform/Text/TextErrors.h"

using namespace Qvt;
using Qvt::Registry::CRegKey;
using Qvt::Registry::ERegAccess;
using Qvt::Registry::ERegRoot;
using Qvt::Registry::ERegStatus;

namespace {

constexpr char kImageDatabaseKey[] = "Software\\Brennix\\Qvtarken\\ImageDatabase";
constexpr char kImageNameValue[] = "ImageName";
constexpr CErrorState kRegistryFailure{eQvtError_RegistryOperation};

// Returns false when the path cannot be folded. Add reports that as a string error; Contains and
// Remove treat it as no match. The UTF-16 length that FoldName also reports is not needed here.
bool Fold(std::string_view path, std::string& folded)
{
    uint32_t utf16Length = 0;
    return Registry::FoldName(path, folded, utf16Length);
}

// An empty name is not decimal, so it sorts among the other names.
bool IsDecimal(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numeric order of decimal names of any length: without leading zeros, the
// shorter is smaller, then digit by digit.
bool NumericLess(std::string_view a, std::string_view b)
{
    // Leading zeros are stripped before comparing: "007" becomes "7", and "000" becomes "" (npos
    // is capped at the size), which is smaller than any other number. "9" sorts before "10"
    // because it is shorter.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The registry lists sub-keys by their upper-cased names ("10" before "2");
// entries were saved by number, so numbered names are put back in numeric
// order. Other names, which the database never writes, follow as listed.
void SortEntryNames(std::vector<std::string>& names)
{
    // The partition keeps the listed order and returns the first non-decimal name, so only the
    // decimal front is sorted. "1" and "01" compare equal and keep their listed order.
    const auto others = std::stable_partition(names.begin(), names.end(), IsDecimal);
    std::stable_sort(names.begin(), others, [](const std::string& a, const std::string& b) { return NumericLess(a, b); });
}

} // namespace

CErrorState CQvtImageDatabase::Load()
{
    CRegKey key;
    if (CRegKey::Create(ERegRoot::CurrentUser, kImageDatabaseKey, {}, key) != ERegStatus::Success)
        return kRegistryFailure;
    std::vector<std::string> names;
    if (key.ListSubKeys(names) != ERegStatus::Success)
        return kRegistryFailure;
    SortEntryNames(names);

    // The list is built locally and moved in whole, so entries from an earlier Load never mix with
    // the new ones.
    std::vector<SEntry> list;
    list.reserve(names.size());
    for (const std::string& name : names) {
        // A sub-key that went meanwhile, a value of another type or a text
        // that cannot be read: no entry.
        CRegKey entry;
        SEntry item;
        // Short-circuiting means only a successfully read, non-empty path is folded.
        if (key.OpenSubKey(name, ERegAccess::Read, entry) == ERegStatus::Success &&
            entry.QueryString(kImageNameValue, item.path) == ERegStatus::Success && !item.path.empty() &&
            Fold(item.path, item.folded))
            list.push_back(std::move(item));
    }
    mImageList = std::move(list);
    mLoaded = true;
    return {};
}

CErrorState CQvtImageDatabase::Save() const
{
    CRegKey key;
    if (CRegKey::Create(ERegRoot::CurrentUser, kImageDatabaseKey, {}, key) != ERegStatus::Success)
        return kRegistryFailure;
    // A failure does not stop the save; the remaining entries are still written, and the result
    // reports that the save was incomplete.
    bool complete = true;
    std::vector<std::string> oldNames;
    if (key.ListSubKeys(oldNames) != ERegStatus::Success)
        complete = false;
    // Deleting first removes leftover names from a longer earlier list: saving 2 entries over 5
    // leaves only "0" and "1".
    for (const std::string& name : oldNames) {
        if (key.DeleteTree(name) != ERegStatus::Success)
            complete = false;
    }

    // The number advances only on success, so names stay contiguous: if entry 1 of 3 fails, entry
    // 2 is written as "1".
    uint32_t number = 0;
    for (const SEntry& item : mImageList) {
        const std::string name = std::to_string(number);
        CRegKey entry;
        if (key.CreateSubKey(name, {}, entry) == ERegStatus::Success &&
            entry.SetString(kImageNameValue, item.path) == ERegStatus::Success) {
            ++number;
            continue;
        }
        complete = false;
        // The sub-key was created but its value was not written.
        if (entry.IsOpen())
            (void)key.DeleteTree(name); // the next entry takes the number
    }
    return complete ? CErrorState() : kRegistryFailure;
}

CErrorState CQvtImageDatabase::GetItem(uint32_t index, char* buffer, uint32_t bufferSize) const
{
    if (index >= mImageList.size())
        return CErrorState(eQvtError_InvalidArgument);
    const std::string& path = mImageList[index].path;
    // The NUL also needs room: a 10-byte path needs a bufferSize of at least 11, and a bufferSize
    // of 0 always fails.
    if (path.size() >= bufferSize)
        return CErrorState(eQvtError_BufferTooSmall);
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return {};
}

std::vector<CQvtImageDatabase::SEntry>::const_iterator CQvtImageDatabase::Find(std::string_view folded) const
{
    // A linear scan that compares folded forms and returns the first match.
    return std::find_if(mImageList.begin(), mImageList.end(),
                        [folded](const SEntry& item) { return item.folded == folded; });
}

bool CQvtImageDatabase::Contains(std::string_view path) const
{
    std::string folded;
    return Fold(path, folded) && Find(folded) != mImageList.end();
}

CErrorState CQvtImageDatabase::Add(std::string_view path)
{
    SEntry item{std::string(path), {}};
    if (!Fold(path, item.folded))
        return CErrorState(eQvtError_StringOperation, Text::ERROR_NO_UNICODE_TRANSLATION);
    // A case variant of a listed path is refused as a duplicate.
    if (Find(item.folded) != mImageList.end())
        return CErrorState(eQvtError_InvalidArgument);
    mImageList.push_back(std::move(item));
    return {};
}

CErrorState CQvtImageDatabase::Remove(std::string_view path)
{
    std::string folded;
    if (!Fold(path, folded))
        return CErrorState(eQvtError_InvalidArgument);
    const auto found = Find(folded);
    if (found == mImageList.end())
        return CErrorState(eQvtError_InvalidArgument);
    // The erase keeps the remaining entries in order, so the numbers Save writes follow it.
    mImageList.erase(found);
    return {};
}
