// Synchronize: work from a worker thread runs on the user-interface thread,
// inside whatever loop that thread is in, and an exception comes back to
// the worker.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <thread>

#include "Platform/Ui/Synchronize.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"

namespace Qvt::Ui {
namespace {

TEST(Synchronize, RunsAtOnceOnTheUserInterfaceThread)
{
    test::TestApplication();
    bool ran = false;
    // Called on the user-interface thread itself, Synchronize runs the function before returning,
    // so ran is already set.
    Synchronize([&] { ran = IsUiThread(); });
    EXPECT_TRUE(ran);
}

TEST(Synchronize, AWorkerWaitsForTheUserInterfaceThreadEvenInADialogsLoop)
{
    test::TestApplication();
    QDialog dialog;
    std::vector<int> order;
    bool onUiThread = false;
    std::thread worker;
    // The timer fires only once dialog.exec() is running its own nested loop, so the worker's call
    // is served inside that loop. The order {1, 2} shows the worker waited until the function had
    // run.
    QTimer::singleShot(0, &dialog, [&] {
        worker = std::thread([&] {
            Synchronize([&] {
                onUiThread = IsUiThread();
                order.push_back(1);
            });
            order.push_back(2);
            // done() is queued onto the user-interface thread, where the dialog lives, ending
            // exec().
            QMetaObject::invokeMethod(&dialog, [&] { dialog.done(1); }, Qt::QueuedConnection);
        });
    });
    dialog.exec();
    worker.join();
    EXPECT_TRUE(onUiThread);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Synchronize, AnExceptionIsRaisedAgainInTheCaller)
{
    test::TestApplication();
    std::atomic<bool> done{false};
    std::string caught;
    std::thread worker([&] {
        try {
            Synchronize([] { throw std::runtime_error("from the UI thread"); });
        } catch (const std::runtime_error& error) {
            caught = error.what();
        }
        done = true;
    });
    // qWaitFor keeps this thread's events flowing for up to 5000 ms so the throwing function can
    // run here. Joining the worker first would block the thread that has to run it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_EQ(caught, "from the UI thread");
}

TEST(UiApplication, ExitHooksRunOnceWhenTheApplicationIsAboutToQuit)
{
    test::TestApplication();
    int runs = 0;
    AtApplicationExit([&] { ++runs; });
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    EXPECT_EQ(runs, 1);
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    // A second quit must not run the hook again, so runs stays 1.
    QCoreApplication::exec();
    EXPECT_EQ(runs, 1);
}

} // namespace
} // namespace Qvt::Ui
