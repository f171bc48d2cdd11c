// The tray icon on a notification area the test stands in: clicks that
// match the triggers restore or open the menu, only while the icon is shown;
// the guard switches both triggers off for its scope; minimising hides the
// application's windows and restoring shows them again. Without one the
// icon is never shown and minimising leaves the windows reachable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QWidget>

#include "Platform/Ui/TrayIcon.h"
#include "Platform/Ui/tests/UiTestSupport.h"

namespace Qvt::Ui {
namespace {

struct TrayIcon : ::testing::Test {
    TrayIcon()
    {
        icon.SetPopupMenu(&menu, [this] { ++popups; });
        icon.SetOnRestore([this] { ++restores; });
        CTrayIcon::OverrideAvailable(true);
    }
    ~TrayIcon() override
    {
        menu.hide();
        CTrayIcon::OverrideAvailable(std::nullopt);
    }

    QApplication& application = test::TestApplication(); // before any widget
    QMenu menu;
    CTrayIcon icon;
    int popups = 0;
    int restores = 0;
};

TEST_F(TrayIcon, ClicksFollowTheTriggersWhileTheIconIsShown)
{
    EXPECT_EQ(icon.RestoreTrigger(), ETrayClick::DoubleClick);
    EXPECT_EQ(icon.MenuTrigger(), ETrayClick::RightButtonUp);

    icon.Click(ETrayClick::DoubleClick);
    EXPECT_EQ(restores, 0) << "a hidden icon takes no click";

    ASSERT_TRUE(icon.Show());
    EXPECT_TRUE(icon.IsVisible());
    icon.Click(ETrayClick::DoubleClick);
    icon.Click(ETrayClick::RightButtonUp);
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(popups, 1);
    EXPECT_TRUE(menu.isVisible());

    ASSERT_TRUE(icon.Hide());
    icon.Click(ETrayClick::RightButtonUp);
    EXPECT_EQ(popups, 1);
}

TEST_F(TrayIcon, TheHelperSwitchesBothTriggersOffForItsScope)
{
    icon.Show();
    {
        TTrayIconHelper outer(icon);
        EXPECT_EQ(icon.MenuTrigger(), ETrayClick::None);
        EXPECT_EQ(icon.RestoreTrigger(), ETrayClick::None);
        {
            TTrayIconHelper inner(icon);
        }
        EXPECT_EQ(icon.RestoreTrigger(), ETrayClick::None) << "an inner guard gives back the outer's none";
        icon.Click(ETrayClick::DoubleClick);
        icon.Click(ETrayClick::RightButtonUp);
        icon.Click(ETrayClick::None);
    }
    EXPECT_EQ(restores, 0);
    EXPECT_EQ(popups, 0);
    EXPECT_EQ(icon.RestoreTrigger(), ETrayClick::DoubleClick);
    EXPECT_EQ(icon.MenuTrigger(), ETrayClick::RightButtonUp);
}

TEST_F(TrayIcon, MinimisingHidesTheShownWindowsAndRestoringBringsThemBack)
{
    QWidget shown;
    QWidget hidden;
    shown.show();
    icon.MinimizeApplication();
    EXPECT_FALSE(shown.isVisible());
    icon.MinimizeApplication();
    icon.RestoreApplication();
    EXPECT_TRUE(shown.isVisible()) << "minimising twice keeps what the first hid";
    icon.MinimizeApplication();
    icon.RestoreApplication();
    EXPECT_TRUE(shown.isVisible());
    EXPECT_FALSE(hidden.isVisible()) << "a window that was not shown stays hidden";
}

TEST_F(TrayIcon, WithoutANotificationAreaNothingHidesBehindTheIcon)
{
    CTrayIcon::OverrideAvailable(false);
    EXPECT_FALSE(icon.Show());
    EXPECT_FALSE(icon.IsVisible());
    icon.Click(ETrayClick::RightButtonUp);
    EXPECT_EQ(popups, 0);

    QWidget shown;
    shown.showMaximized();
    icon.MinimizeApplication();
    EXPECT_TRUE(shown.isVisible()) << "minimised, not hidden";
    EXPECT_TRUE(shown.isMinimized());
    icon.RestoreApplication();
    EXPECT_FALSE(shown.isMinimized());
    EXPECT_TRUE(shown.isMaximized()) << "back in the state it had";
}

} // namespace
} // namespace Qvt::Ui
