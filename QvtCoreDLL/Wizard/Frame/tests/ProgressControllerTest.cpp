// The progress page's logic, headless: the notify table, the stamps, the
// elapsed time, the buttons in each state and how the wizard ends from
// each of them (Finish, a stop asked while the creator runs, Cancel after
// a failure), with the creator running on the test's thread.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/Wizard/Frame/ProgressController.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::CHeadlessProgressPage;
using test::CScriptedMessageBoxes;
using Line = CHeadlessProgressPage::SLine;

// These are the text, caption and flags the fake message boxes expect for the stop confirmation:
// Yes/No, with No as the default button.
const CScriptedMessageBoxes::SBox kStopBox{"程序正在压制镜像文件，请确认要中断该操作?", "中断确认",
                                           Ui::MB_YESNO | Ui::MB_ICONQUESTION | Ui::MB_DEFBUTTON2};

// A two-page wizard whose second page is the progress page; the creator is
// `creator`, run on this thread. Next on the first page starts it.
struct SProgressWizard {
    SProgressWizard()
    {
        context.wizardPages = {&first, &progress};
        context.wizardPageCount = 2;
        // The param is cast back to the std::function and called, so `creator` runs when the
        // progress page starts the process.
        context.processCallback = [](WizardContext& c, void* param) {
            (*static_cast<std::function<void(WizardContext&)>*>(param))(c);
        };
        // This points at the member rather than a copy, so assigning `creator` after construction
        // still takes effect.
        context.processCallbackParam = &creator;
    }
    bool Notify(uint8_t kind, uint32_t value, std::string_view text = {})
    {
        // This goes through whatever notify entry the progress page installed, the same one a
        // creator would call.
        return context.notifyCallback(context.notifyCallbackParam, kind, value, text);
    }
    // Runs the wizard: Next, then `after` once the creator ended.
    bool Run(const std::function<void()>& after)
    {
        return harness.Run(context, [&] {
            first.NextPage();
            after();
        });
    }

    test::CFakeWizardServices fakes;
    WizardContext context;
    test::CScriptedPage first{"P0"};
    // Members are built in declaration order, so `fakes` exists before the progress page takes its
    // services.
    CHeadlessProgressPage progress{fakes.services};
    test::CWizardHarness harness;
    std::function<void(WizardContext&)> creator;
};

TEST(ProgressController, ReportsFollowTheNotifyTable)
{
    SProgressWizard wizard;
    std::vector<bool> answers;
    wizard.creator = [&](WizardContext&) {
        answers.push_back(wizard.Notify(kNotifyInformation, 7, "开始将硬盘镜像文件数据清零......"));
        answers.push_back(wizard.Notify(kNotifyPercent, 37, "ignored"));
        answers.push_back(wizard.Notify(kNotifyWarning, 0, "文件a.000不存在"));
        // The fake clock moves on one second, so only the error line's stamp ends in :03.
        wizard.fakes.clock.now.wSecond = 3;
        answers.push_back(wizard.Notify(kNotifyError, 0, "创建硬盘镜像控制文件失败"));
        answers.push_back(wizard.Notify(kNotifyPercent, 100));
    };
    wizard.Run([&] { wizard.progress.ClickCancel(); });

    // Image 0 marks information, 1 a warning and 2 an error. Percent reports add no line, and
    // their text is dropped.
    const std::vector<Line> expected = {
        {0, "03-07 09:05:02", "开始将硬盘镜像文件数据清零......"},
        {1, "03-07 09:05:02", "文件a.000不存在"},
        {2, "03-07 09:05:03", "创建硬盘镜像控制文件失败"},
    };
    ASSERT_EQ(wizard.progress.lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(wizard.progress.lines[i].image, expected[i].image);
        EXPECT_EQ(wizard.progress.lines[i].stamp, expected[i].stamp);
        EXPECT_EQ(wizard.progress.lines[i].text, expected[i].text);
    }
    // An error report answers stop though nobody pressed Cancel.
    EXPECT_EQ(answers, (std::vector<bool>{false, false, false, true, false}));
    // Every percent value is recorded, and the text shows the last one.
    EXPECT_EQ(wizard.progress.percents, (std::vector<uint32_t>{37, 100}));
    EXPECT_EQ(wizard.progress.percentText, "100%");
}

TEST(ProgressController, StampsAreMonthDayAndTimeOfDay)
{
    // Only month, day and time of day appear; the year, the third field and the last field are
    // dropped.
    EXPECT_EQ(ProgressController::StampText({2031, 12, 0, 31, 23, 59, 58, 999}), "12-31 23:59:58");
    EXPECT_EQ(ProgressController::StampText({2024, 1, 0, 2, 3, 4, 5, 0}), "01-02 03:04:05");
}

TEST(ProgressController, ElapsedTimeCountsTimerTicksInHoursMinutesAndSeconds)
{
    struct SCase {
        uint32_t seconds;
        const char* text;
    };
    // 3725 is 1*3600 + 2*60 + 5, giving 01:02:05. Hours are not capped at two digits, so 360000
    // gives 100:00:00.
    for (const SCase& c : {SCase{0, "00:00:00"}, SCase{59, "00:00:59"}, SCase{3725, "01:02:05"},
                           SCase{359999, "99:59:59"}, SCase{360000, "100:00:00"}})
        EXPECT_EQ(ProgressController::ElapsedText(c.seconds), c.text);

    SProgressWizard wizard;
    bool timerRan = false;
    wizard.creator = [&](WizardContext&) {
        timerRan = wizard.progress.timerRunning;
        // Each Tick counts one second, so 3725 ticks must read 01:02:05 once the run ended.
        for (int i = 0; i < 3725; ++i)
            wizard.progress.Tick();
    };
    wizard.Run([&] { wizard.progress.ClickFinish(); });
    EXPECT_TRUE(timerRan);
    // The timer runs while the creator runs and is stopped when it returns.
    EXPECT_FALSE(wizard.progress.timerRunning);
    EXPECT_EQ(wizard.progress.elapsed, "01:02:05");
    EXPECT_EQ(wizard.progress.Controller().ElapsedSeconds(), 3725u);
}

// How each run ends: the buttons after it, and what the close button and
// the Cancel button then do.
TEST(ProgressController, EachWayARunEndsLeavesItsButtonsAndItsWayOut)
{
    struct SCase {
        const char* name;
        std::function<void(SProgressWizard&, WizardContext&)> creator;
        bool finish;
        bool cancel;
        // The user's way out once the run ended, and how the wizard ends.
        std::function<void(SProgressWizard&)> leave;
        bool exported;
        CErrorState error;
        bool finished;
    };
    const auto pressClose = [](SProgressWizard& w) { w.harness.PressClose(); };
    const auto pressCancel = [](SProgressWizard& w) { w.progress.ClickCancel(); };
    // Only a run without an error enables Finish and exports. Every other ending enables Cancel
    // instead and leaves -99987, whatever error the creator set.
    const SCase cases[] = {
        {"success, then the close button acts as Finish", [](SProgressWizard&, WizardContext&) {}, true, false,
         pressClose, true, {}, true},
        {"success, then Finish", [](SProgressWizard&, WizardContext&) {}, true, false,
         [](SProgressWizard& w) { w.progress.ClickFinish(); }, true, {}, true},
        {"failure, then Cancel reports a cancel",
         [](SProgressWizard& w, WizardContext& c) {
             w.Notify(kNotifyError, 0, "创建硬盘镜像控制文件失败");
             c.error = CErrorState(-99991, 28);
         },
         false, true, pressCancel, false, {-99987, 0}, false},
        {"failure, then the close button",
         [](SProgressWizard&, WizardContext& c) { c.error = CErrorState(-99993, 80); }, false, true, pressClose,
         false, {-99987, 0}, false},
        {"stopped", [](SProgressWizard&, WizardContext& c) { c.error = CErrorState(-99987, 0); }, false, true,
         pressCancel, false, {-99987, 0}, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SProgressWizard wizard;
        wizard.creator = [&](WizardContext& context) { c.creator(wizard, context); };
        const bool exported = wizard.Run([&] {
            // Prior stays disabled after every kind of ending.
            EXPECT_FALSE(wizard.progress.priorEnabled);
            EXPECT_EQ(wizard.progress.finishEnabled, c.finish);
            EXPECT_EQ(wizard.progress.cancelEnabled, c.cancel);
            c.leave(wizard);
        });
        EXPECT_TRUE(wizard.harness.closed);
        EXPECT_EQ(exported, c.exported);
        EXPECT_EQ(wizard.context.error, c.error);
        EXPECT_EQ(wizard.harness.Frame().Finished(), c.finished);
    }
}

TEST(ProgressController, CancelWhileRunningAsksAndOnlyYesStopsTheCreator)
{
    SProgressWizard wizard;
    // The first Cancel is answered No and the second Yes, in that order.
    wizard.fakes.messageBoxes.Expect(kStopBox, Ui::IDNO).Expect(kStopBox, Ui::IDYES);
    std::vector<bool> answers;
    bool buttonsWhileRunning = false;
    wizard.creator = [&](WizardContext& context) {
        buttonsWhileRunning = !wizard.progress.finishEnabled && wizard.progress.cancelEnabled;
        wizard.progress.ClickCancel(); // No
        answers.push_back(wizard.Notify(kNotifyPercent, 10));
        // The timer keeps running after a Yes; the stop reaches the creator only as the next
        // report's answer.
        EXPECT_TRUE(wizard.progress.timerRunning);
        wizard.progress.ClickCancel(); // Yes
        EXPECT_TRUE(wizard.progress.timerRunning);
        answers.push_back(wizard.Notify(kNotifyPercent, 20));
        wizard.Notify(kNotifyInformation, 0, "用户取消进行文件硬盘创建");
        context.error = CErrorState(-99987, 0);
    };
    wizard.Run([&] {
        // The stop ended the run; the page stays until Cancel once more.
        EXPECT_FALSE(wizard.harness.closed);
        EXPECT_FALSE(wizard.progress.finishEnabled);
        wizard.progress.ClickCancel();
    });
    EXPECT_TRUE(buttonsWhileRunning);
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    EXPECT_TRUE(wizard.harness.closed);
    EXPECT_EQ(wizard.context.error, CErrorState(-99987, 0));
}

TEST(ProgressController, TheCloseButtonWhileRunningClosesOnceTheCreatorStopped)
{
    SProgressWizard wizard;
    wizard.fakes.messageBoxes.Expect(kStopBox, Ui::IDYES);
    bool closedWhileRunning = true;
    wizard.creator = [&](WizardContext& context) {
        // Pressing close while the creator runs asks the stop box, but the wizard closes only
        // after the creator returned.
        wizard.harness.PressClose();
        closedWhileRunning = wizard.harness.closed;
        if (wizard.Notify(kNotifyPercent, 40))
            context.error = CErrorState(-99987, 0);
    };
    // A run stopped this way does not export.
    EXPECT_FALSE(wizard.Run([] {}));
    EXPECT_FALSE(closedWhileRunning);
    EXPECT_TRUE(wizard.harness.closed);
    EXPECT_FALSE(wizard.harness.leftOpen);
}

TEST(ProgressController, AnExceptionFromACreatorOnThisThreadEndsTheRunWithALine)
{
    struct SCase {
        const char* name;
        std::function<void()> raise;
        CErrorState error;
        std::vector<std::string> lines;
    };
    // A text exception logs its own text, while a pair and a memory failure log a fixed line. A
    // silent abort logs nothing, and each case keeps its expected error.
    const SCase cases[] = {
        {"text", [] { throw Ui::Exception("磁盘已满"); }, {-99910, 0}, {"磁盘已满"}},
        {"pair", [] { throw CComboError(-99991, 112); }, {-99991, 112}, {"写文件数据失败"}},
        {"memory", [] { throw std::bad_alloc(); }, {-99998, 0}, {"内存分配失败，请检查是否有足够的空闲内存"}},
        {"silent abort", [] { throw Ui::EAbort(); }, {-99987, 0}, {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SProgressWizard wizard;
        wizard.creator = [&](WizardContext&) { c.raise(); };
        wizard.Run([&] {
            EXPECT_FALSE(wizard.progress.finishEnabled);
            EXPECT_TRUE(wizard.progress.cancelEnabled);
            // An exception leaves the controller as if a stop had been asked.
            EXPECT_TRUE(wizard.progress.Controller().StopRequested());
            EXPECT_FALSE(wizard.progress.timerRunning);
            EXPECT_EQ(wizard.context.error, c.error);
            wizard.progress.ClickCancel();
        });
        std::vector<std::string> lines;
        for (const Line& line : wizard.progress.lines) {
            // Every line an exception leaves is an error line.
            EXPECT_EQ(line.image, 2);
            lines.push_back(line.text);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_FALSE(wizard.harness.Frame().Finished());
    }
}

TEST(ProgressController, RunInstallsTheNotifyEntryAndPaintsFirst)
{
    SProgressWizard wizard;
    wizard.creator = [&](WizardContext& context) {
        // Before the creator is called, the run installs NotifyEntry with the controller as its
        // param, passes on the fake invoker and repaints once.
        EXPECT_EQ(context.notifyCallback, &ProgressController::NotifyEntry);
        EXPECT_EQ(context.notifyCallbackParam, &wizard.progress.Controller());
        EXPECT_EQ(context.uiInvoker, &wizard.fakes.invoker);
        EXPECT_EQ(wizard.progress.repaints, 1);
        EXPECT_TRUE(wizard.progress.Controller().Running());
    };
    wizard.Run([&] {
        EXPECT_FALSE(wizard.progress.Controller().Running());
        EXPECT_TRUE(wizard.progress.Controller().Succeeded());
        wizard.progress.Controller().btnHelpClick();
        wizard.progress.ClickFinish();
    });
    // The help button reached the help seam with exactly one topic.
    EXPECT_EQ(wizard.fakes.help.topics, (std::vector<uint32_t>{0x80000012}));
}

TEST(ProgressController, ProgrammingErrorsAreAssertions)
{
    // A null param is refused by assertion, before any controller is reached.
    test::ExpectAssertion([] { ProgressController::NotifyEntry(nullptr, kNotifyInformation, 0, "x"); },
                          "param != nullptr");

    SProgressWizard wizard;
    wizard.creator = [&](WizardContext& context) {
        // A percent above 100 and a kind beyond kNotifyError both assert.
        test::ExpectAssertion([&] { wizard.Notify(kNotifyPercent, 101); }, "value <= 100");
        test::ExpectAssertion([&] { wizard.Notify(4, 0, "x"); }, "kind <= kNotifyError");
        // With this error Finish would be disabled, so calling its handler directly asserts.
        context.error = CErrorState(-99991, 0);
    };
    wizard.Run([&] {
        test::ExpectAssertion([&] { wizard.progress.Controller().btnFinishClick(); },
                              "mPage.Context().error.IsntError()");
        wizard.progress.ClickCancel();
    });

    SProgressWizard withoutCreator;
    withoutCreator.context.processCallback = nullptr;
    withoutCreator.harness.Run(withoutCreator.context, [&] {
        // Without a process callback, Next asserts; pressing close then still ends the harness
        // run.
        test::ExpectAssertion([&] { withoutCreator.first.NextPage(); }, "context.processCallback != nullptr");
        withoutCreator.harness.PressClose();
    });
}

} // namespace
} // namespace Qvt
