// The finishing passes of a build: for every directory, its "." and "..",
// distinct ISO 9660 identifiers, the ISO 9660 and Joliet orders, the record
// lengths, the directory sizes and the path-table sizes.
#include <cstring>
#include <new>

#include "Base/QvtArray.h"
#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/IsoBuilder/ISOException.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilder.h"
#include "QvtCoreDLL/IsoBuilder/IsoJoliet.h"
#include "QvtCoreDLL/IsoBuilder/IsoRefusals.h"

namespace Qvt {
namespace {

constexpr uint32_t kSectorBytes = 2048;

// The hash of a key: an identifier up to its ";", or a Joliet identifier.
uint32_t HashOfName(std::string_view key)
{
    uint32_t h = 0;
    for (char c : key)
        h = (h << 15) + (h << 3) + (h >> 3) + static_cast<unsigned char>(c);
    return h;
}

// A directory's entries filed under a key each (open addressing, sized for
// the directory, so finding a name costs the same in a folder of ten entries
// and of ten thousand).
class IsoNameHash {
public:
    struct Slot {
        IsoDirEntry* entry;
        uint32_t hash;
        uint32_t nextSuffix; // every clash suffix below this one is taken
    };

    explicit IsoNameHash(uint32_t entries)
    {
        uint32_t capacity = 128;
        while (capacity < 2 * uint64_t{entries} + 2)
            capacity *= 2;
        const CErrorState error = mSlots.SetSize(capacity);
        if (error.IsError())
            throw CComboError(error);
        std::memset(mSlots.Data(), 0, capacity * sizeof(Slot));
        mMask = capacity - 1;
    }

    // The slot holding `key`, or null. `keyOf` gives a filed entry's key.
    template <typename KeyOf>
    Slot* Find(std::string_view key, uint32_t hash, KeyOf keyOf)
    {
        for (uint32_t i = Start(hash);; i = (i + 1) & mMask) {
            Slot& slot = mSlots[i];
            if (slot.entry == nullptr)
                return nullptr;
            if (slot.hash == hash && keyOf(slot.entry) == key)
                return &slot;
        }
    }

    // Files an entry whose key is not in the table yet.
    void Insert(IsoDirEntry* entry, uint32_t hash)
    {
        uint32_t i = Start(hash);
        while (mSlots[i].entry != nullptr)
            i = (i + 1) & mMask;
        mSlots[i] = {entry, hash, 0};
    }

private:
    uint32_t Start(uint32_t hash) const { return (hash * 0x9E3779B1u >> 7) & mMask; }

    CArray<Slot> mSlots;
    uint32_t mMask = 0;
};

// Stable merge sort of a singly linked list threaded through `Link`.
template <IsoDirEntry* IsoDirEntry::*Link, typename Less>
IsoDirEntry* SortList(IsoDirEntry* head, Less less)
{
    if (head == nullptr || head->*Link == nullptr)
        return head;
    IsoDirEntry* middle = head;
    for (IsoDirEntry* fast = head->*Link; fast != nullptr && fast->*Link != nullptr; fast = (fast->*Link)->*Link)
        middle = middle->*Link;
    IsoDirEntry* second = middle->*Link;
    middle->*Link = nullptr;
    IsoDirEntry* a = SortList<Link>(head, less);
    IsoDirEntry* b = SortList<Link>(second, less);

    IsoDirEntry* merged = nullptr;
    IsoDirEntry** tail = &merged;
    while (a != nullptr && b != nullptr) {
        IsoDirEntry*& taken = less(b, a) ? b : a; // ties keep their order
        *tail = taken;
        tail = &(taken->*Link);
        taken = taken->*Link;
    }
    *tail = a != nullptr ? a : b;
    return merged;
}

// Sorts the entries a predicate shows and puts the others after them, in the
// order they had.
template <IsoDirEntry* IsoDirEntry::*Link, typename Hidden, typename Less>
IsoDirEntry* SortVisibleFirst(IsoDirEntry* head, Hidden hidden, Less less)
{
    IsoDirEntry* shown = nullptr;
    IsoDirEntry** shownTail = &shown;
    IsoDirEntry* others = nullptr;
    IsoDirEntry** othersTail = &others;
    for (IsoDirEntry* entry = head; entry != nullptr;) {
        IsoDirEntry* following = entry->*Link;
        IsoDirEntry**& tail = hidden(entry) ? othersTail : shownTail;
        *tail = entry;
        tail = &(entry->*Link);
        entry = following;
    }
    *shownTail = nullptr;
    *othersTail = nullptr;
    IsoDirEntry* sorted = SortList<Link>(shown, less);
    IsoDirEntry** tail = &sorted;
    while (*tail != nullptr)
        tail = &((*tail)->*Link);
    *tail = others;
    return sorted;
}

// "." first, ".." second, then the rest.
int DotRank(const IsoDirEntry* entry)
{
    return entry->IsDot() ? 0 : entry->IsDotDot() ? 1 : 2;
}

// The ISO 9660 directory order.
int IsoCompareEntries(const IsoDirEntry* a, const IsoDirEntry* b)
{
    const int rankA = DotRank(a);
    const int rankB = DotRank(b);
    if (rankA != 2 || rankB != 2)
        return rankA - rankB;
    return IsoCompareIdentifiers(a->record.identifier, b->record.identifier);
}

// The Joliet directory order.
int IsoJolietCompareEntries(const IsoDirEntry* a, const IsoDirEntry* b)
{
    const int rankA = DotRank(a);
    const int rankB = DotRank(b);
    if (rankA != 2 || rankB != 2)
        return rankA - rankB;
    return IsoJolietCompareNames(a->Name(), b->Name());
}

// Sorts the entries into the ISO 9660 order; hidden ones go last.
void IsoSortDirectory(IsoDirectory* directory)
{
    directory->entries = SortVisibleFirst<&IsoDirEntry::next>(
        directory->entries, [](const IsoDirEntry* e) { return e->IsHiddenFromIso(); },
        [](const IsoDirEntry* a, const IsoDirEntry* b) { return IsoCompareEntries(a, b) < 0; });
}

// Links the entries, in ISO 9660 order so far, into the Joliet order; ties
// keep that order.
void IsoJolietSortDirectory(IsoDirectory* directory)
{
    for (IsoDirEntry* entry = directory->entries; entry != nullptr; entry = entry->next)
        entry->jolietNext = entry->next;
    directory->jolietEntries = SortVisibleFirst<&IsoDirEntry::jolietNext>(
        directory->entries, [](const IsoDirEntry* e) { return e->IsHiddenFromJoliet(); },
        [](const IsoDirEntry* a, const IsoDirEntry* b) { return IsoJolietCompareEntries(a, b) < 0; });
}

// Adds a record to a directory's size: a record never crosses a sector's
// end, nor ends exactly on it.
uint32_t PlaceRecord(uint32_t size, uint32_t recordLength)
{
    if (size % kSectorBytes + recordLength >= kSectorBytes)
        size = (size / kSectorBytes + 1) * kSectorBytes;
    return size + recordLength;
}

} // namespace

void IsoBuilder::FinishTree()
{
    QVT_ASSERT(mRoot != nullptr);
    try {
        mPathTableSize = 0;
        mJolietPathTableSize = 0;
        IsoForEachDirectory(mRoot, [this](IsoDirectory* directory) { IsoFinishDirectory(directory); });
        IsoForEachDirectory(mRoot, [this](IsoDirectory* directory) {
            if (!directory->IsHiddenFromJoliet() || directory == mRelocation)
                IsoJolietFinishDirectory(directory);
        });
    } catch (const std::bad_alloc&) {
        throw CComboError(eQvtError_OutOfMemory);
    }
}

void IsoBuilder::IsoFinishDirectory(IsoDirectory* directory)
{
    AttachDots(directory);
    ResolveClashes(directory);

    for (IsoDirEntry* entry = directory->entries; entry != nullptr; entry = entry->next) {
        if (entry->IsHiddenFromIso())
            continue;
        const bool dot = entry->IsDotOrDotDot();
        const uint32_t identifierLength = dot ? 1 : static_cast<uint32_t>(std::strlen(entry->record.identifier));
        entry->record.identifierLength = static_cast<uint8_t>(identifierLength);
        if (entry->IsDirectory() && !dot)
            mPathTableSize += 8 + identifierLength + (identifierLength & 1);
        if (directory == mRoot && entry->IsDot())
            mPathTableSize += 9;
        mPathTableSize += mPathTableSize & 1;
        const uint32_t recordLength = kIsoRecordFixedBytes + identifierLength + (identifierLength % 2 == 0 ? 1 : 0);
        if (recordLength >= 256)
            throw ISOException(eIsoFailure_RecordTooLong);
        entry->record.length = static_cast<uint8_t>(recordLength);
    }

    IsoSortDirectory(directory);

    uint32_t visible = 0;
    uint32_t size = 0;
    const IsoDirEntry* previous = nullptr;
    for (const IsoDirEntry* entry = directory->entries; entry != nullptr && !entry->IsHiddenFromIso();
         entry = entry->next) {
        if (previous != nullptr && IsoCompareEntries(previous, entry) == 0)
            throw ISOException(eIsoFailure_SortFailed);
        ++visible;
        size = PlaceRecord(size, entry->record.length);
        previous = entry;
    }
    if (visible < 2)
        throw ISOException(eIsoFailure_SortFailed);
    directory->size = size;
}

// Makes every ISO 9660 identifier of a directory distinct. An identifier met
// a second time is replaced in one of the two entries by base + three suffix
// characters + extension: in the one of lower priority, or between equals in
// the one added later.
void IsoBuilder::ResolveClashes(IsoDirectory* directory)
{
    uint32_t count = 0;
    for (const IsoDirEntry* entry = directory->entries; entry != nullptr; entry = entry->next)
        ++count;
    IsoNameHash table(count);
    const auto keyOf = [](const IsoDirEntry* entry) { return IsoIdentifierKey(entry->record.identifier); };

    for (IsoDirEntry* entry = directory->entries; entry != nullptr; entry = entry->next) {
        if (entry->IsHiddenFromIso() || entry->IsDotOrDotDot())
            continue;
        const std::string_view key = keyOf(entry);
        const uint32_t hash = HashOfName(key);
        IsoNameHash::Slot* slot = table.Find(key, hash, keyOf);
        if (slot == nullptr) {
            table.Insert(entry, hash);
            continue;
        }

        IsoDirEntry* holder = slot->entry;
        IsoDirEntry* taker = entry->priority < holder->priority ? entry : holder;
        const IsoClashParts parts = IsoSplitForSuffix(entry->record.identifier);
        IsoIdentifierText replacement;
        uint32_t index = slot->nextSuffix;
        for (;; ++index) {
            if (index == kIsoSuffixCount)
                throw ISOException(eIsoFailure_NoFreeSuffix);
            IsoMakeReplacement(parts, index, !taker->IsDirectory(), replacement);
            const std::string_view candidate = IsoIdentifierKey(replacement);
            if (table.Find(candidate, HashOfName(candidate), keyOf) == nullptr)
                break;
        }
        slot->nextSuffix = index + 1;
        std::memcpy(taker->record.identifier, replacement, sizeof(replacement));
        slot->entry = taker == holder ? entry : holder;
        table.Insert(taker, HashOfName(keyOf(taker)));
    }
}

void IsoBuilder::IsoJolietFinishDirectory(IsoDirectory* directory)
{
    for (IsoDirEntry* entry = directory->entries; entry != nullptr; entry = entry->next) {
        if (entry->IsHiddenFromJoliet())
            continue;
        const bool dot = entry->IsDotOrDotDot();
        const uint32_t bytes = dot ? 0 : static_cast<uint32_t>(IsoJolietNameBytes(entry->Name()));
        if (entry->IsDirectory() && !dot)
            mJolietPathTableSize += 8 + bytes + (mJolietPathTableSize & 1);
        if (directory == mRoot && entry->IsDot())
            mJolietPathTableSize += (mJolietPathTableSize & 1) != 0 ? 9 : 10;
        entry->jolietRecordLength = static_cast<uint16_t>(34 + bytes);
    }
    // The relocation folder has no Joliet directory: its folders show at
    // their first places.
    if (directory == mRelocation)
        return;

    IsoJolietSortDirectory(directory);

    uint32_t size = 0;
    for (const IsoDirEntry* entry = directory->jolietEntries; entry != nullptr && !entry->IsHiddenFromJoliet();
         entry = entry->jolietNext)
        size = PlaceRecord(size, entry->jolietRecordLength);
    directory->jolietSize = size;

    CheckJolietDuplicates(directory);
}

// Two names whose Joliet identifiers agree (in their first 64 units) would
// give one directory two records of the same name: the build stops, naming
// both.
void IsoBuilder::CheckJolietDuplicates(IsoDirectory* directory)
{
    uint32_t count = 0;
    for (const IsoDirEntry* entry = directory->entries; entry != nullptr; entry = entry->next)
        ++count;
    IsoNameHash table(count);
    uint8_t filed[2 * kIsoJolietNameMax];
    const auto keyOf = [&filed](const IsoDirEntry* entry) {
        return std::string_view(reinterpret_cast<const char*>(filed), IsoJolietIdentifier(entry->Name(), filed));
    };

    for (IsoDirEntry* entry = directory->entries; entry != nullptr; entry = entry->next) {
        if (entry->IsHiddenFromJoliet() || entry->IsDotOrDotDot())
            continue;
        uint8_t identifier[2 * kIsoJolietNameMax];
        const std::string_view key(reinterpret_cast<const char*>(identifier),
                                   IsoJolietIdentifier(entry->Name(), identifier));
        const uint32_t hash = HashOfName(key);
        if (const IsoNameHash::Slot* slot = table.Find(key, hash, keyOf))
            throw Ui::Exception(IsoMessageJolietDuplicates(slot->entry->sourcePath.Text(), entry->sourcePath.Text()));
        table.Insert(entry, hash);
    }
}

} // namespace Qvt
