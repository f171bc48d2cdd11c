// Waiting in the event loop for another thread, and how the busy dialog's
// thread variant and the wait wind down when the application's loop ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/Ui/AppBusyForm.h"
#include "Platform/Ui/EventWait.h"
#include "Platform/Ui/tests/UiTestSupport.h"

namespace Qvt {
namespace {

using Ui::test::CDialogDriver;

// What the application's end leaves behind (the loops that follow would
// return at once) is undone by one turn of the application's own loop.
void RecoverFromApplicationExit()
{
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
}

// Work that blocks until it is released, and a release for the cancel.
struct SGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void Open()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return open; });
    }
};

class EventWait : public ::testing::Test {
protected:
    EventWait() { Ui::test::TestApplication(); }
};

TEST_F(EventWait, AWakeFromAnotherThreadEndsTheWaitAndEventsRunMeanwhile)
{
    Ui::CEventWait wait;
    bool timerRan = false;
    QTimer::singleShot(10, [&] { timerRan = true; });
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wait.Wake();
    });
    EXPECT_TRUE(wait.Run());
    waker.join();
    EXPECT_TRUE(timerRan);

    // A wake before the wait ends it at once.
    Ui::CEventWait early;
    early.Wake();
    EXPECT_TRUE(early.Run());
}

TEST_F(EventWait, TheApplicationsEndEndsTheWait)
{
    Ui::CEventWait wait;
    QTimer::singleShot(20, [] { QCoreApplication::exit(0); });
    EXPECT_FALSE(wait.Run());
    RecoverFromApplicationExit();
}

TEST_F(EventWait, TheBusyDialogsCancelFunctionReleasesBlockedWorkOnce)
{
    SGate gate;
    std::atomic<int> cancels{0};
    TfrmAppBusy form;
    CDialogDriver driver;
    driver.Expect("frmAppBusy", [](QWidget& w) {
        CDialogDriver::Click(w, "btnCancel");
        w.close(); // a second request to stop
    });
    const CErrorState result = form.RunThreadModal(
        [&](const std::atomic<bool>& stop) {
            gate.Wait();
            return stop ? CErrorState(-99987, 0) : CErrorState();
        },
        [&] {
            ++cancels;
            gate.Open();
        });
    EXPECT_EQ(result, CErrorState(-99987, 0));
    EXPECT_EQ(cancels, 1);
}

TEST_F(EventWait, TheBusyDialogCancelsItsWorkWhenTheApplicationEnds)
{
    SGate gate;
    std::atomic<int> cancels{0};
    TfrmAppBusy form;
    CDialogDriver driver;
    driver.Expect("frmAppBusy", [](QWidget&) { QTimer::singleShot(20, [] { QCoreApplication::exit(0); }); });
    const CErrorState result = form.RunThreadModal(
        [&](const std::atomic<bool>& stop) {
            gate.Wait();
            return stop ? CErrorState(-99987, 0) : CErrorState();
        },
        [&] {
            ++cancels;
            gate.Open();
        });
    EXPECT_EQ(result, CErrorState(-99987, 0));
    EXPECT_EQ(cancels, 1);
    RecoverFromApplicationExit();
}

} // namespace
} // namespace Qvt
