// The compression page of the CD-image wizards, headless: its entries, the
// options as defaults, the stored choice and what Next and Prior store.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QvtCoreDLL/Wizard/Pages/tests/ProtectionPagesTesting.h"
#include "Shared/Compress/CompressFactory.h"

namespace Qvt {
namespace {

// A CD-from-disc wizard's first pages: the source page, the compression
// page and the page after it.
struct SCdWizard {
    // Sets the context type the page requires and wires the three pages in order. NextPage on the
    // source page then shows the compression page, and Next on it shows `next`.
    SCdWizard()
    {
        context.contextType = FILE_CDROM_IMAGE_FROM_CDROM_CONTEXT;
        context.wizardPages = {&source, &page, &next};
        context.wizardPageCount = 3;
    }
    // Hands the context to the harness, which plays `user` as the user's script. Every test
    // cancels the wizard at its end so the run can finish.
    bool Run(std::function<void()> user) { return harness.Run(context, std::move(user)); }

    test::CScriptedPage source{"选择光盘"};
    test::CHeadlessCompressParamsPage page;
    test::CScriptedPage next{"选择加密方法"};
    WizardContext context;
    test::CWizardHarness harness;
};

class CompressParamsPage : public ::testing::Test {
protected:
    // The page fills its choice box from the compressor factory, so a failed instance stops the
    // test here.
    void SetUp() override { ASSERT_TRUE(CCompressFactory::CreateInstance().IsntError()); }
};

TEST_F(CompressParamsPage, ListsNoCompressionThenTheFactorysCompressorsAndFiveLevels)
{
    SCdWizard wizard;
    wizard.Run([&] {
        wizard.source.NextPage();
        // Reduces a box to (id, text) pairs so whole lists compare at once.
        const auto texts = [](const test::CHeadlessChoiceBox& box) {
            std::vector<std::pair<int32_t, std::string>> entries;
            for (const SIdEntry& entry : box.entries)
                entries.emplace_back(entry.id, entry.text);
            return entries;
        };
        using Entries = std::vector<std::pair<int32_t, std::string>>;
        // Id 0, the no-compression entry, comes first, then the factory's one compressor as id 1.
        // The level box holds ids 1 to 5.
        EXPECT_EQ(texts(wizard.page.choiceBox), (Entries{{0, "无算法(将不压缩)"}, {1, "ZIP压缩算法"}}));
        EXPECT_EQ(texts(wizard.page.parameterBox), (Entries{{1, "最快压缩级别"}, {2, "较快压缩级别"},
                                                            {3, "标准压缩级别"}, {4, "较好压缩级别"},
                                                            {5, "最好压缩级别"}}));
        wizard.source.CancelWizard();
    });
}

TEST_F(CompressParamsPage, SelectsAndStoresByIdentifier)
{
    // An empty optional stands for a box with nothing selected.
    constexpr std::optional<int32_t> none;
    // In the second case the options pick no compression and level 5: the level box shows 5 but is
    // disabled, and Next stores compressor 0 while the stored level 2 stays. A level option of 7
    // or a stored level of 0 selects no level and keeps Next off. A stored compressor 1 with level
    // 5 wins over the option's level 1.
    const struct {
        const char* name;
        uint32_t storedCompressor, storedLevel;
        std::vector<test::SOption> options;
        std::optional<int32_t> compressor, level;
        bool levelEnabled, next;
        uint32_t savedCompressor, savedLevel; // after Next, where it is enabled
    } cases[] = {
        {"no options: ZIP at the standard level", 0, 0, {}, 1, 3, true, true, 1, 3},
        {"options name no compression and level 5", 0, 2, {{"DefCompressAlgorithm", 0}, {"DefCompressLevel", 5}},
         0, 5, false, true, 0, 2},
        {"DefCompressLevel 7: no level, Next waits", 0, 0, {{"DefCompressLevel", 7}}, 1, none, true, false, 0, 0},
        {"options of another type: ZIP at the standard level", 0, 0, {{"DefCompressAlgorithm", 0, true},
         {"DefCompressLevel", 5, true}}, 1, 3, true, true, 1, 3},
        {"an option naming no compressor", 0, 0, {{"DefCompressAlgorithm", 2}}, none, 3, false, false, 0, 0},
        {"the stored choice", 1, 5, {{"DefCompressLevel", 1}}, 1, 5, true, true, 1, 5},
        {"a stored level that does not exist", 1, 0, {}, 1, none, true, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SetOptions(c.options);
        SCdWizard wizard;
        // The stored choice goes into the context before Run, where the page finds it when it is
        // shown.
        wizard.context.FileDevice.compressAlgorithm = c.storedCompressor;
        wizard.context.FileDevice.compressLevel = c.storedLevel;
        wizard.Run([&] {
            wizard.source.NextPage();
            test::CHeadlessCompressParamsPage& page = wizard.page;
            EXPECT_EQ(page.choiceBox.SelectedId(), c.compressor);
            EXPECT_EQ(page.parameterBox.SelectedId(), c.level);
            EXPECT_EQ(page.parameterBox.enabled, c.levelEnabled);
            EXPECT_EQ(page.nextEnabled, c.next);
            EXPECT_TRUE(page.priorEnabled);
            // Next is clicked only where the case has it enabled; it moves to `next` after storing
            // the choice.
            if (c.next) {
                page.ClickNext();
                EXPECT_EQ(wizard.harness.visible, &wizard.next);
                EXPECT_EQ(wizard.context.FileDevice.compressAlgorithm, c.savedCompressor);
                EXPECT_EQ(wizard.context.FileDevice.compressLevel, c.savedLevel);
            }
            wizard.source.CancelWizard();
        });
    }
}

TEST_F(CompressParamsPage, ReturningShowsTheChoiceOrTheDefaultsForNoCompression)
{
    SCdWizard wizard;
    wizard.Run([&] {
        wizard.source.NextPage();
        test::CHeadlessCompressParamsPage& page = wizard.page;
        // ZIP at level 5, stored by Next, is what the page shows on returning.
        page.PickParameter(5);
        page.ClickNext();
        wizard.next.PriorPage();
        EXPECT_EQ(page.choiceBox.SelectedId(), 1);
        EXPECT_EQ(page.parameterBox.SelectedId(), 5);

        // Choosing no compression disables the level box but keeps Next on. Next then stores
        // compressor 0 and keeps level 5.
        page.PickChoice(0);
        EXPECT_FALSE(page.parameterBox.enabled);
        EXPECT_TRUE(page.nextEnabled);
        page.ClickNext();
        EXPECT_EQ(wizard.context.FileDevice.compressAlgorithm, 0u);
        EXPECT_EQ(wizard.context.FileDevice.compressLevel, 5u);
        wizard.next.PriorPage();
        // Once no compression was stored, returning shows ZIP at the standard level 3 rather than
        // the stored 0 and 5.
        EXPECT_EQ(page.choiceBox.SelectedId(), 1);
        EXPECT_EQ(page.parameterBox.SelectedId(), 3);

        // Prior stores what is selected.
        page.PickParameter(2);
        page.ClickPrior();
        EXPECT_EQ(wizard.harness.visible, &wizard.source);
        EXPECT_EQ(wizard.context.FileDevice.compressAlgorithm, 1u);
        EXPECT_EQ(wizard.context.FileDevice.compressLevel, 2u);
        wizard.source.CancelWizard();
    });
}

TEST_F(CompressParamsPage, ServesOnlyTheCdImageWizards)
{
    SCdWizard wizard;
    // A disk-image context breaks the page's precondition. ExpectAssertion checks that the
    // assertion fires with that condition's text when the page is shown.
    wizard.context.contextType = FILE_DISK_IMAGE_CONTEXT;
    wizard.Run([&] {
        test::ExpectAssertion([&] { wizard.source.NextPage(); }, "IsCdImageContext(context.contextType)");
        wizard.source.CancelWizard();
    });
}

} // namespace
} // namespace Qvt
