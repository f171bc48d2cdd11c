// The frame's page protocol, driven headless: which pages the frame shows
// as the context changes, its buttons at both ends, its caption, close
// requests (also while a page is busy being shown) and its programming
// errors.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardController.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::CScriptedPage;
using test::CWizardHarness;

// A wizard of scripted pages: page i's caption is "Pi".
struct SWizard {
    // Each page's showability predicate reads showable[i] through the captured `this`. A test can
    // therefore flip an entry after construction, and the SWizard must stay where it was built.
    explicit SWizard(int count)
    {
        for (int i = 0; i < count; ++i) {
            pages.push_back(std::make_unique<CScriptedPage>("P" + std::to_string(i),
                                                            [this, i](const WizardContext&) { return showable[i]; }));
            context.wizardPages[i] = pages.back().get();
        }
        // Filling `showable` after the loop is enough, because the predicates run only once the
        // harness runs the frame.
        showable.assign(count, true);
        context.wizardPageCount = count;
    }
    CScriptedPage& Page(int i) { return *pages[i]; }
    // The captions of the pages the frame made visible, in order.
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> captions;
        // harness.shown holds one entry per showing, so a page shown twice appears twice.
        for (IWizardPage* page : harness.shown)
            captions.push_back(page->Caption());
        return captions;
    }

    WizardContext context;
    std::vector<std::unique_ptr<CScriptedPage>> pages;
    std::vector<bool> showable;
    CWizardHarness harness;
};

// With page 1 unshowable, Next from P0 lands on index 2 and Prior from P2 lands back on 0. The
// first page has no Prior and the last has no Next. Cancelling makes Run return false.
TEST(WizardController, SkipsPagesThatDoNotTakePartInBothDirections)
{
    SWizard wizard(4);
    wizard.showable[1] = false;
    CScriptedPage& first = wizard.Page(0);
    CScriptedPage& third = wizard.Page(2);
    const bool done = wizard.harness.Run(wizard.context, [&] {
        EXPECT_FALSE(first.PriorEnabled());
        EXPECT_TRUE(first.NextEnabled());
        first.NextPage();
        EXPECT_EQ(wizard.context.currentWizardPageIndex, 2);
        EXPECT_TRUE(third.PriorEnabled());
        third.PriorPage();
        EXPECT_EQ(wizard.context.currentWizardPageIndex, 0);
        first.NextPage();
        third.NextPage();
        EXPECT_FALSE(wizard.Page(3).NextEnabled());
        EXPECT_TRUE(wizard.Page(3).PriorEnabled());
        wizard.Page(3).CancelWizard();
    });
    EXPECT_FALSE(done);
    EXPECT_EQ(wizard.Shown(), (std::vector<std::string>{"P0", "P2", "P0", "P2", "P3"}));
    // P0 was shown at the start and after a Prior, both times not forward. P2 was shown by Next
    // both times.
    EXPECT_EQ(first.shownForward, (std::vector<bool>{false, false}));
    EXPECT_EQ(third.shownForward, (std::vector<bool>{true, true}));
    // A page that never takes part is never initialized.
    EXPECT_EQ(wizard.Page(1).initializations, 0);
    EXPECT_EQ(wizard.harness.visible, &wizard.Page(3));
}

// Showability is asked again on every move, not fixed when the run starts.
TEST(WizardController, AsksEveryPageAfreshAsTheContextChanges)
{
    // The second page takes part only once the first chose public keys.
    SWizard wizard(3);
    // keyPage takes page 1's slot, so wizard.Page(1) is never shown.
    CScriptedPage keyPage("选择公钥", [](const WizardContext& c) { return c.trueIfUsePubKey; });
    wizard.context.wizardPages[1] = &keyPage;
    wizard.harness.Run(wizard.context, [&] {
        wizard.Page(0).NextPage();
        wizard.Page(2).PriorPage();
        wizard.context.trueIfUsePubKey = true;
        wizard.Page(0).NextPage();
        keyPage.NextPage();
        wizard.Page(2).CloseWizard();
    });
    // On the first pass trueIfUsePubKey is still false, so Next from P0 skips keyPage.
    EXPECT_EQ(wizard.Shown(), (std::vector<std::string>{"P0", "P2", "P0", "选择公钥", "P2"}));
}

// With no title set, the caption uses "镜像制作向导", joined to the page caption by " - ".
TEST(WizardController, CaptionIsTheTitleADashAndThePageCaption)
{
    SWizard wizard(2);
    CScriptedPage parameters("设置文件硬盘参数");
    wizard.context.wizardPages[1] = &parameters;
    std::string first;
    wizard.harness.Run(wizard.context, [&] {
        first = wizard.harness.caption;
        wizard.Page(0).NextPage();
        parameters.CloseWizard();
    });
    EXPECT_EQ(first, "镜像制作向导 - P0");

    // A title set between runs on the same frame holds for the next Run.
    wizard.harness.Frame().SetTitle("硬盘镜像");
    wizard.harness.Run(wizard.context, [&] {
        wizard.Page(0).NextPage();
        parameters.CloseWizard();
    });
    EXPECT_EQ(wizard.harness.caption, "硬盘镜像 - 设置文件硬盘参数");
}

TEST(WizardController, ShowingAPageAgainLoadsItFromTheContextAgain)
{
    SWizard wizard(2);
    uint64_t shownSize = 0;
    // onInitialize runs on every showing and reads the context at that moment. Here the first read
    // gives 100, and the second, after the context changed to 300, gives 300.
    wizard.Page(0).onInitialize = [&](CScriptedPage& page) { shownSize = page.Context().totalImageSize; };
    wizard.context.totalImageSize = 100;
    wizard.harness.Run(wizard.context, [&] {
        EXPECT_EQ(shownSize, 100u);
        wizard.context.totalImageSize = 300; // what the page stored on Next
        wizard.Page(0).NextPage();
        wizard.Page(1).PriorPage();
        wizard.Page(0).CloseWizard();
    });
    EXPECT_EQ(wizard.Page(0).initializations, 2);
    EXPECT_EQ(shownSize, 300u);
}

// PressClose always asks the current page once. The base page agrees and sets the cancel {-99987,
// 0}. A refusing page keeps the window open with no error. A page that agrees without setting an
// error closes with a clear error, so Run returns true.
TEST(WizardController, ACloseRequestAsksTheCurrentPage)
{
    struct SCase {
        const char* name;
        std::function<bool(CScriptedPage&)> onCancel; // empty: the base page
        bool closes;
        CErrorState error;
    };
    const SCase cases[] = {
        {"base page", {}, true, {-99987, 0}},
        {"page refuses", [](CScriptedPage&) { return false; }, false, {}},
        {"page agrees without closing", [](CScriptedPage&) { return true; }, true, {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SWizard wizard(2);
        wizard.Page(1).onCancel = c.onCancel;
        const bool done = wizard.harness.Run(wizard.context, [&] {
            wizard.Page(0).NextPage();
            wizard.harness.PressClose();
        });
        EXPECT_EQ(wizard.Page(1).cancelRequests, 1);
        EXPECT_EQ(wizard.harness.closed, c.closes);
        EXPECT_EQ(wizard.context.error, c.error);
        // Run's result follows whether the context's error is clear at the end.
        EXPECT_EQ(done, c.error.IsntError());
    }
}

// Whatever error the context holds is replaced by the cancel {-99987, 0} when the user closes.
TEST(WizardController, CancelAfterAFailureIsASilentCancel)
{
    // The failure was shown where it happened; the caller's error box shows
    // nothing for {-99987, 0}.
    SWizard wizard(1);
    wizard.harness.Run(wizard.context, [&] {
        wizard.context.error = CErrorState(-99991, 28);
        wizard.harness.PressClose();
    });
    EXPECT_EQ(wizard.context.error, CErrorState(-99987, 0));
}

// A close pressed inside onShown is held until the showing finishes. The window then closes rather
// than staying open, and the run ends as cancelled.
TEST(WizardController, AWindowClosedWhileAPageIsBeingShownClosesAfterwards)
{
    SWizard wizard(2);
    bool closedInside = true;
    wizard.Page(1).onShown = [&](CScriptedPage&) {
        wizard.harness.PressClose();
        closedInside = wizard.harness.closed;
    };
    wizard.harness.Run(wizard.context, [&] { wizard.Page(0).NextPage(); });
    EXPECT_FALSE(closedInside);
    EXPECT_TRUE(wizard.harness.closed);
    EXPECT_FALSE(wizard.harness.leftOpen);
    EXPECT_EQ(wizard.context.error, CErrorState(-99987, 0));
}

// The first page cancels in its own onShown, so Run returns false before the user callback is ever
// called.
TEST(WizardController, AFirstPageThatEndsTheRunEndsItBeforeTheWindowRuns)
{
    SWizard wizard(1);
    wizard.Page(0).onShown = [](CScriptedPage& page) { page.CancelWizard(); };
    bool userSawIt = false;
    EXPECT_FALSE(wizard.harness.Run(wizard.context, [&] { userSawIt = true; }));
    EXPECT_FALSE(userSawIt);
    EXPECT_TRUE(wizard.harness.closed);
}

// Execute clears any earlier error before the user acts. It attaches each page with its index and
// the context, and stores the frame in wizardMainForm. SetFinished(true) before closing makes Run
// answer true.
TEST(WizardController, ExecuteAttachesEveryPageAndClearsTheError)
{
    SWizard wizard(3);
    wizard.context.error = CErrorState(-99993, 2);
    EXPECT_TRUE(wizard.harness.Run(wizard.context, [&] {
        EXPECT_TRUE(wizard.context.error.IsntError());
        wizard.harness.Frame().SetFinished(true);
        wizard.Page(0).CloseWizard();
    }));
    EXPECT_EQ(wizard.harness.attached.size(), 3u);
    EXPECT_EQ(wizard.context.wizardMainForm, &wizard.harness.Frame());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(wizard.Page(i).PageIndex(), i);
        EXPECT_EQ(&wizard.Page(i).Context(), &wizard.context);
    }
}

// Each misuse is checked by its asserted expression. These cover no pages, a null page, navigating
// an unattached page, Prior from the first page, showing an out-of-range or unshowable page, and
// Next past the last showable page.
TEST(WizardController, ProgrammingErrorsAreAssertions)
{

    SWizard none(0);
    test::ExpectAssertion([&] { none.harness.Run(none.context, {}); }, "context.wizardPageCount > 0");

    SWizard missing(2);
    missing.context.wizardPages[1] = nullptr;
    test::ExpectAssertion([&] { missing.harness.Run(missing.context, {}); }, "page != nullptr");

    CScriptedPage loose("loose");
    test::ExpectAssertion([&] { loose.NextPage(); }, "IsInitialized()");

    SWizard wizard(3);
    wizard.showable[2] = false;
    wizard.harness.Run(wizard.context, [&] {
        WizardController& frame = wizard.harness.Frame();
        test::ExpectAssertion([&] { wizard.Page(0).PriorPage(); }, "prior >= 0");
        test::ExpectAssertion([&] { frame.ShowPage(3); }, "index >= 0 && index < mContext->wizardPageCount");
        test::ExpectAssertion([&] { frame.ShowPage(2); }, "page.CanShowThisPage()");
        wizard.Page(0).NextPage();
        // With page 2 unshowable, page 1 is the last page, so its Next has nowhere to go.
        test::ExpectAssertion([&] { wizard.Page(1).NextPage(); }, "next >= 0");
        // A page of another run.
        SWizard other(1);
        // This page claims index 0 of the context, but wizardPages[0] is a different object, so
        // the identity check fails.
        other.Page(0).Attach(wizard.context, 0);
        test::ExpectAssertion([&] { frame.NextPage(other.Page(0)); },
                  "index >= 0 && index < mContext->wizardPageCount && mContext->wizardPages[index] == &page");
        wizard.Page(1).CloseWizard();
    });
}

} // namespace
} // namespace Qvt
