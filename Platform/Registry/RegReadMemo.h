// What one hive connection read lately: keys by number, sub-keys by parent
// and folded name, values by key and folded name, each answer "absent"
// included. The memo knows nothing of when its answers hold; its owner
// (CRegStore) clears it whenever the hive may have changed.
//
// It keeps at most kMaxAnswers answers and kMaxValueBytes of value data.
// When full it lets go of answers not looked up lately (a clock: each
// answer is marked when looked up, and a hand going round the answers takes
// the marks off and lets go of the first answer it finds unmarked), so that
// a process reading many keys keeps those it reads often.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Registry/RegValue.h"

namespace Qvt::Registry {

// A key's row: its number and whether it is volatile.
struct SRegKeyRow {
    int64_t id = 0;
    bool isVolatile = false;
};

class CRegReadMemo {
public:
    static constexpr size_t kMaxAnswers = 32768;
    static constexpr size_t kMaxValueBytes = size_t{1} << 20;
    // A bigger value is read from the hive every time rather than crowd out
    // the rest.
    static constexpr size_t kMaxRememberedValue = size_t{64} << 10;

    // Each lookup answers null when nothing is remembered, else the answer,
    // which is empty when the key or value did not exist. A lookup marks the
    // answer as used; the pointer holds until the next Remember or Clear.
    const std::optional<SRegKeyRow>* Key(int64_t id);
    const std::optional<SRegKeyRow>* Child(int64_t parent, std::string_view folded);
    const std::optional<SRegValue>* Value(int64_t key, std::string_view folded);

    void RememberKey(int64_t id, const std::optional<SRegKeyRow>& row);
    void RememberChild(int64_t parent, std::string_view folded, const std::optional<SRegKeyRow>& row);
    void RememberValue(int64_t key, std::string_view folded, const std::optional<SRegValue>& value);

    void Clear();

    // How many answers it holds, and their value bytes.
    size_t Answers() const { return mSlots.size() - mFree.size(); }
    size_t ValueBytes() const { return mValueBytes; }

private:
    // A name below a key, looked up by a view of it without a copy.
    struct SNameRef {
        int64_t owner;
        std::string_view folded;
    };
    struct SName {
        int64_t owner;
        std::string folded;
        operator SNameRef() const { return {owner, folded}; }
    };
    struct SNameHash {
        using is_transparent = void;
        size_t operator()(SNameRef name) const
        {
            return std::hash<std::string_view>{}(name.folded) ^ static_cast<size_t>(name.owner) * 0x9E3779B97F4A7C15u;
        }
    };
    struct SNameEqual {
        using is_transparent = void;
        bool operator()(SNameRef a, SNameRef b) const { return a.owner == b.owner && a.folded == b.folded; }
    };
    // An answer and its place on the clock.
    template <class T>
    struct SEntry {
        std::optional<T> answer;
        uint32_t slot;
    };
    template <class T>
    using TByName = std::unordered_map<SName, SEntry<T>, SNameHash, SNameEqual>;

    enum class EKind : uint8_t { Free, Key, Child, Value };
    // A place on the clock: which map holds its answer and under which key
    // (the key inside the map's node, which stays put while the node lives).
    struct SSlot {
        EKind kind = EKind::Free;
        bool used = false;
        int64_t id = 0;
        const SName* name = nullptr;
    };

    template <class Map, class K>
    auto Recall(Map& map, const K& key) -> const decltype(map.begin()->second.answer)*;
    uint32_t TakeSlot();
    // Lets go of one answer, the next on the clock not looked up since the
    // hand last passed it.
    void EvictOne();
    void Forget(uint32_t slot);

    std::unordered_map<int64_t, SEntry<SRegKeyRow>> mKeys;
    TByName<SRegKeyRow> mChildren;
    TByName<SRegValue> mValues;
    std::vector<SSlot> mSlots;
    std::vector<uint32_t> mFree;
    size_t mHand = 0;
    size_t mValueBytes = 0;
};

} // namespace Qvt::Registry
