// A modal wait's disabling of the thread's windows: only the visible,
// enabled top-level ones, all enabled again afterwards, one destroyed
// meanwhile passed over, and none from a thread without a user interface.
#include <gtest/gtest.h>

#include <QWidget>
#include <memory>
#include <thread>

#include "Platform/Ui/TaskWindows.h"
#include "Platform/Ui/tests/UiTestSupport.h"

namespace Qvt {
namespace {

TEST(TaskWindows, OnlyVisibleEnabledWindowsAreDisabledAndEnabledAgain)
{
    Ui::test::TestApplication();
    QWidget shown, hidden, alreadyDisabled;
    auto destroyed = std::make_unique<QWidget>();
    shown.show();
    destroyed->show();
    alreadyDisabled.setEnabled(false);
    alreadyDisabled.show();
    {
        Ui::CTaskWindowList list = Ui::DisableTaskWindows();
        EXPECT_FALSE(shown.isEnabled());
        EXPECT_FALSE(destroyed->isEnabled());
        EXPECT_TRUE(hidden.isEnabled());
        destroyed.reset();
        // Another thread has no windows to disable.
        std::thread([] { EXPECT_TRUE(Ui::DisableTaskWindows().Empty()); }).join();
    }
    EXPECT_TRUE(shown.isEnabled());
    EXPECT_FALSE(alreadyDisabled.isEnabled()) << "a window disabled before stays so";
}

} // namespace
} // namespace Qvt
