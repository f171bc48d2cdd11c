// The busy dialog: its callback runs once, on the user-interface thread,
// while the dialog is on screen and modal; its result is the callback's
// pair, also when the callback throws; the thread variant stops its work on
// Cancel and stays until the work has returned.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QThread>

#include <chrono>
#include <thread>

#include "Platform/Ui/AppBusyForm.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"

namespace Qvt {
namespace {

using Ui::test::CDialogDriver;

// What Observe saw while the busy form ran it, read back once ShowModal has returned. A count
// above 1 shows a second run, and elapsedMs starts at -1, so a callback that never ran also fails
// the "at least one timer interval" check.
struct SObserved {
    int runs = 0;
    bool onUiThread = false;
    bool shownAndModal = false;
    qint64 elapsedMs = -1;
    // Started by the test just before ShowModal, so elapsed() gives the delay from showing the
    // form to the callback running.
    QElapsedTimer since;
};

// data1 is the SObserved to fill and data2 the pair to hand back. Copying that pair into result
// lets the test compare the form's Result() with its own answer. The modal check matches the busy
// form by object name and requires it to be visible at the moment the callback runs.
CErrorState* Observe(CErrorState* result, void* data1, void* data2)
{
    auto* seen = static_cast<SObserved*>(data1);
    ++seen->runs;
    seen->onUiThread = Ui::IsUiThread();
    QWidget* modal = QApplication::activeModalWidget();
    seen->shownAndModal = modal != nullptr && modal->objectName() == QStringLiteral("frmAppBusy") && modal->isVisible();
    seen->elapsedMs = seen->since.elapsed();
    *result = *static_cast<CErrorState*>(data2);
    return result;
}

// Runs the event loop inside the callback for 350 ms. If the form's timer fired again during this
// nested pumping and started the callback a second time, runs would end above 1.
CErrorState* PumpAWhile(CErrorState* result, void* data1, void*)
{
    ++static_cast<SObserved*>(data1)->runs;
    // Long enough for several more timer intervals.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 350)
        Ui::ProcessMessages();
    // The pair set after pumping is what the test expects from form.Result().
    result->SetError(-99976, 7);
    return result;
}

// Per the test below, the form's result becomes the pair this error carries.
CErrorState* ThrowCombo(CErrorState*, void*, void*)
{
    throw CComboError(-99991, 112);
}

// An exception with no pair; the test expects the form to turn it into (-99910, 0).
CErrorState* ThrowOther(CErrorState*, void*, void*)
{
    throw std::runtime_error("escaped");
}

// Makes sure the test application exists before any test builds a widget.
class AppBusyForm : public ::testing::Test {
protected:
    AppBusyForm() { Ui::test::TestApplication(); }
};

TEST_F(AppBusyForm, RunsTheCallbackOnceWhileShownAndModal)
{
    SObserved seen;
    CErrorState answer(-99940, 3);
    TfrmAppBusy form;
    form.SetMessage("正在搜索智能卡......");
    form.SetCallback(&Observe, &seen, &answer);
    seen.since.start();
    // The form closes with mrOk on its own once the callback has finished; no button is clicked.
    EXPECT_EQ(form.ShowModal(), Ui::mrOk);
    EXPECT_EQ(seen.runs, 1);
    EXPECT_TRUE(seen.onUiThread);
    EXPECT_TRUE(seen.shownAndModal);
    EXPECT_GE(seen.elapsedMs, 90); // one timer interval
    EXPECT_EQ(form.Result(), answer);
    EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("lblMessage"))->text(), QStringLiteral("正在搜索智能卡......"));
}

TEST_F(AppBusyForm, ACallbackThatPumpsMessagesRunsOnce)
{
    SObserved seen;
    TfrmAppBusy form;
    form.SetCallback(&PumpAWhile, &seen, nullptr);
    form.ShowModal();
    EXPECT_EQ(seen.runs, 1);
    EXPECT_EQ(form.Result(), CErrorState(-99976, 7));
}

TEST_F(AppBusyForm, AnEscapingExceptionClosesTheDialogWithAFailure)
{
    const struct {
        BusyCallback callback;
        CErrorState expected;
    } cases[] = {
        {&ThrowCombo, CErrorState(-99991, 112)},
        {&ThrowOther, CErrorState(-99910, 0)},
        {reinterpret_cast<BusyCallback>(uintptr_t{0xFFFF}), CErrorState()},
        {nullptr, CErrorState()},
    };
    // A new form for each case, so a result left by one case cannot pass for the next.
    for (const auto& c : cases) {
        TfrmAppBusy form;
        form.SetCallback(c.callback, nullptr, nullptr);
        EXPECT_EQ(form.ShowModal(), Ui::mrOk);
        EXPECT_EQ(form.Result(), c.expected);
    }
}

// The work spins until the driver's check has run, so RunThreadModal can only return if the dialog
// was on screen and its event loop running while the thread worked. checked is atomic because the
// UI thread writes it and the worker reads it.
TEST_F(AppBusyForm, ThreadWorkRunsWhileTheDialogLoopRuns)
{
    TfrmAppBusy form;
    std::atomic<bool> checked{false};
    bool shownAndModal = false;
    CDialogDriver driver;
    driver.Expect("frmAppBusy", [&](QWidget& w) {
        shownAndModal = w.isVisible() && QApplication::activeModalWidget() == &w;
        EXPECT_TRUE(CDialogDriver::Find(w, "btnCancel")->isVisible());
        checked = true;
    });
    // The stop flag goes unused here; the work's own pair becomes RunThreadModal's result.
    const CErrorState result = form.RunThreadModal([&](const std::atomic<bool>&) {
        while (!checked)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return CErrorState(-99930, 2);
    });
    EXPECT_EQ(result, CErrorState(-99930, 2));
    EXPECT_TRUE(shownAndModal);
    EXPECT_FALSE(form.isVisible());
}

// The driver waits until the work has started, then closes the window. That close is what raises
// the stop flag, since nothing else in this test ends the work's loop.
TEST_F(AppBusyForm, CancelRaisesTheStopFlagAndWaitsForTheWork)
{
    TfrmAppBusy form;
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    CDialogDriver driver;
    driver.Expect("frmAppBusy", [&](QWidget& w) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 5000));
        // The close button does not close it while the work runs.
        w.close();
        QTest::qWait(30);
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(CDialogDriver::Find(w, "btnCancel")->isEnabled());
        EXPECT_FALSE(returned);
    });
    const CErrorState result = form.RunThreadModal([&](const std::atomic<bool>& stop) {
        started = true;
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // This 80 ms sleep outlasts the driver's 30 ms wait, so the driver sees the dialog still
        // visible, Cancel disabled and the work not yet returned.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        returned = true;
        return CErrorState(eQvtError_Cancelled, 0);
    });
    EXPECT_EQ(result, CErrorState(eQvtError_Cancelled, 0));
    EXPECT_TRUE(returned);
}

// The work throws on its own thread once stop is raised, and the thrown pair reaches the caller as
// RunThreadModal's result.
TEST_F(AppBusyForm, TheCancelButtonStopsTheWork)
{
    TfrmAppBusy form;
    CDialogDriver driver;
    driver.Expect("frmAppBusy", [](QWidget& w) { CDialogDriver::Click(w, "btnCancel"); });
    const CErrorState result = form.RunThreadModal([](const std::atomic<bool>& stop) {
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw CComboError(eQvtError_Cancelled, 0);
        // Gives the lambda its CErrorState return type; it is never reached.
        return CErrorState();
    });
    EXPECT_EQ(result, CErrorState(eQvtError_Cancelled, 0));
}

// Show() opens the form without modality and without waiting. With no message set, the label keeps
// the default text.
TEST_F(AppBusyForm, CanBeShownWithoutWaiting)
{
    auto* form = new TfrmAppBusy;
    form->Show();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isModal());
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("lblMessage"))->text(),
              QStringLiteral("请稍候，程序正在进行数据处理......."));
    form->hide();
    delete form;
}

} // namespace
} // namespace Qvt
