// Running out of memory anywhere in a build raises {-99998, 0}, the process
// goes on, and everything the build had is freed.
#include <gtest/gtest.h>

#include <string>

#include "QvtCoreDLL/IsoBuilder/IsoBuilderApi.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoTestStreams.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoTestSupport.h"
#include "TestSupport/MemoryHook.h"

namespace Qvt {
namespace {

class IsoAllocationTest : public testing::Test {
protected:
    IsoAllocationTest()
    {
        files.AddFile("/src/readme.txt", 10);
        files.AddFile("/src/README.TXT", 20);
        files.AddFile("/src/sub/a.doc", 30);
        files.AddFile("/src/sub/deeper/b.doc", 40);
        files.AddFile("/deep/l1/l2/f.txt", 50);
    }
    ~IsoAllocationTest() override { IsoBuilderFree(); }

    // A small build that reaches every kind of allocation: settings, made
    // and scanned directories, dot entries, clashes, relocation, both passes,
    // the layout and the write.
    void Build()
    {
        IsoBuilderReset(test::IsoTestSeams(files));
        IsoSetOption(0, "光盘");
        IsoAddPath("\\Docs\\notes.txt", "/src/readme.txt");
        IsoAddPath("\\Docs\\", "/src");
        std::string nested;
        for (int i = 1; i <= 33; ++i)
            nested += "\\" + std::to_string(i);
        IsoAddPath(nested + "\\", "/deep");
        IsoBuildLayout();
        test::IsoMemorySink sink;
        IsoWriteImage(&sink);
    }

    test::IsoMemoryFileSource files;
};

TEST_F(IsoAllocationTest, EveryFailedAllocationEndsTheBuildCleanly)
{
    test::ScopedMemoryHook hook;
    const auto live = [&] { return hook.Allocations() - hook.Freed().size(); };
    ASSERT_NO_THROW(Build());
    IsoBuilderFree();
    ASSERT_EQ(live(), 0u);
    const uint32_t allocations = hook.Allocations();
    ASSERT_GT(allocations, 50u);

    for (uint32_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        hook.ClearFreed();
        const uint32_t before = hook.Allocations();
        hook.FailAllocation(k);
        CErrorState result;
        try {
            Build();
        } catch (const CComboError& e) {
            result = e.ErrorState();
        }
        hook.FailAllocation(0);
        IsoBuilderFree();
        EXPECT_EQ(result, CErrorState(eQvtError_OutOfMemory, 0));
        // All made before the failure was freed.
        EXPECT_EQ(hook.Allocations() - before - 1, hook.Freed().size());
    }
    EXPECT_EQ(hook.SizeMismatches(), 0u);
}

} // namespace
} // namespace Qvt
