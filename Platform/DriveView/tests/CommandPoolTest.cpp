// The pool that runs a transfer's commands side by side: every piece runs
// once, a batch answers the first failing piece's error and starts nothing
// after one has been seen, and several callers share the helpers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "Platform/DriveView/CommandPool.h"

namespace Qvt::DriveView {
namespace {

TEST(CommandPoolTest, RunsEveryPieceOnceFromSeveralCallers)
{
    CCommandPool pool(3);
    constexpr size_t kCallers = 4;
    constexpr size_t kPieces = 64;
    constexpr int kRounds = 50;
    std::vector<std::thread> callers;
    std::vector<std::vector<std::atomic<int>>> runs(kCallers);
    for (auto& counts : runs)
        counts = std::vector<std::atomic<int>>(kPieces);
    std::atomic<int> failures = 0;
    for (size_t caller = 0; caller < kCallers; ++caller) {
        callers.emplace_back([&, caller] {
            for (int round = 0; round < kRounds; ++round) {
                // Each piece writes its own part of the caller's buffer, as
                // a read's commands do.
                std::vector<size_t> buffer(kPieces, SIZE_MAX);
                const int error = pool.Run(kPieces, [&](size_t index) {
                    buffer[index] = index;
                    runs[caller][index].fetch_add(1);
                    return 0;
                });
                for (size_t i = 0; i < kPieces; ++i)
                    if (error != 0 || buffer[i] != i)
                        failures.fetch_add(1);
            }
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(failures.load(), 0);
    for (auto& counts : runs)
        for (auto& count : counts)
            EXPECT_EQ(count.load(), kRounds);
}

TEST(CommandPoolTest, AnswersTheFirstFailureAndStartsNothingAfterIt)
{
    struct SCase {
        size_t helpers;
        size_t pieces;
        std::vector<size_t> failing; // pieces that fail, each with EIO + index
    };
    const SCase cases[] = {
        {0, 5, {3}},     // no helpers: the caller runs them in order
        {3, 1, {0}},     // one piece
        {3, 40, {7}},    // one failure among many
        {3, 40, {9, 30}}, // the first in order wins
        {2, 8, {}},      // none fails
    };
    for (const SCase& c : cases) {
        CCommandPool pool(c.helpers);
        std::atomic<size_t> started = 0;
        const int error = pool.Run(c.pieces, [&](size_t index) {
            started.fetch_add(1);
            for (size_t failing : c.failing)
                if (index == failing)
                    return EIO + static_cast<int>(index);
            return 0;
        });
        const int expected = c.failing.empty() ? 0 : EIO + static_cast<int>(c.failing.front());
        EXPECT_EQ(error, expected) << c.pieces << " pieces";
        // Alone, the caller stops at the failing piece.
        if (c.helpers == 0 && !c.failing.empty()) {
            EXPECT_EQ(started.load(), c.failing.front() + 1);
        }
        if (c.failing.empty()) {
            EXPECT_EQ(started.load(), c.pieces);
        }
    }
}

} // namespace
} // namespace Qvt::DriveView
