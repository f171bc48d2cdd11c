// What one hive connection read lately: keys by number, sub-keys by parent
// and folded name, values by key and folded name, each answer "absent"
// included. The memo knows nothing of when its answers hold; its owner
// (CRegStore) clears it whenever the hive may have changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Platform/Registry/RegValue.h"

namespace Qvt::Registry {

// A key's row: its number and whether it is volatile.
struct SRegKeyRow {
    int64_t id = 0;
    bool isVolatile = false;
};

class CRegReadMemo {
public:
    // Each lookup answers null when nothing is remembered, else the answer,
    // which is empty when the key or value did not exist.
    const std::optional<SRegKeyRow>* Key(int64_t id) const;
    const std::optional<SRegKeyRow>* Child(int64_t parent, std::string_view folded) const;
    const std::optional<SRegValue>* Value(int64_t key, std::string_view folded) const;

    void RememberKey(int64_t id, const std::optional<SRegKeyRow>& row);
    void RememberChild(int64_t parent, std::string_view folded, const std::optional<SRegKeyRow>& row);
    void RememberValue(int64_t key, std::string_view folded, const std::optional<SRegValue>& value);

    void Clear();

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
    template <class T>
    using TByName = std::unordered_map<SName, std::optional<T>, SNameHash, SNameEqual>;

    // Makes room for one more answer: past the limit everything goes, as
    // answers are only worth keeping while a process reads the same few.
    void MakeRoom();

    std::unordered_map<int64_t, std::optional<SRegKeyRow>> mKeys;
    TByName<SRegKeyRow> mChildren;
    TByName<SRegValue> mValues;
    size_t mValueBytes = 0;
};

} // namespace Qvt::Registry
