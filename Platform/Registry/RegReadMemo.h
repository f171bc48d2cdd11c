// What one hive connection read lately: keys by number, sub-keys by parent
// and folded name, values by key and folded name, each answer "absent"
// included. The memo knows nothing of when its answers hold; its owner
// (CRegStore) clears it whenever the hive may have changed.
//
// All answers lie in one array of slots, found through one open-addressed
// index of 64-bit cells (linear probing, at most half full): a cell holds
// the answer's 32-bit hash and its slot, so a look-up reads one cell and,
// when the hash matches, the slot, which holds the name it is compared
// with and the answer side by side. A process reading thousands of keys
// thus pays two cache misses per look-up, not a bucket, a node and a mark.
//
// It keeps at most kMaxAnswers answers and kMaxValueBytes of value data.
// When full it lets go of answers not looked up lately (a clock: each
// answer is marked when looked up, and a hand going round the answers takes
// the marks off and lets go of the first answer it finds unmarked), so that
// a process reading many keys keeps those it reads often.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

    CRegReadMemo();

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
    enum class EKind : uint8_t { Free, Key, Child, Value };
    // One answer with what it answers: the kind of question, the key number
    // (the key's own, or the parent's or owner's) and the folded name (empty
    // for a key by number). A key or child answer is in `row`, a value's in
    // `value`.
    struct SSlot {
        EKind kind = EKind::Free;
        bool used = false;
        uint32_t hash = 0;
        int64_t owner = 0;
        std::string folded;
        std::optional<SRegKeyRow> row;
        std::optional<SRegValue> value;
    };
    static constexpr uint32_t kNotFound = UINT32_MAX;
    static constexpr size_t kFirstIndexCells = 256;

    static uint32_t Hash(EKind kind, int64_t owner, std::string_view folded);
    // The slot answering the question, marked as used; kNotFound when none.
    uint32_t Find(EKind kind, int64_t owner, std::string_view folded, uint32_t hash);
    // A slot filled with the question, indexed, its answer still to be set;
    // an earlier answer to the same question goes first.
    SSlot& Store(EKind kind, int64_t owner, std::string_view folded);
    uint32_t TakeSlot();
    // Lets go of one answer, the next on the clock not looked up since the
    // hand last passed it.
    void EvictOne();
    void Forget(uint32_t slot);

    void Index(uint32_t slot, uint32_t hash);
    void Unindex(uint32_t slot, uint32_t hash);
    void GrowIndex();

    std::vector<uint64_t> mIndex; // 0 for an empty cell, else hash << 32 | slot + 1
    std::vector<SSlot> mSlots;
    std::vector<uint32_t> mFree;
    size_t mHand = 0;
    size_t mValueBytes = 0;
};

} // namespace Qvt::Registry
