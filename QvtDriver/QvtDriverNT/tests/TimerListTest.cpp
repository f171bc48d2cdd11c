// The timer list ticked by hand (no port: nothing is armed): count-downs,
// one-shot and periodic nodes, membership, callbacks that change the list,
// a removal that waits for a running callback, and nodes added, removed and
// freed by other threads while ticks run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "QvtDriver/QvtDriverNT/TimerList.h"
#include "QvtDriver/QvtDriverNT/tests/DriverTestSupport.h"

namespace Qvt::test {
namespace {

class TimerListTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        ASSERT_TRUE(CQvtTimerList::CreateInstance().IsntError());
        mList = CQvtTimerList::Instance();
    }
    void TearDown() override
    {
        CQvtTimerList::DestroyInstance();
        DriverTest::TearDown();
    }

    void Tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            mList->Tick();
    }

    CQvtTimerList* mList = nullptr;
};

// A node that counts its firings and may do something to the list.
struct SCounted {
    CQvtTimerNode node;
    int fired = 0;
    void (*action)(SCounted& self) = nullptr;
    SCounted* other = nullptr;

    static void Callback(void* context)
    {
        auto* self = static_cast<SCounted*>(context);
        ++self->fired;
        if (self->action != nullptr)
            self->action(*self);
    }

    void Init(bool periodic, uint32_t period) { node.Init(periodic, period, &SCounted::Callback, this); }
};

TEST_F(TimerListTest, AOneShotNodeFiresOnItsLastTickAndLeaves)
{
    SCounted once;
    once.Init(false, 3);
    once.node.Start();
    EXPECT_TRUE(once.node.IsActive());
    Tick(2);
    EXPECT_EQ(once.fired, 0);
    Tick();
    EXPECT_EQ(once.fired, 1);
    EXPECT_FALSE(once.node.IsActive());
    EXPECT_EQ(mList->Count(), 0u);
    Tick(5);
    EXPECT_EQ(once.fired, 1);

    // Started again it is listed again: membership is the list's to say.
    once.node.Start();
    EXPECT_TRUE(once.node.IsActive());
    Tick(3);
    EXPECT_EQ(once.fired, 2);
    once.node.Stop();
    EXPECT_EQ(mList->Count(), 0u);
}

TEST_F(TimerListTest, APeriodicNodeReloadsAndStays)
{
    SCounted every;
    every.Init(true, 2);
    every.node.Start();
    Tick(7);
    EXPECT_EQ(every.fired, 3);
    EXPECT_TRUE(every.node.IsActive());
    every.node.Stop();
    Tick(4);
    EXPECT_EQ(every.fired, 3);
}

TEST_F(TimerListTest, ANodeAddedTwiceIsListedOnce)
{
    SCounted node;
    node.Init(false, 1);
    mList->AddNode(&node.node);
    mList->AddNode(&node.node);
    node.node.Start();
    EXPECT_EQ(mList->Count(), 1u);
    Tick();
    EXPECT_EQ(node.fired, 1);
    EXPECT_EQ(mList->Count(), 0u);
    mList->RemoveNode(&node.node);
    EXPECT_EQ(mList->Count(), 0u);
}

TEST_F(TimerListTest, CallbacksMayRemoveThemselvesOrOthersAndAddNodes)
{
    // Listed head first: added, then remover, then removed (added last to
    // the head, so it comes first; the others follow in reverse order).
    SCounted removed;
    SCounted remover;
    SCounted selfRemover;
    SCounted adder;
    SCounted added;
    removed.Init(true, 1);
    remover.Init(true, 1);
    selfRemover.Init(true, 1);
    adder.Init(false, 1);
    added.Init(false, 1);
    remover.other = &removed;
    remover.action = [](SCounted& self) { self.other->node.Stop(); };
    selfRemover.action = [](SCounted& self) { self.node.Stop(); };
    adder.other = &added;
    adder.action = [](SCounted& self) { self.other->node.Start(); };
    removed.node.Start();   // visited last
    remover.node.Start();
    selfRemover.node.Start();
    adder.node.Start();     // visited first

    Tick();
    EXPECT_EQ(adder.fired, 1);
    EXPECT_EQ(added.fired, 0) << "a node added during a tick waits for the next";
    EXPECT_EQ(selfRemover.fired, 1);
    EXPECT_FALSE(selfRemover.node.IsActive());
    EXPECT_EQ(remover.fired, 1);
    EXPECT_EQ(removed.fired, 0) << "removed before its turn";
    EXPECT_FALSE(removed.node.IsActive());
    EXPECT_EQ(mList->Count(), 2u) << "remover and added";

    Tick();
    EXPECT_EQ(added.fired, 1);
    EXPECT_EQ(remover.fired, 2);
    remover.node.Stop();
    EXPECT_EQ(mList->Count(), 0u);
}

TEST_F(TimerListTest, ARemovalFromAnotherThreadWaitsForTheRunningCallback)
{
    struct SBlocking {
        CQvtTimerNode node;
        std::atomic<bool> running{false};
        std::atomic<bool> release{false};
    } blocking;
    blocking.node.Init(
        true, 1,
        [](void* context) {
            auto* self = static_cast<SBlocking*>(context);
            self->running = true;
            while (!self->release)
                std::this_thread::yield();
        },
        &blocking);
    blocking.node.Start();

    std::thread ticker([&] { mList->Tick(); });
    while (!blocking.running)
        std::this_thread::yield();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        mList->RemoveNode(&blocking.node);
        removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed) << "RemoveNode returned while the tick still held the node";
    EXPECT_FALSE(blocking.node.IsActive()) << "but the node is out of the list at once";
    blocking.release = true;
    remover.join();
    ticker.join();
    EXPECT_TRUE(removed);
}

TEST_F(TimerListTest, NodesComeAndGoOnOtherThreadsWhileTicksRun)
{
    // Each owner holds its node and the context its callback uses; it is
    // freed as soon as the node is stopped.
    struct SOwner : CHeapObject {
        CQvtTimerNode node;
        std::atomic<int> fired{0};
    };
    std::atomic<bool> done{false};
    std::atomic<uint64_t> firings{0};
    std::thread ticker([&] {
        while (!done)
            mList->Tick();
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < 400; ++i) {
                auto owner = std::unique_ptr<SOwner>(new SOwner);
                owner->node.Init(
                    (i + w) % 2 == 0, 1 + i % 3,
                    [](void* context) {
                        auto* self = static_cast<SOwner*>(context);
                        ++self->fired;
                    },
                    owner.get());
                owner->node.Start();
                if (i % 5 == 0)
                    mList->AddNode(&owner->node);
                for (int spin = 0; spin < i % 7; ++spin)
                    std::this_thread::yield();
                // Now and then a node is held until it fired, so that firings
                // happen however the threads are scheduled.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (i % 50 == 0 && owner->fired == 0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                if (i % 2 == 0)
                    owner->node.Stop();
                firings += owner->fired;
                // Freed at once, listed or not: the destructor takes the
                // node out and waits for a tick that holds it.
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    done = true;
    ticker.join();
    EXPECT_EQ(mList->Count(), 0u);
    EXPECT_GT(firings.load(), 0u);
}

} // namespace
} // namespace Qvt::test
