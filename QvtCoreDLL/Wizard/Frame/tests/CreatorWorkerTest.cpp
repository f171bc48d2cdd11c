// The hand-over of a creator to its worker thread, with the test's thread
// standing for the user-interface thread: reports arrive there in order
// and carry the stop answer back; each kind of exception becomes its pair
// and lines; a thread that cannot start, and an application that ends
// during the run.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/Wizard/Frame/CreatorWorker.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"

namespace Qvt {
namespace {

using test::CFakeUiInvoker;
using test::CNotifyRecorder;

// Every case passes this line to RunCreatorOnWorker. Failures other than a silent abort end with
// it as their last error line.
constexpr const char* kFailureLine = "创建硬盘镜像控制文件失败";

TEST(CreatorWorker, ReportsRunOnTheUiThreadInOrderAndAStopEndsTheWork)
{
    WizardContext context;
    CFakeUiInvoker invoker;
    CNotifyRecorder recorder(context, invoker);
    // Only the 40 percent report answers stop, so the creator sends 0 through 40 and then leaves
    // with its own error.
    recorder.answer = [](const CNotifyRecorder::SReport& report) {
        return report.kind == kNotifyPercent && report.value == 40;
    };
    std::thread::id worker;
    // The checks below read the results right after this call, so they rely on it returning only
    // once the creator has ended.
    RunCreatorOnWorker(context, kFailureLine, [&](CCreatorWorker& thread) {
        worker = std::this_thread::get_id();
        for (uint32_t percent = 0; percent <= 100; percent += 10) {
            if (thread.Notify(kNotifyPercent, percent, {})) {
                thread.Notify(kNotifyInformation, percent, "用户取消进行文件硬盘创建");
                thread.Context().error.SetError(-99987, 0);
                return;
            }
        }
    });
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(context.error, CErrorState(-99987, 0));
    std::vector<uint32_t> percents;
    for (const CNotifyRecorder::SReport& report : recorder.reports) {
        // Each report is recorded on the test's thread, which plays the user-interface thread
        // here.
        EXPECT_EQ(report.thread, std::this_thread::get_id());
        if (report.kind == kNotifyPercent)
            percents.push_back(report.value);
    }
    EXPECT_EQ(percents, (std::vector<uint32_t>{0, 10, 20, 30, 40}));
    EXPECT_EQ(recorder.Texts(kNotifyInformation), (std::vector<std::string>{"用户取消进行文件硬盘创建"}));
    // Each report took exactly one synchronised call.
    EXPECT_EQ(invoker.CallsServed(), recorder.reports.size());
}

TEST(CreatorWorker, EveryExceptionBecomesItsPairAndLines)
{
    struct SCase {
        const char* name;
        std::function<void()> raise;
        CErrorState error;
        std::vector<std::string> errorLines;
    };
    // A silent abort gives -99987 and no lines. A Ui::Exception logs its text before the failure
    // line. A CComboError keeps its pair unless both parts are zero, which gives -99910. bad_alloc
    // gives -99998, and any other throw gives -99910.
    const SCase cases[] = {
        {"silent abort", [] { throw Ui::EAbort(); }, {-99987, 0}, {}},
        {"text", [] { throw Ui::Exception("无法读取源文件"); }, {-99910, 0}, {"无法读取源文件", kFailureLine}},
        {"pair", [] { throw CComboError(-99991, 112); }, {-99991, 112}, {kFailureLine}},
        {"pair that says nothing", [] { throw CComboError(0, 0); }, {-99910, 0}, {kFailureLine}},
        {"memory", [] { throw std::bad_alloc(); }, {-99998, 0}, {kFailureLine}},
        {"int", [] { throw 7; }, {-99910, 0}, {kFailureLine}},
        {"standard", [] { throw std::runtime_error("x"); }, {-99910, 0}, {kFailureLine}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        WizardContext context;
        CFakeUiInvoker invoker;
        CNotifyRecorder recorder(context, invoker);
        RunCreatorOnWorker(context, kFailureLine, [&](CCreatorWorker& thread) {
            thread.Notify(kNotifyInformation, 0, "开始");
            c.raise();
        });
        EXPECT_EQ(context.error, c.error);
        EXPECT_EQ(recorder.Texts(kNotifyError), c.errorLines);
        // The report made before the throw still arrives.
        EXPECT_EQ(recorder.Texts(kNotifyInformation), (std::vector<std::string>{"开始"}));
    }
}

TEST(CreatorWorker, AFailingUserInterfaceEndsTheWorkAsAFailure)
{
    WizardContext context;
    CFakeUiInvoker invoker;
    CNotifyRecorder recorder(context, invoker);
    // Because the answer throws, Notify never returns to the creator (`after` stays false), and
    // the run ends with -99910.
    recorder.answer = [](const CNotifyRecorder::SReport&) -> bool { throw std::logic_error("assertion"); };
    bool after = false;
    RunCreatorOnWorker(context, kFailureLine, [&](CCreatorWorker& thread) {
        thread.Notify(kNotifyPercent, 5, {});
        after = true;
    });
    EXPECT_FALSE(after);
    EXPECT_EQ(context.error, CErrorState(-99910, 0));
}

TEST(CreatorWorker, AThreadThatCannotStartIsOutOfMemoryAndNothingElse)
{
    WizardContext context;
    CFakeUiInvoker invoker;
    CNotifyRecorder recorder(context, invoker);
    // The fourth argument starts the worker thread. This one fails as the system does when it
    // cannot make another thread.
    const auto noThread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    bool ran = false;
    RunCreatorOnWorker(context, kFailureLine, [&](CCreatorWorker&) { ran = true; }, noThread);
    EXPECT_FALSE(ran);
    EXPECT_EQ(context.error, CErrorState(-99998, 0));
    // No report is made when the thread never started.
    EXPECT_TRUE(recorder.reports.empty());

    // The next run starts its thread.
    RunCreatorOnWorker(context, kFailureLine, [&](CCreatorWorker&) { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(CreatorWorker, WhenTheApplicationEndsEveryReportAsksToStop)
{
    WizardContext context;
    CFakeUiInvoker invoker;
    CNotifyRecorder recorder(context, invoker);
    // The fake invoker ends the application when the next wait begins.
    invoker.EndApplicationInNextWait();
    std::vector<bool> answers;
    RunCreatorOnWorker(context, kFailureLine, [&](CCreatorWorker& thread) {
        // The wait may begin after this first report; the answers after it
        // are stops at the latest once the wait began.
        for (int i = 0; i < 3 && (answers.empty() || !answers.back()); ++i) {
            // At most three reports are made, and the loop stops after the first true answer. The
            // sleep gives the wait time to begin.
            answers.push_back(thread.Notify(kNotifyPercent, i, {}));
            if (!answers.back())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    ASSERT_FALSE(answers.empty());
    EXPECT_TRUE(answers.back());
}

TEST(CreatorWorker, OtherCallsReachTheUiThreadAndWithoutACallbackNothingIsReported)
{
    WizardContext context;
    CFakeUiInvoker invoker;
    // The invoker is set but no recorder is made, so no notify callback is installed.
    context.uiInvoker = &invoker;
    std::thread::id ranOn;
    bool answer = true;
    RunCreatorOnWorker(context, kFailureLine, [&](CCreatorWorker& thread) {
        thread.Synchronize([&] { ranOn = std::this_thread::get_id(); });
        answer = thread.Notify(kNotifyError, 0, "x");
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // Without a callback, Notify answers false and leaves the error clear.
    EXPECT_FALSE(answer);
    EXPECT_TRUE(context.error.IsntError());
}

} // namespace
} // namespace Qvt
