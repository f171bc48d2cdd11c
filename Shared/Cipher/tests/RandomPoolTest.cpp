#include "Shared/Cipher/RandomPool.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "Platform/Win32/CursorApi.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/tests/CipherTestSupport.h"
#include "TestSupport/MemoryHook.h"
#include "TestSupport/RandomPool.h"
#include "TestSupport/TickCount.h"

namespace Qvt {
namespace {

using Bytes = std::vector<uint8_t>;

// The pool's algorithm written again from its description: the runtime
// generator, filling, stirring and drawing.
struct ModelGenerator {
    uint32_t state = 1;
    uint32_t Draw()
    {
        state = state * 22695477u + 1u;
        return (state >> 16) & 0x7FFF;
    }
    void Seed(uint32_t seed)
    {
        state = seed;
        Draw();
    }
};

struct ModelPool {
    std::array<uint8_t, 1028> bytes{};

    void XorWord(uint32_t offset, uint32_t value)
    {
        for (int k = 0; k < 4; ++k)
            bytes[offset + k] ^= static_cast<uint8_t>(value >> (8 * k));
    }
    void Fill(ModelGenerator& g)
    {
        bytes.fill(0);
        for (uint32_t i = 0; i < 1024; ++i)
            XorWord(i, g.Draw());
    }
    void Stir(ModelGenerator& g, uint32_t value, uint32_t tick)
    {
        g.Seed(value ^ (tick & 0xFFFF));
        const uint32_t n = g.Draw() % 128;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t p = g.Draw() % 1024;
            XorWord(p, g.Draw());
        }
    }
    Bytes Get(ModelGenerator& g, uint32_t count, uint32_t tick) const
    {
        g.Seed(count ^ (tick & 0xFFFF));
        Bytes out(count);
        for (uint8_t& b : out)
            b = bytes[g.Draw() % 1024];
        return out;
    }
};

Bytes Draw(const CQvtGlobalRandomPool& pool, uint32_t count)
{
    Bytes out(count);
    EXPECT_TRUE(pool.GetRandomBytes(out.data(), count).IsntError());
    return out;
}

constexpr uint32_t kTick = 0x0BAD5678;

// A pool in a known state: a draw seeds this thread's generator, and Reset
// fills from there. The model follows the same steps.
void StartKnown(CQvtGlobalRandomPool& pool, ModelPool& model, ModelGenerator& g)
{
    Draw(pool, 5);
    pool.Reset();
    g.Seed(5 ^ (kTick & 0xFFFF));
    for (int i = 0; i < 5; ++i)
        g.Draw();
    model.Fill(g);
}

// The first value whose seed makes a Stir mix in no word.
uint32_t ValueStirringNothing()
{
    for (uint32_t v = 0;; ++v) {
        ModelGenerator g;
        g.Seed(v ^ (kTick & 0xFFFF));
        if (g.Draw() % 128 == 0)
            return v;
    }
}

TEST(RandomPool, WithoutSystemBytesFollowsItsAlgorithm)
{
    test::CTestSystemRandom zeros(true);
    test::ScopedTickCount tick(kTick);
    CQvtGlobalRandomPool pool(zeros.Source());
    ASSERT_TRUE(pool.IsntError());
    ModelPool model;
    ModelGenerator g;
    StartKnown(pool, model, g);
    EXPECT_EQ(Draw(pool, 700), model.Get(g, 700, kTick));

    // Stirs that write words at the pool's last offsets put bytes into 1024
    // to 1027; draws never pick them, or the pool would part from the model.
    for (uint32_t value : {0x41u, 0xBEEFu, 0x12345678u, 0xFFFFFFFFu, 7u}) {
        pool.Stir(value);
        model.Stir(g, value, kTick);
    }
    EXPECT_NE(model.bytes[1024] | model.bytes[1025] | model.bytes[1026], 0);
    EXPECT_EQ(Draw(pool, 5000), model.Get(g, 5000, kTick));
    EXPECT_EQ(Draw(pool, 1), model.Get(g, 1, kTick));
}

TEST(RandomPool, StirWithNoWordsChangesNothingButStillReseeds)
{
    test::CTestSystemRandom zeros(true);
    test::ScopedTickCount tick(kTick);
    CQvtGlobalRandomPool pool(zeros.Source());
    ModelPool model;
    ModelGenerator g;
    StartKnown(pool, model, g);

    const Bytes before = Draw(pool, 64);
    const uint32_t value = ValueStirringNothing();
    pool.Stir(value);
    EXPECT_EQ(Draw(pool, 64), before);
    pool.Stir(value + 1);
    EXPECT_NE(Draw(pool, 64), before);

    // Fill goes on from the generator as Stir left it.
    pool.Stir(value);
    pool.Fill();
    g.Seed(value ^ (kTick & 0xFFFF));
    g.Draw();
    model.Fill(g);
    EXPECT_EQ(Draw(pool, 300), model.Get(g, 300, kTick));
}

TEST(RandomPool, ZeroBytesWritesNothingButReseeds)
{
    test::CTestSystemRandom zeros(true);
    test::ScopedTickCount tick(kTick);
    CQvtGlobalRandomPool pool(zeros.Source());
    uint8_t untouched = 0xA5;
    EXPECT_TRUE(pool.GetRandomBytes(&untouched, 0).IsntError());
    EXPECT_EQ(untouched, 0xA5);
    EXPECT_TRUE(pool.GetRandomBytes(nullptr, 0).IsntError());

    pool.Fill();
    ModelGenerator g;
    g.Seed(0 ^ (kTick & 0xFFFF));
    ModelPool model;
    model.Fill(g);
    EXPECT_EQ(Draw(pool, 100), model.Get(g, 100, kTick));
}

TEST(RandomPool, CursorPositionStirsWithXXorY)
{
    test::CTestSystemRandom zeros(true);
    test::ScopedTickCount tick(kTick);
    const Win32::CursorPosProvider previous =
        Win32::SetCursorPosProvider([] { return Win32::POINT{-3, 1024}; });
    CQvtGlobalRandomPool pool(zeros.Source());
    ModelPool model;
    ModelGenerator g;
    StartKnown(pool, model, g);
    pool.StirWithCursorPos();
    model.Stir(g, static_cast<uint32_t>(-3 ^ 1024), kTick);
    EXPECT_EQ(Draw(pool, 200), model.Get(g, 200, kTick));
    Win32::SetCursorPosProvider(previous);
}

TEST(RandomPool, SystemBytesMakeEveryDrawDifferentUnderAFrozenClock)
{
    test::ScopedTickCount tick(kTick);
    test::CTestSystemRandom random;
    CQvtGlobalRandomPool pool(random.Source());
    const Bytes a = Draw(pool, 32), b = Draw(pool, 32), c = Draw(pool, 32);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_NE(a, c);

    // Far more than one buffer of system bytes: no stretch of the output is
    // the bare pool.
    Bytes bare, mixed;
    random.zeros = true;
    bare = Draw(pool, 1000);
    random.zeros = false;
    mixed = Draw(pool, 1000);
    size_t same = 0;
    for (size_t i = 0; i < bare.size(); ++i)
        same += bare[i] == mixed[i];
    EXPECT_LT(same, 30u);
}

TEST(RandomPool, WithoutMemoryKeepsTheErrorAndHandsOutNothing)
{
    test::ScopedMemoryHook hook;
    hook.FailAllocation(1);
    CQvtGlobalRandomPool pool;
    EXPECT_EQ(pool.ErrorCode(), eQvtError_OutOfMemory);
    pool.Stir(1);
    pool.StirWithCursorPos();
    pool.Reset();
    uint8_t untouched[4] = {1, 2, 3, 4};
    EXPECT_EQ(pool.GetRandomBytes(untouched, 4).ErrorCode(), eQvtError_OutOfMemory);
    EXPECT_EQ(Bytes(untouched, untouched + 4), (Bytes{1, 2, 3, 4}));
}

TEST(RandomPool, ReleasesThePoolZeroFilled)
{
    test::ScopedMemoryHook hook;
    {
        CQvtGlobalRandomPool pool;
        pool.Stir(99);
    }
    ASSERT_EQ(hook.Freed().size(), 1u);
    EXPECT_EQ(hook.Freed()[0].size, 1028u);
    EXPECT_TRUE(hook.AllFreedZero());
}

// A new image's key is made from key material, the IV and more key material
// drawn in a row, each of the key size, and the IV is stored in clear. Were
// the draws the pool's alone, all three would be equal within one
// millisecond, and an IDEA key would be the IV encrypted twice under itself.
class RandomPoolKeyTest : public test::CipherFactoryTest {
protected:
    static Bytes MakeIdeaKey(const CQvtGlobalRandomPool& pool, Bytes& iv)
    {
        CCipherContext context(IDEA_ALGORITHM, CBC_MODE);
        const uint32_t size = context.GetKeyMaterialSize();
        Bytes random1 = Draw(pool, size);
        iv = Draw(pool, 16);
        Bytes random2 = Draw(pool, size);
        EXPECT_TRUE(context.GenerateKey(random1.data(), random2.data(), size, iv.data()).IsntError());
        Bytes key(128);
        context.GetKey(key.data());
        key.resize(size);
        return key;
    }

    static Bytes IvEncryptedTwiceUnderItself(const Bytes& iv)
    {
        Bytes keyBuffer = iv;
        keyBuffer.resize(128);
        const Bytes once = test::CryptoppMode(IDEA_ALGORITHM, ECB_MODE, true, keyBuffer.data(), nullptr, iv);
        return test::CryptoppMode(IDEA_ALGORITHM, ECB_MODE, true, keyBuffer.data(), nullptr, once);
    }
};

TEST_F(RandomPoolKeyTest, IdeaKeyDoesNotFollowFromTheStoredIV)
{
    test::ScopedTickCount frozen(kTick);
    test::CTestSystemRandom random(true);
    CQvtGlobalRandomPool pool(random.Source());
    Bytes iv;
    {
        const Bytes key = MakeIdeaKey(pool, iv);
        EXPECT_EQ(key, IvEncryptedTwiceUnderItself(iv)); // what the system bytes prevent
    }
    random.zeros = false;
    const Bytes key = MakeIdeaKey(pool, iv);
    EXPECT_NE(key, IvEncryptedTwiceUnderItself(iv));
}

} // namespace
} // namespace Qvt
