/*
 * Every Remember goes through Store, which drops an earlier answer to the same question, takes a
 * slot and indexes it; every lookup goes through Find. Forget is the only way out of the index,
 * used by Store, RememberValue and EvictOne, and it keeps mValueBytes in step with the stored
 * values.
 */
#include "Platform/Registry/RegReadMemo.h"

#include <functional>

namespace Qvt::Registry {
namespace {

uint64_t CellOf(uint32_t slot, uint32_t hash)
{
    // Adding one keeps every cell nonzero, since 0 marks an empty cell: slot 0 with hash 5 gives
    // 0x0000000500000001.
    return uint64_t{hash} << 32 | (uint64_t{slot} + 1);
}

uint32_t SlotOf(uint64_t cell)
{
    return static_cast<uint32_t>(cell) - 1;
}

uint32_t HashOf(uint64_t cell)
{
    return static_cast<uint32_t>(cell >> 32);
}

} // namespace

CRegReadMemo::CRegReadMemo() : mIndex(kFirstIndexCells, 0) {}

uint32_t CRegReadMemo::Hash(EKind kind, int64_t owner, std::string_view folded)
{
    // The name's hash and the key number mixed (the finaliser of
    // SplitMix64), so that neighbouring key numbers land far apart.
    uint64_t mixed = std::hash<std::string_view>{}(folded) + static_cast<uint64_t>(owner) * 0x9E3779B97F4A7C15u +
                     static_cast<uint64_t>(kind);
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
    return static_cast<uint32_t>(mixed ^ (mixed >> 31));
}

uint32_t CRegReadMemo::Find(EKind kind, int64_t owner, std::string_view folded, uint32_t hash)
{
    const size_t mask = mIndex.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const uint64_t cell = mIndex[at];
        // The index is never more than half full, so probing always reaches an empty cell and the
        // loop ends.
        if (cell == 0)
            return kNotFound;
        // A cell with another hash is passed over without reading its slot.
        if (HashOf(cell) != hash)
            continue;
        SSlot& slot = mSlots[SlotOf(cell)];
        if (slot.kind == kind && slot.owner == owner && slot.folded == folded) {
            slot.used = true;
            return SlotOf(cell);
        }
    }
}

const std::optional<SRegKeyRow>* CRegReadMemo::Key(int64_t id)
{
    const uint32_t slot = Find(EKind::Key, id, {}, Hash(EKind::Key, id, {}));
    // The pointer leads into mSlots, so a later Remember that grows the array or reuses the slot
    // leaves it dangling.
    return slot != kNotFound ? &mSlots[slot].row : nullptr;
}

const std::optional<SRegKeyRow>* CRegReadMemo::Child(int64_t parent, std::string_view folded)
{
    const uint32_t slot = Find(EKind::Child, parent, folded, Hash(EKind::Child, parent, folded));
    return slot != kNotFound ? &mSlots[slot].row : nullptr;
}

const std::optional<SRegValue>* CRegReadMemo::Value(int64_t key, std::string_view folded)
{
    const uint32_t slot = Find(EKind::Value, key, folded, Hash(EKind::Value, key, folded));
    return slot != kNotFound ? &mSlots[slot].value : nullptr;
}

void CRegReadMemo::RememberKey(int64_t id, const std::optional<SRegKeyRow>& row)
{
    Store(EKind::Key, id, {}).row = row;
}

void CRegReadMemo::RememberChild(int64_t parent, std::string_view folded, const std::optional<SRegKeyRow>& row)
{
    Store(EKind::Child, parent, folded).row = row;
}

void CRegReadMemo::RememberValue(int64_t key, std::string_view folded, const std::optional<SRegValue>& value)
{
    const size_t bytes = value ? value->data.size() : 0;
    // An oversized value is not remembered, so it is read from the hive each time; an absent value
    // counts as zero bytes.
    if (bytes > kMaxRememberedValue)
        return;
    const uint32_t hash = Hash(EKind::Value, key, folded);
    if (const uint32_t known = Find(EKind::Value, key, folded, hash); known != kNotFound)
        Forget(known);
    while (mValueBytes + bytes > kMaxValueBytes)
        EvictOne();
    Store(EKind::Value, key, folded).value = value;
    mValueBytes += bytes;
}

CRegReadMemo::SSlot& CRegReadMemo::Store(EKind kind, int64_t owner, std::string_view folded)
{
    const uint32_t hash = Hash(kind, owner, folded);
    if (const uint32_t known = Find(kind, owner, folded, hash); known != kNotFound)
        Forget(known);
    const uint32_t slot = TakeSlot();
    SSlot& place = mSlots[slot];
    place.kind = kind;
    // A new answer starts unmarked, so the hand may take it on its next pass unless it is looked
    // up first.
    place.used = false;
    place.hash = hash;
    place.owner = owner;
    place.folded.assign(folded);
    Index(slot, hash);
    return place;
}

uint32_t CRegReadMemo::TakeSlot()
{
    // Freed slots are reused first. The array grows only when none is free. At kMaxAnswers with
    // none free, EvictOne's Forget puts a slot on mFree.
    if (mFree.empty() && mSlots.size() < kMaxAnswers) {
        mSlots.emplace_back();
        return static_cast<uint32_t>(mSlots.size() - 1);
    }
    if (mFree.empty())
        EvictOne();
    const uint32_t slot = mFree.back();
    mFree.pop_back();
    return slot;
}

void CRegReadMemo::EvictOne()
{
    // Called only while some answer is held, so the hand finds one within
    // two rounds.
    for (;;) {
        const auto slot = static_cast<uint32_t>(mHand);
        mHand = (mHand + 1) % mSlots.size();
        SSlot& place = mSlots[slot];
        if (place.kind == EKind::Free)
            continue;
        if (place.used) {
            place.used = false;
            continue;
        }
        Forget(slot);
        return;
    }
}

void CRegReadMemo::Forget(uint32_t slot)
{
    SSlot& place = mSlots[slot];
    if (place.kind == EKind::Free)
        return;
    // Unindex needs the hash still in the slot, so it runs before the slot is reset.
    Unindex(slot, place.hash);
    if (place.value)
        mValueBytes -= place.value->data.size();
    place = SSlot{};
    mFree.push_back(slot);
}

void CRegReadMemo::Index(uint32_t slot, uint32_t hash)
{
    // At most half full, so that a miss ends soon at an empty cell.
    if (2 * (Answers() + 1) > mIndex.size())
        GrowIndex();
    const size_t mask = mIndex.size() - 1;
    size_t at = hash & mask;
    while (mIndex[at] != 0)
        at = (at + 1) & mask;
    mIndex[at] = CellOf(slot, hash);
}

void CRegReadMemo::Unindex(uint32_t slot, uint32_t hash)
{
    const size_t mask = mIndex.size() - 1;
    const uint64_t cell = CellOf(slot, hash);
    size_t hole = hash & mask;
    while (mIndex[hole] != cell)
        hole = (hole + 1) & mask;
    // Cells after the hole that would no longer be reached from their home
    // cell move back into it, so that no look-up stops short of them.
    for (size_t next = (hole + 1) & mask; mIndex[next] != 0; next = (next + 1) & mask) {
        const size_t home = HashOf(mIndex[next]) & mask;
        // Whether `home` lies cyclically in (hole, next]. Then the entry is still reached from its
        // home without crossing the hole, and it stays. With hole 10 and next 12, an entry whose
        // home is 10 moves to 10, and one whose home is 11 stays.
        const bool homeBetween = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (!homeBetween) {
            mIndex[hole] = mIndex[next];
            hole = next;
        }
    }
    mIndex[hole] = 0;
}

void CRegReadMemo::GrowIndex()
{
    // The size stays a power of two, so size - 1 is still a mask; slots keep their numbers and
    // only cells move.
    std::vector<uint64_t> old(mIndex.size() * 2, 0);
    old.swap(mIndex);
    const size_t mask = mIndex.size() - 1;
    for (const uint64_t cell : old) {
        if (cell == 0)
            continue;
        size_t at = HashOf(cell) & mask;
        while (mIndex[at] != 0)
            at = (at + 1) & mask;
        mIndex[at] = cell;
    }
}

void CRegReadMemo::Clear()
{
    mIndex.assign(kFirstIndexCells, 0);
    mSlots.clear();
    mFree.clear();
    mHand = 0;
    mValueBytes = 0;
}

} // namespace Qvt::Registry
