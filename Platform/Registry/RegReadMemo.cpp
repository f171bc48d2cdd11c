#include "Platform/Registry/RegReadMemo.h"

namespace Qvt::Registry {
namespace {

constexpr size_t kMaxAnswers = 4096;
constexpr size_t kMaxValueBytes = size_t{1} << 20;
// A bigger value is read from the hive every time rather than crowd out the
// rest.
constexpr size_t kMaxRememberedValue = size_t{64} << 10;

template <class Map, class K>
auto Find(const Map& map, const K& key) -> const typename Map::mapped_type*
{
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

} // namespace

const std::optional<SRegKeyRow>* CRegReadMemo::Key(int64_t id) const
{
    return Find(mKeys, id);
}

const std::optional<SRegKeyRow>* CRegReadMemo::Child(int64_t parent, std::string_view folded) const
{
    return Find(mChildren, SNameRef{parent, folded});
}

const std::optional<SRegValue>* CRegReadMemo::Value(int64_t key, std::string_view folded) const
{
    return Find(mValues, SNameRef{key, folded});
}

void CRegReadMemo::RememberKey(int64_t id, const std::optional<SRegKeyRow>& row)
{
    MakeRoom();
    mKeys.insert_or_assign(id, row);
}

void CRegReadMemo::RememberChild(int64_t parent, std::string_view folded, const std::optional<SRegKeyRow>& row)
{
    MakeRoom();
    mChildren.insert_or_assign(SName{parent, std::string(folded)}, row);
}

void CRegReadMemo::RememberValue(int64_t key, std::string_view folded, const std::optional<SRegValue>& value)
{
    const size_t bytes = value ? value->data.size() : 0;
    if (bytes > kMaxRememberedValue)
        return;
    MakeRoom();
    if (mValueBytes + bytes > kMaxValueBytes)
        Clear();
    const auto [at, inserted] = mValues.try_emplace(SName{key, std::string(folded)});
    if (!inserted && at->second)
        mValueBytes -= at->second->data.size();
    at->second = value;
    mValueBytes += bytes;
}

void CRegReadMemo::MakeRoom()
{
    if (mKeys.size() + mChildren.size() + mValues.size() >= kMaxAnswers)
        Clear();
}

void CRegReadMemo::Clear()
{
    mKeys.clear();
    mChildren.clear();
    mValues.clear();
    mValueBytes = 0;
}

} // namespace Qvt::Registry
