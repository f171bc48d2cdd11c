#include "Platform/Registry/RegReadMemo.h"

namespace Qvt::Registry {

template <class Map, class K>
auto CRegReadMemo::Recall(Map& map, const K& key) -> const decltype(map.begin()->second.answer)*
{
    const auto found = map.find(key);
    if (found == map.end())
        return nullptr;
    mSlots[found->second.slot].used = true;
    return &found->second.answer;
}

const std::optional<SRegKeyRow>* CRegReadMemo::Key(int64_t id)
{
    return Recall(mKeys, id);
}

const std::optional<SRegKeyRow>* CRegReadMemo::Child(int64_t parent, std::string_view folded)
{
    return Recall(mChildren, SNameRef{parent, folded});
}

const std::optional<SRegValue>* CRegReadMemo::Value(int64_t key, std::string_view folded)
{
    return Recall(mValues, SNameRef{key, folded});
}

void CRegReadMemo::RememberKey(int64_t id, const std::optional<SRegKeyRow>& row)
{
    if (const auto known = mKeys.find(id); known != mKeys.end())
        Forget(known->second.slot);
    const uint32_t slot = TakeSlot();
    mKeys.emplace(id, SEntry<SRegKeyRow>{row, slot});
    mSlots[slot] = {EKind::Key, false, id, nullptr};
}

void CRegReadMemo::RememberChild(int64_t parent, std::string_view folded, const std::optional<SRegKeyRow>& row)
{
    if (const auto known = mChildren.find(SNameRef{parent, folded}); known != mChildren.end())
        Forget(known->second.slot);
    const uint32_t slot = TakeSlot();
    const auto at = mChildren.emplace(SName{parent, std::string(folded)}, SEntry<SRegKeyRow>{row, slot}).first;
    mSlots[slot] = {EKind::Child, false, 0, &at->first};
}

void CRegReadMemo::RememberValue(int64_t key, std::string_view folded, const std::optional<SRegValue>& value)
{
    const size_t bytes = value ? value->data.size() : 0;
    if (bytes > kMaxRememberedValue)
        return;
    if (const auto known = mValues.find(SNameRef{key, folded}); known != mValues.end())
        Forget(known->second.slot);
    while (mValueBytes + bytes > kMaxValueBytes)
        EvictOne();
    const uint32_t slot = TakeSlot();
    const auto at = mValues.emplace(SName{key, std::string(folded)}, SEntry<SRegValue>{value, slot}).first;
    mSlots[slot] = {EKind::Value, false, 0, &at->first};
    mValueBytes += bytes;
}

uint32_t CRegReadMemo::TakeSlot()
{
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
    switch (place.kind) {
    case EKind::Free:
        return;
    case EKind::Key:
        mKeys.erase(place.id);
        break;
    case EKind::Child:
        mChildren.erase(mChildren.find(SNameRef(*place.name)));
        break;
    case EKind::Value: {
        const auto found = mValues.find(SNameRef(*place.name));
        if (found->second.answer)
            mValueBytes -= found->second.answer->data.size();
        mValues.erase(found);
        break;
    }
    }
    place = SSlot{};
    mFree.push_back(slot);
}

void CRegReadMemo::Clear()
{
    mKeys.clear();
    mChildren.clear();
    mValues.clear();
    mSlots.clear();
    mFree.clear();
    mHand = 0;
    mValueBytes = 0;
}

} // namespace Qvt::Registry
