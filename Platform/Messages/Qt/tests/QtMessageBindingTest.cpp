// The Qt binding under the offscreen platform: messages reach a widget's
// window from Qt's event loop, nested dialog loops included, and
// SetForegroundWindow raises the widget.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sstream>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Messages/Qt/FormWindow.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Messages/tests/PeerProcess.h"

namespace Qvt::Messages {
namespace {

using namespace Win32;
using test::CPeerProcess;
using test::HandleText;

class QtMessageBinding : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "QtMessageBindingTest";
        static char* argv[] = {name, nullptr};
        static QApplication* application = new QApplication(argc, argv);
        (void)application;
    }
};

TEST_F(QtMessageBinding, AMessageArrivesWhileADialogRunsItsOwnLoop)
{
    QWidget form;
    QDialog dialog;
    std::vector<UINT> received;
    const HWND window = CreateWidgetWindow(&form, [&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
        received.push_back(message);
        dialog.done(5);
        return 11;
    });
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WidgetWindow(&form), window);

    CPeerProcess peer;
    QTimer::singleShot(0, [&] { peer.Command("send " + HandleText(HandleToULong(window)) + " 1024 0 0 5000"); });
    QTimer::singleShot(10000, &dialog, [&] { dialog.done(1); }); // never reached when the binding works
    EXPECT_EQ(dialog.exec(), 5);
    EXPECT_EQ(received, std::vector<UINT>{0x400});
    int ok = 0;
    long long answer = 0;
    std::istringstream(peer.Expect("sent")) >> ok >> answer;
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(answer, 11);
}

TEST_F(QtMessageBinding, SetForegroundWindowRaisesAndActivatesTheWidget)
{
    QWidget first;
    QWidget second;
    const HWND window = CreateWidgetWindow(&first, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    first.show();
    second.show();
    second.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &second; }, 5000));

    CPeerProcess peer;
    peer.Command("foreground " + HandleText(HandleToULong(window)));
    EXPECT_EQ(peer.Expect("foreground"), "1 0");
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &first; }, 5000));
}

TEST_F(QtMessageBinding, AWidgetsWindowDiesWithTheWidget)
{
    auto form = std::make_unique<QWidget>();
    const HWND window = CreateWidgetWindow(form.get(), [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 3; });
    EXPECT_EQ(SendMessageA(window, 0x400, 0, 0), 3);
    form.reset();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(CreateWidgetWindow(nullptr, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A form made under one state root takes its windows with it when the
// process has moved to another root since (tests give each case a root of
// its own): nothing of it is left to call into once it is gone.
TEST_F(QtMessageBinding, AFormsWindowsDieWithItUnderTheRootTheyWereMadeUnder)
{
    const std::string first = std::getenv("QVT_ROOT");
    const std::string second = first + "/second";
    std::filesystem::create_directories(second);
    auto form = std::make_unique<QWidget>();
    const HWND widgetWindow = CreateWidgetWindow(form.get(), [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 3; });
    HWND formWindow = nullptr;
    {
        CFormWindow window(form.get());
        formWindow = window.Handle();
        ASSERT_NE(formWindow, nullptr);
        ::setenv("QVT_ROOT", second.c_str(), 1);
    }
    form.reset();
    ::setenv("QVT_ROOT", first.c_str(), 1);
    EXPECT_FALSE(IsWindow(widgetWindow));
    EXPECT_FALSE(IsWindow(formWindow));
}

} // namespace
} // namespace Qvt::Messages

namespace Qvt::Messages {
namespace {

// A procedure that opens a modal dialog still gets the next message from
// the dialog's loop.
TEST_F(QtMessageBinding, AProcedureRunningADialogStillGetsMessages)
{
    QWidget form;
    QDialog dialog;
    CPeerProcess peer;
    std::vector<UINT> received;
    const HWND window = CreateWidgetWindow(&form, [&](HWND self, UINT message, WPARAM, LPARAM) -> LRESULT {
        received.push_back(message);
        if (message == 0x400) {
            // The next message is sent once the dialog's loop runs.
            QTimer::singleShot(0, [&peer, self] {
                peer.Command("send " + HandleText(HandleToULong(self)) + " 1025 0 0 5000");
            });
            return dialog.exec();
        }
        dialog.done(6);
        return 0;
    });
    QTimer::singleShot(10000, &dialog, [&] { dialog.done(1); }); // never reached when the binding works
    peer.Command("post " + HandleText(HandleToULong(window)) + " 1024 0 0");
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() == 2 && !dialog.isVisible(); }, 10000));
    EXPECT_EQ(received, (std::vector<UINT>{0x400, 0x401}));
    EXPECT_EQ(peer.Expect("posted"), "1 0");
    int ok = 0;
    std::istringstream(peer.Expect("sent")) >> ok;
    EXPECT_EQ(ok, 1);
}

} // namespace
} // namespace Qvt::Messages
