// The read memo when full: it lets go of the answers not looked up lately
// and keeps the rest, within its count of answers and its value bytes; and
// its index, which moves entries back when one goes, against a plain map.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>

#include "Platform/Registry/RegReadMemo.h"

namespace Qvt::Registry {
namespace {

constexpr size_t kFull = CRegReadMemo::kMaxAnswers;

SRegValue ValueOf(size_t bytes, uint8_t fill)
{
    SRegValue value;
    value.type = 3;
    value.data.assign(bytes, fill);
    return value;
}

TEST(RegReadMemo, WhenFullLetsGoOfAnswersNotLookedUpAndKeepsTheRest)
{
    CRegReadMemo memo;
    for (size_t id = 0; id < kFull; ++id)
        memo.RememberKey(static_cast<int64_t>(id), SRegKeyRow{static_cast<int64_t>(id) + 1, false});
    // Every other answer is read again; the next answers displace the others.
    for (size_t id = 0; id < kFull; id += 2)
        ASSERT_NE(memo.Key(static_cast<int64_t>(id)), nullptr);
    for (size_t i = 0; i < kFull / 4; ++i)
        memo.RememberChild(7, "CHILD_" + std::to_string(i), std::nullopt);

    EXPECT_EQ(memo.Answers(), kFull);
    for (size_t id = 0; id < kFull; id += 2) {
        const std::optional<SRegKeyRow>* row = memo.Key(static_cast<int64_t>(id));
        ASSERT_NE(row, nullptr) << id;
        ASSERT_TRUE(row->has_value());
        EXPECT_EQ((*row)->id, static_cast<int64_t>(id) + 1);
    }
    size_t oddKept = 0;
    for (size_t id = 1; id < kFull; id += 2)
        oddKept += memo.Key(static_cast<int64_t>(id)) != nullptr;
    EXPECT_EQ(oddKept, kFull / 4);
    for (size_t i = 0; i < kFull / 4; ++i) {
        const std::optional<SRegKeyRow>* child = memo.Child(7, "CHILD_" + std::to_string(i));
        ASSERT_NE(child, nullptr) << i;
        EXPECT_FALSE(child->has_value());
    }
}

TEST(RegReadMemo, KeepsValueBytesWithinItsLimit)
{
    CRegReadMemo memo;
    const size_t big = CRegReadMemo::kMaxRememberedValue;
    const size_t count = CRegReadMemo::kMaxValueBytes / big + 4;
    for (size_t i = 0; i < count; ++i) {
        memo.RememberValue(1, "V" + std::to_string(i), ValueOf(big, static_cast<uint8_t>(i)));
        ASSERT_LE(memo.ValueBytes(), CRegReadMemo::kMaxValueBytes);
    }
    const std::optional<SRegValue>* last = memo.Value(1, "V" + std::to_string(count - 1));
    ASSERT_NE(last, nullptr);
    ASSERT_TRUE(last->has_value());
    EXPECT_EQ((*last)->data, ValueOf(big, static_cast<uint8_t>(count - 1)).data);
    EXPECT_EQ(memo.Answers(), CRegReadMemo::kMaxValueBytes / big);

    // A value too big to remember is not; one read again replaces the old.
    memo.RememberValue(2, "HUGE", ValueOf(big + 1, 1));
    EXPECT_EQ(memo.Value(2, "HUGE"), nullptr);
    memo.RememberValue(1, "V0", ValueOf(4, 9));
    memo.RememberValue(1, "V0", ValueOf(2, 8));
    ASSERT_NE(memo.Value(1, "V0"), nullptr);
    EXPECT_EQ((*memo.Value(1, "V0"))->data, ValueOf(2, 8).data);
    EXPECT_LE(memo.ValueBytes(), CRegReadMemo::kMaxValueBytes);

    memo.Clear();
    EXPECT_EQ(memo.Answers(), 0u);
    EXPECT_EQ(memo.ValueBytes(), 0u);
    EXPECT_EQ(memo.Value(1, "V0"), nullptr);
}

// Questions of the three kinds, about twice as many as the memo holds,
// answers replaced and evicted again and again, which takes index cells out
// and moves others back: an answer found is the last one remembered for its
// question, and every answer the memo holds can be found.
TEST(RegReadMemo, FindsEveryAnswerItHoldsThroughEvictionsAndReplacements)
{
    CRegReadMemo memo;
    std::map<std::tuple<int, int64_t, std::string>, int64_t> last;
    std::mt19937 random(93);
    const auto ask = [&](int kind, int64_t owner, const std::string& name) -> std::optional<int64_t> {
        if (kind == 2) {
            const std::optional<SRegValue>* value = memo.Value(owner, name);
            return value != nullptr ? std::optional<int64_t>(static_cast<int64_t>((*value)->data.size())) : std::nullopt;
        }
        const std::optional<SRegKeyRow>* row = kind == 0 ? memo.Key(owner) : memo.Child(owner, name);
        return row != nullptr ? std::optional<int64_t>((*row)->id) : std::nullopt;
    };
    for (int round = 0; round < 6 * static_cast<int>(kFull); ++round) {
        const int kind = static_cast<int>(random() % 3);
        const auto owner = static_cast<int64_t>(random() % 16);
        const std::string name = kind == 0 ? std::string() : "N" + std::to_string(random() % 4096);
        const auto question = std::make_tuple(kind, owner, name);
        if (random() % 2 == 0) {
            const auto answer = static_cast<int64_t>(round % 4096);
            last[question] = answer;
            if (kind == 0)
                memo.RememberKey(owner, SRegKeyRow{answer, false});
            else if (kind == 1)
                memo.RememberChild(owner, name, SRegKeyRow{answer, true});
            else
                memo.RememberValue(owner, name, ValueOf(static_cast<size_t>(answer % 16), 1));
            continue;
        }
        const std::optional<int64_t> answer = ask(kind, owner, name);
        if (answer) {
            const auto known = last.find(question);
            ASSERT_NE(known, last.end()) << round;
            ASSERT_EQ(*answer, kind == 2 ? known->second % 16 : known->second) << round;
        }
    }
    size_t found = 0;
    for (const auto& [question, answer] : last)
        found += ask(std::get<0>(question), std::get<1>(question), std::get<2>(question)).has_value();
    EXPECT_EQ(found, memo.Answers());
    EXPECT_GT(last.size(), kFull);
}

} // namespace
} // namespace Qvt::Registry
