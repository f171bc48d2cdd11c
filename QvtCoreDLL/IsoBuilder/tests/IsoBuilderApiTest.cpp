// The builder's call interface: one build at a time, the calls in their
// order, a fresh build time per build, and everything freed.
#include "QvtCoreDLL/IsoBuilder/IsoBuilderApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoTestSupport.h"
#include "TestSupport/MemoryHook.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

// A file source that runs a hook when a chosen path's status is read.
class HookedSource final : public IsoFileSource {
public:
    explicit HookedSource(test::IsoMemoryFileSource& files) : mFiles(files) {}
    std::function<void()> onStatus;
    std::string hookedPath = "/hooked";

    bool Status(const std::string& path, IsoFileStatus& status) override
    {
        if (path == hookedPath && onStatus)
            onStatus();
        return mFiles.Status(path, status);
    }
    bool List(const std::string& path, std::vector<std::string>& names) override { return mFiles.List(path, names); }
    std::unique_ptr<IsoSourceFile> Open(const std::string& path, int& error) override
    {
        return mFiles.Open(path, error);
    }

private:
    test::IsoMemoryFileSource& mFiles;
};

class IsoBuilderApiTest : public testing::Test {
protected:
    IsoBuilderApiTest()
    {
        files.AddFile("/f", 1);
        files.AddFile("/hooked", 1);
    }
    ~IsoBuilderApiTest() override { IsoBuilderFree(); }

    test::IsoMemoryFileSource files;
    HookedSource hooked{files};
    IsoBuilderSeams seams = test::IsoTestSeams(hooked);
};

TEST_F(IsoBuilderApiTest, CallsOutOfOrderAssert)
{
    using Calls = std::vector<std::function<void()>>;
    const auto reset = [this] { IsoBuilderReset(seams); };
    const auto option = [] { IsoSetOption(0, "V"); };
    const auto callback = [] { IsoSetProgressCallback(nullptr); };
    const auto add = [] { IsoAddPath("\\f", "/f"); };
    const auto layout = [] { IsoBuildLayout(); };
    const auto free = [] { IsoBuilderFree(); };
    struct Case {
        const char* title;
        Calls before;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"adding before a reset", {}, add},
        {"an option before a reset", {}, option},
        {"a layout before a reset", {}, layout},
        {"an option after adding", {reset, add}, option},
        {"a callback after adding", {reset, add}, callback},
        {"adding after the layout", {reset, add, layout}, add},
        {"a second layout", {reset, add, layout}, layout},
        {"adding after freeing", {reset, add, free}, add},
    };
    test::ScopedThrowingAsserts asserts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        IsoBuilderFree();
        for (const auto& call : c.before)
            call();
        EXPECT_THROW(c.call(), test::AssertionFailure);
    }
    // The order itself passes.
    IsoBuilderReset(seams);
    IsoSetOption(0, "V");
    IsoSetProgressCallback(nullptr);
    IsoAddPath("\\f", "/f");
    IsoAddPath("\\g", "/f");
    IsoBuildLayout();
    IsoBuilderFree();
}

TEST_F(IsoBuilderApiTest, AfterAFailureOnlyResetAndFreeRemain)
{
    test::ScopedThrowingAsserts asserts;
    IsoBuilderReset(seams);
    EXPECT_THROW(IsoAddPath("\\m", "/missing"), Ui::Exception);
    EXPECT_THROW(IsoAddPath("\\f", "/f"), test::AssertionFailure);
    EXPECT_THROW(IsoBuildLayout(), test::AssertionFailure);
    IsoBuilderReset(seams);
    IsoAddPath("\\f", "/f");
    IsoBuildLayout();
}

TEST_F(IsoBuilderApiTest, ACallWhileAnotherThreadIsInsideAsserts)
{
    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    hooked.onStatus = [&] {
        inside.set_value();
        released.wait();
    };
    IsoBuilderReset(seams);
    std::thread adder([] { IsoAddPath("\\h", "/hooked"); });
    inside.get_future().wait();
    {
        test::ScopedThrowingAsserts asserts;
        EXPECT_THROW(IsoAddPath("\\f", "/f"), test::AssertionFailure);
        EXPECT_THROW(IsoBuilderFree(), test::AssertionFailure);
    }
    release.set_value();
    adder.join();
    EXPECT_NE(test::IsoEntry(IsoCurrentBuilder()->Root(), "h"), nullptr);
}

TEST_F(IsoBuilderApiTest, ACallFromInsideTheBuilderAsserts)
{
    test::ScopedThrowingAsserts asserts;
    hooked.onStatus = [] { IsoAddPath("\\f", "/f"); };
    IsoBuilderReset(seams);
    EXPECT_THROW(IsoAddPath("\\h", "/hooked"), test::AssertionFailure);
}

TEST_F(IsoBuilderApiTest, EachBuildReadsTheClock)
{
    seams = test::IsoTestSeams(files);
    // Each build copies the seams: the clock's state is shared.
    seams.clock = [now = std::make_shared<int64_t>(1700000000)] { return *now += 3600; };
    const auto madeDate = [] {
        const IsoDirEntry* entry = test::IsoEntry(IsoCurrentBuilder()->Root(), "made");
        return std::vector<uint8_t>(entry->record.date, entry->record.date + 7);
    };

    IsoBuilderReset(seams);
    IsoAddPath("\\made\\f", "/f");
    EXPECT_EQ(IsoCurrentBuilder()->BuildTime(), 1700003600);
    EXPECT_EQ(IsoCurrentBuilder()->RootDiskTime(), 1700003600);
    EXPECT_EQ(madeDate(), test::IsoUtcDateBytes(1700003600));
    IsoBuilderFree();

    IsoBuilderReset(seams);
    IsoAddPath("\\made\\f", "/f");
    EXPECT_EQ(IsoCurrentBuilder()->BuildTime(), 1700007200);
    EXPECT_EQ(IsoCurrentBuilder()->RootDiskTime(), 1700007200);
    EXPECT_EQ(madeDate(), test::IsoUtcDateBytes(1700007200));
}

TEST_F(IsoBuilderApiTest, ResetAndFreeReleaseEverything)
{
    test::ScopedMemoryHook hook;
    const auto live = [&] { return hook.Allocations() - hook.Freed().size(); };
    IsoBuilderReset(seams);
    const size_t emptyBuild = live();
    IsoAddPath("\\a\\b\\f", "/f");
    IsoAddPath("\\a\\g", "/f");
    IsoBuildLayout();
    EXPECT_GT(live(), emptyBuild);
    IsoBuilderReset(seams); // frees the earlier build
    EXPECT_EQ(live(), emptyBuild);
    IsoBuilderFree();
    EXPECT_EQ(live(), 0u);
    EXPECT_EQ(hook.SizeMismatches(), 0u);
}

TEST_F(IsoBuilderApiTest, OutOfMemoryRaisesTheErrorPair)
{
    test::ScopedMemoryHook hook;
    hook.FailAllocation(1);
    try {
        IsoBuilderReset(seams);
        FAIL() << "no exception";
    } catch (const CComboError& e) {
        EXPECT_EQ(e.ErrorState(), CErrorState(eQvtError_OutOfMemory, 0));
    }
    EXPECT_EQ(IsoCurrentBuilder(), nullptr);
    IsoBuilderFree();
    IsoBuilderReset(seams);
    EXPECT_NE(IsoCurrentBuilder(), nullptr);
}

TEST_F(IsoBuilderApiTest, OptionZeroIsTheVolumeIdentifier)
{
    IsoBuilderReset(seams);
    IsoSetOption(5, "ignored");
    EXPECT_STREQ(IsoCurrentBuilder()->VolumeIdentifier().Text(), "CDROM");
    IsoSetOption(0, "");
    EXPECT_STREQ(IsoCurrentBuilder()->VolumeIdentifier().Text(), "");
    IsoSetOption(0, "我的光盘");
    EXPECT_EQ(std::string(IsoCurrentBuilder()->VolumeIdentifier().Text()), test::Cp936("我的光盘"));
    try {
        IsoSetOption(0, "disc 😀");
        FAIL() << "no exception";
    } catch (const Ui::Exception& e) {
        EXPECT_EQ(e.Message(), "名称disc 😀含有光盘镜像不支持的字符");
    }
}

TEST_F(IsoBuilderApiTest, ProgressGoesToTheCallback)
{
    EXPECT_EQ(IsoReportProgress(1, 0, ""), 0); // no build
    IsoBuilderReset(seams);
    EXPECT_EQ(IsoReportProgress(1, 0, ""), 0); // no callback
    IsoSetProgressCallback([](char, int value, const std::string&) -> char { return value == 100 ? 1 : 0; });
    EXPECT_EQ(IsoReportProgress(1, 42, "/f"), 0);
    EXPECT_THROW(IsoReportProgress(1, 100, ""), Ui::EAbort);
}

} // namespace
} // namespace Qvt
